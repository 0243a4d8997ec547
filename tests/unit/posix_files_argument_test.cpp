// The machine's files opened for reading by name, as the window's file dialog and qlflash's
// --file give it: only regular files open, and a command-line name opens as its bytes stand.
#include "platform/files.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

class PosixFileArgumentTest : public ::testing::Test {
protected:
    PosixFileArgumentTest() {
        std::string pattern = ::testing::TempDir() + "ql_file_argument_XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
    }
    ~PosixFileArgumentTest() override {
        for (const auto& name : m_made) unlink(name.c_str());
        rmdir(m_directory.c_str());
    }

    // A name in the test's directory; made things are removed at the end.
    std::string Name(const std::string& leaf) {
        m_made.push_back(m_directory + "/" + leaf);
        return m_made.back();
    }
    static bool WriteFile(const std::string& name, const Bytes& bytes) {
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fd);
        return written;
    }
    static Bytes ReadAll(platform::File& file) {
        Bytes bytes(64);
        bytes.resize(file.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
        return bytes;
    }

    platform::FileSystem& files = platform::SystemFiles();
    std::string m_directory;
    std::vector<std::string> m_made;
};

// A FIFO, a device and a directory: none is opened, and none is waited on. The FIFO has a
// writer of its own (this test), so that even an open that waits for one returns at once.
TEST_F(PosixFileArgumentTest, AnythingButARegularFile_IsRefusedAndSaidToBeNoRegularFile) {
    const std::string fifo = Name("fifo.qfu");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string others[] = {fifo, "/dev/null", m_directory};
    for (const auto& name : others) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(files.ArgumentIsNotRegularFile(name));
        EXPECT_EQ(files.OpenArgumentForReading(name), nullptr);
        EXPECT_EQ(files.OpenForReading(platform::FromUtf8(name)), nullptr);
    }
    close(writer);
}

TEST_F(PosixFileArgumentTest, RegularFileOrNothing_IsNotSaidToBeNoRegularFile) {
    const std::string file = Name("fw.qfu");
    ASSERT_TRUE(WriteFile(file, {1, 2, 3}));
    EXPECT_FALSE(files.ArgumentIsNotRegularFile(file));
    EXPECT_FALSE(files.ArgumentIsNotRegularFile(m_directory + "/missing.qfu"));
    EXPECT_FALSE(files.ArgumentIsNotRegularFile(""));
    EXPECT_EQ(files.OpenArgumentForReading(""), nullptr);
    EXPECT_EQ(files.OpenArgumentForReading(std::string("fw\0.qfu", 7)), nullptr);
}

// Names that are not UTF-8 have no UTF-16 form: they open as their bytes stand.
TEST_F(PosixFileArgumentTest, NameThatIsNotUtf8_OpensAsItsBytesStand) {
    const std::string names[] = {Name("\xff.qfu"), Name("fw-\xc3\x28-\xed\xa0\x80.qfu"), Name("K\xc3\xb6rva.qfu")};
    std::uint8_t mark = 0;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        ++mark;
        ASSERT_TRUE(WriteFile(name, {mark, 0x42}));
        EXPECT_FALSE(files.ArgumentIsNotRegularFile(name));
        auto file = files.OpenArgumentForReading(name);
        ASSERT_NE(file, nullptr);
        std::uint64_t size = 0;
        EXPECT_TRUE(file->Size(size));
        EXPECT_EQ(size, 2u);
        EXPECT_EQ(ReadAll(*file), Bytes({mark, 0x42}));
    }
}

}  // namespace
