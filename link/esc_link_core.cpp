// Construction, destruction, the status log, reset, open and close, and the worker's life.
#include "link/esc_link.h"
#include "link/link_text.h"

#include <algorithm>
#include <new>

ESCLink::ESCLink() : ESCLink(platform::DefaultServices()) {}

ESCLink::ESCLink(const platform::Services& services)
    : m_pClock(services.clock),
      m_pSerialPorts(services.serialPorts),
      m_pHidBus(services.hidBus),
      m_pThreads(services.threads != nullptr ? services.threads : &platform::SystemThreads()),
      m_pFiles(services.files != nullptr ? services.files : &platform::SystemFiles()),
      m_pResources(services.resources != nullptr ? services.resources : &platform::ProgramResources()) {
    ResetLink();
}

ESCLink::~ESCLink() {
    SetWorkerRunning(false);
    platform::MutexLock lock(m_linkLock);
    m_pOutputReport.reset();
    m_pXfer.reset();
    m_pImage.reset();
    m_pImageCursor = nullptr;
    if (m_hPort.IsOpen() || m_pOverlapped) ClosePortLocked();
}

std::unique_ptr<std::uint8_t[]> ESCLink::AllocateBuffer(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

// The name is set by the interface thread, which also reads it; the worker reads it under the lock.
std::u16string_view ESCLink::PortName() const QL_NO_THREAD_SAFETY_ANALYSIS { return TextOf(m_portName); }

void ESCLink::AppendStatus(const char16_t* text, platform::CListBox* list) {
    if (list == nullptr) return;
    if (text != nullptr) {
        list->AddString(text);
        list->SetAnchorIndex(list->GetAnchorIndex() + 1);
        return;
    }
    for (int line = list->GetAnchorIndex(); line >= 0; --line) list->DeleteString(line);
}

void ESCLink::AppendMessage(std::u16string_view text) {
    CopyText(m_message, text);
    AppendStatus(m_message.data(), m_pStatusLog);
}

void ESCLink::PostLinkState(std::uintptr_t wParam, std::intptr_t lParam) {
    if (m_hMainWnd == nullptr) return;
    m_hMainWnd->PostMessage(WM_LINK_STATE, wParam, lParam);
    // The ready notice repeats the last state posted, and not before its interval after any post:
    // a repeat must never overtake a newer state the window has not handled yet.
    m_lastPostedFinished.store(wParam == 1 && lParam == 1);
    m_lastPostAt.store(Clock().Microseconds());
}

void ESCLink::SetInfoText(std::u16string_view text) {
    if (m_pInfoText != nullptr) m_pInfoText->SetWindowText(text);
}

void ESCLink::SetLineLabel(std::u16string_view text) {
    if (m_pLineLabel != nullptr) m_pLineLabel->SetWindowText(text);
}

bool ESCLink::ResetLink() {
    platform::MutexLock lock(m_linkLock);
    if (m_hPort.IsOpen() || m_pOverlapped) ClosePortLocked();
    return ResetLinkLocked();
}

bool ESCLink::ResetLinkLocked() {
    AppendStatus(nullptr, m_pStatusLog);
    if (m_pProgress != nullptr) m_pProgress->SetPos(0);
    if (m_hPort.IsOpen() || m_pOverlapped) {
        // Only the worker gets here with a port (its off-line sequence, an unsupported device;
        // ResetLink closed it already), and the worker is then in no call on the port.
        m_pOverlapped.reset();
        m_hPort.Close();
        m_mode = ModeOffline;
        if (m_useHidLink) ResetHidCaps();
    }
    ++m_portGeneration;
    m_identifyPending = 1;
    m_fullQuery = 1;
    m_step = 0;
    PostLinkState(0, 0);
    m_txBuffer.fill(0);
    m_txCount = 0;
    m_txOffset = 0;
    m_rxBuffer.fill(0);
    m_pauseAfterWrite = 0;
    m_echoCancel = 0;
    m_echoPending = 0;
    m_echoHead = 0;
    m_unansweredHello = false;
    m_helloThenReady = false;
    m_restart = Restart::None;
    m_carryCount = 0;
    m_queryDisturbed = false;
    m_queryRepeats = 0;
    m_retriesLeft = kBlockRetries;
    m_deviceSignature.fill(0);
    m_firmwareVersion.fill(0);
    m_xferLength = 0;
    m_pXfer.reset();
    PutBackBlockInHand();
    m_writeNotBefore = 0;
    WakeWorkerLocked();
    if (PortName().empty()) return false;
    SetLineLabel(u"Off-line");
    SetInfoText(u"Waiting... please connect then power on ESC.");
    return true;
}

bool ESCLink::OpenPort() {
    platform::MutexLock lock(m_linkLock);
    return OpenPortLocked();
}

void ESCLink::PortNotOpened() {
    AppendMessage(FormatWithName(u"Can not open %s.", PortName()));
    LinkEvent event;
    event.kind = LinkEvent::Kind::PortNotOpened;
    event.openError = m_openError;
    if (event.openError.reason == platform::OpenFailure::None) event.openError.reason = platform::OpenFailure::Other;
    Notify(std::move(event));
}

bool ESCLink::OpenPortLocked() {
    if (m_pResetButton != nullptr) m_pResetButton->EnableWindow(false);
    if (m_hPort.IsOpen() || m_pOverlapped) ClosePortLocked();
    const std::uint64_t generation = m_portGeneration.load();
    const auto superseded = [&] { return m_portGeneration.load() != generation; };
    m_openError = {};

    if (m_useHidLink) {
        for (std::uint32_t attempt = 0; attempt < kHidOpenAttempts; ++attempt) {
            if (m_hPort.IsOpen()) break;
            if (OpenHidAttempt(m_hidIndex)) break;
            // A reset or another port chosen meanwhile, or a worker told to stop, abandons the
            // attempts: the one who did it carries on, and stopping never waits for them.
            if (superseded() || (OnWorkerThread() && m_keepRunning.load() == 0)) return false;
            if (OnWorkerThread()) {
                // The worker waits for the next attempt without the lock; a stop or a reset
                // ends the wait (any other wake-up is for a pass, after the attempts).
                const platform::Micros retry = platform::MicrosUntilTicks(Clock(), kHidOpenRetryMs);
                const platform::Micros start = Clock().Microseconds();
                m_linkLock.unlock();
                for (;;) {
                    m_wakeSignal.Consume();
                    const std::uint64_t since = m_wakeSignal.Sequence();
                    const platform::Micros waited = Clock().Microseconds() - start;
                    if (waited >= retry || superseded() || m_keepRunning.load() == 0) break;
                    Clock().Wait(m_wakeSignal, retry - waited, since);
                }
                m_wakeSignal.Raise();  // the pass after the attempts looks at the link anew
                m_linkLock.lock();
                if (superseded() || m_keepRunning.load() == 0) return false;
            } else {
                m_linkLock.unlock();
                Clock().Sleep(kHidOpenRetryMs);
                m_linkLock.lock();
                if (superseded()) return false;
            }
        }
    } else {
        OpenComPort();
        if (superseded()) return false;
    }

    const auto name = PortName();
    if (!m_hPort.IsOpen()) {
        m_hPort.Close();
        PortNotOpened();
        return false;
    }

    // Reads and writes need the record; a port without one is of no use.
    m_pOverlapped = m_hPort.serial ? m_hPort.serial->CreateIoRecord() : m_hPort.hid->CreateIoRecord();
    bool ready = m_pOverlapped != nullptr;
    if (ready) {
        if (m_useHidLink) {
            m_pOutputReport = std::make_unique<std::uint8_t[]>(m_outputReportLength);
        } else {
            ready = ConfigureComPort();
        }
    }
    if (!ready) {
        // Open, but it will not take the line's settings: not a serial line as the link needs it.
        const bool notSerial = !m_useHidLink && m_pOverlapped != nullptr;
        m_openError = {notSerial ? platform::OpenFailure::NotSerial : platform::OpenFailure::Other, {}, {}};
        PortNotOpened();
        ClosePortLocked();
        return false;
    }

    m_mode = ModeConnect;
    AppendMessage(FormatWithName(u"%s standby ready.", name));
    Notify(LinkEvent::Kind::PortOpened, 0);
    if (m_pResetButton != nullptr) {
        std::array<char16_t, 16> caption{};
        CopyText(caption, FormatWithName(u"%s Reset", name));
        m_pResetButton->SetWindowText(TextOf(caption));
        m_pResetButton->EnableWindow(true);
    }
    WakeWorkerLocked();
    SetWorkerRunning(true);
    return true;
}

bool ESCLink::ClosePort() {
    platform::MutexLock lock(m_linkLock);
    ClosePortLocked();
    return true;
}

void ESCLink::ClosePortLocked() {
    // The worker may be waiting on the port, or reading or writing it, without the lock: wake it
    // and let it finish first. It holds the port and the record itself meanwhile, so even a
    // worker that does not let go in time never uses a freed port.
    if (!OnWorkerThread()) {
        // While the interface thread wants the port, the worker keeps off it (it waits on the
        // link's signal only), so it cannot take the port again before the close.
        ++m_portWanted;
        WaitForPortIdleLocked(kClaimLimitMs);
        --m_portWanted;
    }
    // A worker still in a call on this record (it did not let go in time) is woken from it: it
    // then drops the port, which closes, and finds the link changed.
    if (m_pOverlapped) m_pOverlapped->Wake();
    m_wakeSignal.Raise();
    m_pOverlapped.reset();
    if (m_hPort.IsOpen()) {
        m_hPort.Close();
        m_mode = ModeOffline;
    }
    if (m_useHidLink) ResetHidCaps();
}

void ESCLink::WakeWorkerLocked() {
    // The link's signal always: it ends a wait on the link, or the next pass's wait at once. The
    // record's wake-up only while the worker waits on the port, so none is left over for later.
    m_wakeSignal.Raise();
    if (m_waitingOnPort && m_pOverlapped) m_pOverlapped->Wake();
}

void ESCLink::WaitForPortIdleLocked(std::uint32_t limitMs) {
    if (m_ioBusy.load() == 0) return;
    const platform::Micros limit = static_cast<platform::Micros>(limitMs) * 1000;
    const platform::Micros start = Clock().Microseconds();
    while (m_ioBusy.load() != 0) {
        const platform::Micros waited = Clock().Microseconds() - start;
        if (waited >= limit) break;
        WakeWorkerLocked();
        const std::uint64_t since = m_passSignal.Sequence();
        m_linkLock.unlock();
        if (m_ioBusy.load() != 0) Clock().Wait(m_passSignal, limit - waited, since);
        m_linkLock.lock();
    }
}

bool ESCLink::OnWorkerThread() const { return m_workerId.load() == std::this_thread::get_id(); }

bool ESCLink::SetWorkerRunning(bool run) {
    if (run) {
        // The worker itself reopening the port carries on; it must not undo a stop request.
        if (OnWorkerThread()) return false;
        std::lock_guard guard(m_threadLock);
        m_keepRunning = 1;
        if (m_hThread) return false;
        m_workerEnded = false;
        m_hThread = m_pThreads->Start([this] { return WorkerLoop(this); });
        return m_hThread != nullptr;
    }

    m_keepRunning = 0;
    {
        platform::MutexLock lock(m_linkLock);
        WakeWorkerLocked();
    }
    platform::Thread* thread = nullptr;
    {
        std::lock_guard guard(m_threadLock);
        thread = m_hThread.get();
    }
    if (thread == nullptr) return true;
    // The worker ends within one pass (its wait ends on the wake-up); the limit only bounds how
    // long this waits politely.
    const platform::Micros limit = static_cast<platform::Micros>(kWorkerStopLimitMs) * 1000;
    const platform::Micros start = Clock().Microseconds();
    for (;;) {
        const std::uint64_t since = m_passSignal.Sequence();
        if (m_workerEnded.load() || !thread->IsActive()) break;
        const platform::Micros waited = Clock().Microseconds() - start;
        if (waited >= limit) break;
        Clock().Wait(m_passSignal, limit - waited, since);
    }
    thread->Join();
    std::lock_guard guard(m_threadLock);
    m_hThread.reset();
    m_workerId = std::thread::id{};
    return true;
}
