#include "platform/win32/window/win32_child_window.h"

#include "platform/win32/window/win32_headers.h"

#include <commctrl.h>

#include <string>

namespace platform::win32 {
namespace {

// The object behind a subclassed button, kept in a window property.
constexpr wchar_t kChildProperty[] = L"QueloLink.ChildWindow";

}  // namespace

Win32ChildWindow::Win32ChildWindow(HWND window, ChildKind kind, CWnd& state, ChildWindowClient* client, bool owned,
                                   ControlObserver& observer)
    : m_window(window), m_kind(kind), m_state(state), m_client(client), m_owned(owned) {
    m_state.SetObserver(&observer);
    if (m_kind == ChildKind::OwnerDrawButton && m_client != nullptr) {
        ::SetPropW(m_window, kChildProperty, this);
        m_buttonProc = ::SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ButtonProc));
    }
    Sync();
}

Win32ChildWindow::~Win32ChildWindow() {
    m_state.SetObserver(nullptr);
    if (!::IsWindow(m_window)) return;
    if (m_buttonProc != 0) {
        ::SetWindowLongPtrW(m_window, GWLP_WNDPROC, m_buttonProc);
        ::RemovePropW(m_window, kChildProperty);
    }
    if (m_owned) ::DestroyWindow(m_window);
}

LRESULT CALLBACK Win32ChildWindow::ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<Win32ChildWindow*>(::GetPropW(window, kChildProperty));
    if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    const auto buttonProc = reinterpret_cast<WNDPROC>(self->m_buttonProc);
    switch (message) {
        case WM_MOUSEMOVE:
            self->m_client->OnMouseMove();
            break;
        case WM_MOUSEHOVER:
            self->m_client->OnMouseHover();
            return 0;
        case WM_MOUSELEAVE:
            self->m_client->OnMouseLeave();
            return 0;
        case WM_CAPTURECHANGED: {
            // A press let go away from the button ends the capture it took. When nothing tracks the
            // mouse for the button any more, no leave report is coming: the logic gets it here, or
            // it would go on waiting for one and never ask to track the mouse again.
            const LRESULT result = ::CallWindowProcW(buttonProc, window, message, wParam, lParam);
            if (!self->LeaveTracked()) self->m_client->OnMouseLeave();
            return result;
        }
        case WM_ERASEBKGND:
            return 1;  // the owner draw paints all of the button
        default:
            break;
    }
    return ::CallWindowProcW(buttonProc, window, message, wParam, lParam);
}

Rect Win32ChildWindow::WindowRect() const {
    RECT rect{};
    ::GetWindowRect(m_window, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(m_window), reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

Rect Win32ChildWindow::ScreenRect() const {
    RECT rect{};
    ::GetWindowRect(m_window, &rect);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

void Win32ChildWindow::MoveWindow(const Rect& rect) {
    ::SetWindowPos(m_window, nullptr, rect.x, rect.y, rect.width, rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(m_window, nullptr, TRUE);
}

void Win32ChildWindow::ShowWindow(bool show) { ::ShowWindow(m_window, show ? SW_SHOWNORMAL : SW_HIDE); }

bool Win32ChildWindow::IsVisible() const { return (::GetWindowLongPtrW(m_window, GWL_STYLE) & WS_VISIBLE) != 0; }

void Win32ChildWindow::Invalidate() { ::InvalidateRect(m_window, nullptr, FALSE); }

void Win32ChildWindow::SetFont(const Font* font) {
    m_font = font;
    Invalidate();
}

bool Win32ChildWindow::TrackMouse(std::uint32_t hoverMs) {
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof(track);
    track.dwFlags = TME_HOVER | TME_LEAVE;
    track.hwndTrack = m_window;
    track.dwHoverTime = hoverMs;
    // Asked while the mouse is elsewhere (a press's capture brings the button moves made away
    // from it), the request arms nothing (Windows answers with a leave report at once, Wine with
    // none): it is not taken, so the logic asks again at its next move.
    return ::TrackMouseEvent(&track) != FALSE && LeaveTracked();
}

bool Win32ChildWindow::LeaveTracked() const {
    TRACKMOUSEEVENT query{};
    query.cbSize = sizeof(query);
    query.dwFlags = TME_QUERY;
    return ::TrackMouseEvent(&query) != FALSE && query.hwndTrack == m_window && (query.dwFlags & TME_LEAVE) != 0;
}

void Win32ChildWindow::Sync() {
    const std::uint64_t revision = m_state.Revision();
    if (m_syncedRevision == revision) return;
    m_syncedRevision = revision;
    if (m_kind == ChildKind::ProgressBar) {
        if (auto* progress = dynamic_cast<CProgressCtrl*>(&m_state)) {
            ::SendMessageW(m_window, PBM_SETRANGE32, static_cast<WPARAM>(progress->GetRangeLower()),
                           static_cast<LPARAM>(progress->GetRangeUpper()));
            ::SendMessageW(m_window, PBM_SETPOS, static_cast<WPARAM>(progress->GetPos()), 0);
        }
        return;
    }
    const bool enabled = m_state.IsWindowEnabled();
    if ((::IsWindowEnabled(m_window) != FALSE) != enabled) ::EnableWindow(m_window, enabled ? TRUE : FALSE);
    // The label is drawn from the state holder; the control's own text follows it for the
    // system's use of the window (accessibility, the task list).
    const std::u16string text = m_state.GetWindowText();
    ::SetWindowTextW(m_window, reinterpret_cast<const wchar_t*>(text.c_str()));
    ::InvalidateRect(m_window, nullptr, FALSE);
}

}  // namespace platform::win32
