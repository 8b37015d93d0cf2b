# What the check scripts share: running a command that must succeed, and the
# settings that build a second tree with the same toolchain and compiler as
# the test build. Included by the checks.

# Runs the command ARGN; fails the check, with what it wrote, unless it
# succeeds. Sets `log` to what it wrote, standard error included.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${result}\n${log}")
  endif()
  set(log "${log}" PARENT_SCOPE)
endfunction()

# Sets `result` to the cache settings that give a new build tree the
# TOOLCHAIN file and the COMPILER of the check's caller, where it gave them.
function(same_toolchain result)
  set(settings "")
  if(TOOLCHAIN)
    list(APPEND settings "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
  endif()
  if(COMPILER)
    list(APPEND settings "-DCMAKE_CXX_COMPILER=${COMPILER}")
  endif()
  set(${result} "${settings}" PARENT_SCOPE)
endfunction()
