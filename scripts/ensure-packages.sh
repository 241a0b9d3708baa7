# Sourced by run.sh and test.sh: installs the Debian packages named in the
# arguments that are not installed yet (with sudo when not root).
ensure_packages() {
    local installed missing=()
    local pkg
    # One query for all: this runs at every start of run.sh.
    installed=" $(dpkg-query -W -f='${db:Status-Status}:${Package} ' "$@" 2>/dev/null || true) "
    for pkg in "$@"; do
        if [[ "$installed" != *" installed:$pkg "* ]]; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The generator option for a build directory: Ninja for a new one (a build
# with nothing to do takes it milliseconds, make seconds); nothing for an
# existing one, which keeps the generator it was made with.
new_build_generator() {
    [ -f "$1/CMakeCache.txt" ] || echo "-GNinja"
}

# What building the console needs (qtbase5-dev brings Qt Sql; the record
# store's default SQLite file needs the driver at run time; rsvg-convert
# renders the icon; qttools5-dev-tools (lrelease, lupdate) and qttools5-dev
# (their CMake module) make the translations).
BUILD_PACKAGES=(cmake ninja-build make g++ qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev libqcustomplot-dev
                libqt5sql5-sqlite librsvg2-bin qttools5-dev-tools qttools5-dev)

# The font the form is laid out for: "宋体" maps to AR PL UMing.
FONT_PACKAGES=(fonts-arphic-uming)

# What the tests need beyond that: the record store's tests also run
# against a PostgreSQL server of their own; the Debian package's test makes
# manual pages (help2man), derives dependencies (dpkg-dev) and checks the
# package (lintian, desktop-file-utils, man-db); the main window's room is
# tested with WenQuanYi Zen Hei as the Chinese fallback font too, and on a
# virtual X display (xvfb-run needs xauth); the bench run's PDF
# certificates are read back as text (pdftotext, poppler-utils).
TEST_PACKAGES=(libqt5sql5-psql postgresql help2man dpkg-dev lintian desktop-file-utils man-db
               fonts-wqy-zenhei xvfb xauth poppler-utils)
