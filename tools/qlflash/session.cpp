#include "tools/qlflash/session.h"

#include "link/esc_link.h"
#include "platform/text.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace qlflash {

Session::Session(ESCLink& link, LinkControls& controls, Reporter& reporter, std::string port, std::uint32_t blockBytes,
                 platform::Clock& clock)
    : m_link(link),
      m_controls(controls),
      m_reporter(reporter),
      m_port(std::move(port)),
      m_blockBytes(blockBytes),
      m_clock(clock) {}

void Session::Interrupt() {
    m_interrupted = true;
    m_controls.changes.Notify();
}

SessionResult Session::Run(std::uint32_t waitSeconds, const Round& eachRound, const NextDue& nextDue) {
    const platform::Micros limit = static_cast<platform::Micros>(waitSeconds) * 1'000'000;
    const platform::Micros start = m_clock.Microseconds();
    for (;;) {
        if (eachRound) eachRound(m_clock.TickCount());
        // Taken before the look: a change or a post during it ends the wait below at once.
        const std::uint64_t since = m_controls.changes.Sequence();
        Observe();
        if (m_watch.Current() == Verdict::Pending) StartDownloadWhenOnline();
        const platform::Micros now = m_clock.Microseconds();
        if (!GoesOn(now)) break;
        if (now - start >= limit) {
            m_watch.SeeTimeOut();
            break;
        }
        platform::Deadline due = platform::Deadline::At(start + limit);
        if (m_completedAt != 0) {
            due.Earliest(platform::Deadline::At(m_completedAt + kVersionAfterWaitMs * 1000ULL));
            // Not asked yet: the link was busy; the next look tries again soon.
            if (!m_versionAsked) due.Earliest(platform::Deadline::At(now + kVersionAskAgainMicros));
        }
        if (nextDue) due.Earliest(nextDue());
        m_clock.Wait(m_controls.changes, due.Left(now), since);
    }
    m_result.verdict = m_watch.Current();
    m_result.openError = m_watch.OpenError();
    m_result.deviceSeen = m_watch.DeviceSeen();
    m_result.onLine = m_watch.OnLine();
    return m_result;
}

bool Session::GoesOn(platform::Micros now) {
    if (m_interrupted.load()) {
        m_watch.SeeInterrupt();
        return false;
    }
    if (m_watch.Current() == Verdict::Pending) return true;
    if (m_watch.Current() != Verdict::Completed || !m_wantVersionAfter || !m_result.versionAfter.empty()) return false;
    // The link may be busy a moment after the last block (its ready notice): asked again each round.
    if (!m_versionAsked) m_versionAsked = m_link.RequestIdentity();
    return now - m_completedAt < kVersionAfterWaitMs * 1000ULL;
}

void Session::TakePosts() {
    // The Update button follows the link's notices as in the window: enabled while the device is
    // ready (the link repeats the ready notice while the button stays disabled).
    for (const auto& posted : m_controls.window.Take()) {
        if (posted.message != WM_LINK_STATE) continue;
        const bool ready = posted.wParam == 1;
        if (m_controls.updateButton.IsWindowEnabled() != ready) m_controls.updateButton.EnableWindow(ready);
    }
}

void Session::SeeEvent(const LinkEvent& event) {
    m_watch.See(event);
    m_reporter.Event(m_port, event);
    switch (event.kind) {
        case LinkEvent::Kind::Identified:
            // The download may start before the event that ended the identity query is seen
            // here: told apart by the blocks, not by the start.
            if (m_completedAt != 0) {
                m_result.versionAfter = VersionName(event);
            } else if (m_result.blocks == 0) {
                m_result.versionBefore = VersionName(event);
            }
            break;
        case LinkEvent::Kind::BlockAccepted:
            m_result.blocksWritten = std::max(m_result.blocksWritten, event.block);
            m_result.blocks = event.blocks;
            break;
        case LinkEvent::Kind::BlockStarted:
            m_result.blocks = event.blocks;
            break;
        case LinkEvent::Kind::Completed:
            m_completedAt = m_clock.Microseconds();
            break;
        default:
            break;
    }
}

void Session::Observe() {
    TakePosts();

    // What the link set on the controls and told its observer since the last look, put back in
    // the order it did so.
    auto infoTexts = m_controls.infoText.TakeOrdered();
    m_controls.lineLabel.TakeOrdered();
    auto logLines = m_controls.statusLog.TakeOrdered();
    auto events = m_controls.events.TakeOrdered();
    // Read after the log, so the bar is as new as the lines: it shows the last block before
    // the line that the update completed is reported above it.
    if (m_result.downloadStarted) {
        const auto& progress = m_controls.progress;
        const int written = progress.GetPos();
        const std::uint64_t elapsedMs = (m_clock.Microseconds() - m_downloadStartedAt) / 1000;
        m_reporter.Progress(m_port, written, progress.GetRangeUpper() - progress.GetRangeLower(),
                            static_cast<std::uint64_t>(std::max(written, 0)) * m_blockBytes, elapsedMs);
    }

    std::size_t info = 0, line = 0, event = 0;
    for (;;) {
        constexpr std::uint64_t kNone = UINT64_MAX;
        const std::uint64_t nextInfo = info < infoTexts.size() ? infoTexts[info].order : kNone;
        const std::uint64_t nextLine = line < logLines.size() ? logLines[line].order : kNone;
        const std::uint64_t nextEvent = event < events.size() ? events[event].order : kNone;
        const std::uint64_t next = std::min({nextInfo, nextLine, nextEvent});
        if (next == kNone) break;
        if (next == nextLine) {
            m_reporter.Status(m_port, platform::ToUtf8(logLines[line++].value));
        } else if (next == nextInfo) {
            // The information text is shown when it changes to a text.
            const std::u16string& text = infoTexts[info++].value;
            if (!text.empty() && text != m_lastInfoText) m_reporter.Status(m_port, platform::ToUtf8(text));
            m_lastInfoText = text;
        } else {
            SeeEvent(events[event++].value);
        }
    }
}

void Session::StartDownloadWhenOnline() {
    // Once only: after a lost device comes back the link goes on with the blocks it has left.
    if (m_result.downloadStarted || m_controls.lineLabel.GetWindowText() != u"On-line") return;
    if (!m_link.StartDownload()) return;  // the link was busy (a keep-alive): the next round tries again
    m_result.downloadStarted = true;
    m_downloadStartedAt = m_clock.Microseconds();
    Observe();
}

}  // namespace qlflash
