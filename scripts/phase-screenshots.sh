#!/usr/bin/env bash
# Takes docs/phase-*.png: the console's status bar in each phase of a
# session with the virtual module, and with a safety alarm, on a virtual X
# display. The overpressure limit is set to 160 mmHg for this run (in a
# settings folder of its own), so that the module's inflation to 170 mmHg
# crosses it.
#
# Environment: BUILD_DIR (default build), KEEP_LOGS=1 keeps the logs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
. scripts/gui-session.sh

BUILD_DIR="${BUILD_DIR:-build}"
ensure_packages "${BUILD_PACKAGES[@]}" "${GUI_PACKAGES[@]}" imagemagick
[[ -n "${NO_BUILD:-}" ]] || cmake --build "$BUILD_DIR" --target nibp-console nibp-sim

session_init
trap session_cleanup EXIT
export XDG_CONFIG_HOME="$SESSION_DIR/config" XDG_DATA_HOME="$SESSION_DIR/data"
mkdir -p "$XDG_CONFIG_HOME/nibp"
printf '[safety]\noverpressureMmHg=160\n' >"$XDG_CONFIG_HOME/nibp/nibp-console.conf"

start_xvfb 1280x800x24
start_sim "$BUILD_DIR/bin/nibp-sim" --seed 1 --systolic 120 --mean 93 --diastolic 80 --pulse 72
start_console "$BUILD_DIR/bin/nibp-console"

# shot NAME: the bottom of the console's window, its status bar.
shot() {
    local full="$SESSION_DIR/$1-full.png"
    import -window "$CONSOLE_WIN" "$full"
    convert "$full" -gravity South -crop 0x34+0+0 +repage "docs/phase-$1.png"
    say "wrote docs/phase-$1.png"
}

# click_button NAME X Y EXPECT: a button of the form, checked in the module's log.
click_button() { click_verified "$1" "$2" "$3" "$SIM_LOG" "$4"; }

open_port
sleep 1.5
shot idle

start_measurement
sleep 5 # inflating at 20 mmHg/s: about 100 mmHg, below the 160 mmHg limit
shot measuring
sleep 4 # past 160 mmHg
shot alarm
# Esc acknowledges the alarm (the window needs the focus; there is no
# window manager to give it).
xdotool windowfocus --sync "$CONSOLE_WIN"
xdotool key Escape
sleep 0.5
shot acknowledged
wait_until 60 "the measurement to finish" at_least "$SIM_LOG" "measurement finished" 1
sleep 1
shot measured

click_button "启动气路漏气检测" 125 490 "command: StartLeakTest"
sleep 6
shot leak-testing
wait_until 60 "the leak test to finish" at_least "$SIM_LOG" "leak test finished" 1
sleep 1
shot leak-passed

# The module stops answering: a status query goes unanswered.
kill -STOP "$SIM_PID"
xdotool mousemove --window "$CONSOLE_WIN" 905 $((480 + CENTRAL_Y)) click 1
sleep 3
shot no-answer
kill -CONT "$SIM_PID"
sleep 1

click_button "启动压力校准" 75 390 "command: StartCalibration"
sleep 18 # levels 0, 50, 100 mmHg, 5 s each: on the 100 mmHg plateau
shot calibrating

kill -KILL "$SIM_PID"
sleep 1.5
# The box about the lost line covers the window; the status bar is below it.
shot disconnected
