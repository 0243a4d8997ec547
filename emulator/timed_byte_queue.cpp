/*
 * Keeps bytes bound for the PC sorted by due time in a deque, so the due bytes always form a
 * prefix. Push and CountDue both binary-search with upper_bound, PopDue takes from the front, and
 * both drops remove device bytes only, leaving echoes queued.
 */
#include "emulator/timed_byte_queue.h"

#include <algorithm>

namespace emulator {

void TimedByteQueue::Push(Nanoseconds at, std::uint8_t value, Source source) {
    // upper_bound places a byte after any already due at the same time, so bytes due together keep
    // push order; pushing at 5 into times 3,5,7 inserts before 7.
    const auto after = std::upper_bound(m_bytes.begin(), m_bytes.end(), at,
                                        [](Nanoseconds time, const Entry& entry) { return time < entry.at; });
    m_bytes.insert(after, Entry{at, value, source});
}

std::size_t TimedByteQueue::CountDue(Nanoseconds now) const {
    const auto firstLater = std::upper_bound(m_bytes.begin(), m_bytes.end(), now,
                                             [](Nanoseconds time, const Entry& entry) { return time < entry.at; });
    return static_cast<std::size_t>(firstLater - m_bytes.begin());
}

std::size_t TimedByteQueue::PopDue(std::uint8_t* out, std::size_t max, Nanoseconds now) {
    const std::size_t count = std::min(max, CountDue(now));
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = m_bytes.front().value;
        m_bytes.pop_front();
    }
    return count;
}

void TimedByteQueue::DropDeviceBytesAfter(Nanoseconds at) {
    std::erase_if(m_bytes, [at](const Entry& entry) { return entry.source == Source::Device && entry.at > at; });
}

void TimedByteQueue::DropLastDeviceBytes(std::size_t count) {
    // Walks back from the end skipping echoes; erase returns the iterator after the removed entry,
    // so the next --entry reaches the one before it.
    for (auto entry = m_bytes.end(); count > 0 && entry != m_bytes.begin();) {
        --entry;
        if (entry->source == Source::Device) {
            entry = m_bytes.erase(entry);
            --count;
        }
    }
}

std::optional<Nanoseconds> TimedByteQueue::NextDueAfter(Nanoseconds now) const {
    const std::size_t due = CountDue(now);
    if (due == m_bytes.size()) {
        return std::nullopt;
    }
    return m_bytes[due].at;
}

}  // namespace emulator
