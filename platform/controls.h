// The dialog controls the link reports on. Each is a thread-safe holder of the control's state
// and of nothing more: a window left open for days holds its last texts, not all it was given.
// A window backend draws from that state, and a backend with native controls mirrors it. A
// control that must also keep what it was given (the tests' recording controls, qlflash's
// controls that it drains each round) overrides the hooks below. No call waits for the interface
// thread; a host that waits for changes is told of them by an observer, on the thread that made
// them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Told of every change of a control's state, on the thread that made it, with the control's
// lock held: it must neither wait nor call the control back. It only wakes whoever shows the
// control (pushes a window-system event, notifies a WaitSignal), who then reads the state.
class ControlObserver {
public:
    virtual void ControlChanged() = 0;

protected:
    ~ControlObserver() = default;
};

// What every control has: a window text, an enabled state, a change counter that a window host
// can compare with what it showed last, and an optional observer told of each change.
class CWnd {
public:
    virtual ~CWnd() = default;

    virtual void SetWindowText(std::u16string_view text);
    std::u16string GetWindowText() const;

    virtual void EnableWindow(bool enable);
    bool IsWindowEnabled() const;

    std::uint64_t Revision() const;

    // The observer told of every change from now on (not owned; null: none). Once this returns,
    // the one it replaces is not called any more, so its owner may go.
    void SetObserver(ControlObserver* observer);

protected:
    void Changed();  // call with m_lock held
    // The hooks below are called with m_lock held, after the state changed and before the
    // observer is told: whoever the change wakes finds what a hook kept. They do nothing here.
    virtual void OnTextSet(std::u16string_view /*text*/) {}
    mutable std::mutex m_lock;

private:
    std::u16string m_text;
    bool m_enabled = true;
    std::uint64_t m_revision = 0;
    ControlObserver* m_observer = nullptr;
};

class CStatic : public CWnd {};

class CButton : public CWnd {};

// Return value of list and combo operations that found no such entry.
inline constexpr int LB_ERR = -1;
inline constexpr int CB_ERR = -1;

class CListBox : public CWnd {
public:
    // LB_ADDSTRING: appends a line (the log list box is not sorted); returns its index.
    virtual int AddString(std::u16string_view line);
    // LB_DELETESTRING: returns the number of lines left, or LB_ERR for a bad index.
    virtual int DeleteString(int index);
    int GetAnchorIndex() const;              // LB_GETANCHORINDEX
    virtual void SetAnchorIndex(int index);  // LB_SETANCHORINDEX
    int GetCount() const;
    std::vector<std::u16string> Lines() const;

protected:
    virtual void OnLineAdded(std::u16string_view /*line*/) {}  // see CWnd::OnTextSet

private:
    std::vector<std::u16string> m_lines;
    int m_anchor = 0;
};

// A drop-down combo with a sorted list (CBS_SORT): entries are placed by their text,
// compared without regard to case.
class CComboBox : public CWnd {
public:
    virtual int AddString(std::u16string_view entry);  // CB_ADDSTRING: returns the index it went to
    virtual int DeleteString(int index);               // CB_DELETESTRING: entries left, or CB_ERR
    int GetCount() const;                              // CB_GETCOUNT
    // CB_SELECTSTRING: selects the first entry after `startAfter` (-1: from the top) that begins
    // with `prefix`, without regard to case; returns its index or CB_ERR (selection unchanged).
    virtual int SelectString(int startAfter, std::u16string_view prefix);
    int GetCurSel() const;  // CB_GETCURSEL: CB_ERR when none
    virtual int SetCurSel(int index);
    // CB_GETLBTEXT; empty for a bad index.
    std::u16string GetLBText(int index) const;
    std::vector<std::u16string> Entries() const;

private:
    std::vector<std::u16string> m_entries;
    int m_selection = CB_ERR;
};

class CProgressCtrl : public CWnd {
public:
    virtual void SetRange(std::uint16_t lower, std::uint16_t upper);  // PBM_SETRANGE
    virtual void SetPos(int position);                                // PBM_SETPOS
    int GetPos() const;
    int GetRangeLower() const;
    int GetRangeUpper() const;

protected:
    // See CWnd::OnTextSet.
    virtual void OnRangeSet(std::uint16_t /*lower*/, std::uint16_t /*upper*/) {}
    virtual void OnPosSet(int /*position*/) {}

private:
    int m_lower = 0;
    int m_upper = 100;
    int m_position = 0;
};

}  // namespace platform
