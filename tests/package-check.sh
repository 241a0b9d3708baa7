#!/bin/sh
# Builds the Debian package from a build directory and checks it:
#   - lintian finds no errors and no warnings,
#   - every program the build declares (programs.txt) is in /usr/bin with a
#     manual page that man formats without warnings, and nothing else is,
#   - the description and the changelog name the three programs,
#   - the copyright file (machine-readable, the project's licence), the
#     changelog of the package's version, the README for whoever installed
#     the package (docs/INSTALLED.md: the installed commands, where data and
#     settings live) and docs/,
#   - the shipped test plans,
#   - the icon (SVG and PNG sizes), the desktop entries (valid, with the
#     icon, their programs installed, one starting the virtual module),
#   - the translations, where the console looks for them,
#   - the libraries and the font the form is laid out for are dependencies.
#
#   package-check.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -eu
build=$1 source=$2 out=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
need() { command -v "$1" >/dev/null || { echo "FAIL: $1 is not installed (./test.sh installs it)"; exit 1; }; }
need lintian
need desktop-file-validate
need man

rm -rf "$out"
mkdir -p "$out"
if ! (cd "$build" && cpack -G DEB -B "$out") >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    echo "FAIL: cpack did not make the package"
    exit 1
fi
deb=$(ls "$out"/*.deb)
root="$out/root"
dpkg-deb -x "$deb" "$root"
doc="$root/usr/share/doc/nibp-console"

echo "== lintian $(basename "$deb")"
verdict=0
lintian --fail-on error,warning --display-info "$deb" >"$out/lintian.log" 2>&1 || verdict=$?
grep -v "^running with root privileges" "$out/lintian.log" || true
[ "$verdict" -eq 0 ] || fail "lintian reports errors or warnings"

echo "== programs and manual pages"
while read -r program; do
    [ -n "$program" ] || continue
    [ -x "$root/usr/bin/$program" ] || fail "$program is not in /usr/bin"
    page="$root/usr/share/man/man1/$program.1.gz"
    if [ ! -f "$page" ]; then
        fail "$program has no manual page"
        continue
    fi
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $program.1: $warnings"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null)
    echo "$text" | grep -q "^NAME" || fail "$program.1 has no NAME section"
    echo "$text" | grep -q "^ *$program - " || fail "$program.1 does not name $program"
    echo "$text" | grep -q -- "--help" || fail "$program.1 does not list --help"
    echo "$program: $(echo "$text" | grep -c .) lines of manual"
done <"$build/packaging/programs.txt"
for installed in "$root"/usr/bin/*; do
    grep -qx "$(basename "$installed")" "$build/packaging/programs.txt" \
        || fail "/usr/bin/$(basename "$installed") is installed but not declared with nibp_install_program"
done

echo "== documentation"
head -n 1 "$doc/copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    || fail "copyright is not in the machine-readable format"
grep -q "^License: MIT$" "$doc/copyright" || fail "copyright names no MIT licence"
grep -q "^ Permission is hereby granted" "$doc/copyright" || fail "copyright lacks the licence text"
version=$(dpkg-deb -f "$deb" Version)
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^nibp-console ($version) " \
    || fail "changelog.gz does not start with version $version"
for program in nibp-console nibp-sim nibp-cli; do
    dpkg-deb -f "$deb" Description | grep -q "\b$program\b" || fail "the description does not name $program"
    zcat "$doc/changelog.gz" | sed '/^ -- /q' | grep -q "\b$program\b" \
        || fail "the changelog's latest entry does not name $program"
    grep -q "^| \`$program\` |" "$doc/README.md" || fail "README.md does not list $program"
done
cmp -s "$source/docs/INSTALLED.md" "$doc/README.md" || fail "README.md is not docs/INSTALLED.md"
# Written for the installed package: no build folder, no set-up script.
! grep -n "build/bin\|\./run\.sh\|\./test\.sh" "$doc/README.md" || fail "README.md speaks of the source tree"
for place in "~/.config/nibp/nibp-console.conf" "~/.local/share/nibp/nibp-console/sessions/" \
             "~/.local/share/nibp/nibp-console/records.sqlite"; do
    grep -qF "$place" "$doc/README.md" || fail "README.md does not say where $place is"
done
for file in "$source"/docs/*; do
    [ "$(basename "$file")" != INSTALLED.md ] || continue
    cmp -s "$file" "$doc/docs/$(basename "$file")" || fail "docs/$(basename "$file") is missing"
done
[ ! -e "$doc/docs/INSTALLED.md" ] || fail "docs/INSTALLED.md is installed twice"

echo "== test plans"
for plan in "$source"/procedures/plans/*.json; do
    cmp -s "$plan" "$root/usr/share/nibp-console/plans/$(basename "$plan")" \
        || fail "the test plan $(basename "$plan") is not in /usr/share/nibp-console/plans"
done

echo "== icon and desktop entries"
icons="$root/usr/share/icons/hicolor"
grep -q "<svg" "$icons/scalable/apps/nibp-console.svg" 2>/dev/null || fail "no scalable icon"
for size in 16 48 256; do
    png="$icons/${size}x${size}/apps/nibp-console.png"
    # A PNG's width and height are big-endian at bytes 16 and 20.
    dims=$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')
    [ "$dims" = "${size}x$size" ] || fail "icon ${size}x$size is missing or measures '$dims'"
done
sim_entry=0
for entry in "$root"/usr/share/applications/*.desktop; do
    name=$(basename "$entry")
    result=$(desktop-file-validate "$entry" 2>&1) || fail "$name is invalid: $result"
    grep -qx "Icon=nibp-console" "$entry" || fail "$name does not use the project's icon"
    exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -x "$root/usr/bin/$exec" ] || fail "$name starts $exec, which is not installed"
    [ "$exec" != "nibp-console-sim" ] || sim_entry=1
done
[ "$sim_entry" -eq 1 ] || fail "no desktop entry starts the console with the virtual module"

echo "== translations"
# The console looks for them beside its bin folder.
for language in en; do
    qm="$root/usr/share/nibp-console/translations/nibp-console_$language.qm"
    [ -s "$qm" ] || fail "the translation nibp-console_$language.qm is not installed"
done

echo "== dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends"
for package in libqt5widgets5 libqt5serialport5 libqcustomplot2.1 libqt5sql5-sqlite fonts-arphic-uming; do
    echo "$depends" | grep -q "\b$package\b" || fail "$package is not a dependency"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "package checks passed"
