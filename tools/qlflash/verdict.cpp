/*
 * Maps a verdict to its exit status and its name, folds the link's events into one verdict, and
 * writes an identified device's version bytes as text. VerdictWatch::See marks the device seen and
 * on line from the connect and identity events, clears on line when it goes off line, and passes
 * the ending events to Reach, which keeps only the first verdict it is given.
 */
#include "tools/qlflash/verdict.h"

#include "link/link_codes.h"

#include <cstdio>

namespace qlflash {

int ExitStatus(Verdict verdict) {
    switch (verdict) {
        case Verdict::Completed:
            return kExitCompleted;
        case Verdict::Failed:
            return kExitFailed;
        // A run that ends with no verdict counts as the device lost.
        case Verdict::Pending:
        case Verdict::Lost:
            return kExitLost;
        case Verdict::Unsupported:
            return kExitUnsupported;
        case Verdict::PortUnavailable:
            return kExitPortUnavailable;
        case Verdict::Interrupted:
            return kExitInterrupted;
    }
    // Reached only for a value outside the enum's listed members.
    return kExitLost;
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pending:
            return "pending";
        case Verdict::Completed:
            return "completed";
        case Verdict::Failed:
            return "failed";
        case Verdict::Lost:
            return "lost";
        case Verdict::Unsupported:
            return "unsupported";
        case Verdict::PortUnavailable:
            return "port unavailable";
        case Verdict::Interrupted:
            return "interrupted";
    }
    return "pending";
}

void VerdictWatch::See(const LinkEvent& event) {
    using Kind = LinkEvent::Kind;
    switch (event.kind) {
        case Kind::Connected:
        case Kind::Identified:
            // Either event means the device answered, so both mark it seen and on line.
            m_deviceSeen = true;
            m_onLine = true;
            break;
        case Kind::OffLine:
            m_onLine = false;
            break;
        case Kind::Unsupported:
            // Dropped as unsupported still means a device answered.
            m_deviceSeen = true;
            Reach(Verdict::Unsupported);
            break;
        case Kind::Completed:
            Reach(Verdict::Completed);
            break;
        case Kind::Failed:
            Reach(Verdict::Failed);
            break;
        case Kind::PortNotOpened:
            // The link opens a port when it is selected and again after losing the device; when
            // that fails nothing opens it again by itself.
            if (m_verdict == Verdict::Pending) m_openError = event.openError;
            // The open error is kept only while pending, so it stays the one behind the first
            // PortUnavailable and no later failure replaces it.
            Reach(Verdict::PortUnavailable);
            break;
        default:
            break;
    }
}

std::string VersionName(const LinkEvent& identified) {
    char text[16];
    // For another model both bytes are hex: 0x02, 0x10 gives "02.10".
    if (identified.signature[0] != SignatureModelPcu) {
        std::snprintf(text, sizeof text, "%02X.%02X", identified.version[0], identified.version[1]);
    } else if (identified.version[0] == VersionA14i) {
        return "A14(i)";
    } else if (identified.version[0] >= 0x20 && identified.version[0] < 0x7F) {
        // A printable first byte is a letter and the second a decimal number: 'A', 16 gives "A16".
        std::snprintf(text, sizeof text, "%c%u", identified.version[0], identified.version[1]);
    } else {
        std::snprintf(text, sizeof text, "%02X.%02X", identified.version[0], identified.version[1]);
    }
    return text;
}

}  // namespace qlflash
