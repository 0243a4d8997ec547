// A program run as a child process: its output read line by line with each line's time of
// arrival, commands written to its input, and its end observed the moment it comes.
#pragma once

#include "bench/monotonic.h"

#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace bench {

struct Line {
    std::string text;
    Micros at = 0;  // when it was read from the pipe
};

struct Exit {
    int status = -1;  // the exit code; -1 when killed by a signal or not waited for
    Micros at = 0;    // when the end was seen
    rusage usage{};   // the child's resource use (ru_maxrss in KiB)
};

struct SpawnOptions {
    bool pipeInput = false;                // else /dev/null
    bool pipeOutput = true;                // else /dev/null
    std::string directory;                 // empty: this one
    std::vector<std::string> environment;  // NAME=VALUE added to this process's
    std::optional<int> keepDescriptor;     // left open in the child under its own number
};

// Commands on a pipe to its input, output read.
inline SpawnOptions WithInput() {
    SpawnOptions options;
    options.pipeInput = true;
    return options;
}

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills the child if it is still running.
    ~ChildProcess();

    bool Start(const std::vector<std::string>& argv, const SpawnOptions& options = {});
    pid_t Pid() const { return m_pid; }
    bool Running() const { return m_pid > 0; }

    // The next line of output, within `timeoutMs`; nothing at its end or after the time.
    std::optional<Line> ReadLine(int timeoutMs);
    // Reads lines until one begins with `prefix`.
    std::optional<Line> AwaitLine(const std::string& prefix, int timeoutMs);
    // Reads the output to its end (discarding it), within `timeoutMs`.
    void DrainOutput(int timeoutMs);
    bool Command(const std::string& line);
    void CloseInput();

    // Waits for the child to end within `timeoutMs`; its exit, or nothing (it is still running).
    std::optional<Exit> AwaitExit(int timeoutMs);
    // SIGTERM, then SIGKILL when it has not ended within `graceMs`.
    Exit Stop(int graceMs = 2000);

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_pending;
};

}  // namespace bench
