// The qlflash program run as a child process the way a user runs it, with its output and errors
// read through pipes while it runs; temporary files; and the images it writes. Every wait has a
// generous limit.
#pragma once

#include "support/captured_text.h"
#include "support/emulator_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

// An update of the built-in image takes seconds; this only bounds a hang.
inline constexpr std::chrono::seconds kProgramLimit{90};

// The user and group a privileged test runs the program as, to meet a permission it lacks.
inline constexpr uid_t kUnprivilegedId = 65534;

struct ProgramRun {
    int exitCode = -1;  // -1: did not exit by itself within the limit
    std::string output;
    std::string errors;
};

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How the program is started besides its arguments.
struct Launch {
    // "NAME=value" entries added to the test's own environment. QLFLASH_PORT is never inherited,
    // so that a value the test was started with cannot choose a port.
    std::vector<std::string> environment;
    std::string directory;      // its working directory; empty: the test's own
    bool unprivileged = false;  // when the test runs as root: as user and group kUnprivilegedId, no groups
};

// The qlflash program as a child process, stdin from /dev/null, its output and errors on pipes
// that are read while it runs.
class QlflashProcess {
public:
    QlflashProcess() = default;
    QlflashProcess(const QlflashProcess&) = delete;
    QlflashProcess& operator=(const QlflashProcess&) = delete;
    ~QlflashProcess() {
        for (const int fd : m_fds) {
            if (fd >= 0) close(fd);
        }
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_copyFolder.empty()) {
            std::error_code error;
            std::filesystem::remove_all(m_copyFolder, error);
        }
    }

    bool Start(const std::vector<std::string>& arguments, const Launch& launch = {}) {
        const bool dropPrivileges = launch.unprivileged && geteuid() == 0;
        // The build tree may be out of the unprivileged user's reach (a checkout under /root):
        // that user runs a copy in a folder of its own that everyone may enter.
        std::string program = QL_QLFLASH_EXE;
        if (dropPrivileges) {
            char folder[] = "/tmp/qlflash-unprivileged-XXXXXX";
            if (mkdtemp(folder) == nullptr) return false;
            m_copyFolder = folder;
            program = m_copyFolder + "/qlflash";
            std::error_code error;
            std::filesystem::copy_file(QL_QLFLASH_EXE, program, error);
            if (error || chmod(folder, 0755) != 0 || chmod(program.c_str(), 0755) != 0) return false;
        }
        // Everything the child needs is built before the fork: after it only system calls.
        std::vector<std::string> argvText{program};
        argvText.insert(argvText.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : argvText) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environmentText;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "QLFLASH_PORT=", 13) != 0) environmentText.emplace_back(*entry);
        }
        environmentText.insert(environmentText.end(), launch.environment.begin(), launch.environment.end());
        std::vector<char*> envp;
        for (auto& entry : environmentText) envp.push_back(entry.data());
        envp.push_back(nullptr);

        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return false;
        }
        m_pid = fork();
        if (m_pid == 0) {
            const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
            const auto fail = [](const char* what) {
                const int cause = errno;
                static constexpr char kPrefix[] = "test: cannot start qlflash: ";
                [[maybe_unused]] auto written = write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
                written = write(STDERR_FILENO, what, std::strlen(what));
                const char* reason = strerrordesc_np(cause);
                if (reason != nullptr) {
                    written = write(STDERR_FILENO, ": ", 2);
                    written = write(STDERR_FILENO, reason, std::strlen(reason));
                }
                written = write(STDERR_FILENO, "\n", 1);
                _exit(127);
            };
            if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0) _exit(127);
            if (input < 0 || dup2(input, STDIN_FILENO) < 0) fail("/dev/null");
            if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) fail("chdir");
            if (dropPrivileges &&
                (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0)) {
                fail("dropping privileges");
            }
            execve(argv[0], argv.data(), envp.data());
            fail(argv[0]);
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        m_fds[0] = out[0];
        m_fds[1] = err[0];
        return m_pid > 0;
    }

    pid_t Pid() const { return m_pid; }
    // What it printed so far.
    const ProgramRun& SoFar() const { return m_run; }

    // Reads until `done` holds for what the program printed; false when its output ends or the
    // limit passes first.
    bool Await(const std::function<bool(const ProgramRun&)>& done) {
        const auto deadline = Clock::now() + kProgramLimit;
        for (;;) {
            if (done(m_run)) return true;
            if (!Pump(deadline)) return false;
        }
    }

    // Reads until the program has printed `line` on its output `times` times in all.
    bool AwaitOutputLine(const std::string& line, int times = 1) {
        return Await([&](const ProgramRun& run) {
            const auto lines = LinesOf(run.output);
            return std::count(lines.begin(), lines.end(), line) >= times;
        });
    }

    bool Signal(int signal) { return m_pid > 0 && kill(m_pid, signal) == 0; }

    // Reads everything the program prints and waits for it to exit.
    ProgramRun Finish() {
        const auto deadline = Clock::now() + kProgramLimit;
        while (Pump(deadline)) {
        }
        const bool closed = m_fds[0] < 0 && m_fds[1] < 0;
        if (!closed) kill(m_pid, SIGKILL);  // hung: the limit ran out
        int status = 0;
        if (waitpid(m_pid, &status, 0) == m_pid && closed && WIFEXITED(status)) m_run.exitCode = WEXITSTATUS(status);
        m_pid = -1;
        return m_run;
    }

private:
    // Takes in what is there to read; false once both pipes are closed or the deadline passed.
    bool Pump(Clock::time_point deadline) {
        if (m_fds[0] < 0 && m_fds[1] < 0) return false;
        // A closed pipe has a negative descriptor, which poll skips.
        std::array<pollfd, 2> streams{pollfd{m_fds[0], POLLIN, 0}, pollfd{m_fds[1], POLLIN, 0}};
        const int ready = poll(streams.data(), streams.size(), RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) return false;
        std::array<std::string*, 2> texts{&m_run.output, &m_run.errors};
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (m_fds[i] < 0 || streams[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t count = read(m_fds[i], buffer, sizeof buffer);
            if (count > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(count));
            } else {
                close(m_fds[i]);
                m_fds[i] = -1;
            }
        }
        return true;
    }

    pid_t m_pid = -1;
    std::string m_copyFolder;          // the copy an unprivileged run starts, removed at the end
    std::array<int, 2> m_fds{-1, -1};  // the read ends of the output and error pipes
    ProgramRun m_run;
};

inline ProgramRun RunQlflash(const std::vector<std::string>& arguments, const Launch& launch = {}) {
    QlflashProcess program;
    if (!program.Start(arguments, launch)) return {};
    return program.Finish();
}

// A file in the test's temporary directory, removed at the end. Its name holds the process id
// and a count, so that tests running at the same time have files of their own.
class TempFile {
public:
    explicit TempFile(const std::string& name) : m_path(testing::TempDir() + UniquePrefix() + name) {}
    ~TempFile() { std::remove(m_path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return m_path; }
    bool Write(const Bytes& bytes) const {
        std::ofstream file(m_path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(file);
    }
    Bytes Read() const {
        std::ifstream file(m_path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::string Text() const {
        std::ifstream file(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    static std::string UniquePrefix() {
        static std::atomic<int> count{0};
        return "qlflash_test_" + std::to_string(getpid()) + "_" + std::to_string(++count) + "_";
    }

    std::string m_path;
};

// The block data of the built-in image: what follows the upgrade file's header.
inline Bytes BuiltInImageBlocks() {
    std::ifstream file(std::string(QL_SOURCE_DIR) + "/res/Korva_PCU_A16.qfu", std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() < 4) return {};
    const std::size_t headerLength = bytes[2] | (bytes[3] << 8);
    if (headerLength > bytes.size()) return {};
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(headerLength), bytes.end());
}

// Three blocks of 64 bytes behind the 4-byte header.
inline Bytes ThreeBlockFile() {
    Bytes file{0x40, 0x00, 0x04, 0x00};
    for (int i = 0; i < 3 * 64; ++i) file.push_back(static_cast<std::uint8_t>(i * 5 + 1));
    return file;
}

}  // namespace testing_support
