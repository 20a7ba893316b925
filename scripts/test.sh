#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the whole test suite twice: once in the normal
# build and once under AddressSanitizer and UndefinedBehaviorSanitizer. On the way it prints
# the benchmark figures and checks that the statically linked daemon still links.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/check-layers.sh
scripts/check-format.sh

# Line tables are enough for the tests' stack traces and cost far less compile time.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_STATIC=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build -j"$jobs"
echo "== benchmark figures (a report, not a test) =="
build/orvane_bench --short
build/orvaned-static -? >/dev/null
echo "== installed tree, package, units and man pages =="
scripts/check-install.sh build

# End-to-end tests mostly wait on their peers: run more of them than there are cores.
test_jobs=$((jobs * 3))
(cd build && ctest --output-on-failure -j"$test_jobs")

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1"
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j"$test_jobs")

echo "== fuzz targets, a short smoke run from their seed corpora =="
FUZZ_SMOKE_SECONDS=2 scripts/fuzz.sh smoke
