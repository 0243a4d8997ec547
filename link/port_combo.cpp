/*
 * Turns the port combo box's choice into the link's port, and its opening into a fresh port list;
 * a null link or combo does nothing.
 */
#include "link/port_combo.h"

#include "link/esc_link.h"
#include "link/link_text.h"

void PortComboSelected(ESCLink* link) {
    if (link == nullptr || link->m_pPortCombo == nullptr) return;
    auto& combo = *link->m_pPortCombo;
    std::array<char16_t, kListedPortNameChars> entry{};
    CopyText(entry, combo.GetLBText(combo.GetCurSel()));
    link->SelectPort(TextOf(entry));
    combo.SelectString(-1, TextOf(entry));
}

void PortComboOpening(ESCLink* link) {
    if (link != nullptr) link->ListPorts();
}
