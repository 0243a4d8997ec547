// Interrupts (Ctrl-C, SIGINT, SIGTERM) become calls on an ordinary thread while a watch lives.
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

class Counter {
public:
    void Add() {
        std::lock_guard guard(m_lock);
        ++m_count;
        m_changed.notify_all();
    }
    // Waits, at most a generous limit, until the count reaches `count`.
    bool WaitFor(int count) {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(30), [&] { return m_count >= count; });
    }
    int Count() {
        std::lock_guard guard(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
};

TEST(InterruptWatchTest, EachInterrupt_CallsTheHandlerAndTheProcessLivesOn) {
    Counter calls;
    {
        platform::InterruptWatch watch([&] { calls.Add(); });
        platform::InterruptWatch::RaiseForTest();
        ASSERT_TRUE(calls.WaitFor(1));
        platform::InterruptWatch::RaiseForTest();
        ASSERT_TRUE(calls.WaitFor(2));
    }
    EXPECT_EQ(calls.Count(), 2);
    // A second watch after the first ended works the same.
    Counter again;
    platform::InterruptWatch watch([&] { again.Add(); });
    platform::InterruptWatch::RaiseForTest();
    EXPECT_TRUE(again.WaitFor(1));
    EXPECT_EQ(calls.Count(), 2);
}

}  // namespace
