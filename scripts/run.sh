#!/usr/bin/env bash
# Installs the dependencies, builds Orvik Solver and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target orvik-solver -j"$(nproc)"
exec ./build/orvik-solver "$@"
