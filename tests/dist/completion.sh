#!/usr/bin/env bash
# dist.completion: the bash completions, run as bash runs them, complete the
# commands, options, COM numbers and configuration files of a few partial
# command lines.
# Usage: completion.sh COMPLETIONS_DIR
set -uo pipefail
dir=$(cd "${1:?completions dir}" && pwd)
status=0
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work" && touch robot.kvl spare.KVL notes.txt units.csv && mkdir sub

# complete FILE FUNCTION WORD... : the candidates for the last word, sorted, on one line.
complete_words() {
    local file=$1 function=$2; shift 2
    bash -c 'source "$1"; shift; f=$1; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1));
             "$f"; printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$dir/$file" "$function" "$@"
}
check() {
    local expected=$1; shift
    local got; got=$(complete_words "$@")
    [ "$got" = "$expected" ] || { echo "FAIL: $* gave '$got', not '$expected'"; status=1; }
}

check "doctor download " kvlctl _kvlctl kvlctl d
check "preview-char preview-screen " kvlctl _kvlctl kvlctl pre
check "all " kvlctl _kvlctl kvlctl download a
check "robot.kvl spare.KVL sub " kvlctl _kvlctl kvlctl show ""
check "robot.kvl " kvlctl _kvlctl kvlctl download all r
check "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 " kvlctl _kvlctl kvlctl download all robot.kvl --port ""
check "COM3 " kvlctl _kvlctl kvlctl preview-screen robot.kvl 3 --port COM3
check "--quiet " kvlctl _kvlctl kvlctl download all robot.kvl --q
check "--all " kvlctl _kvlctl kvlctl show --a
check "1200 " kvlctl _kvlctl kvlctl download all robot.kvl --speed 12
check "screen. show-screen-0= " kvlctl _kvlctl kvlctl set robot.kvl s
check "new " kvlctl _kvlctl kvlctl n
check "doctor " kvlctl _kvlctl kvlctl doc
check "produce " kvlctl _kvlctl kvlctl pro
check "--output " kvlctl _kvlctl kvlctl new --o
check "robot.kvl spare.KVL sub " kvlctl _kvlctl kvlctl new -o ""
check " " kvlctl _kvlctl kvlctl new ""
check "robot.kvl " kvlctl _kvlctl kvlctl produce r
check "--allow-repeat " kvlctl _kvlctl kvlctl produce robot.kvl --a
check "--json " kvlctl _kvlctl kvlctl produce robot.kvl --j
check "--retries " kvlctl _kvlctl kvlctl produce robot.kvl --r
check "--serial --speed --stamp " kvlctl _kvlctl kvlctl produce robot.kvl --s
check "--serial --speed --stamp " kvlctl _kvlctl kvlctl download all robot.kvl --s
check "--units " kvlctl _kvlctl kvlctl download all robot.kvl --u
check "--help --port " kvlctl _kvlctl kvlctl doctor --
check "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 " kvlctl _kvlctl kvlctl doctor --port ""
check " " kvlctl _kvlctl kvlctl doctor --port "$work/ro"
check "$work/robot.kvl " kvlctl _kvlctl kvlctl produce robot.kvl --port "$work/ro"
check "sub units.csv " kvlctl _kvlctl kvlctl produce robot.kvl --units ""
check "screen. show-screen-0= " kvlctl _kvlctl kvlctl download all robot.kvl --stamp s
check " " kvlctl _kvlctl kvlctl produce robot.kvl --serial ""
# --opt=value, which bash splits into --opt, = and value.
check "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 " kvlctl _kvlctl kvlctl download all robot.kvl --port =
check "COM4 " kvlctl _kvlctl kvlctl download all robot.kvl --port = COM4
check "all " kvlctl _kvlctl kvlctl download --port = COM3 a
check "robot.kvl " kvlctl _kvlctl kvlctl download all --speed = 1200 r
check "--com " kvl-terminal _kvl_terminal kvl-terminal --co
check "--version " kvl-terminal _kvl_terminal kvl-terminal --v
check "1 2 3 4 5 6 7 8 " kvl-terminal _kvl_terminal kvl-terminal --com =
check "1 2 3 4 5 6 7 8 " kvl-terminal _kvl_terminal kvl-terminal --com ""
check "robot.kvl spare.KVL sub " kvl-terminal _kvl_terminal kvl-terminal --headless --save-eeprom ""
exit $status
