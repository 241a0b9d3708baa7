# Sourced by run.sh and test.sh: installs the Debian packages named in the
# arguments that are not installed yet (with sudo when not root).
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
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

# What building the console needs (qtbase5-dev brings Qt Sql; the record
# store's default SQLite file needs the driver at run time).
BUILD_PACKAGES=(cmake make g++ qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev libqcustomplot-dev
                libqt5sql5-sqlite)
# What the tests need beyond that: the record store's tests also run
# against a PostgreSQL server of their own.
TEST_PACKAGES=(libqt5sql5-psql postgresql)
