// The window host between looks: it blocks, and a change of a child's state holder or a posted
// message made on another thread wakes it, to repaint or to hand the message on. The host runs
// offscreen (no display); a run that is not woken is ended by a post after a generous limit.
#include "platform/common/wake_gate.h"
#include "platform/sdl/sdl_dialog_host.h"
#include "platform/sdl/sdl_graphics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 10s;
constexpr std::uint32_t kProbeMessage = platform::WM_USER + 7;
constexpr int kEndedByPaint = 1;
constexpr int kEndedByMessage = 2;
constexpr int kEndedByLimit = -1;
constexpr int kEndPosition = 50;

// A dialog with one progress bar: it records the position each paint shows, ends the run when
// a paint shows kEndPosition or kProbeMessage arrives, and ends it as failed when closed.
class ProbeDialog final : public platform::DialogClient {
public:
    bool OnInitDialog(platform::DialogHost& host) override {
        m_host = &host;
        host.CreateChild(platform::ChildKind::ProgressBar, 1, {10, 10, 100, 12}, progress, nullptr);
        return true;
    }
    void OnPaint(platform::Canvas&) override {
        const int position = progress.GetPos();
        {
            std::lock_guard hold(m_lock);
            m_paints.push_back(position);
        }
        m_painted.notify_all();
        if (position == kEndPosition) m_host->EndDialog(kEndedByPaint);
    }
    int OnNcHitTest(int defaultResult, int, int) override { return defaultResult; }
    void PreTranslateKey(std::uint32_t&) override {}
    void OnCommand(int, int) override {}
    std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t, std::intptr_t) override {
        if (message == kProbeMessage) m_host->EndDialog(kEndedByMessage);
        return 0;
    }
    void OnClose() override { m_host->EndDialog(kEndedByLimit); }
    void OnDestroy() override {}

    // Waits until the first paint, for at most the limit.
    bool WaitForFirstPaint() {
        std::unique_lock hold(m_lock);
        return m_painted.wait_for(hold, kLimit, [&] { return !m_paints.empty(); });
    }
    std::vector<int> Paints() {
        std::lock_guard hold(m_lock);
        return m_paints;
    }

    platform::CProgressCtrl progress;

private:
    platform::DialogHost* m_host = nullptr;
    std::mutex m_lock;
    std::condition_variable m_painted;
    std::vector<int> m_paints;
};

// Closes the window after the limit unless told the run is over first.
class Limit {
public:
    explicit Limit(platform::MessageTarget& window)
        : m_thread([this, &window] {
              std::unique_lock hold(m_lock);
              if (!m_over.wait_for(hold, kLimit, [&] { return m_done; })) window.PostMessage(platform::WM_CLOSE, 0, 0);
          }) {}
    ~Limit() {
        {
            std::lock_guard hold(m_lock);
            m_done = true;
        }
        m_over.notify_all();
        m_thread.join();
    }
    Limit(const Limit&) = delete;
    Limit& operator=(const Limit&) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_over;
    bool m_done = false;
    std::thread m_thread;
};

class HostWakeTest : public ::testing::Test {
protected:
    void SetUp() override { m_token = platform::sdl::SdlGraphics().Startup(); }
    void TearDown() override { platform::sdl::SdlGraphics().Shutdown(m_token); }

private:
    std::uintptr_t m_token = 0;
};

TEST_F(HostWakeTest, ChangeOrPostFromAnotherThread_WakesTheBlockedRun) {
    struct Case {
        const char* name;
        std::function<void(ProbeDialog&, platform::MessageTarget&)> act;  // on another thread
        int result;
        std::vector<int> paints;  // the positions painted, in order
    };
    const std::vector<Case> cases{
        {"a child's state changed: repainted once more",
         [](ProbeDialog& d, platform::MessageTarget&) { d.progress.SetPos(kEndPosition); },
         kEndedByPaint,
         {0, kEndPosition}},
        {"a burst of changes: the last one painted",
         [](ProbeDialog& d, platform::MessageTarget&) {
             for (int position = 1; position <= kEndPosition; ++position) d.progress.SetPos(position);
         },
         kEndedByPaint,
         {}},
        {"a message posted: handed on, nothing repainted",
         [](ProbeDialog&, platform::MessageTarget& window) { window.PostMessage(kProbeMessage, 0, 0); },
         kEndedByMessage,
         {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sdl::SdlDialogHost host(platform::sdl::SdlGraphics(), platform::sdl::SdlDialogHost::Mode::Offscreen);
        ProbeDialog dialog;
        Limit limit(host.Handle());
        std::thread other([&] {
            // The run has looked once and blocks (or is about to): the change must wake it.
            if (dialog.WaitForFirstPaint()) c.act(dialog, host.Handle());
        });
        const int result = host.RunModal(dialog);
        other.join();

        EXPECT_EQ(result, c.result);
        const auto paints = dialog.Paints();
        if (!c.paints.empty()) {
            EXPECT_EQ(paints, c.paints);
        } else {
            // Changes during a paint may show in it: some positions are skipped, none is painted
            // twice, and the run ends on the last.
            ASSERT_GE(paints.size(), 2u);
            EXPECT_EQ(paints.front(), 0);
            EXPECT_EQ(paints.back(), kEndPosition);
            for (std::size_t i = 1; i < paints.size(); ++i) EXPECT_LT(paints[i - 1], paints[i]);
        }
    }
}

// One wake-up for a burst of requests until the woken thread rearms the gate.
TEST(WakeGateTest, BurstOfRequests_SendsOneWakeUpPerRearm) {
    int sent = 0;
    bool delivers = true;
    platform::WakeGate gate([&] {
        ++sent;
        return delivers;
    });
    struct Step {
        const char* name;
        std::function<void()> act;
        int sentAfter;
    };
    const std::vector<Step> steps{
        {"first request sends", [&] { gate.Request(); }, 1},
        {"requests before the rearm send nothing",
         [&] {
             gate.Request();
             gate.ControlChanged();
         },
         1},
        {"a request after the rearm sends again",
         [&] {
             gate.Rearm();
             gate.ControlChanged();
         },
         2},
        {"a rearm alone sends nothing", [&] { gate.Rearm(); }, 2},
        {"an undelivered wake-up leaves the gate open",
         [&] {
             delivers = false;
             gate.Request();
             delivers = true;
             gate.Request();
         },
         4},
        {"then it is closed again", [&] { gate.Request(); }, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(sent, step.sentAfter);
    }
}

}  // namespace
