# bash completion for ados and pa1175sim: options, programs, serial devices and the values of
# --line N=, --sim KEY=, --panel MS:, --charset and the file options. The lists of settings,
# options and panel actions come from the programs themselves, so they never go stale.

# The serial devices and network lines a channel can lead to, and the files under `cur`.
# /dev/tty followed by a digit is a virtual console, not a line.
_pa1175kit_devices() {
    local cur=$1 path
    for path in /dev/tty[A-Z]* /dev/pts/[0-9]* /dev/serial/by-id/*; do
        [[ -e $path ]] && printf '%s\n' "$path"
    done
    printf '%s\n' rfc2217:// tcp://
    # Any other path names a device too (a link in the working folder).
    if [[ ($cur == */* || $cur == .* || $cur == \~*) && $cur != /dev/* ]]; then
        _pa1175kit_files "$cur"
    fi
}

# The files under `cur`, folders ending in /.
_pa1175kit_files() {
    local path
    compgen -f -- "$1" | while IFS= read -r path; do
        [[ -d $path ]] && path+=/
        printf '%s\n' "$path"
    done
}

# The values a --sim KEY= setting names in --help-sim ("on|off", "computer|manual"): the words
# among its alternatives, not the ranges or placeholders.
_pa1175kit_sim_values() {
    local program=$1 key=$2
    "$program" --help-sim 2>/dev/null |
        sed -n "s/^  $key=\\(.*\\)  (default.*/\\1/p" | grep -v ' ' | tr '|,' '\n\n' |
        grep -E '^[a-z0-9+-]+$'
}

# The front panel's actions and fault kinds, from the --panel entry of --help: "manual, ...,
# fault=KIND (status, count, ...) or plot".
_pa1175kit_panel_actions() {
    local program=$1 text
    text=$("$program" --help 2>/dev/null | tr '\n' ' ')
    text=${text#*--panel}
    text=${text#*(repeatable): }
    text=${text%%;*}
    local kinds=${text#*fault=KIND (}
    kinds=${kinds%%)*}
    text=${text/ (*)/}
    local word
    for word in ${text//,/ }; do
        [[ $word == or ]] && continue
        [[ $word == fault=KIND ]] && word=fault=
        printf '%s\n' "$word"
    done
    for word in ${kinds//,/ }; do printf 'fault=%s\n' "$word"; done
}

# The candidates for the whole word `cur` after option `opt`, one a line.
_pa1175kit_values() {
    local program=$1 opt=$2 cur=$3
    case $opt in
        --line)
            if [[ $cur == *=* ]]; then
                local value
                for value in sim none absent $(_pa1175kit_devices "${cur#*=}"); do
                    printf '%s\n' "${cur%%=*}=$value"
                done
            else
                printf '%s=\n' 0 1 2 3 4 5 6 7 8 9
            fi ;;
        --sim)
            if [[ $cur == *=* ]]; then
                local key=${cur%%=*} value
                for value in $(_pa1175kit_sim_values "$program" "$key"); do
                    printf '%s\n' "$key=$value"
                done
            else
                "$program" --help-sim 2>/dev/null | sed -n 's/^  \([a-z-]*\)=.*/\1=/p'
            fi ;;
        --panel)
            if [[ $cur == *:* ]]; then
                local action
                for action in $(_pa1175kit_panel_actions "$program"); do
                    printf '%s\n' "${cur%%:*}:$action"
                done
            fi ;;
        --charset)
            printf '%s\n' auto utf-8 iso-8859-5 ;;
        --listen)
            printf '%s\n' rfc2217:// tcp:// ;;
        --plot|--trace|--image-out|--wire|--log|--report|--record|--replay)
            _pa1175kit_files "$cur" ;;
        --cpu|--type|--max-time|--replay-speed) ;;  # a number or keys: nothing to offer
        *)
            return 1 ;;
    esac
}

_pa1175kit() {
    local program=$1
    # The words as the program sees them. bash also breaks words at = and : (COMP_WORDBREAKS),
    # which would cut "--line 1=sim" in three; readline then replaces only the text after the
    # last such break, so each candidate loses what comes before it.
    local -a words
    read -ra words <<<"${COMP_LINE:0:COMP_POINT}"
    [[ ${COMP_LINE:0:COMP_POINT} == *[[:space:]] || ${#words[@]} -eq 0 ]] && words+=("")
    local cur=${words[-1]} prev=""
    ((${#words[@]} > 1)) && prev=${words[-2]}
    local -a candidates=()
    local values
    if [[ $cur == --*=* ]]; then
        # --line=1=sim: the option and its value in one word
        values=$(_pa1175kit_values "$program" "${cur%%=*}" "${cur#*=}") &&
            [[ -n $values ]] && mapfile -t candidates <<<"$values"
        candidates=("${candidates[@]/#/${cur%%=*}=}")
    elif [[ $prev == --* ]] && values=$(_pa1175kit_values "$program" "$prev" "$cur"); then
        [[ -n $values ]] && mapfile -t candidates <<<"$values"
    elif [[ $cur == -* ]]; then
        mapfile -t candidates < <("$program" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' |
            sort -u)
    elif [[ ${program##*/} == ados ]]; then
        candidates=(plottest int14drv endbanner)
    else
        # pa1175sim's device: a network port is served with --listen instead.
        mapfile -t candidates < <(_pa1175kit_devices "$cur" | grep -v '://$')
    fi
    local keep=0 i
    for ((i = ${#cur} - 1; i >= 0; i--)); do
        if [[ $COMP_WORDBREAKS == *"${cur:i:1}"* ]]; then
            keep=$((i + 1))
            break
        fi
    done
    COMPREPLY=()
    local c
    for c in "${candidates[@]}"; do
        [[ $c == "$cur"* ]] && COMPREPLY+=("${c:keep}")
    done
    # A value that goes on (1=, fault=, a folder, tcp://) takes no space after it.
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *[=/:] ]]; then
        compopt -o nospace 2>/dev/null
    fi
}
complete -F _pa1175kit ados pa1175sim
