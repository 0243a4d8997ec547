// The fuzzers' checks: a property that does not hold prints what and where, and aborts, which
// libFuzzer reports as a crash and saves the input that led to it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzzing {

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace fuzzing

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzzing::CheckFailed(#condition, __FILE__, __LINE__))
