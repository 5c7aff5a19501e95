# fish completion for quillmark(1).
#
# Before the command name: the global flags and the commands. After it: the
# command's option word, and for "parse" the "-d" that asks for descending
# order, which counts only as the word right after the option word. Where
# none of these fits nothing is offered, for nothing else can follow (fish
# itself completes file names after a redirection such as "> d").

# The words that may stand where the cursor is, each with its description
# after a TAB; fish keeps those that begin with the word being typed. The
# global flags are offered for a word that starts with "-", the commands
# for any other.
function __quillmark_words
    # The words before the cursor's, the program's name aside.
    set -l words (commandline -opc)[2..-1]
    set -l command ''
    set -l at 0
    # The command is the first word that does not start with "-"; flags
    # after it belong to the command.
    for i in (seq (count $words))
        if not string match -q -- '-*' $words[$i]; and test -n "$words[$i]"
            set command $words[$i]
            set at $i
            break
        end
    end
    set -l after (math (count $words) - $at)
    if test -z "$command"; and string match -q -- '-*' (commandline -ct)
        printf '%s\n' \
            -h\t'print the command list, or the help of the command' \
            -help\t'print the command list, or the help of the command' \
            --help\t'print the command list, or the help of the command' \
            -v\t'print the version' -version\t'print the version' --version\t'print the version'
    else if test -z "$command"
        printf '%s\n' export\t'Export quillmark data in a given format' \
            parse\t'Parse source and display results' \
            show\t'Show a quillmark resource' \
            version\t'Prints the quillmark version'
    else if test $after -eq 0
        switch $command
            case parse
                printf '%s\n' by-user\t'list sorted by user' by-file\t'list sorted by file' \
                    by-date\t'list sorted by date' by-priority\t'list sorted by priority'
            case show
                printf '%s\n' format\t'show the annotation syntax' \
                    priorities\t'show the priority scale'
            case export
                printf '%s\n' csv\t'export as comma-separated rows' \
                    jira\t'export as rows for a Jira CSV import' json\t'export as JSON'
        end
    else if test $after -eq 1; and test "$command" = parse
        switch $words[(math $at + 1)]
            case by-user by-file by-date by-priority
                printf '%s\n' -d\t'descending order'
        end
    end
end

complete -c quillmark -e
complete -c quillmark -f -a '(__quillmark_words)'
