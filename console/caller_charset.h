// The caller's bytes in the caller's character set. On a CP437 caller
// they pass as they are; on a UTF-8 caller text goes out as UTF-8 and
// what the caller types is decoded to CP437 a block at a time, so that
// every key the console sees is one CP437 character. After a file send,
// the receiver's late Zmodem headers are taken out here as well.
#pragma once

#include <cstdint>
#include <string_view>

bool CallerSpeaksUtf8();
// The UTF-8 bytes for CP437 `text` followed by `end`, in a buffer valid
// until the next call.
std::string_view Utf8ForCaller(std::string_view text, std::string_view end = {});

// A key from the caller's line is waiting (reads the line when none is).
bool RemoteByteReady();
// The next one; ComError tells of a receive error, as ComGetChar does.
uint8_t RemoteByte();
// Forgets what was received and not yet taken, a half character included.
void ForgetRemoteBytes();
// Forgets the decoder's state and what it holds, without touching the
// port (tests, fuzz targets).
void ResetCallerCharset();

// For the next `millis`, whole Zmodem headers from the caller's receiver
// are taken out of the input (a ZFIN is answered with "OO"); the caller's
// own text passes.
void WatchForZmodemHeaders(int millis);
// While the start of a header is held back: how long until it is given up
// as text (the key wait wakes then); -1 when nothing is held.
int RemoteHoldMillis();
