// Reading the node's two BBS files and writing the drop file back.
#pragma once

#include <cstddef>
#include <string_view>
#include "platform/record_file.h"

bool OpenDataFile(RecordFile& file, std::string_view path, std::size_t recordSize);
void ReadNodeConfig();
void ReadDropFile();
int WriteDropFile();   // 0, or the I/O error number of the failed write-back
