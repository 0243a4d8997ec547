// The HID link side: finding and opening the adapter, framing the queue into output reports and
// unpacking input reports.
#include "link/esc_link.h"
#include "link/hid_adapters.h"
#include "link/link_text.h"

#include <algorithm>
#include <cstring>

bool ESCLink::FindHidInterface(int index, std::array<char16_t, kHidPathChars>& path) {
    if (m_pHidBus == nullptr) return false;
    if (index < 0 || index >= kMaxHidInterfaces) return false;
    std::u16string found;
    if (!m_pHidBus->InterfacePath(static_cast<std::uint32_t>(index), found)) return false;
    CopyText(path, found);
    return true;
}

int ESCLink::CountHidLinks() {
    // The bus is the link's own and is not shared with the worker's state: no lock is needed,
    // and none is held while the adapters are opened one by one. Adapters that do not open take
    // no number, as when one is opened for good.
    if (m_pHidBus == nullptr) return 0;
    int count = 0;
    VisitHidAdapters(*m_pHidBus, kMaxHidInterfaces, [&](HidAdapterVisit& adapter) {
        if (adapter.device) ++count;
        return false;
    });
    return count;
}

void ESCLink::ResetHidCaps() {
    m_inputReportLength = 0;
    m_outputReportLength = 0;
}

namespace {

// The n-th matching adapter, opened, with report lengths the link can use; no device when there
// is no such adapter, or it cannot carry the link's reports (it then counts as not opened), and
// then why.
struct FoundAdapter {
    std::unique_ptr<platform::HidDevice> device;
    platform::HidCaps caps;
    platform::OpenError error;
};

}  // namespace

// Looks for the adapter; the caller holds whatever lock it needs for `path`.
static FoundAdapter FindAdapter(int n, std::array<char16_t, kHidPathChars>& path, platform::HidBus& bus) {
    int matching = 0;
    FoundAdapter found;
    found.error.reason = platform::OpenFailure::NotFound;
    VisitHidAdapters(bus, kMaxHidInterfaces, [&](HidAdapterVisit& adapter) {
        // Adapters that cannot be opened take no number; when the one asked for is not there,
        // the first of them tells why.
        if (!adapter.device) {
            if (found.error.reason == platform::OpenFailure::NotFound) found.error = std::move(adapter.error);
            return false;
        }
        if (matching++ != n) return false;  // not the one asked for: it closes again here
        CopyText(path, adapter.details.path);
        platform::HidCaps caps;
        // Writing needs a report ID, a length byte and room for payload; reading must fit m_rxBuffer.
        if (!adapter.device->GetCaps(caps) || caps.outputReportByteLength < kMinOutputReportLength ||
            caps.inputReportByteLength < 1 || caps.inputReportByteLength > kRxBufferSize) {
            found.error = {platform::OpenFailure::Other, "its reports do not suit the link", {}};
            return true;
        }
        found.device = std::move(adapter.device);
        found.caps = caps;
        found.error = {};
        return true;
    });
    return found;
}

void ESCLink::OpenHidLink(int n) {
    if (m_pHidBus == nullptr) return;
    auto found = FindAdapter(n, m_hidPath, *m_pHidBus);
    m_openError = std::move(found.error);
    if (!found.device) return;
    ResetHidCaps();
    m_inputReportLength = found.caps.inputReportByteLength;
    m_outputReportLength = found.caps.outputReportByteLength;
    m_hPort.hid = std::move(found.device);
}

bool ESCLink::OpenHidAttempt(int n) {
    if (m_pHidBus == nullptr) return false;
    // Enumerating and opening take time: done without the lock, on a path of the attempt's own.
    const std::uint64_t generation = m_portGeneration.load();
    std::array<char16_t, kHidPathChars> path{};
    m_linkLock.unlock();
    auto found = FindAdapter(n, path, *m_pHidBus);
    m_linkLock.lock();
    if (m_portGeneration.load() != generation) return false;
    m_openError = std::move(found.error);
    if (!found.device) return false;
    m_hidPath = path;
    ResetHidCaps();
    m_inputReportLength = found.caps.inputReportByteLength;
    m_outputReportLength = found.caps.outputReportByteLength;
    m_hPort.hid = std::move(found.device);
    return true;
}

std::uint32_t ESCLink::WriteHidPort(const std::uint8_t* bytes) {
    if (!m_hPort.hid || !m_pOverlapped) return 0;
    m_ioBusy = 1;
    if (!m_pOutputReport || m_outputReportLength < kMinOutputReportLength) return 0;
    auto* report = m_pOutputReport.get();
    std::memset(report, 0, m_outputReportLength);
    report[0] = m_hidReportId;
    const int payload =
        std::min({m_outputReportLength - kReportHeaderLength, static_cast<int>(m_txCount), kMaxReportPayload});
    report[1] = static_cast<std::uint8_t>(payload);
    std::memcpy(report + kReportHeaderLength, bytes, static_cast<std::size_t>(payload));
    // Waited for without the lock; the report buffer is the worker's while the write is under way.
    const auto device = m_hPort.hid;
    const auto record = m_pOverlapped;
    const std::uint16_t length = m_outputReportLength;
    auto count = Unlocked([&] { return device->WriteReport(*record, report, length, kHidWriteWaitMs); });
    if (count == 0) return 0;
    // The system reports the whole report; the queue lost only the payload.
    count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(payload));
    FinishWrite(bytes, count);
    return count;
}

std::uint32_t ESCLink::ReadHidPort(std::uint8_t* buffer) {
    if (!m_hPort.hid || !m_pOverlapped) return 0;
    m_ioBusy = 1;
    // Takes a report that has arrived; the pass has waited for one already.
    const auto count = m_hPort.hid->ReadReport(*m_pOverlapped, buffer, m_inputReportLength, 0);
    if (count == 0) return 0;
    std::uint32_t result = count;
    if (count == 1) {
        result = 0;
    } else if (buffer[0] == HidReportInput) {
        // A length byte that claims more than the report holds delivers only what it holds.
        result = std::min<std::uint32_t>(buffer[1], count - kReportHeaderLength);
        if (result != 0) std::memmove(buffer, buffer + kReportHeaderLength, result);
    }
    m_lastIoTick = Clock().TickCount();
    return result;
}
