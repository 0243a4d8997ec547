#!/usr/bin/env bash
# Builds the Debian package build/package/quelolink_<version>_<arch>.deb: a Release build with
# the hardening flags (QL_HARDEN), without the tests, installed under /usr and packed by cpack,
# its binaries stripped. scripts/test-package.sh checks, installs, runs and removes it.
#   scripts/package.sh [BUILD_DIR]     the build tree (default build/package/tree)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh packaging

build=${1:-build/package/tree}
out=build/package
jobs=$(nproc 2>/dev/null || echo 2)

# Optimised at -O2, as Debian builds its packages (GCC 12 at -O3 reports a false -Wrestrict in
# std::string's operator+, which -Werror would stop on).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX=/usr -DQL_HARDEN=ON -DQL_BUILD_TESTS=OFF -DQL_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$out"/quelolink_*.deb
cpack --config "$build/CPackConfig.cmake" -B "$out"
rm -rf "$out/_CPack_Packages"
ls -l "$out"/quelolink_*.deb
