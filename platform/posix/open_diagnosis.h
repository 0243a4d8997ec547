// Why a device node did not open, from the errno of the call that refused it, and who else has
// the node open, from /proc.
#pragma once

#include "platform/open_error.h"

#include <filesystem>
#include <string>
#include <vector>

namespace platform::posix {

// The reason for errno `error` of an open, an exclusive lock or a tty call on a device node.
OpenFailure OpenFailureOfErrno(int error);

// The reason for errno `error`, with the system's text for it.
OpenError OpenErrorOfErrno(int error);

// The processes other than this one that have the file at `path` open now, found through the
// descriptors under `procRoot`/<pid>/fd: "name (pid N)" with the name from <pid>/comm, by pid.
// A device node matches every node of the same device; entries that cannot be read are skipped.
std::vector<std::string> ProcessesHolding(const std::string& path, const std::filesystem::path& procRoot = "/proc");

// The holders as one text: "minicom (pid 4711), screen (pid 4712)".
std::string JoinHolders(const std::vector<std::string>& holders);

// A Busy error for the node at `path`, with the other processes that hold it. Its text is
// EBUSY's whatever refused the open: a refused lock's own errno reads "Resource temporarily
// unavailable", which tells a user less.
OpenError BusyError(const std::string& path, const std::filesystem::path& procRoot = "/proc");

}  // namespace platform::posix
