# The directories an install makes, and the record that lets make uninstall
# take back exactly what make install put down. Included by the install's
# first and last rules (cmake/install.cmake) with QUILLMARK_INSTALL_STEP set
# to "begin" or "end", and run for the uninstall:
#
#   cmake -DQUILLMARK_INSTALL_STEP=uninstall -DRECORD=FILE -DROOT=DESTDIR+PREFIX
#         -P cmake/install_record.cmake
#
# CMake makes the directories on the way to an installed file with mkdir,
# whose mode the umask cuts: under umask 077 they would be 0700, and a
# package built so has directories that only root can enter. Which
# directories an install makes is known only after it, when those that
# existed before can no longer be told apart; so the first rule runs the
# same install into a scratch root (QUILLMARK_INSTALL_PROBE set there, where
# these rules do nothing), and each directory on the way to one of its files
# that does not exist yet is one that this install makes. The last rule
# gives those 0755, and, when QUILLMARK_INSTALL_RECORD names a file (make
# install), writes there the installed files and the directories made,
# keeping those that an earlier install to the same root made.
#
# The record holds a line "root PATH", then a line "file PATH" for each
# installed file and "dir PATH" for each directory made, all with DESTDIR.

cmake_policy(VERSION 3.25)

set(quillmark_dir_mode
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# quillmark_missing_dirs(OUT PATHS...): the directories on the way to PATHS
# that do not exist, each once.
function(quillmark_missing_dirs out)
  set(missing)
  foreach(path ${ARGN})
    get_filename_component(dir "${path}" DIRECTORY)
    while(NOT EXISTS "${dir}" AND NOT dir IN_LIST missing)
      list(APPEND missing "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  set(${out} ${missing} PARENT_SCOPE)
endfunction()

# quillmark_probe_install(OUT): the files that this install writes, with
# DESTDIR, found by running it into a scratch root.
function(quillmark_probe_install out)
  string(SHA1 root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  string(RANDOM LENGTH 8 salt)
  string(SUBSTRING "${root}" 0 12 root)
  set(probe "${QUILLMARK_BUILD_DIR}/install_probe-${root}-${salt}")
  file(REMOVE_RECURSE "${probe}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${probe} QUILLMARK_INSTALL_PROBE=1
            --unset=QUILLMARK_INSTALL_RECORD
            ${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}
            -DCMAKE_INSTALL_CONFIG_NAME=${CMAKE_INSTALL_CONFIG_NAME}
            -DCMAKE_INSTALL_COMPONENT=${CMAKE_INSTALL_COMPONENT}
            -P "${QUILLMARK_BUILD_DIR}/cmake_install.cmake"
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the install into the scratch root ${probe} failed:\n${log}")
  endif()
  file(GLOB_RECURSE probed RELATIVE "${probe}" "${probe}/*")
  file(REMOVE_RECURSE "${probe}")
  list(TRANSFORM probed PREPEND "$ENV{DESTDIR}/")
  set(${out} ${probed} PARENT_SCOPE)
endfunction()

# quillmark_write_record(FILE ROOT): the record of this install, merged with
# the directories of an earlier record of the same root.
function(quillmark_write_record record root)
  set(dirs ${QUILLMARK_MADE_DIRS})
  if(EXISTS "${record}")
    file(STRINGS "${record}" old)
    if("root ${root}" IN_LIST old)
      list(FILTER old INCLUDE REGEX "^dir ")
      list(TRANSFORM old REPLACE "^dir " "")
      list(APPEND dirs ${old})
    endif()
  endif()
  list(REMOVE_DUPLICATES dirs)
  set(lines "root ${root}")
  # The manifest's paths leave DESTDIR out.
  foreach(path ${CMAKE_INSTALL_MANIFEST_FILES})
    list(APPEND lines "file $ENV{DESTDIR}${path}")
  endforeach()
  foreach(dir ${dirs})
    list(APPEND lines "dir ${dir}")
  endforeach()
  list(JOIN lines "\n" text)
  file(WRITE "${record}" "${text}\n")
endfunction()

# quillmark_uninstall(FILE ROOT): removes the files of the record, then the
# directories it made that are empty then, the deepest first.
function(quillmark_uninstall record root)
  if(NOT EXISTS "${record}")
    message(FATAL_ERROR "no install record ${record}: make install writes it")
  endif()
  file(STRINGS "${record}" lines)
  list(GET lines 0 first)
  if(NOT first STREQUAL "root ${root}")
    message(FATAL_ERROR "${record} is the record of an install to "
                        "'${first}', not to 'root ${root}': give the same PREFIX and DESTDIR")
  endif()
  set(files ${lines})
  list(FILTER files INCLUDE REGEX "^file ")
  list(TRANSFORM files REPLACE "^file " "")
  foreach(path ${files})
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
      message(STATUS "Removing: ${path}")
      file(REMOVE "${path}")
    endif()
  endforeach()
  set(dirs ${lines})
  list(FILTER dirs INCLUDE REGEX "^dir ")
  list(TRANSFORM dirs REPLACE "^dir " "")
  # A path sorts after each of its parents, so the reverse order has every
  # directory before its parent.
  list(SORT dirs)
  list(REVERSE dirs)
  foreach(dir ${dirs})
    file(GLOB entries LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
    if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}" AND NOT entries)
      message(STATUS "Removing: ${dir}/")
      file(REMOVE_RECURSE "${dir}")
    endif()
  endforeach()
  file(REMOVE "${record}")
endfunction()

if(QUILLMARK_INSTALL_STEP STREQUAL "uninstall")
  string(REGEX REPLACE "(.)/$" "\\1" ROOT "${ROOT}")
  quillmark_uninstall("${RECORD}" "${ROOT}")
elseif(DEFINED ENV{QUILLMARK_INSTALL_PROBE})
  return()
elseif(QUILLMARK_INSTALL_STEP STREQUAL "begin")
  quillmark_probe_install(quillmark_probed)
  quillmark_missing_dirs(QUILLMARK_MADE_DIRS ${quillmark_probed})
elseif(QUILLMARK_INSTALL_STEP STREQUAL "end")
  foreach(dir ${QUILLMARK_MADE_DIRS})
    file(CHMOD "${dir}" PERMISSIONS ${quillmark_dir_mode})
  endforeach()
  if(DEFINED ENV{QUILLMARK_INSTALL_RECORD})
    quillmark_write_record("$ENV{QUILLMARK_INSTALL_RECORD}" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  endif()
else()
  message(FATAL_ERROR "QUILLMARK_INSTALL_STEP is '${QUILLMARK_INSTALL_STEP}', "
                      "not begin, end or uninstall")
endif()
