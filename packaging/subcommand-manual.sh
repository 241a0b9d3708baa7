#!/bin/sh
# Writes a help2man include file for a program with subcommands, from the
# program's own help texts, so that its manual page says what its --help
# says and nothing else:
#   DESCRIPTION   the program's description (its --help up to "Subcommands:"
#                 and the paragraph after the list);
#   OPTIONS       the program's own options;
#   SUBCOMMANDS   one subsection per subcommand: its usage line, its
#                 description and each option with its argument
#                 ("PROGRAM SUB --help");
#   EXIT STATUS   the exit codes, once (the "Exit codes:" block of --help;
#                 each subcommand's help only points there).
#
#   subcommand-manual.sh PROGRAM OUTPUT
#
# The help texts are those of QCommandLineParser: "Usage: ..." first, a
# blank line between paragraphs, "Options:" then "  -x, --name <arg>  text"
# with continuation lines indented further.
set -eu

program="$1"
output="$2"
name="$(basename "$program")"

# roff_text: help text to roff: backslashes kept, no line taken for a
# request, option names as such.
roff_text='
function roff(s) {
    gsub(/\\/, "\\e", s)
    if (s ~ /^[.'"'"']/)
        s = "\\&" s
    return s
}
function option_spec(s,    out, n, i, parts, word) {
    # "-h, --help" or "--duration <seconds>": names bold, arguments italic.
    n = split(s, parts, / /)
    out = ""
    for (i = 1; i <= n; i++) {
        word = parts[i]
        if (word ~ /^-/) {
            sub(/,$/, "", word)
            gsub(/-/, "\\-", word)
            word = "\\fB" word "\\fR" (parts[i] ~ /,$/ ? "," : "")
        } else {
            word = "\\fI" roff(word) "\\fR"
        }
        out = out (out == "" ? "" : " ") word
    }
    return out
}
# Prints the options of an "Options:" block as tagged paragraphs; leaves
# out --help when `skiphelp`.
function flush_option() {
    if (spec != "" && !(skiphelp && spec ~ /--help/))
        printf ".TP\n%s\n%s\n", option_spec(spec), roff(text)
    spec = ""; text = ""
}
function options_line(line,    m) {
    if (match(line, /^  -[^ ]*( [^ ]+)*  +/)) {
        flush_option()
        spec = substr(line, 3, RLENGTH - 2)
        sub(/ +$/, "", spec)
        text = substr(line, RLENGTH + 1)
    } else if (line ~ /^   +[^ ]/) {
        sub(/^ +/, "", line)
        text = text " " line
    }
}
'

# The program's description, its own options and its exit codes.
"$program" --help | awk -v skiphelp=0 -v exitfile="$output.exit" "$roff_text"'
BEGIN { part = "usage" }
/^Usage:/ { part = "description"; next }
/^Subcommands:$/ { part = "list"; next }
/^Options:$/ { part = "options"; print "[=OPTIONS]"; next }
/^Exit codes:$/ { flush_option(); part = "exit"; print "[EXIT STATUS]" > exitfile; next }
part == "description" || part == "after list" {
    if ($0 == "") { if (started) pending = 1; next }
    if (!started) { print "[=DESCRIPTION]"; started = 1 }
    if (pending) { print ".PP"; pending = 0 }
    print roff($0)
    next
}
part == "list" {
    if ($0 == "") { part = "after list"; pending = 1 }
    next
}
part == "options" { options_line($0); next }
part == "exit" {
    # "  0  text" and "130  text", continued by lines indented five spaces;
    # the lines at the margin after them are a paragraph of their own.
    if (match($0, /^ *[0-9]+  /)) {
        code = $0; sub(/^ */, "", code); sub(/ .*/, "", code)
        printf ".TP\n.B %s\n%s\n", code, roff(substr($0, RLENGTH + 1)) > exitfile
    } else if ($0 ~ /^     +[^ ]/) {
        line = $0; sub(/^ +/, "", line); print roff(line) > exitfile
    } else if ($0 != "") {
        if (!closing) { print ".PP" > exitfile; closing = 1 }
        print roff($0) > exitfile
    }
    next
}
END { if (part == "options") flush_option() }
' >"$output.tmp"

# One subsection per subcommand, in the order of the list.
subcommands="$("$program" --help | awk -v name="$name" '
/^Subcommands:$/ { list = 1; next }
list && $0 == "" { exit }
list && $1 == name { print $2 }
')"
[ -n "$subcommands" ] || { echo "$0: $program --help lists no subcommands" >&2; exit 1; }

# No hyphenation from here on: option values, paths and URLs are copied.
printf '[SUBCOMMANDS]\n.nh\n' >>"$output.tmp"
for sub in $subcommands; do
    "$program" "$sub" --help | awk -v skiphelp=1 -v sub_name="$sub" "$roff_text"'
    /^Usage:/ {
        usage = $0; sub(/^Usage: */, "", usage)
        printf ".SS %s\n", sub_name
        printf ".B %s\n.PP\n", roff(usage)
        part = "description"; next
    }
    /^Options:$/ { part = "options"; next }
    /^Exit codes:/ { flush_option(); part = "end"; next }
    part == "description" {
        if ($0 == "") { if (started) pending = 1; next }
        if (pending) { print ".PP"; pending = 0 }
        started = 1
        print roff($0)
        next
    }
    part == "options" { options_line($0); next }
    END { if (part == "options") flush_option() }
    ' >>"$output.tmp"
done
cat >>"$output.tmp" <<EOF
.PP
Every subcommand also takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR: its help, as above.
EOF
# The exit codes after the subcommands, once for all of them.
cat "$output.exit" >>"$output.tmp"
rm -f "$output.exit"
mv "$output.tmp" "$output"
