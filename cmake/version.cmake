# The program's version: the one place it is written. The code gets it as
# QUILLMARK_VERSION (commands/version.cpp), the package as the project's
# version; install.cmake checks that the changelog and the man page name it.
set(QUILLMARK_VERSION 0.1)
