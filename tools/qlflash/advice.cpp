/*
 * Turns the verdict of one port's update, and facts gathered about that port, into one sentence
 * that says what went wrong and what to do. VerdictMessage chooses by verdict and hands port-open
 * failures to PortUnavailableMessage. For a lost device it tells three cases apart: a download
 * that was still running, a device lost partway through a download, and no device at all. Both
 * functions build their text with What, which names the port or HID adapter, and Joined, which
 * lists names.
 */
#include "tools/qlflash/advice.h"

namespace qlflash {
namespace {

// Puts ", " before each item but the first: {"COM3", "COM4"} gives "COM3, COM4", and an empty list
// gives "".
std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// hid true with port "USB0" gives "the HID link adapter USB0"; otherwise "port COM3".
std::string What(const PortFacts& facts) {
    return facts.hid ? "the HID link adapter " + facts.port : "port " + facts.port;
}

}  // namespace

std::string PortUnavailableMessage(const platform::OpenError& error, const PortFacts& facts) {
    std::string text = "cannot open " + What(facts) + ": ";
    switch (error.reason) {
        case platform::OpenFailure::NotFound:
            text += facts.hid ? "no such adapter is plugged in" : "there is no such port";
            // Lists the ports the machine has, or says it has none when the list is empty.
            text += facts.knownPorts.empty()
                        ? "; this machine has no ports to update through"
                        : "; the ports here are " + Joined(facts.knownPorts) + " (qlflash --list tells more)";
            break;
        case platform::OpenFailure::PermissionDenied:
            text += "permission denied; " + facts.accessAdvice;
            break;
        case platform::OpenFailure::Busy:
            text += "it is busy: another program holds it" +
                    (error.heldBy.empty() ? std::string() : " (" + error.heldBy + ")") +
                    "; close that program and try again";
            break;
        case platform::OpenFailure::NotSerial:
            text += "it is not a serial port";
            break;
        // These return at once with the system's message as the whole reason, so the check below
        // does not append it a second time.
        case platform::OpenFailure::None:
        case platform::OpenFailure::Other:
            text += error.systemMessage.empty() ? "the system gave no reason" : error.systemMessage;
            return text;
    }
    // Every case but NotFound adds the system's message in parentheses: Busy with heldBy "app" and
    // message "in use" ends "(app); close that program and try again (in use)".
    if (!error.systemMessage.empty() && error.reason != platform::OpenFailure::NotFound) {
        text += " (" + error.systemMessage + ")";
    }
    return text;
}

std::string VerdictMessage(const SessionResult& result, const PortFacts& facts, std::uint32_t waitSeconds) {
    const std::string wait = std::to_string(waitSeconds) + " s";
    switch (result.verdict) {
        // Pending gives an empty message as well as Completed.
        case Verdict::Completed:
        case Verdict::Pending:
            return {};
        case Verdict::Failed:
            return "the update failed: the device kept refusing a block; power it off and on and run the update "
                   "again";
        case Verdict::Unsupported:
            return "the device on " + facts.port + " is not a supported KORVA device; nothing was written";
        case Verdict::PortUnavailable:
            return PortUnavailableMessage(result.openError, facts);
        case Verdict::Interrupted:
            if (result.downloadStarted) {
                return "interrupted: the device holds a partial image (" + std::to_string(result.blocksWritten) +
                       " of " + std::to_string(result.blocks) + " blocks); run the update again";
            }
            return "interrupted before anything was written";
        // Lost leaves the switch, and the checks below choose among three messages by how far the
        // session got.
        case Verdict::Lost:
            break;
    }
    // The download had started and the device was still on line, so the wait ran out while blocks
    // were still going in; a longer --wait is the advice.
    if (result.downloadStarted && result.onLine) {
        return "the update did not finish within " + wait + " (" + std::to_string(result.blocksWritten) + " of " +
               std::to_string(result.blocks) +
               " blocks written) though the device was still taking blocks; run the update again with a longer "
               "--wait";
    }
    // The download had started but the device went off line, so it was lost partway through the
    // image.
    if (result.downloadStarted) {
        return "the device on " + facts.port + " was lost and did not come back within " + wait + " (" +
               std::to_string(result.blocksWritten) + " of " + std::to_string(result.blocks) +
               " blocks written); power it on again and run the update again: it goes on safely";
    }
    // No download started, so the reason is looked for in order: other programs holding the port,
    // then a device that was seen but dropped.
    std::string text = "no device connected on " + facts.port + " within " + wait;
    if (!facts.otherHolders.empty()) {
        return text + ": another program also has the port open (" + Joined(facts.otherHolders) +
               ") and may be taking the device's greeting; close it and try again";
    }
    if (result.deviceSeen) return text + ": the device answered but did not stay on line; check the cable and power";
    return text + " (open the port, then power the device on; check --port and the cable)";
}

}  // namespace qlflash
