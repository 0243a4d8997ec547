// The window manager's move of a window on X11, as SDL starts it for a press on a part the hit
// test calls draggable: SDL hands the pointer to the window manager (_NET_WM_MOVERESIZE) and
// keeps the press and its release from the program. The window manager moves the window until
// it sees the release; a release that comes before it has taken the pointer reaches the
// program's window instead, and the window would follow the pointer until the next click.
// The guard watches the window's X events for that release and then cancels the move.
#pragma once

#include <SDL.h>

namespace platform::sdl {

class X11MoveGuard {
public:
    // Watches `window` when it is on X11 (SDL then reports its X events); nothing otherwise.
    void Attach(SDL_Window* window);
    void Detach() { *this = X11MoveGuard(); }
    // SDL handed a move of the window to the window manager (SDL_WINDOWEVENT_HIT_TEST).
    void MoveHandedOver() { m_moveHandedOver = m_x11; }
    // One of SDL's system events: a left-button press in the window starts afresh (SDL reports
    // it before its hit test hands a move over); a left-button release in the window after a
    // handed-over move cancels that move.
    void SystemEvent(const SDL_SysWMmsg* message);

private:
    SDL_Window* m_window = nullptr;
    bool m_x11 = false;
    bool m_moveHandedOver = false;
};

}  // namespace platform::sdl
