// The link's events for qlflash: kept, in order, until the session takes them, each one
// notifying the signal the session waits on.
#pragma once

#include "link/link_events.h"
#include "platform/wait_signal.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qlflash {

// Numbers what the link reports on several controls and to its observer, in the order it did
// so (it reports from one thread at a time, under its lock), so a reader can put it back in order.
class Ordering {
public:
    std::uint64_t Next() { return m_next.fetch_add(1); }

private:
    std::atomic<std::uint64_t> m_next{0};
};

template <typename T>
struct Ordered {
    std::uint64_t order;
    T value;
};

class LinkEventQueue final : public LinkObserver {
public:
    LinkEventQueue(platform::WaitSignal& signal, Ordering& ordering) : m_signal(signal), m_ordering(ordering) {}
    // On the link's thread, with its lock held: it only records and notifies.
    void OnLinkEvent(const LinkEvent& event) override;
    // The events since the last call, in order.
    std::vector<LinkEvent> Take();
    std::vector<Ordered<LinkEvent>> TakeOrdered();

private:
    platform::WaitSignal& m_signal;
    Ordering& m_ordering;
    std::mutex m_lock;
    std::vector<Ordered<LinkEvent>> m_events;
};

}  // namespace qlflash
