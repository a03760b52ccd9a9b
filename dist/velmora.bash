# bash completion for velmora                                  -*- shell-script -*-

_velmora() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    local before=""
    ((COMP_CWORD >= 2)) && before=${COMP_WORDS[COMP_CWORD-2]}
    COMPREPLY=()

    case $prev in
        --bench)
            # Folders only: the test file goes into a folder, never onto a file.
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
            ;;
        --size | --threads)
            return
            ;;
        --png)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -X '!*.png' -- "$cur"; compgen -d -- "$cur")
            return
            ;;
        --render-icon)
            mapfile -t COMPREPLY < <(compgen -W "16 24 32 48 64 128 256 512" -- "$cur")
            return
            ;;
    esac
    if [[ $before == --render-icon ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -X '!*.png' -- "$cur"; compgen -d -- "$cur")
        return
    fi

    local words=" ${COMP_WORDS[*]:1:COMP_CWORD-1} " opts
    if [[ $words == *" --bench "* ]]; then
        local o
        opts=""
        for o in --size --threads --json --png; do
            [[ $words == *" $o "* ]] || opts+=" $o"
        done
        # The curves come only with the JSON output.
        [[ $words == *" --json "* && $words != *" --curve "* ]] && opts+=" --curve"
    elif [[ $words == *" --drives "* ]]; then
        opts=""
        [[ $words == *" --json "* ]] || opts="--json"
    else
        opts="--bench --drives --selftest --render-icon --version --help"
    fi
    mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur")
} &&
    complete -F _velmora velmora
