#include "tools/qlflash/session.h"

#include "link/esc_link.h"
#include "platform/text.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace qlflash {

std::vector<std::u16string> TextsAtDownloadStart(const std::vector<std::u16string>& logLines,
                                                const std::vector<std::u16string>& infoTexts) {
    // The lines logged before the pass that brought the device on line ("ESC connected.", when
    // no look saw it yet) come first, then that pass's version text, then "Writing..." and after.
    const auto writing = std::find(logLines.rbegin(), logLines.rend(), std::u16string(u"Writing..."));
    const auto split = writing == logLines.rend() ? logLines.begin() : std::prev(writing.base());
    std::vector<std::u16string> texts(logLines.begin(), split);
    texts.insert(texts.end(), infoTexts.begin(), infoTexts.end());
    texts.insert(texts.end(), split, logLines.end());
    return texts;
}

Session::Session(ESCLink& link, LinkControls& controls, Console& console, platform::Clock& clock)
    : m_link(link), m_controls(controls), m_console(console), m_clock(clock) {}

SessionResult Session::Run(std::uint32_t waitSeconds, const Round& eachRound, const NextDue& nextDue) {
    const platform::Micros limit = static_cast<platform::Micros>(waitSeconds) * 1'000'000;
    const platform::Micros start = m_clock.Microseconds();
    for (;;) {
        if (eachRound) eachRound(m_clock.TickCount());
        // Taken before the look: a change or a post during it ends the wait below at once.
        const std::uint64_t since = m_controls.changes.Sequence();
        Observe();
        if (m_watch.Current() == Verdict::Pending) StartDownloadWhenOnline();
        if (m_watch.Current() != Verdict::Pending) break;
        const platform::Micros now = m_clock.Microseconds();
        if (now - start >= limit) {
            m_watch.SeeTimeOut();
            break;
        }
        platform::Deadline due = platform::Deadline::At(start + limit);
        if (nextDue) due.Earliest(nextDue());
        m_clock.Wait(m_controls.changes, due.Left(now), since);
    }
    m_console.EndProgress();
    return Result(waitSeconds);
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

void Session::Observe(Order order) {
    TakePosts();

    // The information text is taken first: whatever the label and the log showed before one of
    // its texts is then in what is taken from them, so the watch sees the texts in the order set.
    const auto infoTexts = m_controls.infoText.Take();
    const auto labelTexts = m_controls.lineLabel.Take();
    const auto logLines = m_controls.statusLog.Take();
    // Read after the log, so the bar is as new as the lines: it shows the last block before
    // the line that the update completed is printed above it.
    if (m_downloadStarted) {
        const auto& progress = m_controls.progress;
        m_console.Progress(progress.GetPos(), progress.GetRangeUpper() - progress.GetRangeLower());
    }

    std::vector<std::u16string> newInfoTexts;
    for (const auto& text : infoTexts) {
        if (!text.empty() && text != m_lastInfoText) newInfoTexts.push_back(text);
        m_lastInfoText = text;
    }
    const auto print = [&](const std::vector<std::u16string>& texts) {
        for (const auto& text : texts) m_console.Line(platform::ToUtf8(text));
    };
    if (order == Order::LogFirst) {
        print(logLines);
        print(newInfoTexts);
    } else {
        print(TextsAtDownloadStart(logLines, newInfoTexts));
    }
    // What the link's texts do not say: a block written again because its verdict was lost.
    for (const auto& event : m_controls.events.Take()) {
        const std::string line = LineFor(event, m_lostVerdict);
        if (!line.empty()) m_console.Line(line);
    }

    for (const auto& line : logLines) m_watch.SeeLogLine(line);
    for (const auto& text : labelTexts) m_watch.SeeLineLabel(text);
    for (const auto& text : infoTexts) m_watch.SeeInfoText(text);
}

void Session::StartDownloadWhenOnline() {
    // Once only: after a lost device comes back the link goes on with the blocks it has left.
    if (m_downloadStarted || m_controls.lineLabel.GetWindowText() != u"On-line") return;
    if (!m_link.StartDownload()) return;  // the link was busy (a keep-alive): the next round tries again
    m_downloadStarted = true;
    m_watch.SeeDownloadStarted();
    // The pass that brought the device on line has ended before "Writing..." was added: the
    // version text it set comes first.
    Observe(Order::InfoFirst);
}

SessionResult Session::Result(std::uint32_t waitSeconds) const {
    SessionResult result;
    result.verdict = m_watch.Current();
    const std::string port = platform::ToUtf8(m_link.PortName());
    switch (result.verdict) {
        case Verdict::Completed:
        case Verdict::Pending:
            break;
        case Verdict::Failed:
            result.message = "the update failed: the device kept refusing a block";
            break;
        case Verdict::Unsupported:
            result.message = "the device on " + port + " is not a supported KORVA device";
            break;
        case Verdict::PortUnavailable:
            result.message = "cannot open port " + port;
            break;
        case Verdict::TimedOut:
            result.message = "timed out after " + std::to_string(waitSeconds) + " s waiting for " +
                             (m_downloadStarted ? std::string("the update to finish")
                                                : "the device to connect on " + port +
                                                      " (connect it, then power it on)");
            break;
    }
    return result;
}

}  // namespace qlflash
