// qlflash's check of an upgrade file before any port is opened.
#include "tools/qlflash/file_check.h"

#include "link/memory_file.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qlflash {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Files by name, read from memory; a file can also refuse to tell its size, or to be read. Names
// in `notRegular` stand for what is no regular file (a FIFO, a device).
class MemoryFiles final : public platform::FileSystem {
public:
    // Contents keyed by the path OpenForReading receives; a path with no entry opens as null.
    std::map<std::u16string, Bytes> files;
    // Matched against the name as given to the check, not against the converted path.
    std::set<std::string> notRegular;
    // Counts every OpenForReading call, found or not, so a test can show that a file was never
    // opened.
    int opens = 0;
    bool sizeFails = false;
    bool readFails = false;

    // Lets the check refuse a name before any open; only names placed in notRegular answer true.
    bool ArgumentIsNotRegularFile(std::string_view name) override { return notRegular.count(std::string(name)) != 0; }

    std::u16string ModulePath() override { return u"/opt/qlflash"; }
    char16_t PathSeparator() const override { return u'/'; }
    std::unique_ptr<platform::File> CreateForWriting(std::u16string_view) override { return nullptr; }
    std::unique_ptr<platform::File> OpenForReading(std::u16string_view path) override {
        ++opens;
        const auto found = files.find(std::u16string(path));
        if (found == files.end()) return nullptr;
        // Either fault wraps the bytes in FaultyFile; with neither set, a plain MemoryFile serves
        // them.
        if (sizeFails || readFails) return std::make_unique<FaultyFile>(found->second, sizeFails, readFails);
        return std::make_unique<MemoryFile>(found->second);
    }
    bool Delete(std::u16string_view) override { return false; }

private:
    class FaultyFile final : public platform::File {
    public:
        FaultyFile(const Bytes& bytes, bool sizeFails, bool readFails)
            : m_file(bytes), m_sizeFails(sizeFails), m_readFails(readFails) {}
        // Fails at once when sizes are to fail, without asking the wrapped file.
        bool Size(std::uint64_t& size) override { return !m_sizeFails && m_file.Size(size); }
        std::uint32_t Read(std::uint8_t* buffer, std::uint32_t size) override {
            // A failing read returns 0 bytes on every call.
            return m_readFails ? 0 : m_file.Read(buffer, size);
        }
        std::uint32_t Write(const std::uint8_t*, std::uint32_t) override { return 0; }

    private:
        MemoryFile m_file;
        bool m_sizeFails;
        bool m_readFails;
    };
};

// Block size 4, header length 6 (two bytes skipped), then `blocks` blocks.
Bytes FileOfBlocks(int blocks) {
    // Bytes 0-1 hold the block size and bytes 2-3 the header length, little-endian as the cases
    // below read them; 0xEE pads the header out to its 6 bytes, and block bytes count up from 0.
    Bytes bytes{0x04, 0x00, 0x06, 0x00, 0xEE, 0xEE};
    for (int i = 0; i < blocks * 4; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
}

TEST(QlflashFileCheckTest, Files_AcceptedOrRefusedWithTheReasonAndTheName) {
    struct Case {
        Bytes bytes;
        std::string problemPart;  // empty: the file is accepted
    };
    Bytes partBlock = FileOfBlocks(2);
    partBlock.push_back(0x00);
    // Worked sizes: partBlock is 6 + 8 + 1 = 15 bytes, leaving 9 after the header, which is not a
    // multiple of 4; 0x40 as block size is 64 against a 7-byte file; 0x40 as header length is 64
    // against 8 bytes.
    const std::vector<Case> cases{
        {FileOfBlocks(1), ""},
        {FileOfBlocks(3), ""},
        {{}, "the file is empty"},
        {{0x04}, "too short to hold its block size"},
        {{0x00, 0x00, 0x04, 0x00, 1, 2}, "block size is 0"},
        {{0x01, 0x00, 0x04, 0x00, 1}, "block size is outside 2 to 642"},
        {{0x40, 0x00, 0x04, 0x00, 1, 2, 3}, "shorter than one block"},
        {{0x04, 0x00, 0x02, 0x00, 1, 2, 3, 4}, "header length is below 4"},
        {{0x04, 0x00, 0x40, 0x00, 1, 2, 3, 4}, "header length is greater than the file"},
        {partBlock, "not a whole number of blocks"},
    };
    for (const auto& c : cases) {
        MemoryFiles files;
        files.files[u"fw.qfu"] = c.bytes;
        const auto problem = ProblemWithUpgradeFile(files, "fw.qfu");
        // Set after the call, yet it still labels every assertion below it with the bytes of the
        // case.
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        if (c.problemPart.empty()) {
            // The streamed message is evaluated only on failure, when problem holds a value, so
            // the dereference is reached only then.
            EXPECT_FALSE(problem.has_value()) << *problem;
            continue;
        }
        ASSERT_TRUE(problem.has_value());
        // Only part of the reason is matched; the full text must still start with the name and the
        // fixed prefix.
        EXPECT_NE(problem->find(c.problemPart), std::string::npos) << *problem;
        EXPECT_EQ(problem->rfind("fw.qfu is not an upgrade file: ", 0), 0u) << *problem;
    }
}

// The link would take such a file, and qlflash would then wait out --wait for nothing to write.
TEST(QlflashFileCheckTest, HeaderWithNoBlockAfterIt_IsRefusedAsHoldingNoBlocks) {
    // In all three files the header length equals the file length (6 of 6, 4 of 4 and 9 of 9
    // bytes), so no block follows the header.
    const std::vector<Bytes> files{FileOfBlocks(0), {0x04, 0x00, 0x04, 0x00}, {0x02, 0x00, 0x09, 0x00, 1, 2, 3, 4, 5}};
    for (const auto& bytes : files) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        MemoryFiles memory;
        memory.files[u"fw.qfu"] = bytes;
        EXPECT_EQ(ProblemWithUpgradeFile(memory, "fw.qfu"),
                  std::optional<std::string>("fw.qfu holds no blocks: there is nothing to write"));
    }
}

// A FIFO's open would wait for a writer for ever: it is refused without being opened.
TEST(QlflashFileCheckTest, NoRegularFile_IsRefusedUnopened) {
    MemoryFiles files;
    files.files[u"pipe.qfu"] = FileOfBlocks(1);
    files.notRegular.insert("pipe.qfu");
    EXPECT_EQ(ProblemWithUpgradeFile(files, "pipe.qfu"), std::optional<std::string>("pipe.qfu is not a regular file"));
    // Zero opens shows the refusal came from ArgumentIsNotRegularFile before any open was tried.
    EXPECT_EQ(files.opens, 0);
}

TEST(QlflashFileCheckTest, FileThatCannotBeOpened_SaysSo) {
    MemoryFiles files;
    // No entry exists for this name, so OpenForReading returns null.
    EXPECT_EQ(ProblemWithUpgradeFile(files, "missing.qfu"), std::optional<std::string>("cannot open missing.qfu"));
}

TEST(QlflashFileCheckTest, FileThatDoesNotGiveItsBytes_SaysItCannotBeRead) {
    MemoryFiles files;
    files.files[u"fw.qfu"] = FileOfBlocks(1);
    files.readFails = true;
    // The size still succeeds here; only reading fails, and the message names reading rather than
    // opening.
    EXPECT_EQ(ProblemWithUpgradeFile(files, "fw.qfu"), std::optional<std::string>("cannot read fw.qfu"));
}

TEST(QlflashFileCheckTest, FileWithoutASize_IsRefused) {
    MemoryFiles files;
    files.files[u"fw.qfu"] = FileOfBlocks(1);
    files.sizeFails = true;
    // The size fails while reads would still work, and that gives a message of its own.
    EXPECT_EQ(ProblemWithUpgradeFile(files, "fw.qfu"), std::optional<std::string>("cannot read the size of fw.qfu"));
}

}  // namespace
}  // namespace qlflash
