/*
 * Keeps copies of the lines added, ranges set and positions set, and returns snapshots of them
 * taken under the control's lock.
 */
#include "platform/sim/recording_controls.h"

namespace platform::sim {

std::vector<std::u16string> RecordingListBox::AddedHistory() const {
    std::lock_guard guard(m_lock);
    return m_added;
}

void RecordingListBox::OnLineAdded(std::u16string_view line) { m_added.emplace_back(line); }

std::vector<RecordingProgress::Event> RecordingProgress::History() const {
    std::lock_guard guard(m_lock);
    return m_history;
}

void RecordingProgress::OnRangeSet(std::uint16_t lower, std::uint16_t upper) {
    // The 16-bit bounds widen into the int fields; SetPos events leave second at 0, so equal
    // events compare equal.
    m_history.push_back({Event::SetRange, lower, upper});
}

void RecordingProgress::OnPosSet(int position) { m_history.push_back({Event::SetPos, position, 0}); }

}  // namespace platform::sim
