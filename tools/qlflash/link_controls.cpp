/*
 * Implements the controls the link reports on, so the session can read them without a window.
 * MessageQueue keeps posted messages, and QueuedStatic and QueuedListBox keep each text they get,
 * numbered by the shared Ordering, until taken. LinkControls gives every control the observer that
 * notifies the changes signal. AttachTo hands the controls, the message queue and the event queue
 * to the link.
 */
#include "tools/qlflash/link_controls.h"

#include "link/esc_link.h"

#include <array>

namespace qlflash {

void MessageQueue::PostMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    {
        // The lock is held only while appending; the signal is notified after it is released, so a
        // waiter it wakes can take the lock.
        std::lock_guard guard(m_lock);
        m_messages.push_back({message, wParam, lParam});
    }
    m_signal.Notify();
}

std::vector<PostedMessage> MessageQueue::Take() {
    std::lock_guard guard(m_lock);
    // Hands over the whole queue and leaves it empty in one locked step, so no post falls between
    // reading and clearing.
    return std::exchange(m_messages, {});
}

namespace {

std::vector<std::u16string> Values(std::vector<Ordered<std::u16string>> texts) {
    std::vector<std::u16string> values;
    for (auto& text : texts) values.push_back(std::move(text.value));
    return values;
}

}  // namespace

std::vector<Ordered<std::u16string>> QueuedStatic::TakeOrdered() {
    std::lock_guard guard(m_lock);
    return std::exchange(m_untaken, {});
}

std::vector<std::u16string> QueuedStatic::Take() { return Values(TakeOrdered()); }

// Each text gets the next number from the shared ordering, so texts from different controls and
// events can be merged in the order they were set.
void QueuedStatic::OnTextSet(std::u16string_view text) {
    m_untaken.push_back({m_ordering.Next(), std::u16string(text)});
}

std::vector<Ordered<std::u16string>> QueuedListBox::TakeOrdered() {
    std::lock_guard guard(m_lock);
    return std::exchange(m_untaken, {});
}

std::vector<std::u16string> QueuedListBox::Take() { return Values(TakeOrdered()); }

void QueuedListBox::OnLineAdded(std::u16string_view line) {
    m_untaken.push_back({m_ordering.Next(), std::u16string(line)});
}

LinkControls::LinkControls() {
    for (platform::CWnd* control : Controls()) control->SetObserver(&observer);
    updateButton.EnableWindow(false);
}

std::array<platform::CWnd*, 6> LinkControls::Controls() {
    return {&infoText, &lineLabel, &progress, &statusLog, &updateButton, &resetButton};
}

// The link keeps plain pointers, so this LinkControls must outlive the link's use of them; in
// DeviceUpdate both are members.
void LinkControls::AttachTo(ESCLink& link) {
    link.m_pInfoText = &infoText;
    link.m_pLineLabel = &lineLabel;
    link.m_pProgress = &progress;
    link.m_pStatusLog = &statusLog;
    link.m_pUpdateButton = &updateButton;
    link.m_pResetButton = &resetButton;
    link.m_hMainWnd = &window;
    link.m_pObserver = &events;
}

}  // namespace qlflash
