// errno to reason, and the holders of a node from /proc/<pid>/fd: each descriptor's link is
// followed by stat, so a node opened under another name (a by-id link, a second node of the same
// device) is found as well.
#include "platform/posix/open_diagnosis.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::posix {
namespace {

// True when `candidate` is the same file as `target`: for a device node, any node of the device.
bool SameFile(const struct stat& target, const struct stat& candidate) {
    if (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode)) {
        return (candidate.st_mode & S_IFMT) == (target.st_mode & S_IFMT) && candidate.st_rdev == target.st_rdev;
    }
    return candidate.st_dev == target.st_dev && candidate.st_ino == target.st_ino;
}

// The process id a /proc entry is named after; false for the entries that are no process.
bool ProcessId(const std::string& entry, long& pid) {
    const char* end = entry.data() + entry.size();
    const auto [stop, error] = std::from_chars(entry.data(), end, pid);
    return error == std::errc{} && stop == end && pid > 0;
}

// True when a descriptor of the process in `processDirectory` refers to `target`.
bool HoldsFile(const std::filesystem::path& processDirectory, const struct stat& target) {
    std::error_code error;
    std::filesystem::directory_iterator descriptors(processDirectory / "fd", error);
    for (const std::filesystem::directory_iterator end; !error && descriptors != end; descriptors.increment(error)) {
        struct stat candidate {};
        if (stat(descriptors->path().c_str(), &candidate) == 0 && SameFile(target, candidate)) {
            return true;
        }
    }
    return false;
}

// The process's command name, without the line end; empty when it cannot be read.
std::string CommandName(const std::filesystem::path& processDirectory) {
    std::ifstream comm(processDirectory / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

OpenFailure OpenFailureOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:  // a part of the path is no directory: no such node either
            return OpenFailure::NotFound;
        case EACCES:
        case EPERM:
            return OpenFailure::PermissionDenied;
        case EBUSY:        // the tty is in exclusive mode (TIOCEXCL)
        case EWOULDBLOCK:  // the exclusive lock is taken
            return OpenFailure::Busy;
        case ENOTTY:  // a node that is no terminal
        case EISDIR:
            return OpenFailure::NotSerial;
        default:
            break;
    }
    return OpenFailure::Other;
}

OpenError OpenErrorOfErrno(int error) {
    OpenError result;
    result.reason = OpenFailureOfErrno(error);
    result.systemMessage = std::generic_category().message(error);
    return result;
}

std::vector<std::string> ProcessesHolding(const std::string& path, const std::filesystem::path& procRoot) {
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) {
        return {};
    }
    const long self = static_cast<long>(getpid());
    std::vector<std::pair<long, std::string>> holders;
    std::error_code error;
    std::filesystem::directory_iterator processes(procRoot, error);
    for (const std::filesystem::directory_iterator end; !error && processes != end; processes.increment(error)) {
        long pid = 0;
        if (!ProcessId(processes->path().filename().string(), pid) || pid == self ||
            !HoldsFile(processes->path(), target)) {
            continue;
        }
        const std::string name = CommandName(processes->path());
        if (!name.empty()) {
            holders.emplace_back(pid, name + " (pid " + std::to_string(pid) + ")");
        }
    }
    std::sort(holders.begin(), holders.end());
    std::vector<std::string> texts;
    for (auto& holder : holders) {
        texts.push_back(std::move(holder.second));
    }
    return texts;
}

std::string JoinHolders(const std::vector<std::string>& holders) {
    std::string joined;
    for (const std::string& holder : holders) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += holder;
    }
    return joined;
}

OpenError BusyError(const std::string& path, const std::filesystem::path& procRoot) {
    OpenError error = OpenErrorOfErrno(EBUSY);
    error.heldBy = JoinHolders(ProcessesHolding(path, procRoot));
    return error;
}

}  // namespace platform::posix
