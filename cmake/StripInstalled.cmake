# Run by `cmake --install` for each program (see wyvra_install_program): splits the debug info of
# the installed copy into .debug/<name>.debug and strips the copy. A copy that is already stripped
# (installed before and not rebuilt since) is left as it is.
get_filename_component(folder "${WYVRA_INSTALLED_PROGRAM}" DIRECTORY)
get_filename_component(name "${WYVRA_INSTALLED_PROGRAM}" NAME)
execute_process(COMMAND "${WYVRA_READELF}" -S --wide "${WYVRA_INSTALLED_PROGRAM}" OUTPUT_VARIABLE sections
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read ${WYVRA_INSTALLED_PROGRAM}")
endif()
if(sections MATCHES "\\.debug_info")
  file(MAKE_DIRECTORY "${folder}/.debug")
  set(debug "${folder}/.debug/${name}.debug")
  message(STATUS "Debug info: ${debug}")
  execute_process(COMMAND "${WYVRA_OBJCOPY}" --only-keep-debug --compress-debug-sections "${WYVRA_INSTALLED_PROGRAM}" "${debug}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${debug}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND "${WYVRA_STRIP}" --strip-unneeded "${WYVRA_INSTALLED_PROGRAM}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${WYVRA_OBJCOPY}" "--add-gnu-debuglink=${debug}" "${WYVRA_INSTALLED_PROGRAM}"
                  COMMAND_ERROR_IS_FATAL ANY)
elseif(sections MATCHES "\\.symtab")
  execute_process(COMMAND "${WYVRA_STRIP}" --strip-unneeded "${WYVRA_INSTALLED_PROGRAM}" COMMAND_ERROR_IS_FATAL ANY)
endif()
