#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs the whole test suite.
#
#   ./test.sh             plain build in build/
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in
#                         build-asan/ (-DNIBP_SANITIZE=ON); any leak, memory
#                         error or undefined behaviour fails the test concerned.
#                         Leaks of third-party code are suppressed only as
#                         listed, with reasons, in tools/lsan.supp.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/ensure-packages.sh

sanitize=0
for arg in "$@"; do
    case "$arg" in
        --sanitize) sanitize=1 ;;
        *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
    esac
done

ensure_packages "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

if [ "$sanitize" -eq 0 ]; then
    cmake -S . -B build $(new_build_generator build) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIBP_BUILD_TESTS=ON
    cmake --build build -j"$(nproc)"
    cd build
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
    exit 0
fi

# Benchmarks are not built here: they report speed, which a sanitizer
# build would only distort.
cmake -S . -B build-asan $(new_build_generator build-asan) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIBP_BUILD_TESTS=ON \
    -DNIBP_SANITIZE=ON -DNIBP_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j"$(nproc)"
# Full unwinding on every allocation: the suppressions match frames deep in
# Qt's start-up, which the fast unwinder cuts off in Qt's frame-pointer-less
# libraries.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-asan
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
