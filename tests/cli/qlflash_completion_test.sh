#!/usr/bin/env bash
# qlflash's bash completion on a stub qlflash that lists two ports: what COMPREPLY holds for
# options, port names and file names, completed as bash-completion completes them.
#   qlflash_completion_test.sh COMPLETION_FILE
set -uo pipefail

completion=$(realpath "$1")
bash_completion=${QL_BASH_COMPLETION:-/usr/share/bash-completion/bash_completion}
if [[ ! -r $bash_completion ]]; then
  echo "FAIL: $bash_completion not found (Debian: bash-completion; scripts/install-deps.sh installs it)"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stub: the port names for "--list --quiet" alone (with --simulate or not), nothing and a
# usage error for anything else; each call's arguments go to its log.
make_stub() {  # DIR NAME...
  local dir=$1; shift
  mkdir -p "$dir"
  {
    echo '#!/bin/sh'
    echo "echo \"\$*\" >>\"$dir/calls\""
    echo 'case "$*" in "--list --quiet" | "--list --quiet --simulate") ;; *) exit 2 ;; esac'
    printf "printf '%s\\\\n'\n" "$@"
  } >"$dir/qlflash"
  chmod +x "$dir/qlflash"
}
make_stub "$work/bin" ttyUSB0 USB0
make_stub "$work/build" pts/7
export PATH="$work/bin:$PATH"

# Files to complete: one folder with upgrade files, one without.
mkdir -p "$work/images/sub" "$work/logs/sub"
touch "$work/images/a.qfu" "$work/images/B.QFU" "$work/images/notes.txt" "$work/logs/notes.txt" "$work/logs/run.log"

set +u  # bash-completion reads variables that may be unset
# shellcheck source=/dev/null
source "$bash_completion"
# shellcheck source=/dev/null
source "$completion"

failures=0
# Completes the words given, the last one being the word under the cursor (as bash splits
# them: "--port=US" is "--port" "=" "US"), and compares COMPREPLY, sorted, with the expected
# words.
expect() {  # EXPECTED -- WORD...
  local expected=$1; shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_LINE=${COMP_LINE//' = '/=}
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _qlflash "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')
  if [[ $got == "$expected" ]]; then
    echo "ok:   '${COMP_LINE}' -> '$got'"
  else
    echo "FAIL: '${COMP_LINE}' -> '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}
expect_call() {  # STUB_DIR EXPECTED_ARGUMENTS: the stub's last call
  local last
  last=$(tail -n 1 "$1/calls" 2>/dev/null)
  if [[ $last == "$2" ]]; then
    echo "ok:   $1/qlflash called with '$last'"
  else
    echo "FAIL: $1/qlflash called with '$last', expected '$2'"
    failures=$((failures + 1))
  fi
}

cd "$work/images" || exit 1
expect '--port' -- qlflash --po
long='--all --file --help --json --list --log --port --quiet --simulate --trace --verbose --version --wait'
expect "$long" -- qlflash --
expect "$long -V -a -f -h -l -p -q -s -v -w" -- qlflash ''
expect '--simulate' -- qlflash -w 10 --sim

expect 'USB0 ttyUSB0' -- qlflash --port ''
expect_call "$work/bin" '--list --quiet'
expect 'ttyUSB0' -- qlflash -p tty
expect 'USB0' -- qlflash --port = US
expect 'USB0' -- qlflash -s -f x.qfu --port U
expect_call "$work/bin" '--list --quiet --simulate'
# The qlflash on the command line is asked, by its path; one that cannot be run falls back to PATH's.
expect 'pts/7' -- "$work/build/qlflash" --port ''
expect_call "$work/build" '--list --quiet'
expect 'USB0 ttyUSB0' -- "$work/nowhere/qlflash" -p ''

# --file: the upgrade files (and folders) when there are some, else every file.
expect 'B.QFU a.qfu sub' -- qlflash --file ''
expect 'a.qfu' -- qlflash -f a
expect 'B.QFU a.qfu sub' -- qlflash --file = ''
expect 'notes.txt' -- qlflash --file no
expect 'B.QFU a.qfu notes.txt sub' -- qlflash --log ''
expect 'B.QFU a.qfu notes.txt sub' -- qlflash --port USB0 --trace ''
cd "$work/logs" || exit 1
expect 'notes.txt run.log sub' -- qlflash --file ''
expect 'run.log' -- qlflash --trace r

# Nothing for a number, nor after the end of the options.
expect '' -- qlflash --wait ''
expect '' -- qlflash -w 3
expect '' -- qlflash -- --po

if ((failures > 0)); then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
