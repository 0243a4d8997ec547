// The HID report-descriptor parser of the POSIX backend (platform/posix/hid_descriptor.h) on
// arbitrary descriptors.
//
// Input: the descriptor's bytes.
//
// Checked: an empty descriptor is refused; a report length is 0 (no report of that kind) or a
// whole number of bytes with the report ID byte, from 2 to 65535; a descriptor is read the same
// after a long item in front of it (long items carry vendor data only and are skipped whole); a
// parsed descriptor stays parsed, with the same lengths, after a local item and an End Collection
// behind it (neither changes a report's length).
#include "fuzz/fuzz_check.h"
#include "platform/posix/hid_descriptor.h"

#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace {

using platform::posix::HidReportLengths;
using platform::posix::ParseHidReportDescriptor;

void CheckLength(std::uint16_t length) { FUZZ_CHECK(length == 0 || length >= 2); }

// A long item of two data bytes (prefix 0xFE, data size, tag, data).
constexpr std::uint8_t kLongItem[] = {0xFE, 0x02, 0xF0, 0x12, 0x34};
// Usage (a local item), then End Collection (a main item without fields).
constexpr std::uint8_t kNeutralTail[] = {0x09, 0x01, 0xC0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exactly sized copy: a read past the descriptor is a heap overflow.
    const auto bytes = std::make_unique<std::uint8_t[]>(size);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    const std::span<const std::uint8_t> descriptor(bytes.get(), size);

    const std::optional<HidReportLengths> lengths = ParseHidReportDescriptor(descriptor);
    if (size == 0) FUZZ_CHECK(!lengths);
    if (lengths) {
        CheckLength(lengths->input);
        CheckLength(lengths->output);
        CheckLength(lengths->feature);
    }

    std::vector<std::uint8_t> prefixed(std::begin(kLongItem), std::end(kLongItem));
    prefixed.insert(prefixed.end(), descriptor.begin(), descriptor.end());
    const std::optional<HidReportLengths> afterLongItem = ParseHidReportDescriptor(prefixed);
    if (size > 0) FUZZ_CHECK(afterLongItem == lengths);

    if (lengths) {
        std::vector<std::uint8_t> extended(descriptor.begin(), descriptor.end());
        extended.insert(extended.end(), std::begin(kNeutralTail), std::end(kNeutralTail));
        FUZZ_CHECK(ParseHidReportDescriptor(extended) == lengths);
    }
    return 0;
}
