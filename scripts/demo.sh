#!/usr/bin/env bash
# Builds orvaned and runs it in the foreground against a demo server directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
mkdir -p demo/server
exec build/orvaned -path "$PWD/demo/server" -start
