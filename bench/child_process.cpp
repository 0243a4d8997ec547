/*
 * Runs a program through posix_spawn with its standard streams on pipes or /dev/null, reads its
 * output as lines, writes commands to its input and reaps it. ReadLine keeps unread bytes in
 * m_pending and is the one reader under AwaitLine and DrainOutput. AwaitExit waits on the pidfd
 * that Start opened, or polls wait4 without one, and Stop escalates through it. Each wait turns
 * its time-out into a monotonic deadline, so a retry spends only the time that is left.
 */
#include "bench/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {
namespace {

// Waits for `fd` to become readable within `timeoutMs`; false on time-out or error.
bool Readable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    const Micros until = MonotonicMicros() + static_cast<Micros>(timeoutMs) * 1000;
    for (;;) {
        const Micros now = MonotonicMicros();
        // Rounds the remainder up to whole milliseconds: 1500 µs left gives (1500 + 999) / 1000 =
        // 2, so poll is never handed 0 while time remains; past the deadline it gets 0 and checks
        // once without blocking.
        const int left = now >= until ? 0 : static_cast<int>((until - now + 999) / 1000);
        const int ready = poll(&entry, 1, left);
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    for (const int fd : {m_pidfd, m_input, m_output}) {
        if (fd >= 0) close(fd);
    }
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const SpawnOptions& options) {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    // O_CLOEXEC keeps all four pipe ends out of the child at exec; only the copies made by the
    // dup2 actions below survive, as its stdin or stdout.
    if ((options.pipeInput && pipe2(input, O_CLOEXEC) != 0) || (options.pipeOutput && pipe2(output, O_CLOEXEC) != 0)) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipeInput) {
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (options.pipeOutput) {
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (options.keepDescriptor) {
        // dup2 onto itself clears close-on-exec.
        posix_spawn_file_actions_adddup2(&actions, *options.keepDescriptor, *options.keepDescriptor);
    }
    if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (std::string& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);

    // posix_spawn does no PATH search: args[0] is used as a path, so argv needs at least one
    // element holding the program's path.
    const int spawned = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed whether or not the spawn worked, so once the child ends no
    // writer of the output pipe is left and ReadLine sees end of file.
    if (options.pipeInput) {
        close(input[0]);
        m_input = input[1];
    }
    if (options.pipeOutput) {
        close(output[1]);
        m_output = output[0];
    }
    if (spawned != 0) {
        m_pid = -1;
        return false;
    }
    m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    return true;
}

// A line already in m_pending is returned without waiting, even with timeoutMs 0; its time is
// taken as it is split off, so it is the time of this call, not of the read that brought its
// bytes.
std::optional<Line> ChildProcess::ReadLine(int timeoutMs) {
    const Micros until = MonotonicMicros() + static_cast<Micros>(timeoutMs) * 1000;
    for (;;) {
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            Line line{m_pending.substr(0, end), MonotonicMicros()};
            m_pending.erase(0, end + 1);
            return line;
        }
        const Micros now = MonotonicMicros();
        if (m_output < 0 || now >= until || !Readable(m_output, static_cast<int>((until - now) / 1000))) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t count = read(m_output, buffer, sizeof buffer);
        // 0 is end of file and a negative count an error; both close the pipe so later calls
        // return nothing at once, and a last piece with no newline stays in m_pending unreturned.
        // For "ok\nPTY" then end of file, one call gives "ok" and the next nothing.
        if (count <= 0) {
            close(m_output);
            m_output = -1;
            return std::nullopt;
        }
        m_pending.append(buffer, static_cast<std::size_t>(count));
    }
}

std::optional<Line> ChildProcess::AwaitLine(const std::string& prefix, int timeoutMs) {
    const Micros until = MonotonicMicros() + static_cast<Micros>(timeoutMs) * 1000;
    for (;;) {
        const Micros now = MonotonicMicros();
        if (now >= until) return std::nullopt;
        std::optional<Line> line = ReadLine(static_cast<int>((until - now) / 1000));
        if (!line) return std::nullopt;
        // rfind from position 0 can only match at the start, so this is a starts-with test; lines
        // that fail it are consumed and dropped.
        if (line->text.rfind(prefix, 0) == 0) return line;
    }
}

void ChildProcess::DrainOutput(int timeoutMs) {
    const Micros until = MonotonicMicros() + static_cast<Micros>(timeoutMs) * 1000;
    while (m_output >= 0) {
        const Micros now = MonotonicMicros();
        if (now >= until || !ReadLine(static_cast<int>((until - now) / 1000))) break;
    }
}

bool ChildProcess::Command(const std::string& line) {
    const std::string text = line + "\n";
    return m_input >= 0 && write(m_input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::CloseInput() {
    if (m_input >= 0) close(m_input);
    m_input = -1;
}

std::optional<Exit> ChildProcess::AwaitExit(int timeoutMs) {
    if (m_pid <= 0) return std::nullopt;
    // The pidfd becomes readable the moment the child ends; without one, wait4 is polled.
    if (m_pidfd >= 0 && !Readable(m_pidfd, timeoutMs)) return std::nullopt;
    // With a pidfd the child has already ended here, so this is taken as its end time and the
    // blocking wait4 below returns at once.
    const Micros seen = MonotonicMicros();
    const Micros until = seen + static_cast<Micros>(timeoutMs) * 1000;
    Exit exit;
    int status = 0;
    for (;;) {
        const pid_t done = wait4(m_pid, &status, m_pidfd >= 0 ? 0 : WNOHANG, &exit.usage);
        exit.at = m_pidfd >= 0 ? seen : MonotonicMicros();
        if (done == m_pid) break;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (exit.at >= until) return std::nullopt;
        if (done == 0) usleep(1000);
    }
    // Reaped: -1 so no later call signals or waits for a pid the system may give to another
    // process.
    m_pid = -1;
    exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit;
}

// Each stage waits up to graceMs, so a stubborn child takes up to twice graceMs; a default Exit
// (status -1, at 0) comes back when there was no child or it was not reaped even after SIGKILL.
Exit ChildProcess::Stop(int graceMs) {
    if (m_pid <= 0) return {};
    kill(m_pid, SIGTERM);
    if (auto exit = AwaitExit(graceMs)) return *exit;
    kill(m_pid, SIGKILL);
    if (auto exit = AwaitExit(graceMs)) return *exit;
    return {};
}

}  // namespace bench
