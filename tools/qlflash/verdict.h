// How an update ends, told from the link's events alone, and the exit status for it.
#pragma once

#include "link/link_events.h"

#include <string>

namespace qlflash {

// Exit statuses (documented in --help and the manual page).
inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;           // the device refused a block more often than it is retried
inline constexpr int kExitUsage = 2;            // a usage error or an invalid upgrade file
inline constexpr int kExitLost = 3;             // the device was lost, or never connected in time
inline constexpr int kExitUnsupported = 4;      // not a supported device
inline constexpr int kExitPortUnavailable = 5;  // the port could not be opened
inline constexpr int kExitInterrupted = 130;    // SIGINT, SIGTERM, Ctrl-C

enum class Verdict {
    Pending,          // no end yet
    Completed,        // the device accepted the last block
    Failed,           // the device refused a block more often than the link retries it
    Lost,             // the wait ran out: the device never connected, or was lost and did not come back
    Unsupported,      // the link dropped the device as not supported
    PortUnavailable,  // the port cannot be opened, so the link cannot reach the device again
    Interrupted,      // the user or the system stopped the update
};

int ExitStatus(Verdict verdict);
// "completed", "failed", "lost", "unsupported", "port unavailable", "interrupted", "pending".
const char* VerdictName(Verdict verdict);

// Follows the link's events; the first verdict reached stays.
class VerdictWatch {
public:
    void See(const LinkEvent& event);
    void SeeTimeOut() { Reach(Verdict::Lost); }
    void SeeInterrupt() { Reach(Verdict::Interrupted); }

    Verdict Current() const { return m_verdict; }
    // A device has answered since the port was selected.
    bool DeviceSeen() const { return m_deviceSeen; }
    // The device is on line: it connected and was not lost since.
    bool OnLine() const { return m_onLine; }
    // Why the port could not be opened (PortUnavailable).
    const platform::OpenError& OpenError() const { return m_openError; }

private:
    void Reach(Verdict verdict) {
        if (m_verdict == Verdict::Pending) m_verdict = verdict;
    }

    Verdict m_verdict = Verdict::Pending;
    bool m_deviceSeen = false;
    bool m_onLine = false;
    platform::OpenError m_openError;
};

// The firmware version a device told, as people write it: "A16", "A14(i)"; for another
// model the two bytes in hexadecimal ("02.10").
std::string VersionName(const LinkEvent& identified);

}  // namespace qlflash
