// The About box (template 100) without a display: its OK is the template's default push button,
// a child window on the offscreen SDL host that closes the box with IDOK when clicked, as Enter
// does; a click beside it, or a press let go away from it, leaves the box open.
#include "platform/sdl/sdl_dialog_host.h"
#include "platform/sdl/sdl_graphics.h"
#include "ui/about_dlg.h"
#include "ui/dialog_templates.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

// The client size the main window gives the box (CQueloLinkDlg::OnSysCommand).
constexpr platform::Rect kAboutClient{0, 0, 352, 90};
// A point on OK's face away from its label, and the middle of the button.
constexpr int kFaceX = kAboutOkPlace.x + 4;
constexpr int kFaceY = kAboutOkPlace.y + 4;
constexpr int kOkX = kAboutOkPlace.x + kAboutOkPlace.width / 2;
constexpr int kOkY = kAboutOkPlace.y + kAboutOkPlace.height / 2;

// A press at one point of the box let go at another.
void Click(platform::sdl::SdlDialogHost& host, int downX, int downY, int upX, int upY) {
    host.MouseMove(downX, downY);
    host.MouseButton(true, downX, downY);
    host.MouseMove(upX, upY);
    host.MouseButton(false, upX, upY);
    host.Pump();
}

TEST(AboutBoxTemplate, OkIsTheDefaultPushButton) {
    const DialogControl* ok = DefaultButton(AboutBoxTemplate());
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->id, platform::IDOK);
    EXPECT_EQ(ok->kind, ControlKind::PushButton);
    EXPECT_EQ(ok->text, u"OK");
    EXPECT_NE(ok->style & kStyleVisible, 0u);
    EXPECT_EQ(ok->style & kStyleDisabled, 0u);
    EXPECT_EQ(FindControl(AboutBoxTemplate(), platform::IDOK), ok);
    // The main window's default button is its (disabled, hidden) Reset.
    const DialogControl* reset = DefaultButton(MainWindowTemplate());
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->id, IDC_RESET);
}

class AboutBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_token = platform::sdl::SdlGraphics().Startup();
        m_services.graphics = &platform::sdl::SdlGraphics();
    }

    void TearDown() override {
        Close();
        platform::sdl::SdlGraphics().Shutdown(m_token);
    }

    void Open() {
        m_about = std::make_unique<CAboutDlg>(m_services);
        m_host = std::make_unique<platform::sdl::SdlDialogHost>(platform::sdl::SdlGraphics(),
                                                                platform::sdl::SdlDialogHost::Mode::Offscreen);
        m_host->MoveWindow(kAboutClient);
        ASSERT_TRUE(m_host->Open(*m_about));
    }

    // Ends the run as the host's modal loop does, closed or not.
    void Close() {
        if (m_host) m_host->Finish();
        m_host.reset();
        m_about.reset();
    }

    platform::Color FacePixel() { return m_host->PaintFrame().PixelAt(kFaceX, kFaceY); }

    UiServices m_services;
    std::unique_ptr<CAboutDlg> m_about;
    std::unique_ptr<platform::sdl::SdlDialogHost> m_host;

private:
    std::uintptr_t m_token = 0;
};

TEST_F(AboutBoxTest, OkIsAChildOfTheBoxAndDrawnAsAButton) {
    Open();
    ASSERT_NE(m_about->OkWindow(), nullptr);
    const platform::Rect place = m_about->OkWindow()->WindowRect();
    EXPECT_EQ(place, kAboutOkPlace);
    EXPECT_LE(place.x + place.width, kAboutClient.width);
    EXPECT_LE(place.y + place.height, kAboutClient.height);

    const platform::Color face = FacePixel();
    const platform::Color ground = m_host->PaintFrame().PixelAt(kFaceX, 4);
    EXPECT_NE(face, ground) << "OK has no face of its own";
    // Pressed, it shows a darker face.
    m_host->MouseMove(kOkX, kOkY);
    m_host->MouseButton(true, kOkX, kOkY);
    const platform::Color pressed = FacePixel();
    EXPECT_LT(pressed.r, face.r);
    EXPECT_FALSE(m_host->Ended());
}

TEST_F(AboutBoxTest, ClosesWithOkOrItsKeysOnly) {
    using Host = platform::sdl::SdlDialogHost;
    struct Case {
        const char* what;
        std::function<void(Host&)> act;
        std::optional<int> result;  // the box's result; none: still open
    };
    constexpr int kCornerX = kAboutOkPlace.x + kAboutOkPlace.width - 1;
    constexpr int kCornerY = kAboutOkPlace.y + kAboutOkPlace.height - 1;
    constexpr int kBesideX = kAboutOkPlace.x - 2;
    const Case cases[] = {
        {"click on OK", [](Host& h) { Click(h, kOkX, kOkY, kOkX, kOkY); }, platform::IDOK},
        {"click on OK's corner", [](Host& h) { Click(h, kCornerX, kCornerY, kCornerX, kCornerY); }, platform::IDOK},
        {"click beside OK", [](Host& h) { Click(h, kBesideX, kOkY, kBesideX, kOkY); }, std::nullopt},
        {"click on the text", [](Host& h) { Click(h, 100, 20, 100, 20); }, std::nullopt},
        {"press on OK let go beside it", [](Host& h) { Click(h, kOkX, kOkY, 100, kOkY); }, std::nullopt},
        {"press beside OK let go on it", [](Host& h) { Click(h, 100, kOkY, kOkX, kOkY); }, std::nullopt},
        {"Enter presses the default button", [](Host& h) { h.KeyDown(platform::VK_RETURN); }, platform::IDOK},
        {"Escape", [](Host& h) { h.KeyDown(platform::VK_ESCAPE); }, platform::IDCANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        c.act(*m_host);
        if (c.result) {
            EXPECT_TRUE(m_host->Ended());
            EXPECT_EQ(m_host->Result(), *c.result);
        } else {
            EXPECT_FALSE(m_host->Ended());
        }
        Close();
    }
}

}  // namespace
