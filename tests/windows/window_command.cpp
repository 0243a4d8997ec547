// Gives a top-level window of another program a system command, as its window menu would (the
// window tests open the main window's About box with it):
//   ql_window_command.exe <window title> <command>     the command in decimal or 0x hexadecimal
// Exits with 0 once the command is posted, 1 when no top-level window has that title, 2 on wrong
// arguments.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <window title> <command>\n", argc > 0 ? argv[0] : "ql_window_command");
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long command = std::strtoul(argv[2], &end, 0);
    if (end == argv[2] || *end != '\0' || errno != 0 || command > 0xFFFF) {
        std::fprintf(stderr, "not a command: %s\n", argv[2]);
        return 2;
    }
    HWND window = ::FindWindowA(nullptr, argv[1]);
    if (window == nullptr) {
        std::fprintf(stderr, "no window \"%s\"\n", argv[1]);
        return 1;
    }
    // Posted, not sent: the command may run a modal dialog, which would keep a sender waiting.
    if (!::PostMessageA(window, WM_SYSCOMMAND, static_cast<WPARAM>(command), 0)) {
        std::fprintf(stderr, "the command could not be posted (error %lu)\n", ::GetLastError());
        return 1;
    }
    return 0;
}
