# SPDX-License-Identifier: Apache-2.0
# bash completion for kova
_kova() {
    local cur prev words cword
    _init_completion || return

    local commands="table encrypt decrypt info check-table help"
    local command="" sub="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${words[i]}
                elif [[ $command == table || $command == help ]] && [[ -z $sub ]]; then
                    sub=${words[i]}
                fi
                ;;
        esac
    done

    case $prev in
        -t | --table)
            _filedir
            return
            ;;
        -C | --output-dir)
            _filedir -d
            return
            ;;
        --name | -S | --suffix | -E | --extension)
            return
            ;;
    esac

    case $command in
        "")
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--help --version -V" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            fi
            ;;
        table)
            if [[ -z $sub ]]; then
                COMPREPLY=($(compgen -W "new recover" -- "$cur"))
            elif [[ $sub == recover && $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--output --known --like --type --seed --time-limit --help" -- "$cur"))
            elif [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--force --quiet --help" -- "$cur"))
            else
                _filedir
            fi
            ;;
        encrypt | decrypt)
            if [[ $cur == -* ]]; then
                local options="--table --name --batch --recursive --suffix --output-dir --delete --force --quiet --verbose --help --version"
                [[ $command == decrypt ]] && options+=" --extension --keep-mode --text"
                COMPREPLY=($(compgen -W "$options" -- "$cur"))
            else
                _filedir
            fi
            ;;
        info | check-table)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
            else
                _filedir
            fi
            ;;
        help)
            if [[ -z $sub ]]; then
                COMPREPLY=($(compgen -W "table encrypt decrypt info check-table" -- "$cur"))
            elif [[ $sub == table ]]; then
                COMPREPLY=($(compgen -W "new recover" -- "$cur"))
            fi
            ;;
    esac
} && complete -F _kova kova
