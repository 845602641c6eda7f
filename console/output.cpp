// The caller's output path: expand the colour codes, send the text to the
// caller's line, then show the same bytes on the local screen.
#include "console/output.h"

#include "console/ansi_interpreter.h"
#include "console/colour_codes.h"
#include "console/caller_charset.h"
#include "console/line_wait.h"
#include "console/text_helpers.h"
#include "platform/terminal/local_console.h"
#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "session/session_exit.h"
#include "session/session_state.h"

namespace {

constexpr char Bell = 7;
constexpr std::string_view LineEnd = "\r\n";

// Copies `bytes` into the transmit buffer, handing the buffer to the device
// whenever it is full. Once the run has given up on the line, nothing more
// is queued.
void QueueForCaller(std::string_view bytes) {
    auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0 && !LineOutputAbandoned()) {
        std::size_t room = ComTransFree(ComPort);
        if (room == 0) {
            ComPushOut(ComPort);
            room = ComTransFree(ComPort);
        }
        if (room == 0) {
            ReleaseTimeSlice();
            continue;
        }
        const std::size_t now = room < left ? room : left;
        ComPutBlock(ComPort, data, now);
        data += now;
        left -= now;
    }
}

// Queues as much as the transmit buffer takes and hands it to the device,
// so a text that fits leaves in one write. Once the device has refused
// bytes, later texts join the queue and leave together when it fills or the
// program waits, instead of as one short write each. The text and its line
// end are one output.
void SendToCaller(std::string_view text, std::string_view end) {
    if (ComPort == nullptr) return;
    const bool backlog = ComOutputPending(ComPort);
    if (CallerSpeaksUtf8()) {
        QueueForCaller(Utf8ForCaller(text, end));
    } else {
        QueueForCaller(text);
        QueueForCaller(end);
    }
    if (!backlog) ComPushOut(ComPort);
}

void ShowLocally(std::string_view bytes) {
    // In quiet mode the caller still gets the bell; only the local copy loses it.
    while (Session.QuietMode) {
        const std::size_t bell = bytes.find(Bell);
        if (bell == std::string_view::npos) break;
        AnsiWriteText(bytes.substr(0, bell));
        bytes.remove_prefix(bell + 1);
    }
    AnsiWriteText(bytes);
}

// The caller's copy is complete before the local one starts.
void Output(std::string_view text, std::string_view end = {}) {
    if (!Session.LocalMode) SendToCaller(text, end);
    ShowLocally(text);
    ShowLocally(end);
}

bool HasCodes(std::string_view text) {
    return text.find('|') != std::string_view::npos || text.find('@') != std::string_view::npos;
}

}  // namespace

std::string ExpandColourCodes(std::string_view text) {
    std::string out(text.substr(0, MaxText));
    if (out.find('|') != std::string::npos) ExpandPipeCodes(out);
    // Runs after the "|" pass, so an "@" code brought in by a colour text works too.
    if (out.find('@') != std::string::npos) ExpandAtCodes(out);
    return out;
}

// A text without codes goes out where it lies, copied nowhere.
void Print(std::string_view text) {
    const std::string_view cut = text.substr(0, MaxText);
    if (!HasCodes(cut)) {
        if (!cut.empty()) Output(cut);
        return;
    }
    const std::string out = ExpandColourCodes(text);
    if (out.empty()) return;
    Output(out);
}

void PrintLn(std::string_view text) {
    std::string expanded;
    std::string_view out = text.substr(0, MaxText);
    if (HasCodes(out)) {
        expanded = ExpandColourCodes(text);
        out = expanded;
    }
    // The line end counts toward the cut as well.
    Output(out, LineEnd.substr(0, MaxText - out.size()));
}

void PrintRaw(std::string_view bytes) {
    SendRaw(bytes);
    ShowLocally(bytes);
}

void SendRaw(std::string_view bytes) {
    if (!Session.LocalMode && !bytes.empty()) SendToCaller(bytes, {});
}

void NewLine() { Print("\r\n"); }
void SaveCursor() { Print("\x1b[s"); }
void RestoreCursor() { Print("\x1b[u"); }
void ClearScreen() { Print("\x1b[2J"); }

void SendChar(uint8_t byte) {
    if (ComPort == nullptr || LineOutputAbandoned()) return;
    const char ch = char(byte);
    const std::string_view bytes =
        CallerSpeaksUtf8() ? Utf8ForCaller(std::string_view(&ch, 1)) : std::string_view(&ch, 1);
    for (char c : bytes) {
        while (!ComTransReady(ComPort) && !LineOutputAbandoned()) {
            ComPushOut(ComPort);
            ReleaseTimeSlice();
        }
        if (LineOutputAbandoned()) break;
        ComPutChar(ComPort, uint8_t(c));
    }
    if (!LineOutputAbandoned()) ComPushOut(ComPort);
}

// The transmit buffer is full: sleep until the line takes more (the wait
// and its watchdogs are the line wait's). Only room for output wakes this
// wait: bytes from the caller stay queued for the next key wait.
void ReleaseTimeSlice() { WaitForLineRoom(); }
