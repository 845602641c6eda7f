#include "session/session_start.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/terminal/local_console.h"
#include "platform/process/program_exit.h"
#include "platform/serial/serial_port.h"
#include "platform/terminal/text_screen.h"
#include "session/command_line.h"
#include "session/node_claim.h"
#include "session/node_files.h"
#include "session/run_log.h"
#include "session/session_exit.h"
#include "session/session_state.h"

namespace {

// PCEXPRESS names the BBS home directory; everything else is found from it.
void LocateBbs() {
    const std::string dir = HomeDirFromEnvironment();
    if (dir.empty()) {
        if (HelpSwitchAhead()) ShowSwitchHelp();
        LocalWriteLn("");
        LocalWriteLn("PCEXPRESS environment string not set.");
        LocalWriteLn("Exiting!");
        RunLogOutcome(RunOutcome::Failed, "PCEXPRESS not set");
        ProgramExit(0);
    }
    Session.DropDir.assign(dir);
    Session.HomeDir = Session.DropDir;
}

void DefaultColourTexts() {
    static constexpr const char* defaults[6] = {"\x1b[0;37m", "\x1b[0;1;34m", "\x1b[0;1;37m",
                                                "\x1b[0;34m", "\x1b[0;1;33m", "\x1b[0;1;36m"};
    for (int number = 1; number <= 6; ++number) ColourText(Node, number).assign(defaults[number - 1]);
}

// $TOLLNOTE_CHARSET: what the caller's terminal speaks. A value the door
// does not know is refused: guessing would garble every line both ways.
void ChooseCallerCharset() {
    const char* value = std::getenv("TOLLNOTE_CHARSET");
    std::string name = value ? value : "";
    for (char& c : name) c = char(std::tolower(uint8_t(c)));
    if (name.empty() || name == "cp437") {
        Session.Charset = CallerCharset::Cp437;
    } else if (name == "utf-8" || name == "utf8") {
        Session.Charset = CallerCharset::Utf8;
    } else {
        StopWithError("Failed to open port...", 202,
                      "TOLLNOTE_CHARSET=" + std::string(value) + ": not a character set; use cp437 or utf-8");
    }
}

// The PC interrupt vector of an IRQ on the two cascaded controllers.
uint8_t IrqVector(uint8_t irq) { return irq < 8 ? uint8_t(8 + irq) : uint8_t(0x68 + irq); }

// Custom resources in the node's configuration belonged to a DOS driver
// that programmed the UART itself; on Linux the kernel owns the port's
// base and IRQ, so the sysop is told once that they are not used.
void ReportCustomResources(int index, uint8_t irq, uint16_t base) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%Xh", unsigned(base));
    LocalWriteLn("COM" + std::to_string(index + 1) + ": custom IRQ " + std::to_string(irq) + " and base " + hex +
                 " in " + NodeConfigPath() + " are not used on Linux, which owns the port's resources.");
}

// The sysop's line after "Failed to open port...": which port the drop
// file named, then the setting, the device or descriptor as tried and the
// reason, as the driver gives them.
std::string PortFaultLine(int index) {
    const std::string com = "COM" + std::to_string(index + 1) + " from " + DropFilePath();
    const std::string& failure = ComOpenFailureText();
    return failure.empty() ? com + ", " + ComDevicePath(index) : com + ", " + failure;
}

}  // namespace

std::string PortSettingText(int index) {
    const std::string com = "COM" + std::to_string(index + 1);
    const std::string variable = "TOLLNOTE_" + com;
    const char* configured = std::getenv(variable.c_str());
    const std::string setting = configured && *configured
                                    ? variable + "=" + configured
                                    : variable + " is not set, so " + ComDevicePath(index);
    return com + " from " + DropFilePath() + ", " + setting;
}

std::string HomeDirFromEnvironment() {
    const char* value = std::getenv("PCEXPRESS");
    std::string dir = value ? CutDirectory(value) : std::string();
    if (dir.empty()) return dir;
    if (dir.back() != '\\') dir += '\\';
    return CutDirectory(dir);  // cut again: a backslash past 79 is lost
}

void OpenCallerPort() {
    ChooseCallerCharset();
    if (Drop.PortNumber < 1 || Drop.PortNumber > 8)
        StopWithError("Failed to open port...", 202,
                      DropFilePath() + " names port " + std::to_string(Drop.PortNumber) +
                          ": the port number must be 1..8 (COM1..COM8)");
    const int index = Drop.PortNumber - 1;
    uint16_t base = StandardUartBase[index];
    const uint8_t irq = Node.CustomIrq;
    const uint16_t customBase = Node.CustomBase.get();
    if (irq != 0 && customBase != 0) {
        ReportCustomResources(index, irq, customBase);
        // An IRQ outside 2..15 has no vector: the port keeps its own resources.
        if (irq >= 2 && irq <= 15) {
            ComSetResources(index, customBase, irq, IrqVector(irq));
            base = customBase;
        }
    }
    // The UART's type is not asked for: nothing here uses it, and finding it
    // (the device's real path, then sysfs) cost a quarter of the start-up.
    if (!UartFifoOn(base)) UartSetFifo(base, true, 8);

    ComPort = ComOpenKeep(index, 5000, 5000);
    if (ComError != 0 || ComPort == nullptr)
        StopWithError("Failed to open port...", uint8_t(ComError != 0 ? ComError % 256 : 202),
                      PortFaultLine(index));
    if (Session.CarrierCheck && !ComCarrier(ComPort)) StopWithError("No carrier...", 99);

    ComSetHWFlow(ComPort, true, 4000, 500, 0x0A);
    // The BBS keeps the call after the door: closing must leave DTR up.
    if (ComHasOption(ComPort, ComOption::DropOnClose)) ComClearOption(ComPort, ComOption::DropOnClose);
    ComSetDTR(ComPort, true);
    ComSetRTS(ComPort, true);
}

void SessionStart() {
    Session.SavedTextAttr = TextAttr();
    Session.SavedTextMode = TextMode();
    if (Session.SavedTextMode == TextModes::Mono) Session.Monochrome = true;

    RunLogStart();
    LocateBbs();
    FirstSwitchPass();
    // One door per node: the drop file's lock comes before any other open
    // of the node's files (main has claimed it already for a real start).
    ClaimNode(DropFilePath());
    if (const std::string note = NodeClaimNote(); !note.empty()) {
        LocalWriteLn(note);
        RunLogSetupFault(note);
    }
    ReadNodeConfig();
    ReadDropFile();
    SecondSwitchPass();

    if (!Session.DropRead || !Session.NodeConfigRead) {
        ReportUnreadNodeFiles();
        Session.LocalMode = true;
        Session.CarrierCheck = false;
    }
    if (Session.LocalMode)
        Session.CarrierCheck = false;
    else
        OpenCallerPort();

    if (!Session.NodeConfigRead) DefaultColourTexts();
    if (Session.Monochrome) {
        Session.StatusBackground = 0;
        Session.StatusTextColour = 7;
        Session.StatusHighlightColour = 15;
    }
    InstallSessionExit();
}
