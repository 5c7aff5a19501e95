# Modes of the Debian package that do not hang on the umask of the cpack
# run. cpack includes this file twice: before it packs the files it has
# installed into its staging tree (CPACK_PRE_BUILD_SCRIPTS), and after it
# has written the package (CPACK_POST_BUILD_SCRIPTS, CPACK_PACKAGE_FILES
# set).
#
# Before: every directory of the staging tree becomes a directory of the
# package, so each gets 0755. cpack makes the tree's top directories itself,
# with mkdir, whose mode the umask cuts, and the install rules give 0755
# only to those that they make.
#
# After: the package is an ar archive whose member headers carry the mode of
# the files cpack wrote them from, again cut by the umask (0600 under umask
# 077 where dpkg-deb writes 0644). Each header's mode field is set to
# 100644, so that the same build gives the same bytes under any umask.
cmake_policy(VERSION 3.25)

set(quillmark_dir_mode
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# quillmark_fix_ar_modes(FILE): each member header of the ar archive FILE
# gets the mode 100644. A header is 60 bytes: name (16), time (12), owner
# (6), group (6), mode (8), size (10), end (2); a member's data is padded
# to an even length.
function(quillmark_fix_ar_modes deb)
  file(SIZE "${deb}" size)
  set(mode "${deb}.mode")
  file(WRITE "${mode}" "100644  ")
  set(at 8)
  while(at LESS size)
    file(READ "${deb}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${length}" length)
    if(NOT length MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no ar member header at byte ${at}")
    endif()
    math(EXPR field "${at} + 40")
    execute_process(COMMAND dd "of=${deb}" bs=1 seek=${field} count=8 conv=notrunc status=none
                    INPUT_FILE "${mode}" COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR at "${at} + 60 + ${length} + ${length} % 2")
  endwhile()
  file(REMOVE "${mode}")
endfunction()

if(CPACK_PACKAGE_FILES)
  foreach(package ${CPACK_PACKAGE_FILES})
    if(package MATCHES "[.]deb$")
      quillmark_fix_ar_modes("${package}")
    endif()
  endforeach()
else()
  file(GLOB_RECURSE quillmark_package_dirs LIST_DIRECTORIES true
       "${CPACK_TEMPORARY_DIRECTORY}/*")
  foreach(dir "${CPACK_TEMPORARY_DIRECTORY}" ${quillmark_package_dirs})
    if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
      file(CHMOD "${dir}" PERMISSIONS ${quillmark_dir_mode})
    endif()
  endforeach()
endif()
