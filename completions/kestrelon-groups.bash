# bash completion for kestrelon-groups
#
# Options, group names after -g and agent IDs after -i. Names and IDs come
# from the live database daemon through the tool's own JSON reports, so
# they follow KESTRELON_HOME; when the daemon is down (or does not answer
# within two seconds) nothing is offered and nothing is printed.
# Agent IDs: the members of the group named by -g on the line, or, without
# one, the members of every group (there is no report of all agents).

# Runs the tool ($1) with the remaining arguments for a report, quietly.
_kestrelon_groups_report() {
    local tool=$1
    shift
    if command -v timeout >/dev/null 2>&1; then
        timeout 2 "$tool" "$@" </dev/null 2>/dev/null
    else
        "$tool" "$@" </dev/null 2>/dev/null
    fi
}

# The group names, one per line.
_kestrelon_groups_group_names() {
    _kestrelon_groups_report "$1" -j -l | sed -n 's/^      "name": "\(.*\)",$/\1/p'
}

# The IDs of the agents of group $2 (of every group when $2 is empty).
_kestrelon_groups_agent_ids() {
    local tool=$1 group=$2 g
    if [[ -n $group ]]; then
        _kestrelon_groups_report "$tool" -j -l -g "$group" | sed -n 's/^      "id": "\(.*\)",$/\1/p'
        return
    fi
    for g in $(_kestrelon_groups_group_names "$tool"); do
        _kestrelon_groups_report "$tool" -j -l -g "$g" | sed -n 's/^      "id": "\(.*\)",$/\1/p'
    done | sort -u
}

# The value of -g on the command line, except in the word being completed.
_kestrelon_groups_line_group() {
    local i word
    for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
        ((i == COMP_CWORD)) && continue
        word=${COMP_WORDS[i]}
        case $word in
            -g | --g)
                if ((i + 1 != COMP_CWORD && i + 1 < ${#COMP_WORDS[@]})); then
                    printf '%s\n' "${COMP_WORDS[i + 1]}"
                fi
                ;;
            -g=* | --g=*) printf '%s\n' "${word#*=}" ;;
        esac
    done | tail -n 1
}

_kestrelon_groups() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local tool=${COMP_WORDS[0]}
    local IFS=$'\n'
    COMPREPLY=()
    case $prev in
        -g | --g)
            COMPREPLY=($(compgen -W "$(_kestrelon_groups_group_names "$tool")" -- "$cur"))
            return 0
            ;;
        -i | --i)
            COMPREPLY=($(compgen -W "$(_kestrelon_groups_agent_ids "$tool" "$(_kestrelon_groups_line_group)")" -- "$cur"))
            return 0
            ;;
    esac
    if [[ -z $cur || $cur == -* ]]; then
        COMPREPLY=($(compgen -W $'-l\n-c\n-a\n-f\n-s\n-S\n-r\n-i\n-g\n-q\n-j\n-d\n-h' -- "$cur"))
    fi
    return 0
}

complete -F _kestrelon_groups kestrelon-groups
