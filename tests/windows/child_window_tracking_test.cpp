// The mouse tracking of the Win32 host's owner-drawn buttons on a real window, under Wine on a
// display (child_window_tracking_test.sh runs it): a tracking request made while the mouse is
// elsewhere is not taken, the end of a press's capture with nothing tracking the mouse reports it
// gone, and after a press let go away from the button the hover report comes again once the mouse
// is back. This program has no common controls 6 manifest, so its buttons do not track the mouse
// themselves: the reports come from the host's tracking alone.
#include "platform/win32/window/win32_child_window.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

using platform::win32::Win32ChildWindow;

class NoObserver final : public platform::ControlObserver {
public:
    void ControlChanged() override {}
};

// The skin button's use of the tracking: asks when the mouse moves on it and nothing is tracked,
// asks again only after a leave report.
class TrackingClient final : public platform::ChildWindowClient {
public:
    void OnMouseMove() override {
        ++moves;
        if (!tracking && child != nullptr) tracking = child->TrackMouse(1);
    }
    void OnMouseHover() override { ++hovers; }
    void OnMouseLeave() override {
        tracking = false;
        ++leaves;
    }
    void DrawItem(const platform::DrawItemStruct&) override {}

    platform::ChildWindow* child = nullptr;
    bool tracking = false;
    int moves = 0;
    int hovers = 0;
    int leaves = 0;
};

constexpr wchar_t kParentClass[] = L"QueloLinkTrackingTestParent";

class ChildWindowTrackingTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW parentClass{};
        parentClass.lpfnWndProc = ::DefWindowProcW;
        parentClass.hInstance = ::GetModuleHandleW(nullptr);
        parentClass.lpszClassName = kParentClass;
        ::RegisterClassW(&parentClass);  // already there after the first test
        m_parent = ::CreateWindowExW(WS_EX_TOPMOST, kParentClass, L"tracking test", WS_POPUP | WS_VISIBLE, 100, 100,
                                     300, 200, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_parent, nullptr);
        HWND button =
            ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 20, 20, 100, 40, m_parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(1)), ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(button, nullptr);
        m_child = std::make_unique<Win32ChildWindow>(button, platform::ChildKind::OwnerDrawButton, m_state, &m_client,
                                                     true, m_observer);
        m_client.child = m_child.get();
        RECT rect{};
        ::GetWindowRect(button, &rect);
        m_onButton = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        m_awayNear = {m_onButton.x, rect.bottom + 60};
        m_awayFar = {m_onButton.x + 120, rect.bottom + 90};
        // Somewhere else first, and the window up: it takes the mouse once it is there.
        MoveTo({m_onButton.x + 140, m_onButton.y});
        ASSERT_TRUE(PumpUntil([&] { return ::WindowFromPoint(m_onButton) == button; })) << "the window is not shown";
    }

    void TearDown() override {
        ::ReleaseCapture();
        m_child.reset();  // destroys the button
        if (m_parent != nullptr) ::DestroyWindow(m_parent);
    }

    // Puts the mouse at a screen point as a person moving it would, and waits until it is there.
    void MoveTo(POINT point) {
        ::SetCursorPos(point.x, point.y);
        INPUT input{};
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = MOUSEEVENTF_MOVE;  // no distance: a move report at the new place
        ::SendInput(1, &input, sizeof(input));
        EXPECT_TRUE(PumpUntil([&] {
            POINT at{};
            return ::GetCursorPos(&at) && at.x == point.x && at.y == point.y;
        }));
    }

    void Press(bool down) {
        INPUT input{};
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
        ::SendInput(1, &input, sizeof(input));
    }

    // Handles this thread's messages until `done` holds, for at most a generous limit.
    static bool PumpUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
            if (done()) return true;
            if (std::chrono::steady_clock::now() > limit) return false;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }

    HWND Button() const { return m_child->Window(); }

    HWND m_parent = nullptr;
    platform::CButton m_state;
    NoObserver m_observer;
    TrackingClient m_client;
    std::unique_ptr<Win32ChildWindow> m_child;
    POINT m_onButton{};
    POINT m_awayNear{};
    POINT m_awayFar{};
};

TEST_F(ChildWindowTrackingTest, RequestWhileTheMouseIsElsewhere_IsNotTaken) {
    MoveTo(m_awayFar);
    EXPECT_FALSE(m_child->TrackMouse(1));
    // On the button it is, and the hover report follows.
    MoveTo(m_onButton);
    EXPECT_TRUE(m_child->TrackMouse(1));
    EXPECT_TRUE(PumpUntil([&] { return m_client.hovers > 0; }));
}

TEST_F(ChildWindowTrackingTest, CaptureEndsWithNothingTracked_ReportsTheLeave) {
    // The logic believes the mouse tracked (a leave held back, a request that armed nothing).
    MoveTo(m_awayFar);
    m_client.tracking = true;
    ::SetCapture(Button());
    ::ReleaseCapture();
    EXPECT_EQ(m_client.leaves, 1);
    EXPECT_FALSE(m_client.tracking);
}

TEST_F(ChildWindowTrackingTest, CaptureEndsWhileTracked_NoLeave) {
    MoveTo(m_onButton);
    ASSERT_TRUE(PumpUntil([&] { return m_client.tracking; }));
    ::SetCapture(Button());
    ::ReleaseCapture();
    EXPECT_TRUE(PumpUntil([&] { return m_client.hovers > 0; }));
    EXPECT_EQ(m_client.leaves, 0);
    EXPECT_TRUE(m_client.tracking);
}

TEST_F(ChildWindowTrackingTest, PressLetGoAwayFromTheButton_HoverComesBackOnIt) {
    MoveTo(m_onButton);
    ASSERT_TRUE(PumpUntil([&] { return m_client.hovers > 0; }));
    Press(true);
    ASSERT_TRUE(PumpUntil([&] { return ::GetCapture() == Button(); }));
    // Away while pressed: the button still gets the moves, and the mouse has left it.
    MoveTo(m_awayNear);
    ASSERT_TRUE(PumpUntil([&] { return m_client.leaves > 0; }));
    const int moves = m_client.moves;
    MoveTo(m_awayFar);
    ASSERT_TRUE(PumpUntil([&] { return m_client.moves > moves; }));
    Press(false);
    ASSERT_TRUE(PumpUntil([&] { return ::GetCapture() == nullptr; }));
    const int hovers = m_client.hovers;
    MoveTo(m_onButton);
    EXPECT_TRUE(PumpUntil([&] { return m_client.hovers > hovers; })) << "no hover report after the press";
}

}  // namespace
