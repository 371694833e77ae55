# bash completion for tarnwick
_tarnwick() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  case "$prev" in
    --export | --import | --password-file)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --format)
      mapfile -t COMPREPLY < <(compgen -W 'text json csv' -- "$cur")
      return
      ;;
    --tab) return ;;
  esac
  local first="${COMP_WORDS[1]:-}"
  if [[ $COMP_CWORD -ge 2 ]]; then
    case "$first" in
      report) mapfile -t COMPREPLY < <(compgen -W '--tab --format' -- "$cur"); return ;;
      where) mapfile -t COMPREPLY < <(compgen -W '--format' -- "$cur"); return ;;
      revoke)
        mapfile -t COMPREPLY < <(compgen -W '--yes --password-file --format' -- "$cur")
        return
        ;;
      scan)
        mapfile -t COMPREPLY < <(compgen -W '--tab --full --password-file --format' -- "$cur")
        return
        ;;
    esac
    if [[ ${COMP_WORDS[COMP_CWORD-2]} == --import ]]; then
      mapfile -t COMPREPLY < <(compgen -W '--replace' -- "$cur")
      return
    fi
  fi
  mapfile -t COMPREPLY < <(compgen -W '-h --help -V --version --update --upgrade --export
    --import --incognito report where scan revoke' -- "$cur")
}
complete -F _tarnwick tarnwick
