#include "platform/sdl/sdl_x11_move.h"

#include <SDL_syswm.h>

namespace platform::sdl {
namespace {

// The direction of _NET_WM_MOVERESIZE that ends a move the window manager started; the source
// that asks: an ordinary application.
constexpr long kMoveResizeCancel = 11;
constexpr long kSourceApplication = 1;

bool WindowInfo(SDL_Window* window, SDL_SysWMinfo& info) {
    SDL_VERSION(&info.version);
    return window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

void X11MoveGuard::Attach(SDL_Window* window) {
    SDL_SysWMinfo info;
    m_window = window;
    m_x11 = WindowInfo(window, info);
    m_moveHandedOver = false;
    if (m_x11) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void X11MoveGuard::SystemEvent(const SDL_SysWMmsg* message) {
    if (!m_x11 || message == nullptr || message->subsystem != SDL_SYSWM_X11) return;
    const XEvent& event = message->msg.x11.event;
    if ((event.type != ButtonPress && event.type != ButtonRelease) || event.xbutton.button != Button1) return;
    SDL_SysWMinfo info;
    if (!WindowInfo(m_window, info) || event.xbutton.window != info.info.x11.window) return;
    if (event.type == ButtonPress) {
        // SDL reports the press before its hit test decides: a move, if any, is reported next.
        m_moveHandedOver = false;
        return;
    }
    if (!m_moveHandedOver) return;
    m_moveHandedOver = false;
    XEvent cancel{};
    cancel.xclient.type = ClientMessage;
    cancel.xclient.window = info.info.x11.window;
    cancel.xclient.message_type = XInternAtom(info.info.x11.display, "_NET_WM_MOVERESIZE", False);
    cancel.xclient.format = 32;
    cancel.xclient.data.l[0] = event.xbutton.x_root;
    cancel.xclient.data.l[1] = event.xbutton.y_root;
    cancel.xclient.data.l[2] = kMoveResizeCancel;
    cancel.xclient.data.l[3] = Button1;
    cancel.xclient.data.l[4] = kSourceApplication;
    XSendEvent(info.info.x11.display, event.xbutton.root, False, SubstructureRedirectMask | SubstructureNotifyMask,
               &cancel);
    XFlush(info.info.x11.display);
}

}  // namespace platform::sdl
