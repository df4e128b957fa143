# bash completion for ados and pa1175sim: options, programs, --sim keys, --line values and
# serial devices. The lists come from the programs themselves, so they never go stale.
_pa1175kit() {
    local cur prev program=$1
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --sim)
            local keys
            keys=$("$program" --help-sim 2>/dev/null | sed -n 's/^  \([a-z-]*\)=.*/\1=/p')
            compopt -o nospace 2>/dev/null
            COMPREPLY=($(compgen -W "$keys" -- "$cur"))
            return ;;
        --line)
            if [[ $cur == *=* ]]; then
                local n=${cur%%=*}
                COMPREPLY=($(compgen -P "$n=" -W "sim none absent $(compgen -G '/dev/tty*')" -- "${cur#*=}"))
            else
                compopt -o nospace 2>/dev/null
                COMPREPLY=($(compgen -W "0= 1= 2= 3= 4= 5= 6= 7= 8= 9=" -- "$cur"))
            fi
            return ;;
        --charset)
            COMPREPLY=($(compgen -W "auto utf-8 iso-8859-5" -- "$cur"))
            return ;;
        --plot|--trace|--image-out|--wire|--log|--report)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --cpu|--type|--panel|--max-time)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        local options
        options=$("$program" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u)
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ ${program##*/} == ados ]]; then
        COMPREPLY=($(compgen -W "plottest int14drv endbanner" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$(compgen -G '/dev/tty*')" -- "$cur"))
    fi
}
complete -F _pa1175kit ados pa1175sim
