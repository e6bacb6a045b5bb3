# dist.completion-zsh: the zsh completions, loaded by compinit in an
# interactive zsh on a pseudo-terminal, complete the commands, options, COM
# numbers and configuration files of a few partial command lines, and offer
# every command and option that kvlctl's and kvl-terminal's help name.
# Usage: zsh -f completion-zsh.zsh COMPLETIONS_DIR KVLCTL KVL_TERMINAL
zmodload zsh/zpty zsh/datetime || exit 1
setopt extended_glob
dir=${1:?completions dir}; kvlctl=${2:?kvlctl}; kvl_terminal=${3:?kvl-terminal}
dir=${dir:A} kvlctl=${kvlctl:A} kvl_terminal=${kvl_terminal:A}
result=0
fail() { print -r -- "FAIL: $*"; result=1 }

work=$(mktemp -d) || exit 1
run=$work/run files=$work/files
mkdir $run $files && cd $files && touch robot.kvl spare.KVL notes.txt units.csv && mkdir sub || exit 1
trap 'zpty -d shell 2>/dev/null; rm -rf $work' EXIT

# The shell under test records what completion adds rather than what it
# draws: a wrapped compadd appends the words that match, and a key of our
# own completes the line, marks the run done and empties the line again.
cat >$run/rc <<RC
bindkey -e
PS1='> ' RPS1=
unsetopt auto_list beep
fpath=(${(q)dir} \$fpath)
autoload -Uz compinit && compinit -u -D
compadd() {
  # These ask for the matches on behalf of a caller that adds them later.
  if (( \${@[(I)-[OAD]]} )); then builtin compadd "\$@"; return; fi
  local -a hits
  builtin compadd -O hits "\$@"
  (( \$#hits )) && print -rl -- \$hits >>${(q)run}/candidates
  builtin compadd "\$@"
}
list-candidates() {
  zle complete-word
  : >${(q)run}/done
  BUFFER=
}
zle -N list-candidates
bindkey '^T' list-candidates
zle-line-init() { : >${(q)run}/ready }
zle -N zle-line-init
RC

# wait_for FILE: true once FILE exists, false after 10 seconds; reads what the
# shell writes meanwhile so that it never blocks on a full terminal.
wait_for() {
  local deadline=$(( EPOCHREALTIME + 10 )) output
  while [[ ! -e $1 ]]; do
    (( EPOCHREALTIME < deadline )) || return 1
    zpty -rt shell output 2>/dev/null || sleep 0.02
  done
}

TERM=vt100 zpty shell "zsh -f -i"
zpty -w shell "source ${(q)run}/rc"
wait_for $run/ready || { fail "the interactive zsh did not start"; exit 1 }

# candidates LINE: the words completion offers at the end of LINE, sorted, on one line.
candidates() {
  rm -f $run/candidates $run/done
  zpty -n -w shell "$1"$'\C-t'
  wait_for $run/done || { print -r -- "(no answer in 10 s)"; return 1 }
  [[ ! -e $run/candidates ]] || print -r -- ${(ou)${(f)"$(<$run/candidates)"}}
}
check() {
  local got
  # A shell that does not answer may still be busy: the lines after it
  # would land in whatever it is doing.
  got=$(candidates "$2") || { fail "'$2' gave no answer in 10 s"; exit 1 }
  [[ $got == "$1" ]] || fail "'$2' gave '$got', not '$1'"
}

check "doctor download" "kvlctl d"
check "preview-char preview-screen" "kvlctl pre"
check "all chars screens settings" "kvlctl download "
check "all" "kvlctl download a"
check "robot.kvl spare.KVL sub" "kvlctl show "
check "robot.kvl" "kvlctl download all r"
check "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8" "kvlctl download all robot.kvl --port "
check "COM3" "kvlctl preview-screen robot.kvl 3 --port COM3"
check "robot.kvl" "kvlctl download all robot.kvl --port $files/ro"
check "--quiet" "kvlctl download all robot.kvl --q"
check "--all" "kvlctl show --a"
check "1200" "kvlctl download all robot.kvl --speed 12"
check "screen show-screen-0" "kvlctl set robot.kvl s"
check "blinking off underline" "kvlctl set robot.kvl cursor="
check "robot.kvl spare.KVL sub" "kvlctl build robot.txt -o "
check "robot.kvl spare.KVL sub" "kvlctl new -o "
check "robot.kvl spare.KVL sub" "kvlctl new --output="
check "robot.kvl" "kvlctl produce r"
check "--allow-repeat" "kvlctl produce robot.kvl --a"
check "--serial --speed --stamp" "kvlctl produce robot.kvl --s"
check "--speed --stamp" "kvlctl produce robot.kvl --units units.csv --s"
check "--speed --stamp" "kvlctl download all robot.kvl --serial 1 --s"
check "sub units.csv" "kvlctl produce robot.kvl --units "
check "screen show-screen-0" "kvlctl produce robot.kvl --stamp s"
check "screen show-screen-0" "kvlctl download all robot.kvl --stamp=s"
check "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8" "kvlctl produce robot.kvl --port "
check "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8" "kvlctl doctor --port "
check "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8" "kvlctl doctor --port="
check "COM3" "kvlctl doctor --port COM1 --port COM3"
check "" "kvlctl doctor --port $files/ro"
check "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8" "kvlctl download all robot.kvl --port="
check "--com" "kvl-terminal --co"
check "--version" "kvl-terminal --v"
check "1 2 3 4 5 6 7 8" "kvl-terminal --com="
check "1 2 3 4 5 6 7 8" "kvl-terminal --com "
check "robot.kvl spare.KVL sub" "kvl-terminal --headless --save-eeprom "

# The commands and options that the programs' help names, all offered.
# options TEXT: the options that the usage and option lines of a help text
# name, and --help, sorted.
options() {
  local lines=${(F)${(M)${(f)1}:#(Usage:| #-| #kvl)*}}
  local -a named=(${(M)${=${lines//[\[\],|]/ }}:#-(-|)[a-z][a-z0-9-]#} --help)
  print -r -- ${(ou)named}
}
help=$($kvlctl --help) || { fail "kvlctl --help"; exit 1 }
names=(${(o)${${(M)${(f)help}:#  [a-z]*}##  }%% *})
check "$names" "kvlctl "
check "$(options $help)" "kvlctl -"
for command in $names; do
  check "$(options "$($kvlctl $command --help)")" "kvlctl $command -"
done
check "$(options "$($kvl_terminal --help)")" "kvl-terminal -"
exit $result
