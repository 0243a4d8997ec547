#include "tools/qlflash/link_event_queue.h"

#include <utility>

namespace qlflash {

void LinkEventQueue::OnLinkEvent(const LinkEvent& event) {
    {
        std::lock_guard guard(m_lock);
        m_events.push_back(event);
    }
    m_signal.Notify();
}

std::vector<LinkEvent> LinkEventQueue::Take() {
    std::lock_guard guard(m_lock);
    return std::exchange(m_events, {});
}

std::string LineFor(const LinkEvent& event, int& lostVerdict) {
    switch (event.kind) {
        case LinkEvent::Kind::VerdictLost:
            lostVerdict = event.block;
            return {};
        case LinkEvent::Kind::BlockStarted: {
            if (event.block != lostVerdict) return {};
            lostVerdict = 0;
            // The device may hold the block already; written again it replaces itself.
            return "Block " + std::to_string(event.block) + " of " + std::to_string(event.blocks) +
                   ": its verdict was lost, so the block is written again.";
        }
        default:
            return {};
    }
}

}  // namespace qlflash
