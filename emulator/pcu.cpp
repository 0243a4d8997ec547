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
    // With line timing on, a baud rate of 0 means the default of 19200; with it off, the schedules
    // get 0 and bytes arrive the moment they are sent.
    return config.baudRate == 0 ? kDefaultBaud : config.baudRate;
}

}  // namespace

// LineBaud reads m_config, which is declared before both schedules and so already holds the moved
// config.
Pcu::Pcu(PcuConfig config)
    : m_config(std::move(config)),
      m_lineToPc(LineBaud(m_config)),
      m_lineFromPc(LineBaud(m_config)),
      m_refusalsLeft(m_config.refusals) {}

// ---- Power -------------------------------------------------------------------------------

void Pcu::PowerOn(platform::Micros now) {
    std::lock_guard lock(m_lock);
    const Nanoseconds at = m_time.At(now);
    if (m_powered) {
        // Going off first drops bytes not yet on the line, so the new greeting does not queue
        // behind the old session's bytes.
        PowerOffAt(at);
    }
    m_restartAt.reset();
    PowerOnAt(at);
}

void Pcu::PowerOff() {
    std::lock_guard lock(m_lock);
    m_restartAt.reset();
    if (m_powered) {
        // The clock is not advanced here, so events that fell due in the meantime do not run
        // first.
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
    // Events due by `now` run first. While the device is on, NextOwnEvent ignores m_restartAt, so
    // it only fires if the device is off by then. For example, a delay of 2000 µs adds 2,000,000
    // ns.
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
    // Noise goes through Send, so it counts toward m_sent and can trigger a DeviceByte cut; after
    // a cut, the greeting in StartSession is silently dropped.
    for (const std::uint8_t noise : m_config.garbageBeforeGreeting) {
        Send(noise, at);
    }
    StartSession(at);
}

void Pcu::StartSession(Nanoseconds at) {
    m_step = Step::AwaitAnswer;
    m_connected = false;
    m_recordsSent = 0;
    m_block.clear();
    // The silence watchdog counts from the session start until the PC's first byte.
    m_lastHeardAt = at;
    Send(m_config.greeting, at);
    m_greetAgainAt.reset();
    // A repeat of 0 counts as none; 500 ms puts the first repeat 500,000,000 ns after the
    // greeting.
    if (m_config.greetingRepeatMs && *m_config.greetingRepeatMs > 0) {
        m_greetAgainAt = at + static_cast<Nanoseconds>(*m_config.greetingRepeatMs) * kNanosecondsPerMillisecond;
    }
}

void Pcu::PowerOffAt(Nanoseconds at) {
    m_powered = false;
    m_connected = false;
    m_greetAgainAt.reset();
    // Cutting the schedule as well lets the next byte start at `at` instead of after the dropped
    // ones.
    m_toPc.DropDeviceBytesAfter(at);
    m_lineToPc.CutAt(at);
    Record(PcuEventKind::PowerOff);
}

void Pcu::CutPowerAt(Nanoseconds at) {
    m_powerCutDone = true;
    PowerOffAt(at);
    if (m_config.powerCut->restartDelayMs) {
        m_restartAt = at + static_cast<Nanoseconds>(*m_config.powerCut->restartDelayMs) * kNanosecondsPerMillisecond;
    }
}

std::optional<Nanoseconds> Pcu::NextOwnEvent() const {
    std::optional<Nanoseconds> next;
    const auto consider = [&next](Nanoseconds at) { next = next ? std::min(*next, at) : at; };
    // While off, only a pending power-on can happen by itself.
    if (!m_powered) {
        if (m_restartAt) consider(*m_restartAt);
        return next;
    }
    if (m_greetAgainAt && m_step == Step::AwaitAnswer) consider(*m_greetAgainAt);
    if (m_config.sessionRestartAfterSilenceMs) {
        consider(m_lastHeardAt +
                 static_cast<Nanoseconds>(*m_config.sessionRestartAfterSilenceMs) * kNanosecondsPerMillisecond);
    }
    return next;
}

void Pcu::RunDueEvents(Nanoseconds at) {
    // NextOwnEvent is asked again after each event, because one event can set the next (a repeat
    // reschedules, a power-on starts a session). Each runs at its own time `when`, so its bytes
    // get correct times. If a repeat and the watchdog fall at the same time, the repeat runs first
    // and the watchdog on the next pass.
    for (std::optional<Nanoseconds> next = NextOwnEvent(); next && *next <= at; next = NextOwnEvent()) {
        const Nanoseconds when = *next;
        if (!m_powered) {
            m_restartAt.reset();
            PowerOnAt(when);
        } else if (m_greetAgainAt && m_step == Step::AwaitAnswer && *m_greetAgainAt == when) {
            Send(m_config.greeting, when);
            m_greetAgainAt = when + static_cast<Nanoseconds>(*m_config.greetingRepeatMs) * kNanosecondsPerMillisecond;
        } else {
            StartSession(when);  // the watchdog: nothing heard from the PC for too long
        }
    }
}

Nanoseconds Pcu::Advance(platform::Micros now) {
    const Nanoseconds at = m_time.At(now);
    RunDueEvents(at);
    return at;
}

// ---- The line ----------------------------------------------------------------------------

void Pcu::SetLineEcho(bool on) {
    std::lock_guard lock(m_lock);
    m_lineEcho = on;
}

// The PC's bytes share one line, so bytes of a single call arrive one byte time apart: at 19200
// baud, three bytes sent at 0 arrive at 520834, 1041667 and 1562500 ns.
Nanoseconds Pcu::ArrivalOfNextPcByte(Nanoseconds now) { return m_lineFromPc.Send(now); }

void Pcu::Send(std::uint8_t value, Nanoseconds at) {
    if (!m_powered) {
        return;  // a cut earlier in the same step silenced it
    }
    for (const LineNoise& noise : m_config.noise) {
        // Each matching noise entry takes its own byte time ahead of the device's byte, in config
        // order, and is not counted in m_sent.
        if (noise.beforeDeviceByte == m_sent + 1) {
            m_toPc.Push(m_lineToPc.Send(at), noise.value, TimedByteQueue::Source::Device);
        }
    }
    // The device's line sends in order: a byte starts when the one before it has gone.
    const Nanoseconds arrival = m_lineToPc.Send(at);
    m_toPc.Push(arrival, value, TimedByteQueue::Source::Device);
    ++m_sent;
    const auto& cut = m_config.powerCut;
    if (cut && !m_powerCutDone && cut->point == CutPoint::DeviceByte && m_sent == cut->afterByte) {
        CutPowerAt(arrival);
    }
}

void Pcu::ReceiveFromPc(const std::uint8_t* data, std::size_t size, platform::Micros now) {
    std::lock_guard lock(m_lock);
    // Events due by the time the bytes are handed over run before any byte is handled.
    const Nanoseconds sent = Advance(now);
    for (std::size_t i = 0; i < size; ++i) {
        const Nanoseconds arrival = ArrivalOfNextPcByte(sent);
        // The echo is queued before events run and whether the device is on or not.
        if (m_lineEcho) {
            m_toPc.Push(arrival, data[i], TimedByteQueue::Source::Echo);
        }
        // Events due before this byte arrives (watchdog, restart) take effect first, so the byte
        // meets the state of that moment.
        RunDueEvents(arrival);
        // A byte arriving while off is lost: it is neither recorded nor counted toward a cut.
        if (!m_powered) {
            continue;
        }
        m_received.push_back(data[i]);
        m_lastHeardAt = arrival;
        const auto& cut = m_config.powerCut;
        const bool cutHere =
            cut && !m_powerCutDone && cut->point != CutPoint::DeviceByte && m_received.size() == cut->afterByte;
        if (cutHere && cut->point == CutPoint::PcByteUnanswered) {
            CutPowerAt(arrival);
            continue;
        }
        // Restoring m_sent keeps SentToPc and the noise positions blind to the dropped answer.
        const std::size_t sentBefore = m_sent;
        HandleByte(data[i], arrival);
        if (cutHere) {
            // Handled (a block it ends is in the flash), but its answer never reaches the line.
            m_toPc.DropLastDeviceBytes(m_sent - sentBefore);
            m_sent = sentBefore;
            CutPowerAt(arrival);
        }
    }
}

std::size_t Pcu::AvailableToPc(platform::Micros now) {
    std::lock_guard lock(m_lock);
    // Advancing first lets bytes that events produce by `now` be counted.
    return m_toPc.CountDue(Advance(now));
}

std::size_t Pcu::TransmitToPc(std::uint8_t* out, std::size_t max, platform::Micros now) {
    std::lock_guard lock(m_lock);
    return m_toPc.PopDue(out, max, Advance(now));
}

std::optional<platform::Micros> Pcu::NextEventAt() const {
    std::lock_guard lock(m_lock);
    // Bytes already due are not an upcoming event; only the earliest later arrival or own event
    // counts, converted with rounding up.
    std::optional<Nanoseconds> next = m_toPc.NextDueAfter(m_time.Latest());
    if (const auto own = NextOwnEvent()) {
        next = next ? std::min(*next, *own) : *own;
    }
    if (!next) {
        return std::nullopt;
    }
    return m_time.MicrosOf(*next);
}

// ---- Observation -------------------------------------------------------------------------

void Pcu::Record(PcuEventKind kind, std::uint32_t block) { m_events.push_back(PcuEvent{kind, block}); }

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
    // Places are kept in the order first written, so a rewritten block keeps its original
    // position.
    for (const auto& [place, block] : m_flash) {
        flash.insert(flash.end(), block.begin(), block.end());
    }
    return flash;
}

std::size_t Pcu::SentToPc() const {
    std::lock_guard lock(m_lock);
    return m_sent;
}

std::vector<PcuEvent> Pcu::Events() const {
    std::lock_guard lock(m_lock);
    return m_events;
}

std::vector<PcuEvent> Pcu::EventsSince(std::size_t first) const {
    std::lock_guard lock(m_lock);
    // A start at or past the end gives an empty list instead of an invalid range.
    if (first >= m_events.size()) {
        return {};
    }
    return {m_events.begin() + static_cast<std::ptrdiff_t>(first), m_events.end()};
}

}  // namespace emulator
