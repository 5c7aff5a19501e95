# Install rules and the Debian package, included at the end of CMakeLists.txt.
#
#   cmake --install build --prefix /usr/local      (DESTDIR is honoured)
#   cd build && cpack -G DEB                       (quillmark_VERSION_<arch>.deb)
#
# The package version is the release version (cmake/version.cmake): the
# project version on the release's tag, with the commit's count and hash
# after it elsewhere. The newest entries of both changelogs and the man
# page's title name the project version too: a release that forgets one of
# them fails here.

include(GNUInstallDirs)

file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog QUILLMARK_CHANGELOG_TOP LIMIT_COUNT 1)
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/doc/quillmark.1 QUILLMARK_MAN_TITLE REGEX "^\\.TH ")
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md QUILLMARK_RELEASE_TOP
     REGEX "^## \\[[0-9]" LIMIT_COUNT 1)
if(NOT QUILLMARK_CHANGELOG_TOP MATCHES "^quillmark \\(${PROJECT_VERSION}\\) "
   OR NOT QUILLMARK_MAN_TITLE MATCHES "\"quillmark ${PROJECT_VERSION}\""
   OR NOT QUILLMARK_RELEASE_TOP MATCHES "^## \\[${PROJECT_VERSION}\\] ")
  message(FATAL_ERROR "packaging/changelog, CHANGELOG.md and doc/quillmark.1 must name version "
                      "${PROJECT_VERSION}")
endif()

# The man page and the changelog are installed compressed, as Debian wants
# them. gzip -n leaves the name and the time out of the header, so the same
# sources give the same bytes on every build.
find_program(QUILLMARK_GZIP gzip REQUIRED)
set(QUILLMARK_DIST_DIR ${CMAKE_CURRENT_BINARY_DIR}/dist)
foreach(source doc/quillmark.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(
    OUTPUT ${QUILLMARK_DIST_DIR}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLMARK_DIST_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${QUILLMARK_DIST_DIR}/${name}
    COMMAND ${QUILLMARK_GZIP} -9nf ${QUILLMARK_DIST_DIR}/${name}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
endforeach()
add_custom_command(
  OUTPUT ${QUILLMARK_DIST_DIR}/copyright
  COMMAND ${CMAKE_COMMAND} -DLICENSE=${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
          -DOUTPUT=${QUILLMARK_DIST_DIR}/copyright -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/copyright.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/copyright.cmake
  COMMENT "Writing the copyright file from LICENSE"
  VERBATIM)
add_custom_target(quillmark_dist ALL DEPENDS
  ${QUILLMARK_DIST_DIR}/quillmark.1.gz ${QUILLMARK_DIST_DIR}/changelog.gz
  ${QUILLMARK_DIST_DIR}/copyright)

# Directories made by the install get 0755 whatever the umask, as files get
# 0644 and the binary 0755: CMake's mkdir takes the umask off the default
# mode set here, so the first and the last install rule find the
# directories that the install makes and set their mode
# (cmake/install_record.cmake). The last rule also writes the record that
# make uninstall reads.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(QUILLMARK_INSTALL_RECORD_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/cmake/install_record.cmake)
install(CODE "
  set(QUILLMARK_BUILD_DIR \"${CMAKE_BINARY_DIR}\")
  set(QUILLMARK_INSTALL_STEP begin)
  include(\"${QUILLMARK_INSTALL_RECORD_SCRIPT}\")")

install(TARGETS quillmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The installed binary goes without its .comment section, the compiler's
# version once for each object, as Debian's own packages do.
install(CODE "
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillmark\"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"objcopy --remove-section=.comment failed\")
  endif()")
install(FILES ${QUILLMARK_DIST_DIR}/quillmark.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The directories that bash-completion, zsh and fish search by default
# (fish looks in share/fish/vendor_completions.d below each directory of
# XDG_DATA_DIRS, /usr/share by default). The PowerShell completion stays in
# completions/ for a build on Windows. Debian's
# zsh searches /usr/share/zsh/vendor-completions for the packages' own
# functions and not /usr/share/zsh/site-functions; under another prefix,
# such as /usr/local, it searches site-functions. The prefix is known only
# when the install runs (cmake --install --prefix, cpack), so the choice is
# made then.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completions/quillmark.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME quillmark)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(quillmark_zsh_dir vendor-completions)
  else()
    set(quillmark_zsh_dir site-functions)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/zsh/\${quillmark_zsh_dir}\"
       TYPE FILE FILES \"${CMAKE_CURRENT_SOURCE_DIR}/completions/_quillmark\")")
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completions/quillmark.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
install(FILES ${QUILLMARK_DIST_DIR}/copyright ${QUILLMARK_DIST_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillmark)

install(CODE "
  set(QUILLMARK_INSTALL_STEP end)
  include(\"${QUILLMARK_INSTALL_RECORD_SCRIPT}\")")

set(CPACK_PACKAGE_NAME quillmark)
# The release version (cmake/version.cmake): the project's version on the
# tagged commit, with the commit's count and hash on any other. make dist,
# which builds from an unpacked source archive, outside git, gives it.
set(QUILLMARK_RELEASE_VERSION "" CACHE STRING
    "The version in the package's name and metadata (empty: read from git)")
if(QUILLMARK_RELEASE_VERSION)
  set(CPACK_PACKAGE_VERSION ${QUILLMARK_RELEASE_VERSION})
else()
  quillmark_release_version(CPACK_PACKAGE_VERSION ${CMAKE_CURRENT_SOURCE_DIR})
endif()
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
# The Depends line comes from the libraries the binary links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The control files (control, md5sums) 0644 whatever the umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The same commit gives the same package bytes: cpack-time code takes
# SOURCE_DATE_EPOCH, when it is not set, from the last commit.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package_epoch.cmake)
set(CPACK_QUILLMARK_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
# The package's directories 0755 whatever the umask, and the modes in its
# ar headers too.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package_modes.cmake)

include(CPack)
