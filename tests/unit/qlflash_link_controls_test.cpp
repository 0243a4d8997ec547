// Change notification of the controls: every call that changes a control tells its observer once,
// on the calling thread, and calls that change nothing tell it nothing; qlflash's controls and
// its window handle notify the one signal the session waits on.
#include "tools/qlflash/link_controls.h"

#include "link/esc_link.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qlflash {
namespace {

class CountingObserver final : public platform::ControlObserver {
public:
    void ControlChanged() override { ++calls; }
    int calls = 0;
};

// The controls of every kind, each with entries to work on.
struct Controls {
    Controls() {
        list.AddString(u"first");
        list.AddString(u"second");
        combo.AddString(u"COM3");
        combo.AddString(u"USB0");
    }
    platform::CStatic text;
    platform::CListBox list;
    platform::CComboBox combo;
    platform::CProgressCtrl progress;
};

struct Call {
    const char* name;
    std::function<platform::CWnd&(Controls&)> control;
    std::function<void(Controls&)> call;
    int notifications;  // 1: a change; 0: the call changed nothing
};

const std::vector<Call>& Calls() {
    static const std::vector<Call> calls{
        {"SetWindowText", [](Controls& c) -> platform::CWnd& { return c.text; },
         [](Controls& c) { c.text.SetWindowText(u"On-line"); }, 1},
        {"EnableWindow", [](Controls& c) -> platform::CWnd& { return c.text; },
         [](Controls& c) { c.text.EnableWindow(false); }, 1},
        {"list AddString", [](Controls& c) -> platform::CWnd& { return c.list; },
         [](Controls& c) { c.list.AddString(u"third"); }, 1},
        {"list DeleteString", [](Controls& c) -> platform::CWnd& { return c.list; },
         [](Controls& c) { c.list.DeleteString(0); }, 1},
        {"list DeleteString of no line", [](Controls& c) -> platform::CWnd& { return c.list; },
         [](Controls& c) { c.list.DeleteString(5); }, 0},
        {"combo AddString", [](Controls& c) -> platform::CWnd& { return c.combo; },
         [](Controls& c) { c.combo.AddString(u"COM1"); }, 1},
        {"combo DeleteString", [](Controls& c) -> platform::CWnd& { return c.combo; },
         [](Controls& c) { c.combo.DeleteString(1); }, 1},
        {"combo DeleteString of no entry", [](Controls& c) -> platform::CWnd& { return c.combo; },
         [](Controls& c) { c.combo.DeleteString(-1); }, 0},
        {"combo SelectString", [](Controls& c) -> platform::CWnd& { return c.combo; },
         [](Controls& c) { c.combo.SelectString(-1, u"usb"); }, 1},
        {"combo SelectString without a match", [](Controls& c) -> platform::CWnd& { return c.combo; },
         [](Controls& c) { c.combo.SelectString(-1, u"ttyS"); }, 0},
        {"combo SetCurSel", [](Controls& c) -> platform::CWnd& { return c.combo; },
         [](Controls& c) { c.combo.SetCurSel(0); }, 1},
        {"progress SetRange", [](Controls& c) -> platform::CWnd& { return c.progress; },
         [](Controls& c) { c.progress.SetRange(0, 9); }, 1},
        {"progress SetPos", [](Controls& c) -> platform::CWnd& { return c.progress; },
         [](Controls& c) { c.progress.SetPos(4); }, 1},
    };
    return calls;
}

TEST(ControlObserverTest, EveryChange_TellsTheObserverOnceAndUnchangedCallsTellNothing) {
    for (const auto& call : Calls()) {
        SCOPED_TRACE(call.name);
        Controls controls;
        CountingObserver observer;
        platform::CWnd& control = call.control(controls);
        const auto revision = control.Revision();
        control.SetObserver(&observer);
        call.call(controls);
        EXPECT_EQ(observer.calls, call.notifications);
        // The observer is told exactly when the revision moves.
        EXPECT_EQ(control.Revision() - revision, static_cast<std::uint64_t>(call.notifications));
    }
}

TEST(ControlObserverTest, ReplacedOrRemovedObserver_IsNotToldAnyMore) {
    platform::CStatic text;
    CountingObserver first;
    CountingObserver second;
    text.SetObserver(&first);
    text.SetWindowText(u"a");
    text.SetObserver(&second);
    text.SetWindowText(u"b");
    text.SetObserver(nullptr);
    text.SetWindowText(u"c");
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(text.GetWindowText(), u"c");
}

// The session takes the texts every round: what it took is no longer held, so a wait of any
// length (a keep-alive sets "On-line" again and again) holds no more than one round's texts.
TEST(LinkControlsTest, TextsAndLinesTaken_ComeInOrderOnceAndAreHeldNoMore) {
    constexpr int kRounds = 3;
    constexpr int kPerRound = 500;
    LinkControls controls;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::u16string> set;
        for (int i = 0; i < kPerRound; ++i) {
            set.push_back(u"text " + platform::FromUtf8(std::to_string(round * kPerRound + i)));
            controls.lineLabel.SetWindowText(u"On-line");
            controls.infoText.SetWindowText(set.back());
            controls.statusLog.AddString(set.back());
            if (i % 2 == 1) controls.statusLog.DeleteString(0);  // a line deleted is taken all the same
        }
        EXPECT_EQ(controls.lineLabel.Take(), std::vector<std::u16string>(kPerRound, u"On-line"));
        EXPECT_EQ(controls.infoText.Take(), set);
        EXPECT_EQ(controls.statusLog.Take(), set);
        EXPECT_TRUE(controls.lineLabel.Take().empty());
        EXPECT_TRUE(controls.infoText.Take().empty());
        EXPECT_TRUE(controls.statusLog.Take().empty());
        // The state is the controls' own, untouched by taking.
        EXPECT_EQ(controls.lineLabel.GetWindowText(), u"On-line");
        EXPECT_EQ(controls.infoText.GetWindowText(), set.back());
        EXPECT_EQ(controls.statusLog.GetCount(), (round + 1) * kPerRound / 2);
    }
}

// Each control the link reports on, and the window handle, by what the link does to it.
TEST(LinkControlsTest, ChangesOfEveryControlAndPosts_NotifyTheSessionsSignal) {
    const std::vector<std::pair<const char*, std::function<void(LinkControls&)>>> changes{
        {"info text", [](LinkControls& c) { c.infoText.SetWindowText(u"Waiting..."); }},
        {"line label", [](LinkControls& c) { c.lineLabel.SetWindowText(u"On-line"); }},
        {"progress", [](LinkControls& c) { c.progress.SetPos(3); }},
        {"status log", [](LinkControls& c) { c.statusLog.AddString(u"ESC connected."); }},
        {"Update button", [](LinkControls& c) { c.updateButton.EnableWindow(true); }},
        {"Reset button", [](LinkControls& c) { c.resetButton.EnableWindow(false); }},
        {"post to the window", [](LinkControls& c) { c.window.PostMessage(WM_LINK_STATE, 1, 0); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        LinkControls controls;
        const auto before = controls.changes.Sequence();
        change(controls);
        EXPECT_EQ(controls.changes.Sequence(), before + 1);
        EXPECT_FALSE(controls.changes.Raised());
    }
}

}  // namespace
}  // namespace qlflash
