// One update as the window runs it, without the window: wait for the device to come on line,
// start the download once, show what the link reports, and stop at the verdict or when the wait
// runs out. The link must have its image and its port selected (see LinkControls::AttachTo).
// Between looks the session blocks until the link changes a control or posts to the window, or
// until something it was told of is due: it never looks on a timer of its own.
#pragma once

#include "platform/clock.h"
#include "tools/qlflash/console.h"
#include "tools/qlflash/link_controls.h"
#include "tools/qlflash/verdict.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ESCLink;

namespace qlflash {

struct SessionResult {
    Verdict verdict = Verdict::Pending;
    std::string message;  // for the error stream; empty when the update completed
};

// The order in which a look right after the download started shows its new log lines and
// information texts.
std::vector<std::u16string> TextsAtDownloadStart(const std::vector<std::u16string>& logLines,
                                                const std::vector<std::u16string>& infoTexts);

class Session {
public:
    // Called at the start of every round, before the session looks at the controls, with the
    // tick count (the simulation powers its device on from here; tests run worker passes).
    using Round = std::function<void(platform::Tick now)>;
    // When the round next has something to do, on the clock's microsecond count; Never when
    // only a change of the controls can bring it work.
    using NextDue = std::function<platform::Deadline()>;

    Session(ESCLink& link, LinkControls& controls, Console& console, platform::Clock& clock);

    // Runs rounds until a verdict, or until `waitSeconds` have passed. After each round's look it
    // waits for a change of the controls or a post, for `nextDue`, or for the end of the wait.
    SessionResult Run(std::uint32_t waitSeconds, const Round& eachRound = {}, const NextDue& nextDue = {});

private:
    // Which of the two kinds of new text is printed first within one look at the controls;
    // the controls keep no common order, so the session picks the one that is right when.
    enum class Order { LogFirst, InfoFirst };

    // Takes the texts set on the controls since the last look, shows them and passes them to the
    // watch; takes the posts to the window.
    void Observe(Order order = Order::LogFirst);
    void TakePosts();
    void StartDownloadWhenOnline();
    SessionResult Result(std::uint32_t waitSeconds) const;

    ESCLink& m_link;
    LinkControls& m_controls;
    Console& m_console;
    platform::Clock& m_clock;
    VerdictWatch m_watch;
    bool m_downloadStarted = false;
    std::u16string m_lastInfoText;
    int m_lostVerdict = 0;  // the block whose verdict was lost, until it is written again
};

}  // namespace qlflash
