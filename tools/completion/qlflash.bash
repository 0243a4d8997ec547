# bash completion for qlflash                                      -*- shell-script -*-
#
# Its options, long and short; upgrade files for --file (*.qfu first, any file when there is
# none); any file for --log and --trace; nothing for --wait; for --port the names that
# `qlflash --list --quiet` prints. Loaded by bash-completion, whose helpers it uses.

# The port names, one a line, from the qlflash being completed (a build's, by its path) or else
# the one on PATH.
_qlflash_ports()
{
    local program=${words[0]}
    __expand_tilde_by_ref program
    type -P -- "$program" &>/dev/null || program=qlflash
    local list=(--list --quiet) i
    # With --simulate the one port is the emulated adapter's.
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -s || ${words[i]} == --simulate ]] && list+=(--simulate) && break
    done
    # A port whose enumeration hangs must not hang the shell.
    timeout 5 "$program" "${list[@]}" 2>/dev/null
}

_qlflash()
{
    local cur prev words cword split
    _init_completion -s || return

    # qlflash takes no operands: nothing after "--".
    local i
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && return
    done

    case $prev in
        -p | --port)
            if [[ $cur == [/~]* ]]; then
                _filedir  # a device path, or a link under /dev/serial/
            else
                local IFS=$'\n'
                COMPREPLY=($(compgen -W "$(_qlflash_ports)" -- "$cur"))
            fi
            return
            ;;
        -f | --file)
            _filedir qfu
            local name
            for name in "${COMPREPLY[@]}"; do
                [[ ${name,,} == *.qfu ]] && return
            done
            COMPREPLY=()
            _filedir
            return
            ;;
        --log | --trace)
            _filedir
            return
            ;;
        -w | --wait | -h | --help | -V | --version)
            return
            ;;
    esac
    $split && return

    COMPREPLY=($(compgen -W '-p --port -a --all -f --file -w --wait -l --list -s --simulate --log --trace
        --json -v --verbose -q --quiet -h --help -V --version' -- "$cur"))
} &&
    complete -F _qlflash qlflash

# ex: filetype=sh
