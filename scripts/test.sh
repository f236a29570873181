#!/bin/sh
# Sets up a fresh Debian machine, builds, and runs every test: the whole
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz
# targets for a bounded time, and the whole suite on the regular build last.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/test-sanitizers.sh"
"$ROOT/scripts/fuzz.sh" 60
"$ROOT/scripts/build.sh"
cd "$ROOT/build"
ctest --output-on-failure --timeout 600
