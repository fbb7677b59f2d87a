# Debug information of the bundle's programs and library, kept beside them.
#
# After each link, wsx_debug_info_beside(target) moves the target's debug
# sections into <its folder>/.debug/<file name>.debug (objcopy
# --only-keep-debug) and leaves in the program a .gnu_debuglink naming that
# file, with its checksum. gdb and the sanitizers' symbolizer look for a
# debug link's file in the program's folder and in its .debug folder, so
# stack traces keep their file names and lines, while the programs a user
# runs carry only their code and symbol tables. Builds without debug
# information (Release, MinSizeRel) have nothing to move.
function(wsx_debug_info_beside target)
  if(NOT CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy (binutils, in scripts/packages/base.list) is needed to keep the debug information apart")
  endif()
  set(debug_folder $<TARGET_FILE_DIR:${target}>/.debug)
  set(debug_file ${debug_folder}/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${debug_folder}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=${debug_file} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
