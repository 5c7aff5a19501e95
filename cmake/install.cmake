# Install rules and the Debian package, included at the end of CMakeLists.txt.
#
#   cmake --install build --prefix /usr/local      (DESTDIR is honoured)
#   cd build && cpack -G DEB                       (quillmark_0.1_<arch>.deb)
#
# The package version is the project version, which also stands in
# src/commands/version.cpp; keep the two equal.

include(GNUInstallDirs)

install(TARGETS quillmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/quillmark.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The directories that bash-completion and zsh search by default.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completions/quillmark.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME quillmark)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completions/_quillmark
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions)

set(CPACK_PACKAGE_NAME quillmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quillmark developers <maintainers@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list and export the TODO annotations of a source tree")
set(CPACK_PACKAGE_DESCRIPTION
    "quillmark walks the tree below the working directory, finds every\n"
    "annotation of the form TODO(user) message 2016-05-13T18:54 4, and prints\n"
    "aligned tables sorted by user, file, date or priority, or exports the\n"
    "annotations as CSV, as CSV for a Jira import, or as JSON.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# RE2 and liburing are the shared libraries beyond the C and C++ runtimes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libre2-9, liburing2, libc6, libstdc++6, libgcc-s1")

include(CPack)
