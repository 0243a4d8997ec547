/*
 * Each setter takes the control's own mutex, stores the new state, calls the subclass hook and
 * then Changed(), which bumps the revision and tells the observer, all under that one lock.
 * Getters take the same lock and return copies, so a reader on another thread never sees a
 * half-made change. The list box keeps lines in the order added. The combo box keeps its entries
 * sorted and moves its selection index so that it keeps naming the same entry across inserts and
 * deletes.
 */
#include "platform/controls.h"

#include <algorithm>

namespace platform {

namespace {

// Only ASCII a-z fold, so other letters compare by code unit and "é" sorts apart from "É".
char16_t FoldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Case-insensitive ordering of entry texts, as a sorted combo box compares them.
bool LessIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return FoldCase(x) < FoldCase(y); });
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
    // Checked first because std::equal would otherwise read past the end of `text`; an empty
    // prefix matches every entry.
    if (prefix.size() > text.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

}  // namespace

void CWnd::SetWindowText(std::u16string_view text) {
    std::lock_guard guard(m_lock);
    m_text.assign(text);
    OnTextSet(text);
    Changed();
}

std::u16string CWnd::GetWindowText() const {
    std::lock_guard guard(m_lock);
    return m_text;
}

void CWnd::EnableWindow(bool enable) {
    std::lock_guard guard(m_lock);
    m_enabled = enable;
    Changed();
}

bool CWnd::IsWindowEnabled() const {
    std::lock_guard guard(m_lock);
    return m_enabled;
}

std::uint64_t CWnd::Revision() const {
    std::lock_guard guard(m_lock);
    return m_revision;
}

// Changed() calls the observer under m_lock, so taking the lock here waits out any notification in
// progress to the old observer.
void CWnd::SetObserver(ControlObserver* observer) {
    std::lock_guard guard(m_lock);
    m_observer = observer;
}

void CWnd::Changed() {
    // The revision goes up before the observer is woken, so whoever it wakes reads the new count.
    ++m_revision;
    if (m_observer != nullptr) m_observer->ControlChanged();
}

int CListBox::AddString(std::u16string_view line) {
    std::lock_guard guard(m_lock);
    m_lines.emplace_back(line);
    OnLineAdded(line);
    Changed();
    // Appended at the end, so its index is the new size minus one.
    return static_cast<int>(m_lines.size()) - 1;
}

int CListBox::DeleteString(int index) {
    std::lock_guard guard(m_lock);
    if (index < 0 || index >= static_cast<int>(m_lines.size())) return LB_ERR;
    m_lines.erase(m_lines.begin() + index);
    // Lines after the deleted one move up, so an anchor past it follows its line (anchor 5, delete
    // 2: anchor 4); an anchor on the deleted line keeps its number and now names the next line.
    if (m_anchor > index) --m_anchor;
    Changed();
    return static_cast<int>(m_lines.size());
}

int CListBox::GetAnchorIndex() const {
    std::lock_guard guard(m_lock);
    return m_anchor;
}

void CListBox::SetAnchorIndex(int index) {
    std::lock_guard guard(m_lock);
    m_anchor = index;
}

int CListBox::GetCount() const {
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_lines.size());
}

std::vector<std::u16string> CListBox::Lines() const {
    std::lock_guard guard(m_lock);
    return m_lines;
}

int CComboBox::AddString(std::u16string_view entry) {
    std::lock_guard guard(m_lock);
    // A new entry goes after the entries that sort equal to it.
    auto at = std::upper_bound(m_entries.begin(), m_entries.end(), entry,
                               [](std::u16string_view a, const std::u16string& b) { return LessIgnoringCase(a, b); });
    // With entries "a", "B", "c", adding "b" goes to index 2, after "B", which sorts equal to it.
    const int index = static_cast<int>(at - m_entries.begin());
    m_entries.emplace(at, entry);
    // A selection at or after the insert point moves down one (selection 2, insert at 2: selection
    // 3); CB_ERR (-1) is below every index and stays.
    if (m_selection >= index) ++m_selection;
    Changed();
    return index;
}

int CComboBox::DeleteString(int index) {
    std::lock_guard guard(m_lock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return CB_ERR;
    m_entries.erase(m_entries.begin() + index);
    // Deleting the selected entry leaves nothing selected rather than selecting its neighbour.
    if (m_selection == index) {
        m_selection = CB_ERR;
    } else if (m_selection > index) {
        --m_selection;
    }
    Changed();
    return static_cast<int>(m_entries.size());
}

int CComboBox::GetCount() const {
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_entries.size());
}

int CComboBox::SelectString(int startAfter, std::u16string_view prefix) {
    std::lock_guard guard(m_lock);
    const int count = static_cast<int>(m_entries.size());
    // Example: with 5 entries and startAfter 3, the search visits 4, 0, 1, 2, 3; startAfter 4
    // gives first 5, which the modulo turns to 0.
    const int first = (startAfter < 0 || startAfter >= count) ? 0 : startAfter + 1;
    // The search wraps around to the top, as the combo's own search does.
    for (int n = 0; n < count; ++n) {
        const int index = (first + n) % count;
        if (StartsWithIgnoringCase(m_entries[static_cast<std::size_t>(index)], prefix)) {
            m_selection = index;
            Changed();
            return index;
        }
    }
    // No match leaves the selection and revision as they were and tells no observer.
    return CB_ERR;
}

int CComboBox::GetCurSel() const {
    std::lock_guard guard(m_lock);
    return m_selection;
}

int CComboBox::SetCurSel(int index) {
    std::lock_guard guard(m_lock);
    // Any bad index, -1 included, clears the selection and counts as a change.
    if (index < 0 || index >= static_cast<int>(m_entries.size())) {
        m_selection = CB_ERR;
        Changed();
        return CB_ERR;
    }
    m_selection = index;
    Changed();
    return index;
}

std::u16string CComboBox::GetLBText(int index) const {
    std::lock_guard guard(m_lock);
    // An empty string here can mean a bad index or an empty entry.
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return {};
    return m_entries[static_cast<std::size_t>(index)];
}

std::vector<std::u16string> CComboBox::Entries() const {
    std::lock_guard guard(m_lock);
    return m_entries;
}

void CProgressCtrl::SetRange(std::uint16_t lower, std::uint16_t upper) {
    std::lock_guard guard(m_lock);
    m_lower = lower;
    m_upper = upper;
    OnRangeSet(lower, upper);
    Changed();
}

void CProgressCtrl::SetPos(int position) {
    std::lock_guard guard(m_lock);
    // The position is kept as given, not clamped to the range.
    m_position = position;
    OnPosSet(position);
    Changed();
}

int CProgressCtrl::GetPos() const {
    std::lock_guard guard(m_lock);
    return m_position;
}

int CProgressCtrl::GetRangeLower() const {
    std::lock_guard guard(m_lock);
    return m_lower;
}

int CProgressCtrl::GetRangeUpper() const {
    std::lock_guard guard(m_lock);
    return m_upper;
}

}  // namespace platform
