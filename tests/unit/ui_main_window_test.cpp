// The main window's rules without a display: lamp, status text and Update button through the
// link's notifications and the user's commands; the command table; keys; the hit test.
#include "ui_window_fixture.h"

#include "platform/sim/fake_hid.h"
#include "platform/sim/fake_serial.h"
#include "platform/sim/manual_clock.h"
#include "ui/dialog_templates.h"

#include <thread>
#include <vector>

namespace {

using ui_test::WindowTest;

// One action on the window and what it shows afterwards; Notify posts (wParam, lParam) through the
// fixture's Post, while ClickUpdate and Download send their command with notify code 0, so wParam
// and lParam matter only for Notify.
struct Step {
    enum Kind { Notify, ClickUpdate, Download } kind;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    // What the window shows afterwards.
    std::int32_t lamp;
    std::u16string_view status;
    bool updateEnabled;
};

// Names for the lamp images by the colour the lamp shows: the painting tests read red at the lamp
// while disconnected and green once ready.
constexpr std::int32_t kGreen = kLampOnImage;
constexpr std::int32_t kRed = kLampOffImage;

// Fields follow Step's member order (kind, wParam, lParam, lamp, status, updateEnabled), so the
// braced return fills them by position.
Step Notify(std::uintptr_t w, std::intptr_t l, std::int32_t lamp, std::u16string_view status, bool enabled) {
    return {Step::Notify, w, l, lamp, status, enabled};
}
// A click carries no notification values, so both are zero.
Step Click(std::int32_t lamp, std::u16string_view status, bool enabled) {
    return {Step::ClickUpdate, 0, 0, lamp, status, enabled};
}

// A named sequence of steps, each sequence played on a freshly opened window.
struct Path {
    const char* name;
    std::vector<Step> steps;
};

// Built once on first call and shared by later calls. Reading "whole update": (0, 0) leaves red
// and disconnected with Update disabled; (1, 0) turns green and enables Update; the click shows
// Updating; (0, 0) then disables Update but keeps green and Updating; (1, 1) shows success and
// enables Update again.
const std::vector<Path>& Paths() {
    static const std::vector<Path> paths{
        {"whole update",
         {Notify(0, 0, kRed, kStatusDisconnected, false), Notify(1, 0, kGreen, kStatusConnected, true),
          Click(kGreen, kStatusUpdating, true), Notify(0, 0, kGreen, kStatusUpdating, false),
          Notify(1, 1, kGreen, kStatusSucceeded, true)}},
        {"failed update: ready again, still Updating",
         {Notify(1, 0, kGreen, kStatusConnected, true), Click(kGreen, kStatusUpdating, true),
          Notify(0, 0, kGreen, kStatusUpdating, false), Notify(1, 0, kGreen, kStatusUpdating, true)}},
        {"device lost before the first click",
         {Notify(1, 0, kGreen, kStatusConnected, true), Notify(0, 0, kRed, kStatusDisconnected, false)}},
        {"device lost after the first click",
         {Notify(1, 0, kGreen, kStatusConnected, true), Click(kGreen, kStatusUpdating, true),
          Notify(0, 0, kGreen, kStatusUpdating, false)}},
        {"wParam 2 is not ready, lParam 2 clears the success",
         {Notify(1, 1, kGreen, kStatusSucceeded, true), Notify(2, 1, kRed, kStatusSucceeded, false),
          Notify(1, 2, kGreen, kStatusConnected, true)}},
        {"after success a (0, 0) brings Updating back",
         {Notify(1, 0, kGreen, kStatusConnected, true), Click(kGreen, kStatusUpdating, true),
          Notify(1, 1, kGreen, kStatusSucceeded, true), Notify(0, 0, kGreen, kStatusUpdating, false)}},
        {"the hidden Download command leaves the window disconnected until success",
         {Notify(1, 0, kGreen, kStatusConnected, true),
          {Step::Download, 0, 0, kGreen, kStatusConnected, true},
          Notify(0, 0, kRed, kStatusDisconnected, false),
          Notify(1, 1, kGreen, kStatusSucceeded, true)}},
    };
    return paths;
}

// Every path starts from the state a new window must show, red, disconnected and Update disabled,
// so each path's first step is checked against that starting state.
TEST_F(WindowTest, Notifications_ShowLampStatusAndUpdateByTheRules) {
    for (const auto& path : Paths()) {
        SCOPED_TRACE(path.name);
        OpenWindow();
        EXPECT_EQ(dialog->LampImage(), kRed);
        EXPECT_EQ(dialog->StatusText(), kStatusDisconnected);
        EXPECT_FALSE(UpdateEnabled());
        int index = 0;
        for (const auto& step : path.steps) {
            // The step's index in the trace tells which step of the path failed.
            SCOPED_TRACE(index++);
            // Exactly one of these three runs, since a step has one kind.
            if (step.kind == Step::Notify) Post(step.wParam, step.lParam);
            if (step.kind == Step::ClickUpdate) dialog->OnCommand(IDC_SKIN_UPDATE, 0);
            if (step.kind == Step::Download) dialog->OnCommand(IDC_DOWNLOAD, 0);
            EXPECT_EQ(dialog->LampImage(), step.lamp);
            EXPECT_EQ(dialog->StatusText(), step.status);
            EXPECT_EQ(UpdateEnabled(), step.updateEnabled);
            // No path clicks Update twice, because the next test shows that a second click ends
            // the window.
            EXPECT_FALSE(host->Ended());
        }
        // The run is ended and the dialog dropped before the next path opens its own window.
        host->Finish();
        dialog.reset();
    }
}

// The first click starts the update and leaves the label "Update"; a second click after another
// ready notification ends the run whatever the label says. Pump lets queued work run before Ended
// is read.
TEST_F(WindowTest, UpdateButton_SecondClickClosesWhateverItsLabel) {
    OpenWindow();
    Post(1, 0);
    dialog->OnCommand(IDC_SKIN_UPDATE, 0);
    host->Pump();
    EXPECT_FALSE(host->Ended());
    EXPECT_EQ(dialog->m_pUpdateButton->GetWindowText(), u"Update");
    Post(1, 0);
    dialog->OnCommand(IDC_SKIN_UPDATE, 0);
    host->Pump();
    EXPECT_TRUE(host->Ended());
}

// Post(1, 0) enables Update first, so a double-click report that does nothing cannot be blamed on
// a disabled button; none of the five buttons may end, minimise or start an update.
TEST_F(WindowTest, DoubleClickNotifications_AreNotPresses) {
    OpenWindow();
    Post(1, 0);
    host->Pump();
    for (int button : {IDC_SKIN_UPDATE, IDC_SKIN_CLOSE, IDC_SKIN_MINIMIZE, IDC_EXIT, platform::IDCANCEL})
        dialog->OnCommand(button, BN_DOUBLECLICKED);
    host->Pump();
    EXPECT_FALSE(host->Ended());
    EXPECT_FALSE(host->IsMinimized());
    EXPECT_EQ(dialog->m_updating, 0);
    // The click that follows starts the update; its double-click report does not end it.
    dialog->OnCommand(IDC_SKIN_UPDATE, BN_CLICKED);
    dialog->OnCommand(IDC_SKIN_UPDATE, BN_DOUBLECLICKED);
    host->Pump();
    // The single BN_CLICKED counted as one update; the double-click report added nothing.
    EXPECT_EQ(dialog->m_updating, 1);
    EXPECT_FALSE(host->Ended());
}

// Minimise acts at once; the inert commands and the port box's notifications must leave the window
// open and load no file.
TEST_F(WindowTest, CommandTable_CloseMinimiseExitAndInertCommands) {
    OpenWindow();
    dialog->OnCommand(IDC_SKIN_MINIMIZE, 0);
    EXPECT_TRUE(host->IsMinimized());
    for (int inert : {IDC_UPGRADE, IDC_READ, IDC_RESET, IDC_FILE}) dialog->OnCommand(inert, 0);
    dialog->OnCommand(IDC_PORT, CBN_SELENDOK);
    dialog->OnCommand(IDC_PORT, CBN_DROPDOWN);
    host->Pump();
    EXPECT_FALSE(host->Ended());
    EXPECT_EQ(dialog->m_fileLabel.GetWindowText(), u"");  // File... cleared it and loaded nothing

    // The close button posts WM_CLOSE: the window ends once the message is handled.
    dialog->OnCommand(IDC_SKIN_CLOSE, 0);
    EXPECT_FALSE(host->Ended());
    host->Pump();
    EXPECT_TRUE(host->Ended());

    // The first run is ended before a second window is opened for the Exit command.
    host->Finish();
    OpenWindow();
    dialog->OnCommand(IDC_EXIT, 0);  // sent, not posted
    EXPECT_TRUE(host->Ended());
}

// PreTranslateKey turns Enter and Escape into Tab, so neither reaches the dialog's own OK or
// Cancel handling.
TEST_F(WindowTest, EnterAndEscape_DoNotCloseTheWindow) {
    OpenWindow();
    for (std::uint32_t key : {platform::VK_RETURN, platform::VK_ESCAPE}) {
        std::uint32_t translated = key;
        dialog->PreTranslateKey(translated);
        EXPECT_EQ(translated, platform::VK_TAB);
        host->KeyDown(key);
        host->Pump();
        EXPECT_FALSE(host->Ended());
    }
    // Without the translation the dialog's own OK would end it.
    dialog->OnCommand(platform::IDOK, 0);
    EXPECT_TRUE(host->Ended());
}

// HTCAPTION lets the user drag the window from that point, HTCLIENT leaves the point to the
// control. The Update button covers x 396 to 507 at y 296, so x 394 lies two pixels left of it and
// drags, while x 450 is on it.
TEST_F(WindowTest, HitTest_PanelDragsButtonsAndProgressBarDoNot) {
    OpenWindow();
    struct Case {
        const char* where;
        int x, y;
        bool updateEnabled;
        int expected;
    };
    const Case cases[] = {
        {"panel", 200, 100, false, platform::HTCAPTION},
        {"title bar", 300, 20, false, platform::HTCAPTION},
        {"lamp strip", 150, 310, false, platform::HTCAPTION},
        {"progress bar", 100, 245, false, platform::HTCLIENT},
        {"close button", 505, 15, false, platform::HTCLIENT},
        {"minimise button", 470, 15, false, platform::HTCLIENT},
        {"Update disabled", 450, 310, false, platform::HTCLIENT},
        {"Update enabled", 450, 310, true, platform::HTCLIENT},
        {"just left of Update", 394, 310, true, platform::HTCAPTION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // Each case first posts ready or not ready, so Update's enabled state matches the case.
        Post(c.updateEnabled ? 1 : 0, 0);
        EXPECT_EQ(host->HitTest(c.x, c.y), c.expected);
    }
}

TEST_F(WindowTest, Initialisation_HoldsTemplateStateAndWindowTexts) {
    OpenWindow();
    EXPECT_EQ(dialog->m_lineLabel.GetWindowText(), u"Off-line");
    EXPECT_EQ(dialog->m_fileLabel.GetWindowText(), u"Select Upgrade File Here.");
    EXPECT_FALSE(dialog->m_downloadButton.IsWindowEnabled());
    EXPECT_FALSE(dialog->m_resetButton.IsWindowEnabled());
    EXPECT_EQ(dialog->m_pUpdateButton->GetWindowText(), u"Update");
    // 0x00FFFFFF is white, the label colour checked against the painted frame in the painting
    // tests.
    EXPECT_EQ(dialog->m_pUpdateButton->m_textColor, 0x00FFFFFFu);
    // No link could be made: the info text keeps the template's.
    EXPECT_EQ(dialog->m_infoText.GetWindowText(), u"Static");
    EXPECT_EQ(theLink, nullptr);
}

}  // namespace

namespace {

// A link on fake ports with no device: the window attaches it, and closing deletes it.
using ui_test::WindowTest;

// The lambda captures the fake clock, ports and bus by reference, so the link it makes must be
// gone before they go out of scope; the close at the end checks that it is.
TEST_F(WindowTest, LinkLife_AttachedAtInitialisationDeletedOnClose) {
    platform::sim::ManualClock clock;
    platform::sim::FakeSerialPorts serialPorts(clock);
    platform::sim::FakeHidBus hidBus(clock);
    services.createLink = [&] {
        platform::Services linkServices;
        linkServices.clock = &clock;
        linkServices.serialPorts = &serialPorts;
        linkServices.hidBus = &hidBus;
        return std::make_unique<ESCLink>(linkServices);
    };
    OpenWindow();
    // Initialisation hands the link the window's Update button, progress bar and host handle,
    // compared here by address.
    ASSERT_NE(theLink, nullptr);
    EXPECT_EQ(theLink->m_pUpdateButton, dialog->m_pUpdateButton.get());
    EXPECT_EQ(theLink->m_pProgress, &dialog->m_progress);
    EXPECT_EQ(theLink->m_hMainWnd, &host->Handle());
    EXPECT_EQ(dialog->m_infoText.GetWindowText(), u"Please select COM/USB port...");
    EXPECT_NE(theLink->m_pImage, nullptr);  // the built-in image
    EXPECT_FALSE(UpdateEnabled());

    // The close button posts WM_CLOSE, so only after Pump has the window ended and the link been
    // deleted.
    dialog->OnCommand(IDC_SKIN_CLOSE, 0);
    host->Pump();
    EXPECT_TRUE(host->Ended());
    EXPECT_EQ(theLink, nullptr);
}

}  // namespace
