// The preflight check (tollnote --check): what a run needs, looked at
// without changing anything and without opening the caller's port. Each
// check prints one line on standard output: "ok", or a warning or a
// failure with what is wrong and how to fix it. These are the session's checks; the door adds its own.
#pragma once

#include <string>
#include <string_view>

// How a check came out. Warn: the run works, but a feature is off or the
// set-up needs care (the line says which and what to do); only Fail makes
// `tollnote --check` end with 1.
enum class CheckLevel { Ok, Warn, Fail };

// One check's line: "ok    subject: text", "WARN  subject: text" or
// "FAIL  subject: text". Stored BBS text in it must already be UTF-8
// (Cp437ToUtf8).
void ReportCheck(CheckLevel level, std::string_view subject, std::string_view text);
int ChecksFailed();
int ChecksWarned();
int ChecksRun();
void ResetChecks();  // no check run yet (tests)

// PCEXPRESS and its directory; sets HomeDir and DropDir as a run would.
// False when PCEXPRESS is not set, so that nothing else can be found.
bool CheckBbsHome();
// The TOLLNOTE_DRIVE_X of the path's drive, once for each drive letter.
void CheckDriveOf(std::string_view dosPath);
// EXPRESS.CFn and PCEDOOR.DAn; a readable drop record is read (without a
// lock) for the checks after it, and the second pass over the switches
// then runs as in a real start.
void CheckNodeFiles();
// Whether a door runs on the node now (its lock on the drop file): a
// warning, since a door started now would end with 84.
void CheckNodeFree();
// The caller's port as the drop file and TOLLNOTE_COMn name it: stat and
// access only.
void CheckCallerPort();
// TOLLNOTE_LOG: the file, or the directory it would be created in.
void CheckRunLog();
