# PowerShell completion for quillmark(1), for a build on Windows; load it
# from the profile with ". path\to\quillmark.ps1".
#
# Before the command name: the commands, or the global flags for a word
# that starts with "-". After it: the command's option word, and for
# "parse" the "-d" that asks for descending order, which counts only as
# the word right after the option word. Where none of these fits nothing
# is offered, for nothing else can follow.

Register-ArgumentCompleter -Native -CommandName quillmark, quillmark.exe -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $word = [string]$wordToComplete
    $ordinal = [System.StringComparison]::Ordinal

    # Each word with its description, as the program's help describes it.
    $flags = [ordered]@{
        '-h'        = 'print the command list, or the help of the command'
        '-help'     = 'print the command list, or the help of the command'
        '--help'    = 'print the command list, or the help of the command'
        '-v'        = 'print the version'
        '-version'  = 'print the version'
        '--version' = 'print the version'
    }
    $commands = [ordered]@{
        'export'  = 'Export quillmark data in a given format'
        'parse'   = 'Parse source and display results'
        'show'    = 'Show a quillmark resource'
        'version' = 'Prints the quillmark version'
    }
    $parseWords = [ordered]@{
        'by-user'     = 'list sorted by user'
        'by-file'     = 'list sorted by file'
        'by-date'     = 'list sorted by date'
        'by-priority' = 'list sorted by priority'
    }
    $showWords = [ordered]@{
        'format'     = 'show the annotation syntax'
        'priorities' = 'show the priority scale'
    }
    $exportWords = [ordered]@{
        'csv'  = 'export as comma-separated rows'
        'jira' = 'export as rows for a Jira CSV import'
        'json' = 'export as JSON'
    }
    $descending = [ordered]@{
        '-d' = 'descending order'
    }

    # The words before the cursor's, the program's name aside, as the
    # program receives them (a quoted word without its quotes).
    $words = @($commandAst.CommandElements | Select-Object -Skip 1 |
        Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |
        ForEach-Object {
            if ($_ -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
                $_.Value
            } else {
                $_.Extent.Text
            }
        })

    # The command is the first word that does not start with "-"; flags
    # after it belong to the command. Words are compared byte for byte, as
    # the program compares them: case counts.
    $command = $null
    $at = -1
    for ($i = 0; $i -lt $words.Count; $i++) {
        if (-not $words[$i].StartsWith('-', $ordinal) -and $words[$i] -ne '') {
            $command = $words[$i]
            $at = $i
            break
        }
    }

    $choices = $null
    if ($null -eq $command) {
        $choices = if ($word.StartsWith('-', $ordinal)) { $flags } else { $commands }
    } elseif ($words.Count -eq $at + 1) {
        switch -CaseSensitive ($command) {
            'parse' { $choices = $parseWords }
            'show' { $choices = $showWords }
            'export' { $choices = $exportWords }
        }
    } elseif ($words.Count -eq $at + 2 -and $command -ceq 'parse' -and
              @($parseWords.Keys) -ccontains $words[$at + 1]) {
        $choices = $descending
    }

    $matching = @()
    if ($null -ne $choices) {
        $matching = @($choices.GetEnumerator() |
            Where-Object { $_.Key.StartsWith($word, $ordinal) })
    }
    if ($matching.Count -eq 0) {
        # An empty word, rather than no result, for which PowerShell would
        # offer the file names of the directory.
        return ''
    }
    foreach ($choice in $matching) {
        [System.Management.Automation.CompletionResult]::new(
            $choice.Key, $choice.Key, 'ParameterValue', $choice.Value)
    }
}
