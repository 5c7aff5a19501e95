# bash completion for quillmark(1).
#
# Before the command name: the commands, or the global flags for a word
# that starts with "-". After it: the command's option word, and for
# "parse" the "-d" that asks for descending order, which counts only as
# the word right after the option word. Where none of these fits nothing
# is offered, for nothing else can follow; only after a redirection such
# as "> d" does bash complete file names.

_quillmark() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local i command="" at=0

  COMPREPLY=()
  # The target of a redirection ("> f", "2> f", ">> f", "< f") is a file.
  if [[ $prev == *[\<\>] || $prev == '>|' ]]; then
    compopt -o default 2>/dev/null
    return 0
  fi

  # The command is the first word that does not start with "-", the
  # redirections and their targets aside; flags after it belong to the
  # command.
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      *[\<\>] | '>|') ((i++)) ;;
      -*) ;;
      ?*) command=${COMP_WORDS[i]} at=$i; break ;;
    esac
  done

  local words=""
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      words="-h -help --help -v -version --version"
    else
      words="export parse show version"
    fi
  elif ((COMP_CWORD == at + 1)); then
    case $command in
      parse) words="by-user by-file by-date by-priority" ;;
      show) words="format priorities" ;;
      export) words="csv jira json" ;;
    esac
  elif ((COMP_CWORD == at + 2)) && [[ $command == parse ]]; then
    case ${COMP_WORDS[at + 1]} in
      by-user | by-file | by-date | by-priority) words="-d" ;;
    esac
  fi

  [[ -n $words ]] && mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
  return 0
}

complete -F _quillmark quillmark
