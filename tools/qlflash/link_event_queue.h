// The link's events for qlflash: kept, in order, until the session takes them, each one
// notifying the signal the session waits on.
#pragma once

#include "link/link_events.h"
#include "platform/wait_signal.h"

#include <mutex>
#include <string>
#include <vector>

namespace qlflash {

class LinkEventQueue final : public LinkObserver {
public:
    explicit LinkEventQueue(platform::WaitSignal& signal) : m_signal(signal) {}
    // On the link's thread, with its lock held: it only records and notifies.
    void OnLinkEvent(const LinkEvent& event) override;
    // The events since the last call, in order.
    std::vector<LinkEvent> Take();

private:
    platform::WaitSignal& m_signal;
    std::mutex m_lock;
    std::vector<LinkEvent> m_events;
};

// What qlflash says of an event beyond the link's own texts; empty for the events it says
// nothing of. `lostVerdict` is the block whose verdict was lost last (0: none), which the event
// may set or clear.
std::string LineFor(const LinkEvent& event, int& lostVerdict);

}  // namespace qlflash
