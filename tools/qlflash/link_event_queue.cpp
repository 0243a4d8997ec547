/*
 * Records each link event under the queue's lock, numbered by the shared Ordering, then notifies
 * the session's signal outside the lock; taking swaps the whole vector out and empties it.
 */
#include "tools/qlflash/link_event_queue.h"

#include <utility>

namespace qlflash {

void LinkEventQueue::OnLinkEvent(const LinkEvent& event) {
    {
        std::lock_guard guard(m_lock);
        m_events.push_back({m_ordering.Next(), event});
    }
    m_signal.Notify();
}

std::vector<Ordered<LinkEvent>> LinkEventQueue::TakeOrdered() {
    std::lock_guard guard(m_lock);
    return std::exchange(m_events, {});
}

std::vector<LinkEvent> LinkEventQueue::Take() {
    std::vector<LinkEvent> events;
    for (auto& event : TakeOrdered()) events.push_back(std::move(event.value));
    return events;
}

}  // namespace qlflash
