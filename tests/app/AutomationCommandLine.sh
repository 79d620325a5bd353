#!/bin/bash
# `kestrove --action` end to end on a session bus of its own (run under
# dbus-run-session): with no Kestrove running the file actions answer without
# a window and an action that shows something starts Kestrove; once it runs,
# every action goes to it over its interface. Usage: AutomationCommandLine.sh KESTROVE
set -u
KESTROVE=$1
work=$(mktemp -d)
started=
cleanup() {
    [ -n "$started" ] && kill "$started" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL  $*"
    exit 1
}

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME/Downloads" "$XDG_RUNTIME_DIR" "$work/t/sub"
chmod 700 "$XDG_RUNTIME_DIR"
touch "$HOME/Downloads/movie.iso" "$HOME/Downloads/.hidden-one" "$HOME/Downloads/half.zip.part"
mkdir "$HOME/Downloads/Folder"
touch "$work/t/report one.txt" "$work/t/sub/report-b.pdf" "$work/t/other.txt" "$work/t/report-"$'\xff'
echo "We sailed to Zanzibar in May." >"$work/t/sub/trip.md"
# A one-page PDF whose text layer holds "$2", written at "$1".
write_pdf() {
    local LC_ALL=C stream="BT /F1 18 Tf 72 720 Td ($2) Tj ET" body offsets=() i
    local objects=("<< /Type /Catalog /Pages 2 0 R >>"
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>"
        "<< /Length ${#stream} >>"$'\n'"stream"$'\n'"$stream"$'\n'"endstream"
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    body=$'%PDF-1.4\n'
    for i in "${!objects[@]}"; do
        offsets+=("${#body}")
        body+="$((i + 1)) 0 obj"$'\n'"${objects[$i]}"$'\n'"endobj"$'\n'
    done
    local xref=${#body}
    body+="xref"$'\n'"0 $((${#objects[@]} + 1))"$'\n'"0000000000 65535 f "$'\n'
    for i in "${offsets[@]}"; do body+=$(printf '%010d 00000 n ' "$i")$'\n'; done
    body+="trailer"$'\n'"<< /Size $((${#objects[@]} + 1)) /Root 1 0 R >>"$'\n'"startxref"$'\n'"$xref"$'\n'"%%EOF"$'\n'
    printf '%s' "$body" >"$1"
}
# A document is looked into through its reader, with or without a window.
write_pdf "$work/t/ferry.pdf" "A ferry ticket to Zanzibar"
expected_containing=$(printf '%s\n' "$work/t/ferry.pdf" "$work/t/sub/trip.md" | LC_ALL=C sort)

owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.kestrove.Kestrove1 | grep -q "boolean true"
}
expected_found=$(printf '%s\n' "$work/t/report one.txt" "$work/t/report-"$'\xff' "$work/t/sub/report-b.pdf" | LC_ALL=C sort)
# Names a line or a terminal can't carry as they are.
mkdir -p "$work/n"
touch "$work/n/odd"$'\n'"name.txt" "$work/n/odd"$'\e'"[7mloud.txt"
expected_nul=$(printf '%s\0' "$work/n/odd"$'\n'"name.txt" "$work/n/odd"$'\e'"[7mloud.txt" | LC_ALL=C sort -z | od -An -c)
expected_shown=$(printf '%s\n' "$work/n/odd\\nname.txt" "$work/n/odd\\x1b[7mloud.txt" | LC_ALL=C sort)

check_file_actions() {
    out=$("$KESTROVE" --action latest-download) || fail "latest-download ($1) exited with $?"
    [ "$out" = "$HOME/Downloads/movie.iso" ] || fail "latest-download ($1) printed: $out"
    out=$(cd "$work" && "$KESTROVE" --action find-files report t | LC_ALL=C sort) || fail "find-files ($1)"
    [ "$out" = "$expected_found" ] || fail "find-files ($1) printed: $out"
    out=$("$KESTROVE" --action find-files "containing zanzibar" "$work/t" | LC_ALL=C sort) ||
        fail "find-files containing ($1)"
    [ "$out" = "$expected_containing" ] || fail "find-files containing ($1) printed: $out"
    out=$("$KESTROVE" --action find-files nothing-called-this "$work/t") || fail "find-files none ($1)"
    [ -z "$out" ] || fail "find-files none ($1) printed: $out"
    # -0: each path whole, ended by a NUL byte.
    out=$("$KESTROVE" --action find-files -0 odd "$work/n" | LC_ALL=C sort -z | od -An -c) || fail "find-files -0 ($1)"
    [ "$out" = "$expected_nul" ] || fail "find-files -0 ($1) printed: $out"
    out=$("$KESTROVE" --action latest-download --null | od -An -c) || fail "latest-download --null ($1)"
    [ "$out" = "$(printf '%s\0' "$HOME/Downloads/movie.iso" | od -An -c)" ] ||
        fail "latest-download --null ($1) printed: $out"
    # On a terminal the names' control characters are shown as escapes.
    out=$(script -qec "$(printf '%q ' "$KESTROVE" --action find-files odd "$work/n")" /dev/null | tr -d '\r' |
        LC_ALL=C sort) || fail "find-files on a terminal ($1)"
    [ "$out" = "$expected_shown" ] || fail "find-files on a terminal ($1) printed: $(printf '%q' "$out")"
}

# Nothing runs: answered here, and no Kestrove is started for it.
check_file_actions "no Kestrove running"
owned && fail "a file action started Kestrove"
"$KESTROVE" --action no-such-action 2>/dev/null
[ $? = 2 ] || fail "an unknown action did not exit with 2"
"$KESTROVE" --action reveal 2>/dev/null
[ $? = 2 ] || fail "reveal without a path did not exit with 2"

# An action that shows something starts Kestrove and is done by it.
"$KESTROVE" --action sort-downloads || fail "sort-downloads exited with $?"
owned || fail "sort-downloads left no Kestrove serving the interface"
started=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.kestrove.Kestrove1 | awk '{print $2}')
[ -n "$started" ] || fail "no process id for the started Kestrove"

# Kestrove runs: every action goes to it.
check_file_actions "Kestrove running"
reply=$(gdbus call --session --dest org.kestrove.Kestrove1 --object-path /org/kestrove/Kestrove1 \
    --method org.kestrove.Kestrove1.LatestDownload) || fail "LatestDownload over the bus"
[ "$reply" = "(['$HOME/Downloads/movie.iso'],)" ] || fail "LatestDownload answered: $reply"
introspection=$(gdbus introspect --session --dest org.kestrove.Kestrove1 --object-path /org/kestrove/Kestrove1)
for method in FindFiles LatestDownload Search SearchByMeaning SortDownloads Reveal; do
    grep -q "$method(" <<<"$introspection" || fail "the interface lacks $method"
done
"$KESTROVE" --action reveal "$work/t/other.txt" || fail "reveal exited with $?"
# Asked for far more than it shows at once: it says what it left out.
many=()
for i in $(seq 40); do many+=("$work/t/other.txt$i"); done
told=$("$KESTROVE" --action reveal "${many[@]}" 2>&1)
status=$?
[ $status = 1 ] || fail "revealing 40 items exited with $status"
grep -q "of the 40 items weren't shown" <<<"$told" || fail "revealing 40 items said: $told"
"$KESTROVE" --action search report || fail "search exited with $?"
"$KESTROVE" --action search-by-meaning "holiday pictures" || fail "search-by-meaning exited with $?"
echo "PASS"
