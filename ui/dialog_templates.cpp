/*
 * Holds the main window's and the About box's templates as constant tables and searches them by a
 * linear scan in table order, so the first matching entry wins. The tables and the spans over them
 * live for the whole program, so the references and pointers handed out stay valid.
 */
#include "ui/dialog_templates.h"

#include <array>

namespace {

constexpr std::array kMainControls{
    DialogControl{IDC_RESET, ControlKind::PushButton, u"Reset", kStyleDefaultButton | kStyleDisabled},
    DialogControl{IDC_EXIT, ControlKind::PushButton, u"Exit", 0},
    DialogControl{IDC_PORT, ControlKind::ComboBox, u"", 0},
    DialogControl{IDC_INFO, ControlKind::StaticText, u"Static", 0},
    DialogControl{IDC_READ, ControlKind::PushButton, u"Read", kStyleDisabled},
    DialogControl{IDC_UPGRADE, ControlKind::PushButton, u"Upgrade", kStyleDisabled},
    DialogControl{IDC_DOWNLOAD, ControlKind::PushButton, u"Download", kStyleDisabled},
    DialogControl{IDC_PROGRESS, ControlKind::ProgressBar, u"", kStyleVisible},
    DialogControl{IDC_LINE, ControlKind::StaticText, u"Off-line", 0},
    DialogControl{IDC_STATUS_LOG, ControlKind::ListBox, u"", 0},
    DialogControl{IDC_FILE, ControlKind::PushButton, u"File...", 0},
    DialogControl{IDC_FILE_LABEL, ControlKind::StaticText, u"Select Upgrade File Here.", 0},
};

constexpr std::array kAboutControls{
    DialogControl{-1, ControlKind::StaticText, u"QueloLink Version 1.1", kStyleVisible},
    DialogControl{-1, ControlKind::StaticText, u"Copyright (C) Quelo Systems. All rights reserved.", kStyleVisible},
    DialogControl{1, ControlKind::PushButton, u"OK", kStyleVisible | kStyleDefaultButton},
};

const DialogTemplate kMainWindow{IDD_QUELOLINK_DIALOG, u"QueloLink", 319, 163, kMainControls};
const DialogTemplate kAboutBox{IDD_ABOUTBOX, u"About QueloLink", 235, 55, kAboutControls};

}  // namespace

const DialogTemplate& MainWindowTemplate() { return kMainWindow; }
const DialogTemplate& AboutBoxTemplate() { return kAboutBox; }

const DialogControl* FindControl(const DialogTemplate& dialog, int id) {
    // Identifiers need not be unique: both About texts use -1, and a search for -1 returns the
    // first of them.
    for (const auto& control : dialog.controls)
        if (control.id == id) return &control;
    return nullptr;
}

const DialogControl* DefaultButton(const DialogTemplate& dialog) {
    for (const auto& control : dialog.controls)
        if (control.kind == ControlKind::PushButton && (control.style & kStyleDefaultButton) != 0) return &control;
    return nullptr;
}
