/*
 * Checks an upgrade file's size and first four bytes in a fixed order and returns at the first
 * failing check, with every field read up to that point. It also turns each check result into a
 * sentence for the user.
 */
#include "link/upgrade_file.h"

// A 4 GiB file gives both halves nonzero only in the high part, so it reaches TooLarge rather than
// Empty.
UpgradeFileLayout CheckUpgradeFile(std::uint64_t fileSize, const std::uint8_t* head, std::uint32_t headSize) {
    UpgradeFileLayout layout;
    if ((fileSize & 0xFFFFFFFFu) == 0 && (fileSize >> 32) == 0) {
        layout.check = UpgradeFileCheck::Empty;
        return layout;
    }
    // Sizes of 2^32 bytes and more cannot be counted in the 32-bit size used below.
    if ((fileSize >> 32) != 0 || (fileSize & 0xFFFFFFFFu) == 0) {
        layout.check = UpgradeFileCheck::TooLarge;
        return layout;
    }
    const auto size = static_cast<std::uint32_t>(fileSize);
    if (headSize < 2) {
        layout.check = UpgradeFileCheck::Truncated;
        return layout;
    }
    // Little-endian: bytes 0x00 0x02 give a block size of 512.
    const std::uint32_t blockSize = head[0] | (head[1] << 8);
    layout.blockSize = static_cast<std::uint16_t>(blockSize);
    if (blockSize == 0) {
        layout.check = UpgradeFileCheck::BlockSizeZero;
        return layout;
    }
    // This comes before the range check, so a 500-byte file with block size 1000 is reported as
    // ShorterThanBlock, not BlockSizeUnusable.
    if (size < blockSize) {
        layout.check = UpgradeFileCheck::ShorterThanBlock;
        return layout;
    }
    if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize) {
        layout.check = UpgradeFileCheck::BlockSizeUnusable;
        return layout;
    }
    if (headSize < 4) {
        layout.check = UpgradeFileCheck::Truncated;
        return layout;
    }
    // The header length includes these four bytes, so 4 means no skipped header bytes.
    const std::uint32_t headerLength = head[2] | (head[3] << 8);
    layout.headerLength = static_cast<std::uint16_t>(headerLength);
    if (headerLength > size) {
        layout.check = UpgradeFileCheck::HeaderBeyondFile;
        return layout;
    }
    if (headerLength < kFixedHeaderLength) {
        layout.check = UpgradeFileCheck::HeaderTooShort;
        return layout;
    }
    // For example, a 1028-byte file with H = 4 and B = 256 leaves 1024 bytes of image, which is
    // four whole blocks, so the file is Valid.
    const std::uint32_t imageLength = size - headerLength;
    layout.imageLength = imageLength;
    // blockSize is nonzero here, because zero returned earlier.
    if (imageLength % blockSize != 0) {
        layout.check = UpgradeFileCheck::NotWholeBlocks;
        return layout;
    }
    if (imageLength > kMaxImageLength) {
        layout.check = UpgradeFileCheck::ImageTooLong;
        return layout;
    }
    layout.check = UpgradeFileCheck::Valid;
    return layout;
}

std::u16string_view DescribeUpgradeFileCheck(UpgradeFileCheck check) {
    switch (check) {
        case UpgradeFileCheck::Valid:
            return u"the file is a valid upgrade file";
        case UpgradeFileCheck::Empty:
            return u"the file is empty";
        case UpgradeFileCheck::TooLarge:
            return u"the file is 4 GiB or larger";
        case UpgradeFileCheck::Truncated:
            return u"the file is too short to hold its block size and header length";
        case UpgradeFileCheck::BlockSizeZero:
            return u"its block size is 0";
        case UpgradeFileCheck::BlockSizeUnusable:
            return u"its block size is outside 2 to 642 bytes, which the device link cannot send";
        case UpgradeFileCheck::ShorterThanBlock:
            return u"the file is shorter than one block";
        case UpgradeFileCheck::HeaderTooShort:
            return u"its header length is below 4 bytes";
        case UpgradeFileCheck::HeaderBeyondFile:
            return u"its header length is greater than the file";
        case UpgradeFileCheck::NotWholeBlocks:
            return u"its block data is not a whole number of blocks";
        case UpgradeFileCheck::ImageTooLong:
            return u"its block data is longer than 65,535 bytes";
    }
    // Reached only for a value that is none of the enumerators.
    return u"the file is not a valid upgrade file";
}
