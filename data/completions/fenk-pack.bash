# bash completion for fenk-pack: its commands, its options, and the files it
# reads (.fenk, .hex, .bin) and writes.
_fenk_pack() {
    local cur prev words cword
    _init_completion || return

    case $prev in
        -o | --output)
            _filedir
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--output --help" -- "$cur"))
    elif ((cword == 1)); then
        COMPREPLY=($(compgen -W "build image info" -- "$cur"))
    else
        _filedir '@(fenk|hex|bin)'
    fi
}
complete -F _fenk_pack fenk-pack
