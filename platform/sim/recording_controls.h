// Controls that keep, beside their state, everything they were given, in order: what a test
// looks at to see what the link showed. The record is made under the control's lock before its
// observer is told, so a waiter woken by a change finds it; thread-safe as the controls are.
#pragma once

#include "platform/controls.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sim {

// A control of any kind that keeps every window text set on it.
template <class Control>
class RecordingTexts : public Control {
public:
    // Every text set, in order.
    std::vector<std::u16string> TextHistory() const {
        std::lock_guard guard(this->m_lock);
        return m_texts;
    }

protected:
    void OnTextSet(std::u16string_view text) override { m_texts.emplace_back(text); }

private:
    std::vector<std::u16string> m_texts;
};

using RecordingStatic = RecordingTexts<CStatic>;
using RecordingButton = RecordingTexts<CButton>;

class RecordingListBox final : public RecordingTexts<CListBox> {
public:
    // Every line ever added, in order, deleted or not.
    std::vector<std::u16string> AddedHistory() const;

protected:
    void OnLineAdded(std::u16string_view line) override;

private:
    std::vector<std::u16string> m_added;
};

class RecordingProgress final : public RecordingTexts<CProgressCtrl> {
public:
    struct Event {
        enum Kind : std::uint8_t { SetRange, SetPos } kind;
        int first;   // SetRange: lower bound; SetPos: position
        int second;  // SetRange: upper bound
        bool operator==(const Event&) const = default;
    };

    // Every range and position set, in order.
    std::vector<Event> History() const;

protected:
    void OnRangeSet(std::uint16_t lower, std::uint16_t upper) override;
    void OnPosSet(int position) override;

private:
    std::vector<Event> m_history;
};

}  // namespace platform::sim
