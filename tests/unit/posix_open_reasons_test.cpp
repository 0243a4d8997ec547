// Why a termios port did not open: errno's reasons as a table, and real refusals on a
// pseudo-terminal held by another process, a node that is no tty, a missing node, and a node
// this user may not open (checked as an unprivileged user, dropped to in a child when the tests
// run as root). Also the names people type, resolved to the names Open takes.
#include "platform/posix/hid_device.h"
#include "platform/posix/open_diagnosis.h"
#include "platform/posix/serial_port.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using platform::OpenError;
using platform::OpenFailure;
using platform::posix::PosixSerialPortProvider;
using platform::posix::SystemRoots;

// The unprivileged user and group a root test drops to ("nobody" and "nogroup").
constexpr uid_t kUnprivilegedUser = 65534;
constexpr gid_t kUnprivilegedGroup = 65534;

TEST(OpenFailureOfErrno, EachErrnoGivesItsReasonAndTheSystemsText) {
    struct Case {
        int error;
        OpenFailure reason;
    };
    const Case cases[] = {
        {ENOENT, OpenFailure::NotFound},
        {ENODEV, OpenFailure::NotFound},
        {ENXIO, OpenFailure::NotFound},
        {ENOTDIR, OpenFailure::NotFound},
        {EACCES, OpenFailure::PermissionDenied},
        {EPERM, OpenFailure::PermissionDenied},
        {EBUSY, OpenFailure::Busy},
        {EWOULDBLOCK, OpenFailure::Busy},
        {ENOTTY, OpenFailure::NotSerial},
        {EISDIR, OpenFailure::NotSerial},
        {EIO, OpenFailure::Other},
        {EINVAL, OpenFailure::Other},
        {ENOLCK, OpenFailure::Other},
        {EMFILE, OpenFailure::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        EXPECT_EQ(platform::posix::OpenFailureOfErrno(c.error), c.reason);
        const OpenError error = platform::posix::OpenErrorOfErrno(c.error);
        EXPECT_EQ(error.reason, c.reason);
        EXPECT_EQ(error.systemMessage, std::strerror(c.error));
        EXPECT_TRUE(error.heldBy.empty());
    }
}

TEST(PosixHidBusOpen, ForeignAndMissingNodes_AreNotFound) {
    platform::posix::PosixHidBus bus;
    struct Case {
        std::u16string path;
        bool systemMessage;  // the node was looked at, and the system told why it cannot be opened
    };
    const Case cases[] = {
        {u"/dev/null", false}, {u"/dev/hidraw", false}, {u"hidraw0", false}, {u"", false}, {u"/dev/hidraw999999", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.path));
        OpenError error;
        error.reason = OpenFailure::Busy;
        EXPECT_EQ(bus.Open(c.path, error), nullptr);
        EXPECT_EQ(error.reason, OpenFailure::NotFound);
        EXPECT_EQ(!error.systemMessage.empty(), c.systemMessage) << error.systemMessage;
    }
}

// Whatever HID devices this machine has: the details count the interfaces as the paths do.
TEST(PosixHidBusDetails, SameInterfacesInTheSameOrderAsThePaths) {
    platform::posix::PosixHidBus bus;
    std::uint32_t index = 0;
    for (;; ++index) {
        std::u16string path;
        platform::HidInterfaceDetails details;
        const bool hasPath = bus.InterfacePath(index, path);
        ASSERT_EQ(bus.InterfaceDetails(index, details), hasPath) << "index " << index;
        if (!hasPath) break;
        EXPECT_EQ(details.path, path);
    }
    platform::HidInterfaceDetails details;
    EXPECT_FALSE(bus.InterfaceDetails(index + 1, details));
}

// Runs `body` in a forked child and returns the byte it gives back; -1 when the child gave
// none. The child ends with _exit, never returning into the test program.
int RunInChild(const std::function<std::uint8_t()>& body) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return -1;
    }
    if (child == 0) {
        close(channel[0]);
        const std::uint8_t result = body();
        const ssize_t written = write(channel[1], &result, 1);
        _exit(written == 1 ? 0 : 1);
    }
    close(channel[1]);
    std::uint8_t result = 0;
    ssize_t n = 0;
    do {
        n = read(channel[0], &result, 1);
    } while (n < 0 && errno == EINTR);
    close(channel[0]);
    waitpid(child, nullptr, 0);
    return n == 1 ? result : -1;
}

// Drops this (child) process to an unprivileged user when it runs as root; false when it cannot.
bool BecomeUnprivileged() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedGroup) == 0 && setuid(kUnprivilegedUser) == 0 &&
           geteuid() != 0;
}

// A child process that holds a node as the provider does (open, flock, exclusive mode), named
// "ql-holder", until this object goes; it then lets go as the provider does.
class NodeHolder {
public:
    explicit NodeHolder(const std::string& path) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(m_release, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(m_release[1]);
            prctl(PR_SET_NAME, "ql-holder", 0, 0, 0);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && ioctl(fd, TIOCEXCL) == 0 ? 1 : 0;
            if (write(ready[1], &held, 1) != 1) _exit(1);
            char byte = 0;
            // Until the test closes its end of the pipe.
            while (read(m_release[0], &byte, 1) < 0 && errno == EINTR) {
            }
            // The exclusive mode outlives this process while the test keeps the tty open.
            if (fd >= 0) ioctl(fd, TIOCNXCL);
            _exit(0);
        }
        close(ready[1]);
        close(m_release[0]);
        char held = 0;
        ssize_t n = 0;
        do {
            n = read(ready[0], &held, 1);
        } while (n < 0 && errno == EINTR);
        close(ready[0]);
        m_held = m_pid > 0 && n == 1 && held == 1;
    }

    ~NodeHolder() {
        close(m_release[1]);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }

    NodeHolder(const NodeHolder&) = delete;
    NodeHolder& operator=(const NodeHolder&) = delete;

    bool Held() const { return m_held; }
    std::string Description() const { return "ql-holder (pid " + std::to_string(m_pid) + ")"; }

private:
    int m_release[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_held = false;
};

// A pseudo-terminal whose slave is the port, and a device directory of the test's own beside
// the real /dev.
class OpenReasons : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0) << "openpty: errno " << errno;
        m_slavePath = ttyname(m_slave);
        ASSERT_EQ(m_slavePath.rfind("/dev/", 0), 0U) << m_slavePath;
        m_name = platform::FromUtf8(m_slavePath.substr(5));

        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "ql-open-reasons-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dev = pattern;
        // Open for everyone to pass through, so an unprivileged child meets the node's own mode.
        ASSERT_EQ(chmod(m_dev.c_str(), 0755), 0);
    }

    void TearDown() override {
        close(m_master);
        close(m_slave);
        std::error_code error;
        std::filesystem::remove_all(m_dev, error);
    }

    void MakeFile(const std::string& name, mode_t mode) {
        const std::string path = (m_dev / name).string();
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        close(fd);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    PosixSerialPortProvider m_system;
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::u16string m_name;
    std::filesystem::path m_dev;
};

TEST_F(OpenReasons, NodesThatAreNoOpenablePort_TellWhy) {
    std::filesystem::create_directory(m_dev / "directory");
    MakeFile("plain", 0644);
    PosixSerialPortProvider own(SystemRoots{m_dev, "/sys", "/proc"});
    struct Case {
        PosixSerialPortProvider* provider;
        std::u16string name;
        OpenFailure reason;
        bool systemMessage;  // the system has its own text for the failure
    };
    const Case cases[] = {
        {&m_system, u"no-such-port-ql", OpenFailure::NotFound, true},
        {&m_system, u"pts/no-such-pty", OpenFailure::NotFound, true},
        {&m_system, u"null/ttyS0", OpenFailure::NotFound, true},       // a part of the path is no directory
        {&m_system, u"/dev/" + m_name, OpenFailure::NotFound, false},  // absolute: not a name under /dev
        {&m_system, u"../dev/" + m_name, OpenFailure::NotFound, false},
        {&m_system, u"", OpenFailure::NotFound, false},
        {&m_system, u"null", OpenFailure::NotSerial, true},  // a character device, but no terminal
        {&own, u"plain", OpenFailure::NotSerial, false},     // a regular file
        {&own, u"directory", OpenFailure::NotSerial, true},
        {&own, u"ttyUSB10", OpenFailure::NotFound, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.name));
        OpenError error;
        error.reason = OpenFailure::Busy;  // left from an earlier attempt: replaced
        error.heldBy = "stale";
        EXPECT_EQ(c.provider->Open(c.name, error), nullptr);
        EXPECT_EQ(error.reason, c.reason);
        EXPECT_EQ(!error.systemMessage.empty(), c.systemMessage) << error.systemMessage;
        EXPECT_TRUE(error.heldBy.empty());
    }
}

TEST_F(OpenReasons, NodeThisUserMayNotOpen_IsPermissionDenied) {
    MakeFile("locked", 0);
    const SystemRoots roots{m_dev, "/sys", "/proc"};
    const int reason = RunInChild([&roots]() -> std::uint8_t {
        if (!BecomeUnprivileged()) return 0xFF;
        PosixSerialPortProvider provider(roots);
        OpenError error;
        if (provider.Open(u"locked", error) != nullptr || error.systemMessage.empty()) return 0xFE;
        return static_cast<std::uint8_t>(error.reason);
    });
    ASSERT_NE(reason, 0xFF) << "cannot drop to user " << kUnprivilegedUser;
    ASSERT_NE(reason, 0xFE) << "opened, or no system message";
    EXPECT_EQ(reason, static_cast<int>(OpenFailure::PermissionDenied));
}

TEST_F(OpenReasons, PortHeldByAnotherProcess_IsBusyAndNamesIt_AndOpensOnceReleased) {
    {
        NodeHolder holder(m_slavePath);
        ASSERT_TRUE(holder.Held());
        OpenError error;
        EXPECT_EQ(m_system.Open(m_name, error), nullptr);
        EXPECT_EQ(error.reason, OpenFailure::Busy);
        EXPECT_EQ(error.heldBy, holder.Description());
        EXPECT_FALSE(error.systemMessage.empty());
        EXPECT_EQ(m_system.OtherHolders(m_name), std::vector<std::string>{holder.Description()});
    }
    OpenError error;
    error.reason = OpenFailure::Busy;
    EXPECT_NE(m_system.Open(m_name, error), nullptr);
    EXPECT_EQ(error.reason, OpenFailure::None);
    EXPECT_TRUE(error.heldBy.empty());
}

// This program's own opens (the test's pseudo-terminal, its first open of the port) are no
// other holders.
TEST_F(OpenReasons, PortHeldByThisProgram_IsBusyWithoutHolders) {
    const auto first = m_system.Open(m_name);
    ASSERT_NE(first, nullptr);
    OpenError error;
    EXPECT_EQ(m_system.Open(m_name, error), nullptr);
    EXPECT_EQ(error.reason, OpenFailure::Busy);
    EXPECT_TRUE(error.heldBy.empty()) << error.heldBy;
    EXPECT_TRUE(m_system.OtherHolders(m_name).empty());
}

TEST_F(OpenReasons, NamesLongerThanSevenCharacters_Open) {
    std::filesystem::create_symlink(m_slavePath, m_dev / "ttyACM123");
    PosixSerialPortProvider own(SystemRoots{m_dev, "/sys", "/proc"});
    OpenError error;
    EXPECT_NE(own.Open(u"ttyACM123", error), nullptr) << error.systemMessage;
    EXPECT_EQ(error.reason, OpenFailure::None);
}

TEST_F(OpenReasons, TypedNames_ResolveToTheNameUnderDev) {
    const std::filesystem::path link = m_dev / "my-port";
    std::filesystem::create_symlink(m_slavePath, link);
    MakeFile("outside", 0644);
    std::filesystem::create_symlink(m_dev / "outside", m_dev / "to-outside");
    const std::string tempDir = m_dev.string();
    struct Case {
        std::u16string typed;
        std::u16string canonical;
    };
    const Case cases[] = {
        {platform::FromUtf8(m_slavePath), m_name},    // "/dev/pts/N"
        {platform::FromUtf8(link.string()), m_name},  // a link elsewhere to the pty
        {m_name, m_name},                             // already the name
        {u"/dev/null", u"null"},
        {u"/dev/../dev/null", u"null"},
        {u"ttyUSB10", u"ttyUSB10"},                // no such node: unchanged
        {u"/dev/ttyQL-none", u"/dev/ttyQL-none"},  // no such path: unchanged
        {platform::FromUtf8(tempDir + "/outside"), platform::FromUtf8(tempDir + "/outside")},  // not under /dev
        {platform::FromUtf8(tempDir + "/to-outside"), platform::FromUtf8(tempDir + "/to-outside")},
        {u"/dev", u"/dev"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.typed));
        EXPECT_EQ(m_system.CanonicalName(c.typed), c.canonical);
    }
}

}  // namespace
