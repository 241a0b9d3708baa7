# Sourced by scripts/screenshot.sh and scripts/leakcheck.sh: runs the real
# console against nibp-sim on a virtual X display and drives it with the
# mouse, the way a person would.
#
# Every process started here is recorded and ended by session_cleanup, which
# the sourcing script installs as its EXIT trap. Waits poll a condition with
# a time limit instead of sleeping for a fixed long time.

# What running the console on a virtual display and driving it needs.
GUI_PACKAGES=(xvfb xauth xdotool x11-utils fonts-wqy-microhei)

SESSION_DIR=""      # scratch directory for logs and the display number
SESSION_PIDS=()     # processes to end at exit, in start order
XVFB_PID=""
SIM_PID=""
SIM_PORT=""         # pseudo-terminal slave the simulator serves
SIM_LOG=""          # the simulator's standard error (--verbose log, stats)
CONSOLE_PID=""
CONSOLE_LOG=""      # the console's standard error
CONSOLE_WIN=""      # X window id of the console's main window

say() { echo "$(basename "$0"): $*" >&2; }
die() { say "FAILED: $*"; exit 1; }

session_init() {
    SESSION_DIR="$(mktemp -d "${TMPDIR:-/tmp}/nibp-gui.XXXXXX")"
}

# True while process $1 runs. A child that has exited stays a zombie until
# it is waited for, and `kill -0` still succeeds on it, so the state is read.
proc_running() {
    local state
    state="$(ps -o stat= -p "$1" 2>/dev/null)" || return 1
    [[ -n "$state" && "$state" != Z* ]]
}

# wait_until SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.1 s until
# it succeeds; dies with DESCRIPTION once SECONDS have passed.
wait_until() {
    local seconds="$1" what="$2"
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        if ((SECONDS >= deadline)); then
            die "timed out after ${seconds} s waiting for $what"
        fi
        sleep 0.1
    done
}

# Number of lines of file $1 that contain the fixed string $2.
count_lines() {
    local n
    n="$(grep -cF -- "$2" "$1" 2>/dev/null)" || true
    echo "${n:-0}"
}

# at_least FILE STRING N: true once FILE has N lines containing STRING.
at_least() { (($(count_lines "$1" "$2") >= $3)); }

# Ends the processes still running, newest first: SIGTERM, then SIGKILL for
# one that is still there after 5 s. Only the recorded pids are touched.
session_cleanup() {
    local status=$?
    local i pid n
    for ((i = ${#SESSION_PIDS[@]} - 1; i >= 0; i--)); do
        pid="${SESSION_PIDS[i]}"
        if proc_running "$pid"; then
            kill -TERM "$pid" 2>/dev/null || true
            for ((n = 0; n < 50; n++)); do
                proc_running "$pid" || break
                sleep 0.1
            done
            proc_running "$pid" && kill -KILL "$pid" 2>/dev/null
        fi
        wait "$pid" 2>/dev/null || true
    done
    if [[ -n "$SESSION_DIR" ]]; then
        if ((status != 0)) || [[ -n "${KEEP_LOGS:-}" ]]; then
            say "logs kept in $SESSION_DIR"
        else
            rm -rf "$SESSION_DIR"
        fi
    fi
    return "$status"
}

x_ready() { xdpyinfo >/dev/null 2>&1; }

# Starts Xvfb on the first free display (Xvfb picks it and reports it
# through -displayfd) and exports DISPLAY. -noreset: by default the server
# resets when its last client leaves, and a client connecting during the
# reset (after the readiness probe, say) fails to open the display.
start_xvfb() {
    local size="${1:-1280x800x24}"
    Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset \
        3>"$SESSION_DIR/display" >"$SESSION_DIR/xvfb.log" 2>&1 &
    XVFB_PID=$!
    SESSION_PIDS+=("$XVFB_PID")
    wait_until 30 "Xvfb to report its display" test -s "$SESSION_DIR/display"
    export DISPLAY=":$(head -n1 "$SESSION_DIR/display")"
    wait_until 30 "the X server on $DISPLAY" x_ready
    say "Xvfb on $DISPLAY"
}

# start_sim BINARY OPTIONS...: starts the simulator with --verbose (its log
# tells when the console opened the line, which commands arrived and when a
# measurement finished) and reads the port path from its first stdout line.
start_sim() {
    local binary="$1"
    shift
    SIM_LOG="$SESSION_DIR/sim.log"
    "$binary" --verbose "$@" >"$SESSION_DIR/sim.out" 2>"$SIM_LOG" &
    SIM_PID=$!
    SESSION_PIDS+=("$SIM_PID")
    wait_until 60 "nibp-sim to print its port" test -s "$SESSION_DIR/sim.out"
    SIM_PORT="$(head -n1 "$SESSION_DIR/sim.out")"
    [[ -e "$SIM_PORT" ]] || die "nibp-sim printed \"$SIM_PORT\", which is not a device"
    say "nibp-sim (pid $SIM_PID) serves $SIM_PORT"
}

# console_window: the visible main window (its title starts with "NIBP").
console_window() {
    CONSOLE_WIN="$(xdotool search --onlyvisible --name '^NIBP' 2>/dev/null | head -n1)"
    [[ -n "$CONSOLE_WIN" ]]
}

# start_console BINARY: starts the console with the simulator's port listed
# first (so it is the one "打开串口" opens) and waits for its window.
start_console() {
    CONSOLE_LOG="$SESSION_DIR/console.log"
    NIBP_EXTRA_PORTS="$SIM_PORT" QT_QPA_PLATFORM=xcb "$1" >"$SESSION_DIR/console.out" 2>"$CONSOLE_LOG" &
    CONSOLE_PID=$!
    SESSION_PIDS+=("$CONSOLE_PID")
    wait_until 120 "the console's window" console_window
    say "console (pid $CONSOLE_PID) shows window $CONSOLE_WIN"
}

# Positions in the form (mainwindow/mainwindow.ui, fixed geometries), as the
# centre of each button in the central widget's coordinates: the group box
# offset plus the button offset plus half the button's 91x41 size.
#   openCom       "打开串口"      groupBox   (20, 50)  + (110, 30) + (45, 20)
#   StartStopTest "开启手动测量"  groupBox_4 (20, 140) + (10, 30)  + (45, 20)
OPEN_COM_XY=(175 100)
START_TEST_XY=(75 190)

# The central widget sits below the menu bar and the tool bar, whose heights
# depend on the style and fonts (17 px with Fusion and WenQuanYi here). A
# click lands on a 41 px high button when the guess is within 20 px, so a
# few guesses cover every likely height; each click is checked in the
# simulator's log before the next guess is tried.
CENTRAL_Y_GUESSES=(20 0 40 60)
CENTRAL_Y=""        # the offset that worked, tried first next time

# click_verified NAME X Y LOG STRING: clicks the button at central-widget
# position (X, Y) until LOG holds one more line with STRING than before.
click_verified() {
    local name="$1" x="$2" y="$3" log="$4" expect="$5"
    local before offset deadline
    before="$(count_lines "$log" "$expect")"
    for offset in $CENTRAL_Y "${CENTRAL_Y_GUESSES[@]}"; do
        xdotool mousemove --window "$CONSOLE_WIN" "$x" $((y + offset)) click 1
        deadline=$((SECONDS + 10))
        while ((SECONDS < deadline)); do
            if at_least "$log" "$expect" $((before + 1)); then
                CENTRAL_Y="$offset"
                say "clicked \"$name\""
                return 0
            fi
            proc_running "$CONSOLE_PID" || die "the console exited while clicking \"$name\""
            sleep 0.1
        done
    done
    die "clicking \"$name\" had no effect (no \"$expect\" in $log)"
}

open_port() {
    click_verified "打开串口" "${OPEN_COM_XY[@]}" "$SIM_LOG" "the console opened the line"
}

start_measurement() {
    click_verified "开启手动测量" "${START_TEST_XY[@]}" "$SIM_LOG" "command: StartManualMeasurement"
}
