# Writes the package's copyright file in Debian's machine-readable format
# from LICENSE, so that the two cannot drift apart.
#
#   cmake -DLICENSE=path/LICENSE -DOUTPUT=path/copyright -P cmake/copyright.cmake
#
# LICENSE is the MIT licence as committed: a title line, the copyright line,
# then the permission text, which Debian calls the Expat licence.

file(READ "${LICENSE}" text)
if(NOT text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "${LICENSE}: no line \"Copyright (c) ...\"")
endif()
set(holder "${CMAKE_MATCH_1}")
if(NOT text MATCHES "(Permission is hereby granted.*)$")
  message(FATAL_ERROR "${LICENSE}: no permission text")
endif()
string(STRIP "${CMAKE_MATCH_1}" body)

# In a field's continuation lines every line starts with a blank, and an
# empty line is written as " .".
string(REPLACE "\n\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " body "${body}")

file(WRITE "${OUTPUT}"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: quillmark\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holder}\n"
  "License: Expat\n"
  " ${body}\n")
