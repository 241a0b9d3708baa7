#!/usr/bin/env bash
# Brings translations/nibp-console_en.ts up to date with the window texts
# (lupdate): new texts come in unfinished, texts no longer used are
# dropped. Translate the new ones (Qt Linguist, or by hand in the file);
# the build makes the .qm from it.
#
#   scripts/update-translations.sh          update the .ts in place
#   scripts/update-translations.sh --check  change nothing; fail when a
#                                           text of the windows has no
#                                           finished translation
#
# The serial settings dialog and the port error messages are English as
# written and stay out of the translation.
set -euo pipefail
cd "$(dirname "$0")/.."

SOURCES=(app mainwindow consolewindows testrunwindow settings/safetylimitsdialog.cpp settings/safetylimitsdialog.ui sessionwatch trafficmonitor recordswindow capture nibp)
TS=translations/nibp-console_en.ts
LUPDATE="${LUPDATE:-$(command -v lupdate || echo /usr/lib/qt5/bin/lupdate)}"

check=0
case "${1:-}" in
    --check) check=1 ;;
    "") ;;
    *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

if ((check)); then
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    cp "$TS" "$scratch/check.ts"
    "$LUPDATE" -silent -locations none -no-obsolete -source-language zh_CN -target-language en "${SOURCES[@]}" -ts "$scratch/check.ts"
    unfinished="$(grep -c 'type="unfinished"' "$scratch/check.ts" || true)"
    if [ "$unfinished" -ne 0 ]; then
        echo "FAIL: $unfinished window text(s) without a finished English translation:"
        grep -B3 'type="unfinished"' "$scratch/check.ts" | grep '<source>' | sed 's/^ */    /'
        echo "Run scripts/update-translations.sh and translate them in $TS."
        exit 1
    fi
    if ! cmp -s "$TS" "$scratch/check.ts"; then
        echo "FAIL: $TS is not up to date with the sources (scripts/update-translations.sh):"
        diff "$TS" "$scratch/check.ts" | head -n 20
        exit 1
    fi
    echo "$(grep -c '<message>' "$TS") texts, all translated"
    exit 0
fi

"$LUPDATE" -locations none -no-obsolete -source-language zh_CN -target-language en "${SOURCES[@]}" -ts "$TS"
