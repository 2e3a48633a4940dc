# bash completion for drift, drift-song and drift-pack: their flags, drift-song's
# commands and each command's flags, the files each flag takes (by extension
# where the flag wants one), --encoding's names and the key names of drift's
# key scripts (--keys "40:pgdn+ ..."). Installed once for each program's name
# (bash-completion loads a command's completion by its name), each copy
# registers all three. It needs nothing of the bash-completion package.

# The word being completed and the one before it, split at white space only
# (bash splits at ':' and '=' too, and key scripts and screenshots hold ':').
_drift_words() {
  local line=${COMP_LINE:0:COMP_POINT}
  cur=${line##*[[:space:]]}
  local rest=${line%"$cur"}
  rest=${rest%"${rest##*[![:space:]]}"}
  prev=${rest##*[[:space:]]}
  # A quoted key script: the part after the quote.
  cur=${cur#[\"\']}
}

# Adds the words of $2.. that start with $1 to the replies, with what bash
# already counts as typed (up to the last ':' in the word) taken off.
_drift_reply() {
  local word=$1 w
  shift
  local typed=""
  [[ $COMP_WORDBREAKS == *:* && $word == *:* ]] && typed=${word%"${word##*:}"}
  for w in "$@"; do
    [[ $w == "$word"* ]] && COMPREPLY+=("${w#"$typed"}")
  done
}

# Files for the word $1 (after any PREFIX: given as $2), folders always, and
# of the files only those ending in one of the extensions $3.. (any case),
# or every file when none is given.
_drift_files() {
  local word=$1 prefix=$2 ext f
  shift 2
  local path=${word#"$prefix"}
  local -a found=()
  local IFS=$'\n'
  found+=($(compgen -d -- "$path"))
  if (($# == 0)); then
    found+=($(compgen -f -- "$path"))
  else
    for ext in "$@"; do
      found+=($(compgen -f -X "!*.${ext,,}" -- "$path") $(compgen -f -X "!*.${ext^^}" -- "$path"))
    done
  fi
  compopt -o filenames 2>/dev/null
  for f in "${found[@]}"; do
    [[ -d $f ]] && f+=/ && compopt -o nospace 2>/dev/null
    _drift_reply "$word" "$prefix$f"
  done
}

_drift_key_names="esc 1 2 3 4 5 6 7 8 9 0 minus equals backspace tab q w e r t y u i o p lbracket rbracket
enter lctrl a s d f g h j k l semicolon quote backquote lshift backslash z x c v b n m comma period slash rshift
kpstar lalt space capslock f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 numlock scrolllock kp7 kp8 kp9 kpminus kp4 kp5 kp6
kpplus kp1 kp2 kp3 kp0 kpdot oem102 f11 f12 kpenter rctrl kpslash ralt home up pgup left right end down pgdn ins
del lwin rwin menu escape return pageup pagedown insert delete ctrl shift alt"
_drift_encodings="cp437 utf-8 utf-16 latin-1"

_drift() {
  local cur prev
  _drift_words
  COMPREPLY=()
  case $prev in
    --keys)
      if [[ $cur == @* ]]; then
        _drift_files "$cur" "@"
        return
      fi
      ;;
    --frames | --volume | --scale | --fps) return ;;
    --rate) _drift_reply "$cur" 48000 49716 44100 96000; return ;;
    --screenshot)
      [[ $cur =~ ^[0-9]+: ]] && _drift_files "$cur" "${BASH_REMATCH[0]}" png
      return
      ;;
    --io-log | --key-log | --document | --song | --credits) _drift_files "$cur" ""; return ;;
    --vgm) _drift_files "$cur" "" vgm; return ;;
    --wav) _drift_files "$cur" "" wav; return ;;
    --video) _drift_files "$cur" "" mp4 webm mkv gif webp; return ;;
    --encoding) _drift_reply "$cur" $_drift_encodings; return ;;
  esac
  # A key script's token, FRAME:KEY with + or - after it: the key names.
  if [[ $cur =~ ^[0-9]+: ]]; then
    local key prefix=${BASH_REMATCH[0]}
    local -a tokens=()
    for key in $_drift_key_names; do tokens+=("$prefix$key"); done
    _drift_reply "$cur" "${tokens[@]}"
    compopt -o nospace 2>/dev/null
    return
  fi
  if [[ $cur == -* ]]; then
    _drift_reply "$cur" -h --help --version --headless --keys --frames --screenshot --io-log --vgm --wav --video --fps \
      --volume --rate --no-fm --mute --scale --aspect --fullscreen --key-log --document --encoding --wrap --song --credits
    return
  fi
  _drift_files "$cur" ""
}

_drift_song() {
  local cur prev
  _drift_words
  COMPREPLY=()
  local commands="compile decompile check extract info vgm render play roll new instruments audition import"
  local command="" word
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    [[ " $commands " == *" $word "* ]] && command=$word && break
  done
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      _drift_reply "$cur" -h --help --version
    else
      _drift_reply "$cur" $commands
    fi
    return
  fi
  case $prev in
    -o | --output)
      case $command in
        vgm) _drift_files "$cur" "" vgm ;;
        render) _drift_files "$cur" "" wav flac ;;
        roll) _drift_files "$cur" "" png ;;
        decompile | new | import) _drift_files "$cur" "" dsong ;;
        audition) _drift_files "$cur" "" wav flac ;;
        *) _drift_files "$cur" "" ;;
      esac
      return
      ;;
    --loops | --seconds | --fade | --mute | --solo | --pps | --title | --author | --note | --rows-per-beat) return ;;
    --rate) _drift_reply "$cur" 48000 49716 44100 96000; return ;;
  esac
  if [[ $cur == -* ]]; then
    case $command in
      compile | extract) _drift_reply "$cur" -h --help -o --output ;;
      decompile) _drift_reply "$cur" -h --help -o --output ;;
      check | info) _drift_reply "$cur" -h --help ;;
      vgm) _drift_reply "$cur" -h --help -o --output --loops --title --author ;;
      render)
        _drift_reply "$cur" -h --help -o --output --force --loops --seconds --fade --mute --solo --rate --title --author
        ;;
      new) _drift_reply "$cur" -h --help -o --output ;;
      instruments) _drift_reply "$cur" -h --help ;;
      audition) _drift_reply "$cur" -h --help --note --play -o --output ;;
      import) _drift_reply "$cur" -h --help -o --output --rows-per-beat ;;
      play) _drift_reply "$cur" -h --help --loops --seconds --fade --mute --solo ;;
      roll) _drift_reply "$cur" -h --help -o --output --loops --seconds --pps --title ;;
    esac
    return
  fi
  case $command in
    compile) _drift_files "$cur" "" dsong ;;
    import) _drift_files "$cur" "" mid midi ;;
    audition) _drift_reply "$cur" $(drift-song instruments 2>/dev/null | awk '/^  /{print $1}') ;;
    extract | new | instruments) ;;
    *) _drift_files "$cur" "" ;;
  esac
}

_drift_pack() {
  local cur prev
  _drift_words
  COMPREPLY=()
  case $prev in
    --document | --song | --credits) _drift_files "$cur" ""; return ;;
    --program | -o | --output) _drift_files "$cur" "" com; return ;;
    --web | --page)
      local IFS=$'\n' d
      compopt -o filenames -o nospace 2>/dev/null
      for d in $(compgen -d -- "$cur"); do COMPREPLY+=("$d/"); done
      return
      ;;
    --encoding) _drift_reply "$cur" $_drift_encodings; return ;;
  esac
  if [[ $cur == -* ]]; then
    _drift_reply "$cur" -h --help --version --document --encoding --song --credits --program -o --output --web --page
    return
  fi
  _drift_files "$cur" ""
}

complete -F _drift drift
complete -F _drift_song drift-song
complete -F _drift_pack drift-pack
