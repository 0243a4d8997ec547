// Setting a link up by hand as the window would, for the tests and the fuzzers that drive one on
// the fake ports: its controls attached, and a port named without the port list.
#pragma once

#include "link/esc_link.h"
#include "platform/controls.h"
#include "platform/window.h"

#include <string_view>

namespace testing_support {

// The window's controls and the window handle, as the main window attaches them.
struct LinkControlSet {
    platform::CComboBox* portCombo = nullptr;
    platform::CStatic* infoText = nullptr;
    platform::CStatic* lineLabel = nullptr;
    platform::CProgressCtrl* progress = nullptr;
    platform::CListBox* statusLog = nullptr;
    platform::CButton* updateButton = nullptr;
    platform::CButton* resetButton = nullptr;
    platform::WindowHandle window = nullptr;
};

inline void AttachControls(ESCLink& link, const LinkControlSet& controls) QL_NO_THREAD_SAFETY_ANALYSIS {
    link.m_pPortCombo = controls.portCombo;
    link.m_pInfoText = controls.infoText;
    link.m_pLineLabel = controls.lineLabel;
    link.m_pProgress = controls.progress;
    link.m_pStatusLog = controls.statusLog;
    link.m_pUpdateButton = controls.updateButton;
    link.m_pResetButton = controls.resetButton;
    link.m_hMainWnd = controls.window;
}

// Makes `name` the link's port (the HID link's when `hidLink`, its first adapter), without
// opening it.
inline void NamePort(ESCLink& link, std::u16string_view name, bool hidLink) QL_NO_THREAD_SAFETY_ANALYSIS {
    for (std::size_t i = 0; i < link.m_portName.size(); ++i) {
        link.m_portName[i] = i < name.size() ? name[i] : u'\0';
    }
    link.m_useHidLink = hidLink ? 1 : 0;
    link.m_hidIndex = 0;
}

}  // namespace testing_support
