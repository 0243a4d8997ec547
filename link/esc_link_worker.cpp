// The worker loop. A pass waits until there is something to do (bytes on the port, bytes queued,
// the next deadline, a wake-up from the interface thread), then reads and dispatches, writes what
// the machines queued in the same pass, and does the mode's idle work when the line was quiet
// (identity query, next block, keep-alive, ready notice, silence rule). Deadlines are computed,
// never polled for: an idle link sleeps until the keep-alive is due.
#include "link/esc_link.h"
#include "link/link_text.h"

#include <algorithm>

std::uint32_t ESCLink::WorkerLoop(ESCLink* link) {
    if (link == nullptr) return kWorkerExitNoLink;
    link->m_workerId = std::this_thread::get_id();
    {
        platform::MutexLock lock(link->m_linkLock);
        link->m_lastRxTick = 0;
        // A burst can only be under way once the worker has written part of it.
        if (link->m_txCount == 0) link->m_txOffset = 0;
    }
    while (link->m_keepRunning.load() == 1) link->WorkerPass();
    link->m_workerEnded = true;
    link->m_passSignal.Notify();
    return kWorkerExitNormal;
}

void ESCLink::WorkerPass() {
    platform::MutexLock lock(m_linkLock);
    m_inPass = true;
    WaitForWorkLocked();
    ServePassLocked();
    m_inPass = false;
    m_passSignal.Notify();
}

bool ESCLink::CanWriteNowLocked() {
    return m_txCount > 0 && m_hPort.IsOpen() && Clock().Microseconds() >= m_writeNotBefore;
}

platform::Micros ESCLink::TimeToWorkLocked() {
    const platform::Micros nowMicros = Clock().Microseconds();
    const platform::Tick now = Clock().TickCount();
    const auto at = [&](platform::Micros when) { return platform::Deadline::At(when); };
    const auto inTicks = [&](std::uint32_t ms) { return at(nowMicros + platform::MicrosUntilTicks(Clock(), ms)); };

    platform::Deadline next = platform::Deadline::Never();
    if (m_txCount > 0 && m_hPort.IsOpen()) next.Earliest(at(m_writeNotBefore));
    switch (m_mode.load()) {
        case ModeReady:
            if (m_txCount > 0) break;  // its idle work waits until the queue is written
            if (m_identifyPending) return 0;
            if (m_blocksLeft > 0) {
                next.Earliest(at(m_blockRetryAt));
                break;
            }
            {
                const std::uint32_t idle = platform::TicksSince(m_lastIoTick, now);
                next.Earliest(inTicks(idle > kKeepAliveIdleMs ? 0 : kKeepAliveIdleMs + 1 - idle));
            }
            // The ready notice wakes the worker while its repeats are still frequent; at the
            // longest interval it goes along with the keep-alive's wake-up instead.
            if (ReadyNoticeWanted() && !(m_readyNoticePosted && m_readyNoticeIntervalMs >= kReadyNoticeLongestMs)) {
                const platform::Micros repeat =
                    m_readyNoticePosted ? m_readyNoticeAt + m_readyNoticeIntervalMs * 1000ULL : 0;
                next.Earliest(
                    at(std::max<platform::Micros>(repeat, m_lastPostAt.load() + kReadyNoticeRepeatMs * 1000ULL)));
            }
            break;
        case ModeConnect:
        case ModeIdentify:
        case ModeRead:
        case ModeWrite:
        case ModeKeepAlive:
            // The silence rule: due once more than the limit has passed since the last machine
            // call (at once when the tick count wrapped, which restarts the count).
            if (m_lastRxTick != 0)
                next.Earliest(inTicks(platform::MsUntilMoreThan(m_lastRxTick, kSilenceLimitMs, now)));
            // A verdict heard stands once the line stayed quiet after it.
            if (m_blockStage == BlockStage::VerdictHeard) next.Earliest(at(VerdictStandsAt()));
            break;
        case ModeOffline:
            break;
    }
    return next.Left(nowMicros);
}

void ESCLink::WaitForWorkLocked() {
    if (m_wakeSignal.Consume() || m_keepRunning.load() == 0) return;
    const platform::Micros timeout = TimeToWorkLocked();
    if (timeout == 0) return;
    const platform::Micros nowMicros = Clock().Microseconds();
    const bool readAhead = nowMicros < m_readNotBefore && m_txCount == 0;
    if (m_portWanted.load() > 0 || readAhead) {
        // The interface thread is closing the port, or the rest of a record is still on the line:
        // wait on the link's signal only, without touching the port.
        const platform::Micros limit = readAhead ? std::min(timeout, m_readNotBefore - nowMicros) : timeout;
        const std::uint64_t since = m_wakeSignal.Sequence();
        m_linkLock.unlock();
        Clock().Wait(m_wakeSignal, limit, since);
        m_linkLock.lock();
        return;
    }

    // The port and its record stay alive with these copies while the lock is let go of.
    const auto serial = m_hPort.serial;
    const auto hid = m_hPort.hid;
    const auto record = m_pOverlapped;
    const std::uint64_t since = m_wakeSignal.Sequence();
    const platform::Micros start = Clock().Microseconds();
    m_ioBusy = 1;
    m_waitingOnPort = record && (serial || hid);
    m_linkLock.unlock();
    platform::WaitResult result = platform::WaitResult::Failed;
    if (record && serial) {
        result = serial->WaitForInput(*record, timeout);
    } else if (record && hid) {
        result = hid->WaitForInput(*record, timeout);
    }
    // A wake-up that ended the port's wait was raised on the link's signal as well: it is used up.
    if (result == platform::WaitResult::Woken) m_wakeSignal.Consume();
    if (result == platform::WaitResult::Failed) {
        // No port, or one that cannot be waited on (hung up, gone): only a wake-up or the next
        // deadline gives the worker work.
        const platform::Micros waited = Clock().Microseconds() - start;
        if (waited < timeout)
            Clock().Wait(m_wakeSignal, timeout == platform::kForever ? timeout : timeout - waited, since);
    }
    m_linkLock.lock();
    m_waitingOnPort = false;
    m_ioBusy = 0;
    m_passSignal.Notify();
}

void ESCLink::ServePassLocked() {
    const auto received = static_cast<std::int32_t>(ReadPort(m_rxBuffer.data()));
    m_ioBusy = 0;
    if (received > 0) {
        if (m_pWireTap != nullptr) {
            // The tap is shown the read as it came, echo marked: what cancelling dropped, and what
            // the machines took for the echo while dispatching it.
            const platform::Micros at = Clock().Microseconds();
            std::array<std::uint8_t, kRxBufferSize> read{};
            std::array<bool, kRxBufferSize> echo{};
            std::array<int, kRxBufferSize> readIndex{};
            std::copy_n(m_rxBuffer.begin(), received, read.begin());
            const int kept = DropEchoLocked(m_rxBuffer.data(), received, echo.data());
            for (int i = 0, k = 0; i < received; ++i) {
                if (!echo[static_cast<std::size_t>(i)]) readIndex[static_cast<std::size_t>(k++)] = i;
            }
            m_tapMarks = {echo.data(), readIndex.data(), kept};
            DispatchReceived(m_rxBuffer.data(), kept);
            m_tapMarks = {};
            const bool anyEcho = std::any_of(echo.begin(), echo.begin() + received, [](bool own) { return own; });
            m_pWireTap->OnWire(LinkWireTap::Direction::In, at, read.data(), received, anyEcho ? echo.data() : nullptr);
        } else {
            DispatchReceived(m_rxBuffer.data(), DropEchoLocked(m_rxBuffer.data(), received));
        }
        // The rest of a record comes without an answer in between: the worker sleeps through
        // its line time and reads it whole, instead of waking for every byte.
        m_readNotBefore = Clock().Microseconds() + BytesBeforeAnswerLocked() * kLineMicrosPerByte;
        // Each reconnect hands the new conversation the bytes that followed the greeting, which
        // may hold another restart: fewer bytes each time.
        while (m_restart != Restart::None) ReconnectAfterRestart();
    }

    // What the machines queued goes out in the same pass; a burst that takes several writes
    // yields to bytes received between them, as the next pass reads first.
    if (m_txCount > 0) {
        if (CanWriteNowLocked()) {
            WriteQueueLocked();
        } else if (m_mode.load() != ModeOffline) {
            CheckSilence();  // bytes held back do not hold back the silence rule
        }
        return;
    }
    if (received > 0) return;

    // The line is quiet in both directions: the mode's idle work.
    switch (m_mode.load()) {
        case ModeReady:
            IdlePass();
            // The query or block it started goes out at once.
            if (CanWriteNowLocked()) WriteQueueLocked();
            break;
        case ModeWrite:
            if (m_blockStage == BlockStage::VerdictHeard && Clock().Microseconds() >= VerdictStandsAt()) {
                SettleVerdict();
                break;
            }
            CheckSilence();
            break;
        case ModeConnect:
        case ModeIdentify:
        case ModeRead:
        case ModeKeepAlive:
            CheckSilence();
            break;
        case ModeOffline:
            break;
    }
}

void ESCLink::WriteQueueLocked() {
    const auto written = static_cast<std::int32_t>(WritePort(m_txBuffer.data() + m_txOffset));
    m_ioBusy = 0;
    if (written > 0) {
        m_txOffset += written;
        m_txCount -= written;
        if (m_txCount == 0) m_txOffset = 0;
        // The whole body is out: from now on only the device's verdict says whether it has it.
        if (m_txCount == 0 && m_blockStage == BlockStage::BodyQueued) m_blockStage = BlockStage::VerdictDue;
    } else if (m_hPort.IsOpen()) {
        // Nothing went out: try again a little later rather than at once.
        m_writeNotBefore = Clock().Microseconds() + kWriteRetryMs * 1000ULL;
        // A port that takes nothing (a removed adapter, a dead line) would keep the bytes
        // queued for ever and the silence rule would never be looked at: look at it here,
        // armed by the machine call that queued the bytes.
        if (m_mode.load() != ModeOffline) CheckSilence();
    }
}

std::uint32_t ESCLink::BytesBeforeAnswerLocked() {
    const auto mode = m_mode.load();
    if (mode != ModeIdentify && mode != ModeKeepAlive) return 0;
    // Inside a record: its remaining data bytes, which the device sends back to back.
    if (m_step == QueryRecord) return static_cast<std::uint32_t>(m_infoLength - m_infoIndex);
    return 0;
}

bool ESCLink::ReadyNoticeWanted() {
    // An image to offer, and a window whose Update button is still disabled.
    return m_pImage && m_pUpdateButton != nullptr && !m_pUpdateButton->IsWindowEnabled() && m_hMainWnd != nullptr;
}

void ESCLink::IdlePass() {
    m_lastRxTick = 0;
    if (m_identifyPending) {
        m_step = QueryStart;
        m_mode = ModeIdentify;
        RunQuery(nullptr);
        return;
    }
    if (m_blocksLeft > 0) {
        if (Clock().Microseconds() >= m_blockRetryAt) TakeNextBlock();
        return;
    }
    // A ready notice that is due goes out before a keep-alive starts in the same pass: at its
    // longest interval it has no wake-up of its own and rides on the keep-alive's.
    PostReadyNoticeIfDue();
    if (platform::TicksSince(m_lastIoTick, Clock().TickCount()) > kKeepAliveIdleMs) {
        m_step = QueryStart;
        m_mode = ModeKeepAlive;
        RunQuery(nullptr);
    }
}

void ESCLink::PostReadyNoticeIfDue() {
    // Until the window has enabled Update, tell it again that it may: soon after the first
    // notice, then less and less often, so a host that never enables the button costs nothing.
    if (!ReadyNoticeWanted()) {
        m_readyNoticePosted = false;
        return;
    }
    const platform::Micros now = Clock().Microseconds();
    // Not before its interval after the last post of any state.
    if (now - std::min<platform::Micros>(now, m_lastPostAt.load()) < kReadyNoticeRepeatMs * 1000ULL) return;
    if (!m_readyNoticePosted) {
        m_readyNoticeIntervalMs = kReadyNoticeRepeatMs;
    } else if (now - m_readyNoticeAt >= m_readyNoticeIntervalMs * 1000ULL) {
        m_readyNoticeIntervalMs = std::min(m_readyNoticeIntervalMs * 2, kReadyNoticeLongestMs);
    } else {
        return;
    }
    PostLinkState(1, m_lastPostedFinished.load() ? 1 : 0);
    m_readyNoticePosted = true;
    m_readyNoticeAt = now;
}

void ESCLink::CheckSilence() {
    if (m_lastRxTick == 0) return;
    // The tick count wrapped: the silence is counted from here.
    if (platform::ElapsedSince(m_lastRxTick, Clock().TickCount()) <= kSilenceLimitMs) return;
    // A greeting taken for a query's byte, then silence: the device restarted and waits for its
    // answer, which it gets after the reopen (it may greet only once). A greeting, then 0xFA:
    // an 0xF7 of the link answered it, and the device waits for commands.
    if (m_unansweredHello) {
        ReconnectAfterRestart();
    } else if (m_helloThenReady) {
        DeviceRestarted(Restart::Connected);
        ReconnectAfterRestart();
    } else {
        TakeOffline();
    }
}

void ESCLink::ReconnectAfterRestart() {
    const Restart how = m_restart == Restart::None ? Restart::Greeted : m_restart;
    m_restart = Restart::None;
    m_unansweredHello = false;
    m_helloThenReady = false;
    const std::uint8_t echoCancel = m_echoCancel;
    const std::int32_t carried = m_carryCount;
    const std::array<std::uint8_t, kRxBufferSize> carry = m_carry;
    TakeOffline();
    // The port did not open again, or there is no greeting to answer.
    if (m_mode.load() != ModeConnect || how == Restart::Lost) return;
    // The handshake goes on where the device is: it waits for the answer to its greeting, or
    // it has confirmed the connection already.
    const std::uint8_t hello = CodeHello;
    const std::uint8_t ready = CodeReady;
    if (how == Restart::Connected) {
        // The line stays what it was: a handshake that goes on from the device's confirmation
        // sends no 0xF7 whose echo would tell an echoing line. (After an answered greeting the
        // echo is told anew, as after any reopen: a mistaken echo never outlives a reconnect.)
        m_echoCancel = echoCancel;
        m_step = ConnectConfirm;
        RunConnect(&ready);
    } else {
        RunConnect(&hello);
    }
    // What came after the greeting in the same read is the new conversation's (the device's
    // 0xFA, when a byte of the PC's had answered the greeting already).
    if (carried > 0) DispatchReceived(carry.data(), carried);
}

void ESCLink::TakeOffline() {
    m_lastRxTick = 0;
    PostLinkState(0, 0);
    SetLineLabel(u"Off-line");
    m_mode = ModeOffline;
    SetInfoText(m_useHidLink ? u"Please select or reset USB port..." : u"Please select or reset COM port...");
    if (m_pProgress != nullptr) m_pProgress->SetPos(0);
    AppendStatus(nullptr, m_pStatusLog);
    AppendStatus(u"ESC off-lined.", m_pStatusLog);
    Notify(LinkEvent::Kind::OffLine, 0);
    if (ResetLinkLocked()) OpenPortLocked();
}
