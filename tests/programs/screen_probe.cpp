// Drives the node's local screen through its real output path, for tests
// that watch the terminal:
//   screen_probe screens FILE...  each file's bytes through the ANSI
//                                 interpreter, drawn; a key goes on
//   screen_probe keys             shows each local key as "key A" or
//                                 "key 0/S" (+ " shift"); "q" ends
//   screen_probe log              a few sysop lines through LocalWriteLn
// Every end goes through ProgramExit, like the door's.
#include <fstream>
#include <iterator>
#include <string>

#include "console/ansi_interpreter.h"
#include "platform/terminal/local_console.h"
#include "platform/terminal/local_keyboard.h"
#include "platform/process/program_exit.h"
#include "platform/process/wait.h"

namespace {

// Waits for one key in the BIOS form; false when there is no keyboard.
bool ReadKey(uint8_t& ascii, uint8_t& scan) {
    for (;;) {
        if (LocalKeyPressed()) {
            ascii = LocalReadByte();
            scan = ascii == 0 ? LocalReadByte() : 0;
            return true;
        }
        if (LocalKeyboardFd() < 0 && LocalKeyboardTimeoutMillis() < 0) return false;
        WaitSet set;
        set.Watch(LocalKeyboardFd(), POLLIN);
        set.timeoutMillis = LocalKeyboardTimeoutMillis();
        Wait(set);
    }
}

void Screens(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (char c : bytes) AnsiWrite(uint8_t(c));
        LocalFlush();
        uint8_t ascii, scan;
        if (!ReadKey(ascii, scan)) ProgramExit(2);
    }
}

void Keys() {
    LocalWriteLn("ready");
    uint8_t ascii, scan;
    while (ReadKey(ascii, scan)) {
        if (ascii == 'q') return;
        std::string line = "key " + (ascii != 0 ? std::to_string(ascii) : "0/" + std::to_string(scan));
        if (LocalShiftHeld()) line += " shift";
        LocalWriteLn(line);
    }
}

void Log() {
    LocalWriteLn("plain line");
    LocalWriteLn("cr\r and bell\a and escape \x1b[31m gone");
    LocalWrite("no line end, ");
    LocalWriteLn("then one: caf\x82 \xc9\xcd\xbb");
}

}  // namespace

int main(int argc, char** argv) {
    InstallSignalHandling();
    LocalConsoleStart();
    AnsiReset();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "screens")
        Screens(argc, argv);
    else if (mode == "keys")
        Keys();
    else if (mode == "log")
        Log();
    else
        ProgramExit(2);
    ProgramExit(0);
}
