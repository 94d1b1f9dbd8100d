# Writes OUTPUT from TEMPLATE with the version and the commit; a file whose text would not change
# is left alone (configure_file writes only what differs).
if(COMMIT STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
      OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
      set(COMMIT "")
    else()
      # Changes not committed yet make the build other than the commit says.
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} diff-index --quiet HEAD --
        RESULT_VARIABLE changed ERROR_QUIET)
      if(changed)
        string(APPEND COMMIT " with changes")
      endif()
    endif()
  endif()
endif()
if(COMMIT STREQUAL "")
  set(ZQ_VERSION_LINE "${VERSION}")
else()
  set(ZQ_VERSION_LINE "${VERSION} (commit ${COMMIT})")
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
