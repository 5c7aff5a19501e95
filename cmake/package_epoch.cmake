# Read by cpack as it runs (CPACK_PROJECT_CONFIG_FILE). The archives of a
# Debian package carry a time for every member, the time of the run unless
# SOURCE_DATE_EPOCH is set, so two runs on the same commit would give
# different bytes. When it is not set, it is taken from the last commit of
# the source tree, or, outside a git checkout, from the newest entry of
# packaging/changelog.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
execute_process(COMMAND git -C "${CPACK_QUILLMARK_SOURCE_DIR}" log -1 --format=%ct
                OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
  execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_QUILLMARK_SOURCE_DIR}/packaging/changelog"
                          -S Timestamp
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
endif()
if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
