# bash completion for brenvoltctl: commands, options, the COM ports this
# machine has (COM1..32 /dev/ttyS*, COM33..64 /dev/ttyUSB*, COM65..96
# /dev/ttyACM*, and the COMn links the programs read) and update files.

# The numbers n of the COMn ports present here, one a line.
_brenvoltctl_com_ports() {
    local dev n base
    for dev in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
        [ -e "$dev" ] || continue
        n=${dev##*[!0-9]}
        case $dev in
            /dev/ttyS*) base=1 ;;
            /dev/ttyUSB*) base=33 ;;
            *) base=65 ;;
        esac
        [ -n "$n" ] && [ "$n" -lt 32 ] && echo $((base + n))
    done
    for dev in "${XDG_CONFIG_HOME:-$HOME/.config}"/brenvolt/ports/COM* /etc/brenvolt/ports/COM*; do
        [ -e "$dev" ] && echo "${dev##*/COM}"
    done
}

_brenvoltctl() {
    local cur prev words cword
    _init_completion -n = || return

    case $prev in
        --com)
            COMPREPLY=($(compgen -W "$(_brenvoltctl_com_ports | sort -nu)" -- "$cur"))
            return ;;
        --log)
            _filedir
            return ;;
        --data-dir)
            _filedir -d
            return ;;
        --tcp | --slave | --timeout | --count | --from | --to | --since)
            return ;;
        --kind)
            COMPREPLY=($(compgen -W "leak-begin leak-end fault-begin fault-end relay-on relay-off valve
                overload connected lost command settings update app-start checksum" -- "$cur"))
            return ;;
    esac

    # The command: the first word that is neither an option nor its value.
    local i command=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --com | --tcp | --slave | --timeout | --log | --data-dir) ((i++)) ;;
            --) break ;;
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    local options="--com --tcp --slave --timeout --log --json --journal --data-dir --help"
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$options" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "state watch settings set open close stop-alarm clean-start
                clean-stop beep restart boot-info app-sum start-app flash scan journal" -- "$cur"))
        fi
        return
    fi
    case $command in
        flash)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--yes $options" -- "$cur"))
            else
                _filedir '@(fenk|hex)'
            fi ;;
        set)
            case $cur in
                valves=*) COMPREPLY=($(compgen -W "together in-turn" -- "${cur#valves=}")) ;;
                *)
                    COMPREPLY=($(compgen -W "address= motor-time= alarm-time= sensor-time= clean-time= valves=" -- "$cur"))
                    compopt -o nospace ;;
            esac ;;
        watch) COMPREPLY=($(compgen -W "--count $options" -- "$cur")) ;;
        scan) COMPREPLY=($(compgen -W "--from --to $options" -- "$cur")) ;;
        journal) COMPREPLY=($(compgen -W "--since --kind --csv $options" -- "$cur")) ;;
        *) [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$options" -- "$cur")) ;;
    esac
}
complete -F _brenvoltctl brenvoltctl
