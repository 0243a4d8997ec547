// What the controls hold as texts keep coming, counted by this program's own operator new and
// delete: the link gives its line label "On-line" at every keep-alive and its log a line for
// every event, for as long as the window stays open, so a control must hold no more memory after
// the thousandth text than after the first. In a program of its own, so that no other test runs
// on the counting allocator.
#include "platform/controls.h"
#include "platform/sim/recording_controls.h"
#include "tools/qlflash/link_controls.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Bytes allocated less bytes freed on this thread while counting is on. Each block carries its
// size in a header in front of it, as large as the strictest alignment new must give.
thread_local bool t_counting = false;
thread_local std::int64_t t_bytesKept = 0;
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, &size, sizeof size);
    if (t_counting) t_bytesKept += static_cast<std::int64_t>(size);
    return block + kHeader;
}

void Free(void* pointer) noexcept {
    if (pointer == nullptr) return;
    auto* block = static_cast<unsigned char*>(pointer) - kHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    if (t_counting) t_bytesKept -= static_cast<std::int64_t>(size);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* pointer) noexcept { Free(pointer); }
void operator delete[](void* pointer) noexcept { Free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Free(pointer); }

namespace {

constexpr int kWarmUpCalls = 100;
constexpr int kCalls = 2000;

// Bytes that `calls` calls of `call` (numbered) left allocated.
std::int64_t BytesKeptBy(const std::function<void(int)>& call, int calls) {
    t_bytesKept = 0;
    t_counting = true;
    for (int i = 0; i < calls; ++i) call(i);
    t_counting = false;
    return t_bytesKept;
}

// Texts as the link sets them; all but the first are longer than a string holds without a block
// of its own.
const std::u16string kTexts[] = {u"On-line", u"Off-line", u"Waiting... please connect then power on ESC.",
                                 u"KORVA MultiCopter PCU, F/W Version A16"};

struct Case {
    const char* name;
    // Makes the control and gives the call that changes it (its number picks the text).
    std::function<std::function<void(int)>(std::unique_ptr<platform::CWnd>&)> make;
};

template <class Control>
std::function<void(int)> SetsTexts(std::unique_ptr<platform::CWnd>& holder) {
    auto control = std::make_unique<Control>();
    auto* raw = control.get();
    holder = std::move(control);
    return [raw](int i) { raw->SetWindowText(kTexts[i % 4]); };
}

// The log as the link keeps it: a line added, and the oldest deleted once it is full.
template <class ListBox>
std::function<void(int)> AddsAndDeletesLines(std::unique_ptr<platform::CWnd>& holder) {
    auto control = std::make_unique<ListBox>();
    auto* raw = control.get();
    holder = std::move(control);
    return [raw](int i) {
        raw->AddString(kTexts[i % 4]);
        if (raw->GetCount() > 20) raw->DeleteString(0);
    };
}

template <class Progress>
std::function<void(int)> MovesTheBar(std::unique_ptr<platform::CWnd>& holder) {
    auto control = std::make_unique<Progress>();
    auto* raw = control.get();
    holder = std::move(control);
    return [raw](int i) {
        if (i % 10 == 0) raw->SetRange(0, 9);
        raw->SetPos(i % 10);
    };
}

TEST(ControlsMemoryTest, TextsGivenAgainAndAgain_TakeNoMoreMemory) {
    const Case cases[] = {
        {"static text", SetsTexts<platform::CStatic>},
        {"button", SetsTexts<platform::CButton>},
        {"list box", AddsAndDeletesLines<platform::CListBox>},
        {"progress bar", MovesTheBar<platform::CProgressCtrl>},
        // qlflash's controls, taken every round as its session takes them.
        {"qlflash's static text, taken",
         [](std::unique_ptr<platform::CWnd>& holder) -> std::function<void(int)> {
             static qlflash::Ordering ordering;
             auto control = std::make_unique<qlflash::QueuedStatic>(ordering);
             auto* raw = control.get();
             holder = std::move(control);
             return [raw](int i) {
                 raw->SetWindowText(kTexts[i % 4]);
                 if (i % 10 == 9) raw->Take();  // also the last call of the warm-up and of the count
             };
         }},
        {"qlflash's list box, taken",
         [](std::unique_ptr<platform::CWnd>& holder) -> std::function<void(int)> {
             static qlflash::Ordering ordering;
             auto control = std::make_unique<qlflash::QueuedListBox>(ordering);
             auto* raw = control.get();
             holder = std::move(control);
             return [raw](int i) {
                 raw->AddString(kTexts[i % 4]);
                 if (raw->GetCount() > 20) raw->DeleteString(0);
                 if (i % 10 == 9) raw->Take();  // also the last call of the warm-up and of the count
             };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<platform::CWnd> control;
        const auto call = c.make(control);
        for (int i = 0; i < kWarmUpCalls; ++i) call(i);
        EXPECT_EQ(BytesKeptBy([&](int i) { call(kWarmUpCalls + i); }, kCalls), 0);
    }
}

// The tests' recording controls do keep everything: this also shows that the count above sees
// what a control keeps.
TEST(ControlsMemoryTest, RecordingControls_KeepEveryTextGiven) {
    const Case cases[] = {
        {"recording static text", SetsTexts<platform::sim::RecordingStatic>},
        {"recording list box", AddsAndDeletesLines<platform::sim::RecordingListBox>},
        {"recording progress bar", MovesTheBar<platform::sim::RecordingProgress>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<platform::CWnd> control;
        const auto call = c.make(control);
        for (int i = 0; i < kWarmUpCalls; ++i) call(i);
        EXPECT_GT(BytesKeptBy([&](int i) { call(kWarmUpCalls + i); }, kCalls), kCalls);  // over a byte a call
    }
}

}  // namespace
