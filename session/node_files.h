// Reading the node's two BBS files and writing the drop file back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include "platform/files/record_file.h"

// Opens an existing node file under deny-write, with up to 21 attempts
// about 50 ms apart (a BBS may hold the file for a moment).
bool OpenDataFile(RecordFile& file, std::string_view path, std::size_t recordSize);
void ReadNodeConfig();
void ReadDropFile();
int WriteDropFile();   // 0, or the I/O error number of the failed write-back

// The DOS paths of the two files, as the BBS would name them.
std::string NodeConfigPath();   // HomeDir + "EXPRESS.CF" + NodeNumber
std::string DropFilePath();     // DropDir + "PCEDOOR.DA" + NodeNumber

inline constexpr int NodeFileAttempts = 21;
inline constexpr int NodeFileRetryMillis = 50;
