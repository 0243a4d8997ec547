// The upgrade-file reader: CheckUpgradeFile on a file size and its first bytes, and
// ESCLink::ReadUpgradeFile on a file in memory whose reported size may differ from its bytes
// (a file that changed after its size was taken, or a size that cannot be had).
//
// Input: one byte that says how the size is reported (exact, larger or smaller by the next four
// bytes, 4 GiB more, or not at all), those four bytes, then the file's bytes.
//
// Checked: a file is taken only when CheckUpgradeFile calls it valid; the image it gives is a
// whole number of blocks, all of them bytes of the file right after its header (never bytes
// beyond the data, which an exactly sized buffer puts under AddressSanitizer's eye), and the
// reader took no byte beyond them; a file that is not taken leaves the image in force as it was.
#include "fuzz/byte_reader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/sim_link.h"
#include "link/memory_file.h"
#include "link/upgrade_file.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

namespace {

// A file over bytes in memory that reports the size it is given, and counts what it handed out.
class ReportedSizeFile final : public platform::File {
public:
    ReportedSizeFile(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> reportedSize)
        : m_bytes(bytes), m_reportedSize(reportedSize) {}

    bool Size(std::uint64_t& size) override {
        if (!m_reportedSize) return false;
        size = *m_reportedSize;
        return true;
    }
    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t size) override {
        const auto count = m_bytes.Read(buffer, size);
        FUZZ_CHECK(count <= size);
        m_delivered += count;
        return count;
    }
    std::uint32_t Write(const std::uint8_t*, std::uint32_t) override { return 0; }

    std::uint64_t Delivered() const { return m_delivered; }

private:
    MemoryFile m_bytes;
    std::optional<std::uint64_t> m_reportedSize;
    std::uint64_t m_delivered = 0;
};

// What the layout of a file says, against the documented limits.
void CheckLayout(const UpgradeFileLayout& layout, std::uint64_t fileSize, const std::uint8_t* head,
                 std::uint32_t headSize) {
    FUZZ_CHECK(!DescribeUpgradeFileCheck(layout.check).empty());
    if (fileSize == 0) FUZZ_CHECK(layout.check == UpgradeFileCheck::Empty);
    if (fileSize > 0xFFFFFFFFull) FUZZ_CHECK(layout.check == UpgradeFileCheck::TooLarge);
    if (layout.check != UpgradeFileCheck::Valid) return;
    FUZZ_CHECK(headSize >= kFixedHeaderLength);
    FUZZ_CHECK(layout.blockSize == (head[0] | (head[1] << 8)));
    FUZZ_CHECK(layout.headerLength == (head[2] | (head[3] << 8)));
    FUZZ_CHECK(layout.blockSize >= kMinBlockSize && layout.blockSize <= kMaxBlockSize);
    FUZZ_CHECK(layout.headerLength >= kFixedHeaderLength && layout.headerLength <= fileSize);
    FUZZ_CHECK(layout.imageLength == fileSize - layout.headerLength);
    FUZZ_CHECK(layout.imageLength % layout.blockSize == 0);
    FUZZ_CHECK(layout.imageLength <= kMaxImageLength);
}

// The image the link holds before the fuzzed file comes: two blocks of four bytes.
constexpr std::uint8_t kFirstFile[] = {0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0xA1, 0xA2, 0x01, 0x00, 0xB1, 0xB2};

struct HeldImage {
    const std::uint8_t* data;
    std::uint16_t blockSize;
    std::uint16_t length;
    std::vector<std::uint8_t> bytes;
};

HeldImage ImageOf(const ESCLink& link) {
    const std::uint8_t* data = link.m_pImage.get();
    return {data, link.m_blockSize, link.m_imageLength, std::vector<std::uint8_t>(data, data + link.m_imageLength)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader in(data, size);
    const std::uint8_t sizeRule = in.Byte() % 5;
    const std::uint32_t difference = in.Uint32();
    // An exactly sized copy: a read past the file's bytes is a heap overflow.
    const std::vector<std::uint8_t> rest = in.Rest();
    const std::size_t length = rest.size();
    const auto bytes = std::make_unique<std::uint8_t[]>(length);
    if (length > 0) std::memcpy(bytes.get(), rest.data(), length);

    std::optional<std::uint64_t> reportedSize = length;
    switch (sizeRule) {
        case 1:
            reportedSize = length + std::uint64_t{difference};
            break;
        case 2:
            reportedSize = length - std::min<std::uint64_t>(length, difference);
            break;
        case 3:
            reportedSize = length + (std::uint64_t{1} << 32);
            break;
        case 4:
            reportedSize.reset();
            break;
        default:
            break;
    }

    const auto headSize = static_cast<std::uint32_t>(std::min<std::size_t>(length, kFixedHeaderLength));
    const std::uint64_t checkedSize = reportedSize.value_or(length);
    const UpgradeFileLayout layout = CheckUpgradeFile(checkedSize, bytes.get(), headSize);
    CheckLayout(layout, checkedSize, bytes.get(), headSize);

    fuzzing::SimLink sim;
    ESCLink& link = *sim.link;
    MemoryFile first(kFirstFile);
    FUZZ_CHECK(link.ReadUpgradeFile(&first));
    const HeldImage before = ImageOf(link);

    ReportedSizeFile file({bytes.get(), length}, reportedSize);
    const bool taken = link.ReadUpgradeFile(&file);
    if (!taken) {
        const HeldImage after = ImageOf(link);
        FUZZ_CHECK(after.data == before.data);
        FUZZ_CHECK(after.blockSize == before.blockSize && after.length == before.length);
        FUZZ_CHECK(after.bytes == before.bytes);
        return 0;
    }
    FUZZ_CHECK(reportedSize.has_value());
    FUZZ_CHECK(layout.check == UpgradeFileCheck::Valid);
    FUZZ_CHECK(link.m_blockSize == layout.blockSize);
    FUZZ_CHECK(link.m_imageLength == layout.imageLength);
    FUZZ_CHECK(link.m_imageLength % link.m_blockSize == 0);
    FUZZ_CHECK(link.m_pImageCursor == link.m_pImage.get());
    FUZZ_CHECK(link.m_blocksLeft == 0);
    // The image is the file's bytes after its header, all of which the file really has.
    FUZZ_CHECK(std::size_t{layout.headerLength} + layout.imageLength <= length);
    FUZZ_CHECK(
        std::equal(link.m_pImage.get(), link.m_pImage.get() + link.m_imageLength, bytes.get() + layout.headerLength));
    FUZZ_CHECK(file.Delivered() == std::uint64_t{layout.headerLength} + layout.imageLength);
    return 0;
}
