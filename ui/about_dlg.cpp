/*
 * Runs the About box inside a dialog host. OnInitDialog keeps the host, takes the system font and
 * makes the OK button's child window from the template's default push button. OnPaint draws the
 * template's static texts. OK, Cancel and the window's close all end the box through the host.
 * OnInitDialog must run first, because OnCommand and OnClose use m_pHost without checking it.
 */
#include "ui/about_dlg.h"

#include "ui/dialog_templates.h"

namespace {
constexpr platform::Color kFace{240, 240, 240, 255};
constexpr platform::Color kText{0, 0, 0, 255};
constexpr platform::Color kButton{225, 225, 225, 255};
constexpr platform::Color kButtonPressed{204, 204, 204, 255};
constexpr platform::Color kDefaultButtonEdge{64, 64, 64, 255};
}  // namespace

bool CAboutDlg::OnInitDialog(platform::DialogHost& host) {
    m_pHost = &host;
    host.SetTitle(AboutBoxTemplate().caption);
    if (m_services.graphics != nullptr) m_font = m_services.graphics->SystemFont();
    // OK is the template's default push button, a child window of its own that gives its
    // command when clicked, as every button of the hosts does.
    if (const DialogControl* ok = DefaultButton(AboutBoxTemplate())) {
        m_okButton.SetWindowText(ok->text);
        // The button object is passed twice, once as the window's state and once as its client,
        // the same way CSkinButton::Create passes itself.
        m_pOkWindow =
            host.CreateChild(platform::ChildKind::OwnerDrawButton, ok->id, kAboutOkPlace, m_okButton, &m_okButton);
        if (m_pOkWindow != nullptr) m_pOkWindow->SetFont(m_font.get());
    }
    return true;
}

void CAboutDlg::OnPaint(platform::Canvas& paint) {
    paint.FillRect({0, 0, paint.Width(), paint.Height()}, kFace);
    if (!m_font) return;
    // Each static text gets a row 20 pixels high, 24 pixels below the one before. The template's
    // two texts land at y 16 and 40, running from x 60 to 10 pixels short of the right edge.
    int y = 16;
    for (const auto& control : AboutBoxTemplate().controls) {
        if (control.kind != ControlKind::StaticText) continue;
        paint.DrawString(control.text, *m_font, kText, {60, y, paint.Width() - 70, 20});
        y += 24;
    }
}

void CAboutDlg::OkButton::DrawItem(const platform::DrawItemStruct& item) {
    const platform::Rect& box = item.rcItem;
    const bool pressed = (item.itemState & platform::ODS_SELECTED) != 0;
    // The whole box takes the edge colour, and the face is filled 1 pixel in from it, which leaves
    // a 1-pixel frame; an 80 x 24 button gets a 78 x 22 face.
    item.canvas.FillRect(box, kDefaultButtonEdge);
    item.canvas.FillRect({box.x + 1, box.y + 1, box.width - 2, box.height - 2}, pressed ? kButtonPressed : kButton);
    if (item.font != nullptr) item.canvas.DrawLabel(GetWindowText(), *item.font, kText, box);
}

void CAboutDlg::OnCommand(int id, int) {
    if (id == platform::IDOK || id == platform::IDCANCEL) m_pHost->EndDialog(id);
}

void CAboutDlg::OnClose() { m_pHost->EndDialog(platform::IDCANCEL); }

void CAboutDlg::OnDestroy() {
    // The button goes before the font it draws with.
    if (m_pHost != nullptr && m_pOkWindow != nullptr) m_pHost->DestroyChild(m_pOkWindow);
    m_pOkWindow = nullptr;
    m_font.reset();
}
