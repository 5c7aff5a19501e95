# The program's version: the one place it is written. The code gets it as
# QUILLMARK_VERSION (commands/version.cpp), the package as the project's
# version; install.cmake checks that the changelog and the man page name it.
set(QUILLMARK_VERSION 0.1)

# quillmark_release_version(OUT SOURCE_DIR): the version that the release
# archives and the Debian package carry in their names and metadata. The
# commit tagged v${QUILLMARK_VERSION} is the release, and carries the
# version itself; any other commit carries ${QUILLMARK_VERSION}+gitN.HASH,
# N the commits since that tag (all the commits when there is no such
# tag) and HASH the commit's hash cut to 12 digits (the same in every clone),
# so that every build says which
# commit it is and sorts after the release it follows. Outside a git
# checkout, as in the source archive, it is the version itself. The program
# prints ${QUILLMARK_VERSION} whatever the commit.
#
# Run as a script, this file prints the release version of its checkout:
#   cmake -P cmake/version.cmake
function(quillmark_release_version out source_dir)
  set(tag v${QUILLMARK_VERSION})
  set(git git -C "${source_dir}")
  execute_process(COMMAND ${git} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(${out} ${QUILLMARK_VERSION} PARENT_SCOPE)
    return()
  endif()
  # A new commit or tag configures the build again, so that the version
  # follows: git's files for HEAD, the branch it names, and the tags.
  execute_process(COMMAND ${git} symbolic-ref -q HEAD OUTPUT_VARIABLE branch
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(args)
  foreach(path HEAD packed-refs refs/tags ${branch})
    list(APPEND args --git-path ${path})
  endforeach()
  execute_process(COMMAND ${git} rev-parse ${args} OUTPUT_VARIABLE files
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" files "${files}")
  foreach(file ${files})
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${source_dir}")
    if(EXISTS "${file}" AND NOT CMAKE_SCRIPT_MODE_FILE)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endif()
  endforeach()
  execute_process(COMMAND ${git} rev-parse --verify -q "refs/tags/${tag}^{commit}"
                  OUTPUT_VARIABLE tagged OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0)
    set(range ${tagged}..HEAD)
  else()
    set(range HEAD)
  endif()
  execute_process(COMMAND ${git} rev-list --count ${range}
                  OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  if(count EQUAL 0)
    set(${out} ${QUILLMARK_VERSION} PARENT_SCOPE)
  else()
    set(${out} ${QUILLMARK_VERSION}+git${count}.${hash} PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  get_filename_component(quillmark_source_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
  quillmark_release_version(quillmark_release ${quillmark_source_dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${quillmark_release})
endif()
