#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installation: exactly the expected
# files, programs that run from there, a desktop entry that desktop-file-validate accepts and whose
# program and icon are installed, a well-formed icon, manual pages for both programs that format
# without warnings (the command line's listing the same commands, options and defaults as
# `vantorell-cli --help`), and bash completion that offers those commands and options too.
#
# Usage: check-install-tree.sh CMAKE BUILD_DIRECTORY VERSION
set -euo pipefail

cmake=$1
build=$2
version=$3

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failed=0
fail()
{
    echo "FAIL: $*" >&2
    failed=1
}

if ! log=$("$cmake" --install "$build" --prefix "$prefix" 2>&1); then
    echo "$log" >&2
    echo "FAIL: cmake --install" >&2
    exit 1
fi

# The whole installation, and nothing else: a stray rule (headers, static libraries, test programs)
# shows up here.
expected="bin/vantorell
bin/vantorell-cli
share/applications/vantorell.desktop
share/bash-completion/completions/vantorell-cli
share/doc/vantorell/LICENSE
share/doc/vantorell/copyright
share/icons/hicolor/scalable/apps/vantorell.svg
share/man/man1/vantorell-cli.1.gz
share/man/man1/vantorell.1.gz"
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
if [[ $actual != "$expected" ]]; then
    fail "installed files differ from the expected list:"
    diff <(echo "$expected") <(echo "$actual") >&2 || true
fi

for program in vantorell vantorell-cli; do
    [[ -x $prefix/bin/$program ]] || fail "bin/$program is not executable"
done
cli=$prefix/bin/vantorell-cli
[[ $("$cli" --version) == "vantorell-cli $version" ]] || fail "installed vantorell-cli --version: $("$cli" --version)"
help=$("$cli" --help)

# Desktop entry: valid without any remark, and everything it names is installed.
entry=$prefix/share/applications/vantorell.desktop
remarks=$(desktop-file-validate "$entry" 2>&1) && [[ -z $remarks ]] || fail "desktop-file-validate: $remarks"
key() { sed -n "s/^$1=//p" "$entry"; }
exec_program=$(key Exec | cut -d' ' -f1)
[[ -x $prefix/bin/$exec_program ]] || fail "Exec names $exec_program, which is not installed"
[[ $(key Exec) == *%F* || $(key Exec) == *%f* ]] || fail "Exec takes no file, so 'Open with' cannot pass one"
[[ -f $prefix/share/icons/hicolor/scalable/apps/$(key Icon).svg ]] || fail "Icon $(key Icon) is not installed"
[[ ";$(key Categories)" == *";Audio;"* ]] || fail "Categories lacks Audio"
for type in audio/x-wav audio/mpeg audio/flac audio/ogg audio/x-opus+ogg audio/x-m4a; do
    [[ ";$(key MimeType)" == *";$type;"* ]] || fail "MimeType lacks $type"
done

/usr/bin/python3 - "$prefix/share/icons/hicolor/scalable/apps/vantorell.svg" <<'PY' || fail "the icon is not a well-formed SVG"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
sys.exit(0 if root.tag == "{http://www.w3.org/2000/svg}svg" and root.get("viewBox") else 1)
PY

# Manual page: formats cleanly, and its commands and long options are those of --help.
man=$(gzip -dc "$prefix/share/man/man1/vantorell-cli.1.gz")
warnings=$(echo "$man" | groff -man -ww -z -Tutf8 2>&1) || true
[[ -z $warnings ]] || fail "the manual page formats with warnings: $warnings"
[[ $man != *@*@* ]] || fail "the manual page holds an unreplaced @VARIABLE@"
[[ $man == *"Vantorell $version"* ]] || fail "the manual page does not name version $version"
help_commands=$(echo "$help" | sed -n 's/^  vantorell-cli \([a-z][a-z]*\).*/\1/p' | LC_ALL=C sort -u)
man_commands=$(echo "$man" | sed -n 's/^\.B vantorell-cli \([a-z][a-z]*\).*/\1/p' | LC_ALL=C sort -u)
[[ -n $help_commands && $help_commands == "$man_commands" ]] ||
    fail "commands in --help ($(echo $help_commands)) and the manual page ($(echo $man_commands)) differ"
long_options() { grep -o -- '--[a-z][a-z-]*' | LC_ALL=C sort -u; }
help_options=$(echo "$help" | long_options)
man_options=$(echo "$man" | sed 's/\\-/-/g' | long_options)
[[ $help_options == "$man_options" ]] || {
    fail "long options in --help and the manual page differ:"
    diff <(echo "$help_options") <(echo "$man_options") >&2 || true
}

# The defaults --help states (taken from the code), each stated alike by the manual page.
flat() { tr '\n' ' ' | sed 's/\\-/-/g' | tr -s ' '; }
man_flat=$(echo "$man" | flat)
while IFS= read -r default; do
    [[ $man_flat == *"$default"* ]] || fail "the manual page lacks \"$default\" of --help"
done < <(echo "$help" | flat | grep -o '(default[^)]*)' | LC_ALL=C sort -u)
[[ -n $(echo "$help" | flat | grep -o '(default[^)]*)') ]] || fail "--help states no default"

# The window program's manual page: formats cleanly and names this version.
window_man=$(gzip -dc "$prefix/share/man/man1/vantorell.1.gz")
warnings=$(echo "$window_man" | groff -man -ww -z -Tutf8 2>&1) || true
[[ -z $warnings ]] || fail "the window program's manual page formats with warnings: $warnings"
[[ $window_man == *"Vantorell $version"* ]] || fail "the window program's manual page does not name version $version"

# Bash completion: the commands of --help at the first word, every option of --help across the
# commands, and the words an option takes.
completion=$prefix/share/bash-completion/completions/vantorell-cli
offered=$(bash -c '
    source "$1"
    offer() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _vantorell_cli; printf "%s\n" "${COMPREPLY[@]}"; }
    echo "[commands]"; offer vantorell-cli ""
    echo "[options]"; for c in analyze features master stretch align mix report; do offer vantorell-cli "$c" -; done
    for a in list export import; do offer vantorell-cli presets "$a" -; done
    echo "[targets]"; offer vantorell-cli master in.wav --target ""' _ "$completion")
section() { echo "$offered" | sed -n "/^\[$1\]/,/^\[/p" | grep -v '^\[' | LC_ALL=C sort -u; }
[[ $(section commands) == "$(printf '%s\n' $help_commands --help --version help | LC_ALL=C sort -u)" ]] ||
    fail "completion offers commands $(echo $(section commands))"
offered_options=$( (section commands; section options) | long_options)
[[ $offered_options == "$help_options" ]] || {
    fail "completion options and --help differ:"
    diff <(echo "$help_options") <(echo "$offered_options") >&2 || true
}
[[ $(section targets) == "$(printf '%s\n' audiobook broadcast louder podcast)" ]] ||
    fail "completion offers targets $(echo $(section targets))"

cmp -s "$prefix/share/doc/vantorell/LICENSE" "$(dirname "$0")/../../LICENSE" || fail "share/doc/vantorell/LICENSE is not the licence"

exit $failed
