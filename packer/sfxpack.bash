# bash completion for sfxpack
_sfxpack() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  if [[ $COMP_CWORD -eq 1 && $cur != -* ]]; then
    COMPREPLY=($(compgen -W "list verify help" -- "$cur") $(compgen -f -- "$cur"))
    return
  fi
  # list and verify take a package and --codepage only.
  if [[ ${COMP_WORDS[1]} == list || ${COMP_WORDS[1]} == verify ]]; then
    case $prev in
      --codepage) return ;;
    esac
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--codepage --help" -- "$cur"))
    else
      COMPREPLY=($(compgen -f -X '!*.[eE][xX][eE]' -- "$cur") $(compgen -d -- "$cur"))
    fi
    return
  fi
  case $prev in
    --codepage) return ;;
    --stub) COMPREPLY=($(compgen -f -X '!*.[eE][xX][eE]' -- "$cur") $(compgen -d -- "$cur")); return ;;
    -o|--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    -c|--config) COMPREPLY=($(compgen -f -X '!*.toml' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --licence) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --icon) COMPREPLY=($(compgen -f -X '!*.[iI][cC][oO]' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --arch) COMPREPLY=($(compgen -W "32 64" -- "$cur")); return ;;
    --folder-mode) COMPREPLY=($(compgen -W "temp program unique-temp fixed" -- "$cur")); return ;;
    --execution-level) COMPREPLY=($(compgen -W "asInvoker requireAdministrator highestAvailable" -- "$cur")); return ;;
    --version) COMPREPLY=($(compgen -W "file-version= product-version= company= product= description=
                                         copyright= original-filename= internal-name= comments= trademarks=" \
                            -- "$cur")); compopt -o nospace; return ;;
    --level|--jobs|--exclude|--caption|--description|--link|--about|--greeting|--notice|--question|--licence|--message|--folder|\
    --run|--run-silent|--wait-file|--identifier|--folder-label|--overwrite-label|--extract-label|--cancel-label|--about-label)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    local options="-o --output -c --config --arch --stub --level --best --jobs --codepage -q --quiet --no-quiet
      --exclude --follow-links --no-follow-links --caption --description
      --link --about --greeting --notice --question --licence --message --folder-label --overwrite-label --extract-label --cancel-label
      --about-label --icon --version --auto-start --no-auto-start --overwrite --no-overwrite --delete-temp
      --no-delete-temp --ask-folder --no-ask-folder --ctl3d --no-ctl3d --summary --no-summary --folder-mode --folder --run --run-silent --wait-file
      --strict --no-strict --identifier --execution-level -h --help"
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _sfxpack sfxpack
