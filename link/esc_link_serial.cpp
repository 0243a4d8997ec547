// The COM-port side of the link: open and configure the port, read what is waiting, and write
// the queue within the time its bytes take on the line.
#include "link/esc_link.h"

#include <algorithm>

std::uint32_t ESCLink::ReadPort(std::uint8_t* buffer) {
    return m_useHidLink ? ReadHidPort(buffer) : ReadComPort(buffer);
}

std::uint32_t ESCLink::WritePort(const std::uint8_t* bytes) {
    return m_useHidLink ? WriteHidPort(bytes) : WriteComPort(bytes);
}

bool ESCLink::OpenComPort() {
    if (m_pSerialPorts == nullptr) return false;
    // Opened without the lock: the interface thread is not kept waiting by a slow driver.
    const std::u16string name(PortName());
    const std::uint64_t generation = m_portGeneration.load();
    m_linkLock.unlock();
    platform::OpenError error;
    std::shared_ptr<platform::SerialPort> port = m_pSerialPorts->Open(name, error);
    m_linkLock.lock();
    if (m_portGeneration.load() != generation) return false;  // a reset came in between: not ours any more
    m_openError = std::move(error);
    m_hPort.serial = std::move(port);
    return m_hPort.serial != nullptr;
}

bool ESCLink::ConfigureComPort() {
    auto& port = *m_hPort.serial;
    platform::LineSettings settings;
    if (!port.GetLineSettings(settings)) return false;
    port.SetEventMask(platform::EV_RXCHAR | platform::EV_RXFLAG);
    port.SetQueueSizes(kComQueueBytes, kComQueueBytes);
    port.Purge();
    settings.baudRate = kComBaudRate;
    settings.dataBits = 8;
    settings.parity = platform::Parity::None;
    settings.stopBits = platform::StopBits::One;
    settings.dtrOn = false;
    settings.rtsOn = false;
    settings.xonXoffOut = false;
    settings.xonXoffIn = false;
    return port.SetLineSettings(settings);
}

void ESCLink::ExpectEcho(std::uint8_t byte, platform::Micros dueBy) {
    // The oldest expectation gives way when the ring is full (an echo that never came).
    if (m_echoPending == kEchoRingSize) DropOldestEcho();
    const auto at = static_cast<std::size_t>((m_echoHead + m_echoPending) % kEchoRingSize);
    m_echoBytes[at] = byte;
    m_echoDueBy[at] = dueBy;
    m_echoPending += 1;
}

void ESCLink::DropOldestEcho() {
    if (m_echoPending == 0) return;
    m_echoHead = (m_echoHead + 1) % kEchoRingSize;
    m_echoPending -= 1;
}

int ESCLink::DropEchoLocked(std::uint8_t* bytes, int count, bool* echo) {
    if (!m_echoCancel) return count;
    // An echo long overdue never comes (the line lost it, or does not echo after all): the
    // device's own bytes must not be taken for it later.
    const platform::Micros now = Clock().Microseconds();
    while (m_echoPending > 0 && now > m_echoDueBy[static_cast<std::size_t>(m_echoHead)]) DropOldestEcho();
    // A byte is the echo when it is the next byte written that has not come back yet; any other
    // byte is the device's, wherever it falls among the echo (an answer, a greeting, noise).
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const bool own = m_echoPending > 0 && bytes[i] == m_echoBytes[static_cast<std::size_t>(m_echoHead)];
        if (echo != nullptr) echo[i] = own;
        if (own) {
            DropOldestEcho();
        } else {
            bytes[kept++] = bytes[i];
        }
    }
    return kept;
}

std::uint32_t ESCLink::ReadComPort(std::uint8_t* buffer) {
    if (!m_hPort.serial || !m_pOverlapped) return 0;
    m_ioBusy = 1;
    m_comStat.cbInQue = m_hPort.serial->ClearErrorsAndCountWaiting();
    const auto waiting = std::min<std::uint32_t>(m_comStat.cbInQue, kRxBufferSize);
    if (waiting == 0) return 0;
    const auto count = m_hPort.serial->Read(*m_pOverlapped, buffer, waiting);
    if (count == 0) return 0;
    m_lastIoTick = Clock().TickCount();
    return count;
}

std::uint32_t ESCLink::WriteComPort(const std::uint8_t* bytes) {
    if (!m_hPort.serial || !m_pOverlapped) return 0;
    m_ioBusy = 1;
    const auto port = m_hPort.serial;
    const auto record = m_pOverlapped;
    const auto size = static_cast<std::uint32_t>(m_txCount);
    auto progress = port->StartWrite(*record, bytes, size);
    std::uint32_t count = 0;
    if (progress.state == platform::IoState::Failed) return 0;
    if (progress.state == platform::IoState::Done) {
        count = progress.count;
    } else {
        // The time of `size` characters at the line's speed, rounded down, plus some slack; the
        // write is waited for without the lock, until it completes or the limit has passed.
        const std::uint32_t limitMs = size * kComBitsPerChar * 1000 / kComBaudRate + kComWriteSlackMs;
        progress = Unlocked([&] {
            const platform::Micros limit = static_cast<platform::Micros>(limitMs) * 1000;
            const platform::Micros start = Clock().Microseconds();
            platform::IoProgress state;
            for (;;) {
                const platform::Micros waited = Clock().Microseconds() - start;
                state = port->PollWrite(*record, waited < limit ? limit - waited : 0);
                if (state.state != platform::IoState::Pending) return state;
                if (Clock().Microseconds() - start >= limit) break;
            }
            // Give up: stop the write so the record is free for the next operation; what it had
            // sent by then is counted, so no byte goes out twice.
            return port->CancelWrite(*record);
        });
        if (progress.state == platform::IoState::Failed && progress.count == 0) return 0;
        count = progress.count;
    }
    if (count == 0) return 0;
    FinishWrite(bytes, count);
    return count;
}

void ESCLink::FinishWrite(const std::uint8_t* bytes, std::uint32_t count) {
    if (m_pWireTap != nullptr) {
        m_pWireTap->OnWire(LinkWireTap::Direction::Out, Clock().Microseconds(), bytes, static_cast<int>(count),
                           nullptr);
    }
    // The pauses after a burst and after a refused block hold back the next write; the worker
    // reads meanwhile.
    std::uint32_t pauseMs = 0;
    if (count > 2) pauseMs += kBurstPauseMs;
    // Echo cancelling drops what every write sent: a burst written in parts has the echo of each
    // part still to come. Until it is on, only the last write's bytes are kept (the handshake's
    // answer, whose echo switches it on).
    if (!m_echoCancel) m_echoPending = 0;
    // Each byte's echo is due once it has crossed the line, after the bytes written before it
    // that are still on their way, with some slack for the adapter.
    m_lineFreeAt = std::max(m_lineFreeAt, Clock().Microseconds());
    for (std::uint32_t i = 0; i < count; ++i) {
        m_lineFreeAt += kLineMicrosPerByte;
        ExpectEcho(bytes[i], m_lineFreeAt + kEchoSlackMs * 1000ULL);
    }
    if (m_pauseAfterWrite == 1) pauseMs += kBurstPauseMs;
    m_writeNotBefore = Clock().Microseconds() + pauseMs * 1000ULL;
    m_lastIoTick = Clock().TickCount();
}
