// tollnote-msgbase: a sysop's look into the BBS files the door reads and
// writes: a drop file, the conference list, and a conference's messages,
// with a consistency check of the message base.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_state.h"
#include "door/message_base_records.h"
#include "platform/files/dos_path.h"
#include "platform/files/file_check.h"
#include "platform/process/standard_output.h"
#include "platform/terminal/printable_text.h"
#include "session/drop_record.h"
#include "door/message_base_check.h"

namespace {

// ExitDamage also covers a drop file shorter than its record. ExitUsage covers both a wrong
// command line and an input that cannot be read, so a script can tell a damaged base from one that
// was never examined.
constexpr int ExitOk = 0, ExitDamage = 1, ExitUsage = 2;

constexpr const char* UsageText =
    "Usage: tollnote-msgbase COMMAND PATH\n"
    "       tollnote-msgbase --help | --version\n"
    "\n"
    "Commands:\n"
    "  drop FILE          print the fields of a drop file (PCEDOOR.DAn)\n"
    "  conferences HOME   list CONFER.CFG in the BBS home directory HOME\n"
    "                     (or give the file itself), with each message base\n"
    "  list DIR           print every message of a message base: its header\n"
    "                     and its lines\n"
    "  check DIR          check a message base: no partial record in\n"
    "                     HEADERS.DAT, every header's lines inside MSGTEXT.DAT,\n"
    "                     no two messages sharing a line; exit status 1 when\n"
    "                     damage is found. Warns (exit 0) of a partial record\n"
    "                     at the end of MSGTEXT.DAT, the harmless trace of an\n"
    "                     interrupted save, and of headers with an empty To\n"
    "                     or From\n"
    "\n"
    "DIR is a conference's directory (the one holding MSGBASE) or its MSGBASE\n"
    "directory. Names are matched without regard to case, as DOS does.\n"
    "\n"
    "Examples:\n"
    "  tollnote-msgbase drop /srv/bbs/PCEDOOR.DA1\n"
    "  tollnote-msgbase conferences /srv/bbs\n"
    "  tollnote-msgbase list /srv/bbs/conf1\n"
    "  tollnote-msgbase check /srv/bbs/conf1/MSGBASE && echo fine\n"
    "\n"
    "Exit status: 0 fine, 1 damage found or output not written, 2 bad usage or\n"
    "a file not readable.\n";

// Hands the status back so that a caller can print the help and leave in one return statement.
int Usage(FILE* to, int code) {
    std::fputs(UsageText, to);
    return code;
}

// On failure the reason has already gone to standard error, so callers only return ExitUsage and
// print nothing more.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::string error;
    if (ReadWholeFile(path, bytes, error)) return true;
    std::fprintf(stderr, "tollnote-msgbase: cannot read %s\n", EscapedHostText(error).c_str());
    return false;
}

// Stored text as the node's screen shows it: every byte through CP437, the
// control codes as their pictures, so that nothing a caller stored can act
// on the sysop's terminal.
std::string Printable(const std::string& text) { return Cp437ToUtf8(text); }

// Paths and the system's messages: UTF-8 kept, controls spelled out.
std::string Shown(const std::string& text) { return EscapedHostText(text); }

// Two overloads share one layout, the label padded to 16 columns: this one takes the counted
// strings of the records and passes them through Printable, the other takes numbers as long.
template <std::size_t N>
void Field(const char* label, const CountedString<N>& text) {
    std::printf("%-16s %s\n", label, Printable(text.str()).c_str());
}
void Field(const char* label, long value) { std::printf("%-16s %ld\n", label, value); }

int ShowDrop(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, bytes)) return ExitUsage;
    // This test must come before the memcpy below, which reads sizeof(DropRecord) bytes whatever
    // the file holds. A longer file is accepted, and its surplus is reported as the tail at the
    // end.
    if (bytes.size() < sizeof(DropRecord)) {
        std::fprintf(stderr, "tollnote-msgbase: %s: %zu bytes, shorter than a drop record (%zu)\n",
                     Shown(path).c_str(), bytes.size(), sizeof(DropRecord));
        return ExitDamage;
    }
    DropRecord d;
    // The record is copied out instead of being read through a cast pointer, since a byte buffer
    // is not an object of the record's type.
    std::memcpy(&d, bytes.data(), sizeof d);
    Field("User", d.UserName);
    Field("Alt text", d.UserAltText);
    Field("Last Time", d.LastTime);
    Field("Last Date", d.LastDate);
    Field("First Date", d.FirstDate);
    Field("Birth Date", d.BirthDate);
    Field("Posted", d.MessagesPosted.get());
    Field("Recived", d.MessagesReceived.get());
    Field("Acx", d.AccessLevel.get());
    Field("Calls", d.Calls.get());
    Field("Uploads", d.Uploads.get());
    Field("Downloads", d.Downloads.get());
    Field("Page length", d.PageLength.get());
    Field("Upload bytes", d.UploadBytes.get());
    Field("Download bytes", d.DownloadBytes.get());
    Field("Kill User", d.KillFlag);
    Field("Vip", d.VipFlag);
    Field("Comment", d.UserComment);
    Field("UL Week", d.UploadWeek.get());
    Field("DL Week", d.DownloadWeek.get());
    Field("UL Month", d.UploadMonth.get());
    Field("DL Month", d.DownloadMonth.get());
    Field("Top UL CPS", d.TopUploadCps.get());
    Field("Top DL CPS", d.TopDownloadCps.get());
    Field("Byte Cred", d.ByteCredit.get());
    Field("File Cred", d.FileCredit.get());
    Field("Posted flag", d.PostedFlag);
    Field("Chat", d.ChatFlag);
    Field("Port", d.PortNumber);
    Field("Baud Rate", d.BaudRate.get());
    Field("Lock Rate", d.LockRate.get());
    Field("Conference", d.ConferenceNumber);
    Field("Time left", d.TimeLeft.get());
    Field("ANSI", d.AnsiFlag);
    Field("Local", d.LocalFlag);
    if (bytes.size() > sizeof(DropRecord))
        std::printf("%-16s %zu bytes after the record\n", "Tail", bytes.size() - sizeof(DropRecord));
    return ExitOk;
}

// stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
// examined gives false, and ShowConferences then treats it as a file and lets ReadFile report the
// error.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int ShowConferences(const std::string& home) {
    // HOME is the BBS's home directory, or CONFER.CFG itself.
    std::string path = home;
    if (IsDirectory(home)) {
        const auto found = FindEntryCaseBlind(home, "CONFER.CFG");
        // home cannot be empty here, because stat fails on an empty path, so back() is valid. When
        // no entry matches, the plain name is used all the same, so that the read error names the
        // file that was wanted.
        path = (home.back() == '/' ? home : home + "/") + (found ? *found : "CONFER.CFG");
    }
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, bytes)) return ExitUsage;
    // Only whole records are counted. With records of S bytes, a file of 2*S + 5 bytes lists two
    // conferences, and the 5 bytes left over are mentioned after the loop without changing the
    // exit status.
    const std::size_t count = bytes.size() / sizeof(ConferenceRecord);
    std::printf("%s: %s\n", Shown(path).c_str(), Counted(count, "conference").c_str());
    for (std::size_t i = 0; i < count; ++i) {
        ConferenceRecord r;
        std::memcpy(&r, bytes.data() + i * sizeof r, sizeof r);
        const std::string dosPath = r.ConferencePath.str();
        std::string dos = dosPath;
        if (!dos.empty() && dos.back() != '\\') dos += '\\';
        const auto host = HostPath(dos + "MSGBASE");
        std::string where = host ? *host : std::string("(drive not mapped)");
        std::string error, messages = "no message base";
        // One conference that cannot be resolved or read does not end the listing. Its row keeps
        // the text "no message base", and the reason left in error is not printed.
        if (host) {
            if (auto base = ReadMessageBase(*host, error)) messages = Counted(base->headers.size(), "message");
        }
        // Conferences are numbered from 1, and the path is shown as stored, without the backslash
        // added for the lookup.
        std::printf("%3zu  %-30s  %s  (%s)\n", i + 1, Printable(dosPath).c_str(), Shown(where).c_str(),
                    messages.c_str());
    }
    if (bytes.size() % sizeof(ConferenceRecord) != 0)
        std::printf("     and %zu bytes of a partial record\n", bytes.size() % sizeof(ConferenceRecord));
    return ExitOk;
}

// Prints what the base holds and does not judge it: once the base is read the status is ExitOk,
// even when a header's text cannot be found. Check is the command whose status tells of damage.
int ListMessages(const std::string& dir) {
    std::string error;
    const auto base = ReadMessageBase(dir, error);
    if (!base) {
        std::fprintf(stderr, "tollnote-msgbase: %s\n", Shown(error).c_str());
        return ExitUsage;
    }
    std::printf("%s: %s, %s\n", Shown(MessageBaseDir(dir)).c_str(), Counted(base->headers.size(), "message").c_str(),
                Counted(base->lines.size(), "line").c_str());
    for (std::size_t i = 0; i < base->headers.size(); ++i) {
        const MessageHeader& h = base->headers[i];
        std::printf("\n#%zu  lines %d..%d\n", i + 1, h.FirstLine.get(), h.LastLine.get());
        Field("  To", h.To);
        Field("  From", h.From);
        Field("  Subject", h.Subject);
        // The quotes make an empty origin, or blanks at its ends, visible.
        std::printf("%-16s '%s'\n", "  Origin", Printable(h.Origin.str()).c_str());
        Field("  Aux", h.AuxText);
        const auto text = MessageText(*base, h);
        if (text.empty()) std::printf("  (its lines are not in MSGTEXT.DAT)\n");
        for (const auto& line : text) std::printf("  | %s\n", Printable(line).c_str());
    }
    return ExitOk;
}

int Check(const std::string& dir) {
    std::string error;
    const auto base = ReadMessageBase(dir, error);
    if (!base) {
        std::fprintf(stderr, "tollnote-msgbase: %s\n", Shown(error).c_str());
        return ExitUsage;
    }
    const auto damage = CheckMessageBase(*base);
    // Damage and warnings are both printed before the status is chosen, so a damaged base still
    // shows its warnings. Warnings alone leave the status at ExitOk and are counted in the closing
    // line.
    for (const auto& d : damage) std::printf("damaged: %s\n", Shown(d).c_str());
    const auto warnings = MessageBaseWarnings(*base);
    for (const auto& w : warnings) std::printf("warning: %s\n", Shown(w).c_str());
    if (!damage.empty()) return ExitDamage;
    // The strings built in these arguments live until the whole printf call has ended, so their
    // c_str() pointers stay valid. Moving one into a pointer variable beforehand would leave it
    // dangling.
    std::printf("ok: %s, %s%s\n", Counted(base->headers.size(), "message").c_str(),
                Counted(base->lines.size(), "line").c_str(),
                warnings.empty() ? "" : (", " + Counted(warnings.size(), "warning")).c_str());
    return ExitOk;
}

// Every command takes one path and returns the exit status, which lets Run check the argument
// count in one place.
struct Command {
    std::string_view name;
    int (*run)(const std::string& path);
};
// Run finds commands only through this table. A new one needs a row here and its own lines in
// UsageText, which is not built from the table.
constexpr Command Commands[] = {
    {"drop", ShowDrop}, {"conferences", ShowConferences}, {"list", ListMessages}, {"check", Check}};

int Run(int argc, char** argv) {
    // Without arguments this is the empty string, which matches no option, so control falls
    // through to the argc test below.
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h" || first == "--version") {
        if (argc > 2) {
            std::fprintf(stderr, "tollnote-msgbase: %s takes no argument\n\n", Shown(argv[1]).c_str());
            return Usage(stderr, ExitUsage);
        }
        if (first == "--version") {
            // The copies into std::string give %s the terminated text it needs.
            std::printf("tollnote-msgbase (%s) %s\n", std::string(ProductName).c_str(), std::string(VersionText).c_str());
            return ExitOk;
        }
        // Help that was asked for goes to standard output with status 0; the same text after a
        // mistake goes to standard error with status 2.
        return Usage(stdout, ExitOk);
    }
    if (argc < 2) return Usage(stderr, ExitUsage);
    for (const Command& command : Commands) {
        if (first != command.name) continue;
        // argc counts the program name, the command and the path. "list a b" makes it 4 and the
        // message says "not 2"; "list" alone makes it 2 and the message says "not 0".
        if (argc != 3) {
            // argv[1] can be printed as it is, since it has just matched a name in the table. The
            // unknown command below is arbitrary text and goes through Shown.
            std::fprintf(stderr, "tollnote-msgbase: %s takes one path, not %d\n\n", argv[1], argc - 2);
            return Usage(stderr, ExitUsage);
        }
        return command.run(argv[2]);
    }
    std::fprintf(stderr, "tollnote-msgbase: unknown command '%s'\n\n", Shown(argv[1]).c_str());
    return Usage(stderr, ExitUsage);
}

}  // namespace

// Run is an argument of the call, so the command has finished printing before the output is
// examined.
int main(int argc, char** argv) {
    // What was printed must have reached standard output, or the exit
    // status says so: "list > file" on a full disk is no success.
    return StandardOutputExitCode("tollnote-msgbase", Run(argc, argv));
}
