// The About box (template 100): the program's name and version, the maker's notice, and the
// template's default push button, OK, a child window that closes the box with IDOK when clicked
// (Enter gives the same command, Escape and the window's close give IDCANCEL).
#pragma once

#include "platform/dialog.h"
#include "ui/ui_services.h"

#include <memory>

// Where the About box's OK button lies in its 352 x 90 client area.
inline constexpr platform::Rect kAboutOkPlace{262, 58, 80, 24};

class CAboutDlg : public platform::DialogClient {
public:
    explicit CAboutDlg(UiServices& services) : m_services(services) {}

    bool OnInitDialog(platform::DialogHost& host) override;
    void OnPaint(platform::Canvas& paint) override;
    int OnNcHitTest(int defaultResult, int, int) override { return defaultResult; }
    void PreTranslateKey(std::uint32_t&) override {}
    void OnCommand(int id, int notification) override;
    std::intptr_t WindowProc(std::uint32_t, std::uintptr_t, std::intptr_t) override { return 0; }
    void OnClose() override;
    void OnDestroy() override;

    // The OK button's child window while the box runs; null otherwise.
    platform::ChildWindow* OkWindow() const { return m_pOkWindow; }

private:
    // The OK button: its state (text, enabled) and its drawing, a plain face with a dark edge,
    // the edge of the default button, and a darker face while pressed.
    class OkButton final : public platform::CButton, public platform::ChildWindowClient {
    public:
        void OnMouseMove() override {}
        void OnMouseHover() override {}
        void OnMouseLeave() override {}
        void DrawItem(const platform::DrawItemStruct& item) override;
    };

    UiServices& m_services;
    platform::DialogHost* m_pHost = nullptr;
    OkButton m_okButton;
    platform::ChildWindow* m_pOkWindow = nullptr;
    std::unique_ptr<platform::Font> m_font;
};
