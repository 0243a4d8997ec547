// One update as the window runs it, without the window: wait for the device to come on line,
// start the download once, report what the link shows and tells, and stop at the verdict, when
// the wait runs out, or when interrupted. The link must have its image and its port selected
// (see LinkControls::AttachTo). Between looks the session blocks until the link changes a
// control, posts to the window or tells an event, or until something it was told of is due: it
// never looks on a timer of its own.
#pragma once

#include "platform/clock.h"
#include "tools/qlflash/link_controls.h"
#include "tools/qlflash/reporter.h"
#include "tools/qlflash/verdict.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ESCLink;

namespace qlflash {

// After the last block, when the version the device has after the update is wanted, the link
// reads the device's identity again; the session waits this long at most for it.
inline constexpr std::uint32_t kVersionAfterWaitMs = 1000;
// The link was busy when asked for the identity (its ready notice): asked again this soon.
inline constexpr platform::Micros kVersionAskAgainMicros = 5000;

struct SessionResult {
    Verdict verdict = Verdict::Pending;
    platform::OpenError openError;  // PortUnavailable: why
    bool deviceSeen = false;        // a device answered at some time
    bool onLine = false;            // the device was on line when the run ended
    bool downloadStarted = false;
    std::string versionBefore;  // as the device told it before the update ("A16"); empty: never
    std::string versionAfter;   // as it told it after the last block; empty: not in time
    int blocksWritten = 0;
    int blocks = 0;
};

class Session {
public:
    // Called at the start of every round, before the session looks at the controls, with the
    // tick count (the simulation powers its device on from here; tests run worker passes).
    using Round = std::function<void(platform::Tick now)>;
    // When the round next has something to do, on the clock's microsecond count; Never when
    // only a change of the controls can bring it work.
    using NextDue = std::function<platform::Deadline()>;

    // `port`: the name the reports carry; `blockBytes`: the image's block size, for the rate.
    Session(ESCLink& link, LinkControls& controls, Reporter& reporter, std::string port, std::uint32_t blockBytes,
            platform::Clock& clock);

    // Asks the device for its version once the update has completed (for a summary), which
    // takes a moment more.
    void WantVersionAfter() { m_wantVersionAfter = true; }

    // Runs rounds until a verdict, or until `waitSeconds` have passed. After each round's look it
    // waits for a change of the controls or a post, for `nextDue`, or for the end of the wait.
    SessionResult Run(std::uint32_t waitSeconds, const Round& eachRound = {}, const NextDue& nextDue = {});

    // Ends the run at its next look with the verdict Interrupted; from any thread.
    void Interrupt();

private:
    // Takes the texts set on the controls since the last look and the link's events, and
    // reports them in the order the link set and told them.
    void Observe();
    void SeeEvent(const LinkEvent& event);
    void TakePosts();
    void StartDownloadWhenOnline();
    // Whether the run goes on after the look: no verdict yet, or the version after the update
    // still expected.
    bool GoesOn(platform::Micros now);

    ESCLink& m_link;
    LinkControls& m_controls;
    Reporter& m_reporter;
    std::string m_port;
    std::uint32_t m_blockBytes;
    platform::Clock& m_clock;
    VerdictWatch m_watch;
    SessionResult m_result;
    std::atomic<bool> m_interrupted{false};
    bool m_wantVersionAfter = false;
    bool m_versionAsked = false;
    platform::Micros m_downloadStartedAt = 0;
    platform::Micros m_completedAt = 0;
    std::u16string m_lastInfoText;
};

}  // namespace qlflash
