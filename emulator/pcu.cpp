// The emulated PCU: power, the timing of both directions of the line, and what tests observe.
#include "emulator/pcu.h"

#include <algorithm>
#include <utility>

namespace emulator {
namespace {

constexpr std::uint32_t kDefaultBaud = 19200;

// The baud rate both directions of the line run at; 0 without line timing.
std::uint32_t LineBaud(const PcuConfig& config) {
    if (!config.lineTiming) {
        return 0;
    }
    return config.baudRate == 0 ? kDefaultBaud : config.baudRate;
}

}  // namespace

Pcu::Pcu(PcuConfig config)
    : m_config(std::move(config)), m_lineToPc(LineBaud(m_config)), m_lineFromPc(LineBaud(m_config)),
      m_refusalsLeft(m_config.refusals) {}

// ---- Power -------------------------------------------------------------------------------

void Pcu::PowerOn(platform::Micros now) {
    std::lock_guard lock(m_lock);
    const Nanoseconds at = m_time.At(now);
    if (m_powered) {
        PowerOffAt(at);
    }
    m_restartAt.reset();
    PowerOnAt(at);
}

void Pcu::PowerOff() {
    std::lock_guard lock(m_lock);
    m_restartAt.reset();
    if (m_powered) {
        PowerOffAt(m_time.Latest());
    }
}

void Pcu::PowerOff(platform::Micros now) {
    std::lock_guard lock(m_lock);
    const Nanoseconds at = m_time.At(now);
    m_restartAt.reset();
    if (m_powered) {
        PowerOffAt(at);
    }
}

void Pcu::SchedulePowerOn(platform::Micros now, platform::Micros delay) {
    std::lock_guard lock(m_lock);
    m_restartAt = Advance(now) + delay * kNanosecondsPerMicrosecond;
}

bool Pcu::Powered() const {
    std::lock_guard lock(m_lock);
    return m_powered;
}

bool Pcu::Connected() const {
    std::lock_guard lock(m_lock);
    return m_powered && m_connected;
}

void Pcu::PowerOnAt(Nanoseconds at) {
    m_powered = true;
    ++m_powerOns;
    Record(PcuEventKind::PowerOn);
    m_step = Step::AwaitAnswer;
    m_connected = false;
    m_recordsSent = 0;
    m_block.clear();
    for (const std::uint8_t noise : m_config.garbageBeforeGreeting) {
        Send(noise, at);
    }
    Send(m_config.greeting, at);
}

void Pcu::PowerOffAt(Nanoseconds at) {
    m_powered = false;
    m_connected = false;
    m_toPc.DropDeviceBytesAfter(at);
    m_lineToPc.CutAt(at);
    Record(PcuEventKind::PowerOff);
}

void Pcu::RestartIfDue(Nanoseconds at) {
    if (m_restartAt && *m_restartAt <= at) {
        const Nanoseconds restart = *m_restartAt;
        m_restartAt.reset();
        if (!m_powered) {
            PowerOnAt(restart);
        }
    }
}

Nanoseconds Pcu::Advance(platform::Micros now) {
    const Nanoseconds at = m_time.At(now);
    RestartIfDue(at);
    return at;
}

// ---- The line ----------------------------------------------------------------------------

void Pcu::SetLineEcho(bool on) {
    std::lock_guard lock(m_lock);
    m_lineEcho = on;
}

Nanoseconds Pcu::ArrivalOfNextPcByte(Nanoseconds now) {
    return m_lineFromPc.Send(now);
}

void Pcu::Send(std::uint8_t value, Nanoseconds at) {
    // The device's line sends in order: a byte starts when the one before it has gone.
    m_toPc.Push(m_lineToPc.Send(at), value, TimedByteQueue::Source::Device);
}

void Pcu::ReceiveFromPc(const std::uint8_t* data, std::size_t size, platform::Micros now) {
    std::lock_guard lock(m_lock);
    const Nanoseconds sent = Advance(now);
    for (std::size_t i = 0; i < size; ++i) {
        const Nanoseconds arrival = ArrivalOfNextPcByte(sent);
        if (m_lineEcho) {
            m_toPc.Push(arrival, data[i], TimedByteQueue::Source::Echo);
        }
        RestartIfDue(arrival);
        if (!m_powered) {
            continue;
        }
        m_received.push_back(data[i]);
        if (m_config.powerCut && !m_powerCutDone && m_received.size() == m_config.powerCut->afterByte) {
            m_powerCutDone = true;
            PowerOffAt(arrival);
            if (m_config.powerCut->restartDelayMs) {
                m_restartAt = arrival + static_cast<Nanoseconds>(*m_config.powerCut->restartDelayMs) * kNanosecondsPerMillisecond;
            }
            continue;
        }
        HandleByte(data[i], arrival);
    }
}

std::size_t Pcu::AvailableToPc(platform::Micros now) {
    std::lock_guard lock(m_lock);
    return m_toPc.CountDue(Advance(now));
}

std::size_t Pcu::TransmitToPc(std::uint8_t* out, std::size_t max, platform::Micros now) {
    std::lock_guard lock(m_lock);
    return m_toPc.PopDue(out, max, Advance(now));
}

std::optional<platform::Micros> Pcu::NextEventAt() const {
    std::lock_guard lock(m_lock);
    std::optional<Nanoseconds> next = m_toPc.NextDueAfter(m_time.Latest());
    if (!m_powered && m_restartAt) {
        next = next ? std::min(*next, *m_restartAt) : *m_restartAt;
    }
    if (!next) {
        return std::nullopt;
    }
    return m_time.MicrosOf(*next);
}

// ---- Observation -------------------------------------------------------------------------

void Pcu::Record(PcuEventKind kind, std::uint32_t block) {
    m_events.push_back(PcuEvent{kind, block});
}

std::vector<std::uint8_t> Pcu::ReceivedFromPc() const {
    std::lock_guard lock(m_lock);
    return m_received;
}

std::size_t Pcu::PowerOnCount() const {
    std::lock_guard lock(m_lock);
    return m_powerOns;
}

std::size_t Pcu::HandshakesCompleted() const {
    std::lock_guard lock(m_lock);
    return m_handshakes;
}

std::size_t Pcu::QueriesAnswered() const {
    std::lock_guard lock(m_lock);
    return m_queries;
}

std::size_t Pcu::ReadsAnswered() const {
    std::lock_guard lock(m_lock);
    return m_reads;
}

std::size_t Pcu::AbortsReceived() const {
    std::lock_guard lock(m_lock);
    return m_aborts;
}

std::vector<BlockAttempt> Pcu::Attempts() const {
    std::lock_guard lock(m_lock);
    return m_attempts;
}

std::vector<std::vector<std::uint8_t>> Pcu::AcceptedBlocks() const {
    std::lock_guard lock(m_lock);
    return m_accepted;
}

std::vector<std::uint8_t> Pcu::Flash() const {
    std::lock_guard lock(m_lock);
    std::vector<std::uint8_t> flash;
    for (const auto& block : m_accepted) {
        flash.insert(flash.end(), block.begin(), block.end());
    }
    return flash;
}

std::vector<PcuEvent> Pcu::Events() const {
    std::lock_guard lock(m_lock);
    return m_events;
}

std::vector<PcuEvent> Pcu::EventsSince(std::size_t first) const {
    std::lock_guard lock(m_lock);
    if (first >= m_events.size()) {
        return {};
    }
    return {m_events.begin() + static_cast<std::ptrdiff_t>(first), m_events.end()};
}

}  // namespace emulator
