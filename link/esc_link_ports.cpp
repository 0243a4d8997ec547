// Port discovery and selection: the port combo's entries (the serial ports and one entry for
// the HID link adapter) and the choice of the link's port.
#include "link/esc_link.h"
#include "link/link_text.h"

namespace {

// The one entry of the HID link in the port list.
constexpr char16_t kHidLinkEntry[] = u"USB0";

}  // namespace

int ESCLink::HidLinkIndexOf(std::u16string_view name) {
    // "USB" and a number without leading zeros, below the interfaces the link looks through.
    constexpr std::u16string_view prefix = u"USB";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return -1;
    const auto digits = name.substr(prefix.size());
    if (digits.size() > 1 && digits.front() == u'0') return -1;
    int index = 0;
    for (const char16_t c : digits) {
        if (c < u'0' || c > u'9') return -1;
        index = index * 10 + (c - u'0');
        if (index >= kMaxHidInterfaces) return -1;
    }
    return index;
}

void ESCLink::ListPorts() {
    int adapters = 0;
    {
        platform::MutexLock lock(m_linkLock);
        m_hidDeviceCount = 0;
        m_comPortCount = 0;
        if (m_pPortCombo != nullptr) {
            for (int entry = m_pPortCombo->GetCount() - 1; entry >= 0; --entry) m_pPortCombo->DeleteString(entry);
        }
        if (m_pSerialPorts != nullptr) {
            for (const auto& name : m_pSerialPorts->ListPortNames()) {
                // A name that does not fit the port name's 7 characters cannot be selected.
                if (name.empty() || name.size() >= kListedPortNameChars) continue;
                if (m_pPortCombo != nullptr) m_pPortCombo->AddString(name);
                m_comPortCount += 1;
            }
        }
    }
    adapters = CountHidLinks();
    {
        platform::MutexLock lock(m_linkLock);
        m_hidDeviceCount = adapters;
    }
    if (adapters > 0 && m_pPortCombo != nullptr) {
        m_pPortCombo->AddString(kHidLinkEntry);
        m_pPortCombo->SelectString(-1, kHidLinkEntry);
        SelectPort(kHidLinkEntry);
    }
    if (m_pPortCombo != nullptr) m_pPortCombo->SelectString(-1, PortName());
}

void ESCLink::SelectPort(std::u16string_view name) {
    platform::MutexLock lock(m_linkLock);
    if (name == PortName()) return;
    // The port in use goes first, while the old name still tells which link it is.
    if (m_hPort.IsOpen() || m_pOverlapped) ClosePortLocked();
    CopyText(m_portName, name);
    // The HID link is told from a serial port by the entry's text, which holds whatever the
    // serial ports are named and wherever the sorted list puts them. The list has USB0, the
    // first adapter; a caller may name a later one (USB1, USB2, ...).
    if (const int index = HidLinkIndexOf(PortName()); index >= 0) {
        m_useHidLink = 1;
        m_hidIndex = index;
    } else {
        m_useHidLink = 0;
    }
    ResetLinkLocked();
    OpenPortLocked();
    if (m_useHidLink) {
        // The adapter's set-up byte travels in a report of its own ID.
        m_hidReportId = HidReportSetup;
        QueueByte(CodeHidSetup);
    }
    WakeWorkerLocked();
}
