#!/usr/bin/env bash
# Leak check of the console and the virtual module as a person uses them:
# both built with AddressSanitizer/LeakSanitizer (and UBSan), the console on
# a virtual X display with a window manager, "打开串口" clicked, then
# "开启手动测量" clicked again each time a measurement ends, for about a
# minute; then the console's window is closed the way a user closes it
# (the window manager asks it to, Qt gets a close event and quits) and
# nibp-sim gets SIGTERM.
#
#   scripts/leakcheck.sh [SECONDS]   default 60
#
# Fails, with the sanitizer's report, when LeakSanitizer finds a leak in
# either program, when a sanitizer reports an error, or when either program
# does not exit normally with status 0. Leaks of third-party code are
# suppressed only as listed, with reasons, in tools/lsan.supp.
#
# Environment: BUILD_DIR (default build-asan), KEEP_LOGS=1 keeps the logs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
. scripts/gui-session.sh

DURATION="${1:-60}"
[[ "$DURATION" =~ ^[0-9]+$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }
BUILD_DIR="${BUILD_DIR:-build-asan}"

# openbox: a window manager that turns a close request into the
# WM_DELETE_WINDOW message a real desktop sends; wmctrl sends the request.
ensure_packages "${BUILD_PACKAGES[@]}" "${GUI_PACKAGES[@]}" openbox wmctrl

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNIBP_SANITIZE=ON -DNIBP_BUILD_TESTS=OFF -DNIBP_BUILD_BENCHMARKS=OFF
cmake --build "$BUILD_DIR" -j"$(nproc)" --target nibp-console nibp-sim

# Full unwinding on every allocation: the suppressions match frames deep in
# Qt, which the fast unwinder cuts off in Qt's frame-pointer-less libraries.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Ten times real time: a measurement (about 31 s of module time at 50 cuff
# pressure frames per second of module time) takes about 3 s, so a minute
# runs well over ten of them, with 500 frames a second on the line.
SIM_OPTIONS=(--seed 1 --rate 50 --speed 10 --systolic 120 --mean 93 --diastolic 80 --pulse 72)

session_init
trap session_cleanup EXIT

start_xvfb 1280x800x24
openbox >"$SESSION_DIR/openbox.log" 2>&1 &
SESSION_PIDS+=("$!")
wm_ready() { wmctrl -m >/dev/null 2>&1; }
wait_until 30 "the window manager" wm_ready

start_sim "$BUILD_DIR/bin/nibp-sim" "${SIM_OPTIONS[@]}"
start_console "$BUILD_DIR/bin/nibp-console"

open_port
start_measurement
started=1
finished=0
deadline=$((SECONDS + DURATION))
while ((SECONDS < deadline)); do
    proc_running "$CONSOLE_PID" || die "the console exited by itself (see $CONSOLE_LOG)"
    proc_running "$SIM_PID" || die "nibp-sim exited by itself (see $SIM_LOG)"
    n="$(count_lines "$SIM_LOG" "measurement finished")"
    if ((n > finished)); then
        finished="$n"
        start_measurement
        started=$((started + 1))
    fi
    sleep 0.2
done
say "$finished measurements finished, $started started in ${DURATION} s"
((finished > 0)) || die "no measurement finished in ${DURATION} s"

# Close the window as a user does: the window manager gets _NET_CLOSE_WINDOW
# and sends the window WM_DELETE_WINDOW; the console gets a close event and
# its event loop returns. LeakSanitizer then checks at the process's exit,
# which with full unwinding takes a while.
wmctrl -i -c "$CONSOLE_WIN"
console_gone() { ! proc_running "$CONSOLE_PID"; }
wait_until 180 "the console to exit after its window was closed" console_gone
console_status=0
wait "$CONSOLE_PID" || console_status=$?

kill -TERM "$SIM_PID"
sim_gone() { ! proc_running "$SIM_PID"; }
wait_until 120 "nibp-sim to exit after SIGTERM" sim_gone
sim_status=0
wait "$SIM_PID" || sim_status=$?

# Sanitizer findings: leaks, memory errors and undefined behaviour.
failed=0
check() {
    local name="$1" status="$2" log="$3"
    if grep -qE 'ERROR: (LeakSanitizer|AddressSanitizer)|runtime error:' "$log"; then
        say "$name: sanitizer report:"
        grep -vE '^(CuffPress:|buffer_length)' "$log" | sed -n '/ERROR: \(LeakSanitizer\|AddressSanitizer\)\|runtime error:/,$p' >&2
        failed=1
    fi
    if ((status != 0)); then
        say "$name exited with status $status"
        failed=1
    fi
    # Suppressed leaks are listed by print_suppressions=1; show them so a
    # new match of an entry does not go unseen.
    if grep -q 'Suppressions used:' "$log"; then
        say "$name: suppressed third-party leaks:"
        sed -n '/Suppressions used:/,/^-\+$/p' "$log" | grep -v '^-\+$' >&2 || true
    fi
}
check nibp-console "$console_status" "$CONSOLE_LOG"
check nibp-sim "$sim_status" "$SIM_LOG"
((failed == 0)) || die "leak check failed (logs: $SESSION_DIR)"
say "no leaks: both programs exited normally after $finished measurements"
