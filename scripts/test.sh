#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test.
# Tests that need X start their own private Xvfb; the whole run is wrapped in xvfb-run when
# there is no display so that anything else that looks at DISPLAY finds one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_WERROR=ON ${CMAKE_EXTRA:-} >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
# The tests run in the locale of our users, where the C library writes a decimal comma.
for v in $(env | grep -o '^LC_[A-Z_]*' || true); do unset "$v"; done
unset LANGUAGE
export LANG=ru_RU.UTF-8
run=(ctest --test-dir "$BUILD" --no-tests=error --output-on-failure -j2 --repeat until-pass:2 ${CTEST_EXTRA:-})
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x800x24" "${run[@]}"
else
  "${run[@]}"
fi
