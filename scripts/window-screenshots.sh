#!/usr/bin/env bash
# Takes the pictures of the records window and the traffic monitor in docs/,
# in both languages: docs/records-zh.png, docs/records-en.png,
# docs/traffic-zh.png, docs/traffic-en.png.
#
# The real console on a virtual X display (Xvfb), with a settings and data
# folder of its own, connected to the virtual module nibp-sim: nibp-cli
# first keeps six measurements with references, two on each of three test
# subjects, in the record store the console uses; then, as a person would, the console opens the port
# ("打开串口"), starts a manual measurement, closes the port at once and
# opens it again while the measurement goes on (two port sessions), and
# once it is over opens the traffic monitor (Ctrl+T), which has followed
# both sessions from their start, and the records window (工具 →
# 测量记录...), where it selects every record (Ctrl+A) and counts the
# virtual module's records in: their criterion 1 figures, labelled as fewer
# than a validation needs, and their criterion 2 figures over the three
# subjects show.
#
# Environment: BUILD_DIR (default build), OUT_DIR (default docs),
# KEEP_LOGS=1 keeps the logs of the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
. scripts/gui-session.sh

BUILD_DIR="${BUILD_DIR:-build}"
OUT_DIR="${OUT_DIR:-docs}"

ensure_packages "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}" "${GUI_PACKAGES[@]}" imagemagick

if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" -j"$(nproc)" --target nibp-console nibp-sim nibp-cli

SIM_OPTIONS=(--seed 1 --speed 10 --systolic 120 --mean 93 --diastolic 80 --pulse 72)

# window_named PATTERN: the id of the visible window whose title matches.
window_named() {
    xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1
}

# shoot LANG: one run of the console in LANG, two pictures.
shoot() {
    local lang="$1" records_title monitor_title
    case "$lang" in
        zh) records_title='^测量记录$'; monitor_title='^通信监视器$' ;;
        en) records_title='^Measurement Records$'; monitor_title='^Traffic Monitor$' ;;
    esac

    session_init
    export XDG_CONFIG_HOME="$SESSION_DIR/config" XDG_DATA_HOME="$SESSION_DIR/data"
    start_xvfb 1600x1000x24
    start_sim "$BUILD_DIR/bin/nibp-sim" "${SIM_OPTIONS[@]}"

    # Six measurements of module SN1234 with their references and test
    # subjects, in the store the console opens (the default file in
    # XDG_DATA_HOME).
    local taken subject reference
    for taken in S-01=118/79 S-01=121/83 S-02=117/76 S-02=124/80 S-03=126/84 S-03=119/77; do
        subject="${taken%%=*}" reference="${taken#*=}"
        "$BUILD_DIR/bin/nibp-cli" measure "$SIM_PORT" --count 1 --module-id SN1234 --reference "$reference" \
            --subject "$subject" --quiet \
            >>"$SESSION_DIR/cli.out" 2>>"$SESSION_DIR/cli.log" || die "nibp-cli measure failed (see $SESSION_DIR/cli.log)"
    done

    CONSOLE_LOG="$SESSION_DIR/console.log"
    NIBP_EXTRA_PORTS="$SIM_PORT" QT_QPA_PLATFORM=xcb "$BUILD_DIR/bin/nibp-console" --lang "$lang" \
        >"$SESSION_DIR/console.out" 2>"$CONSOLE_LOG" &
    CONSOLE_PID=$!
    SESSION_PIDS+=("$CONSOLE_PID")
    wait_until 120 "the console's window" console_window

    # Two port sessions: the first closed just after the start command, the
    # second opened while the measurement goes on.
    open_port
    start_measurement
    click_verified "关闭串口" "${OPEN_COM_XY[@]}" "$SIM_LOG" "the console closed the line"
    open_port
    wait_until 60 "the measurement to finish" at_least "$SIM_LOG" "measurement finished" 5
    sleep 1 # the console's next 500 ms refresh shows the results

    # The traffic monitor, opened only now, shows both sessions from their
    # start. A click on the form's empty right edge makes the window the
    # active one, which its shortcuts need.
    xdotool mousemove --window "$CONSOLE_WIN" 1085 300 click 1
    xdotool key ctrl+t
    local monitor=""
    wait_until 20 "the traffic monitor" eval 'monitor="$(window_named "$monitor_title")"; [[ -n "$monitor" ]]'
    # Out of the way of the console's menu bar and buttons.
    xdotool windowmove "$monitor" 600 380
    sleep 0.5

    # The sessions from their start: the first one's row, the command sent,
    # the curve restart, the second one's row and its first cuff pressures
    # (Ctrl+Home selects the first row).
    xdotool mousemove --window "$monitor" 450 300 click 1
    xdotool key ctrl+Home
    sleep 0.5
    import -window "$monitor" "$OUT_DIR/traffic-$lang.png"
    say "wrote $OUT_DIR/traffic-$lang.png"

    # 工具 → 测量记录...: the menu bar from its first menu, three to the
    # right (the menu opens on 通信监视器), two entries down.
    xdotool mousemove --window "$CONSOLE_WIN" 15 8 click 1
    sleep 0.5
    xdotool key --window "$CONSOLE_WIN" Right Right Right
    sleep 0.5
    xdotool key Down Down Return
    local records=""
    wait_until 20 "the records window" eval 'records="$(window_named "$records_title")"; [[ -n "$records" ]]'
    # Every record selected: the figures of criterion 1 show.
    xdotool mousemove --window "$records" 300 200 click 1
    xdotool key --window "$records" ctrl+a
    sleep 0.5
    # The records were measured on a pseudo-terminal: the figures count them
    # once "包括虚拟模块的记录" is ticked (its box, where the window lays it
    # out in either language).
    xdotool mousemove --window "$records" 377 438 click 1
    sleep 1
    import -window "$records" "$OUT_DIR/records-$lang.png"
    say "wrote $OUT_DIR/records-$lang.png"

    session_cleanup
    SESSION_PIDS=()
}

trap session_cleanup EXIT
mkdir -p "$OUT_DIR"
shoot zh
shoot en
