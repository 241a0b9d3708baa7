#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts the console.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/ensure-packages.sh

# Chinese window texts need a CJK font to show.
ensure_packages "${BUILD_PACKAGES[@]}" fonts-wqy-microhei

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

exec build/bin/nibp-console "$@"
