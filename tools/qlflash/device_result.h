// How the update of one port ended, for the summary and the exit status.
#pragma once

#include "tools/qlflash/verdict.h"

#include <string>

namespace qlflash {

struct DeviceResult {
    std::string port;
    Verdict verdict = Verdict::Pending;
    std::string message;        // why it did not complete, with what to do; empty when it did
    std::string versionBefore;  // the firmware version the device told before the update; empty: none
    std::string versionAfter;   // and after it
    double seconds = 0;         // from the port's selection to the verdict
    int blocksWritten = 0;      // blocks the device accepted
    int blocks = 0;             // in the image
};

}  // namespace qlflash
