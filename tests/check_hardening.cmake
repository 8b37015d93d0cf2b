# Builds the release preset of SOURCE into BUILD, as the README and the
# package workflow do, packs it with CPACK when DPKG_DEB is given, and fails
# unless the tool, as built and as shipped in the package, carries the
# hardening the release build asks for: PIE, RELRO, immediate binding, the
# stack protector and fortified calls, and on x86-64 the control flow
# protection's endbr64 markers; the packed one also without .comment.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${result}\n${log}")
  endif()
endfunction()

file(REMOVE_RECURSE "${BUILD}")
run("${CMAKE_COMMAND}" -S "${SOURCE}" --preset release -B "${BUILD}")
run("${CMAKE_COMMAND}" --build "${BUILD}")
set(binaries "${BUILD}/tovik")
if(DPKG_DEB)
  run("${CPACK}" -G DEB --config "${BUILD}/CPackConfig.cmake" -B "${BUILD}/deb")
  file(GLOB deb "${BUILD}/deb/*.deb")
  run("${DPKG_DEB}" --extract "${deb}" "${BUILD}/deb/root")
  list(APPEND binaries "${BUILD}/deb/root/usr/bin/tovik")
  # Debian's strip drops the compiler's .comment too; so does the package's.
  execute_process(COMMAND "${READELF}" --wide --section-headers "${BUILD}/deb/root/usr/bin/tovik"
    OUTPUT_VARIABLE sections)
  if(NOT sections MATCHES " \\.text " OR sections MATCHES " \\.comment ")
    message(FATAL_ERROR "the packed tool has a .comment section:\n${sections}")
  endif()
endif()

# What readelf shows of a hardened binary: which listing, what to look for,
# and what it means.
set(checks
  "--file-header" "Type: +DYN " "a position independent executable"
  "--program-headers" "GNU_RELRO" "read-only relocations (-z relro)"
  "--dynamic" "BIND_NOW" "immediate binding (-z now)"
  "--dyn-syms" " __stack_chk_fail(@|\n)" "the stack protector"
  "--dyn-syms" " __[a-z0-9_]+_chk(@|\n)" "a fortified call (_FORTIFY_SOURCE)")
foreach(binary IN LISTS binaries)
  set(rest ${checks})
  while(rest)
    list(POP_FRONT rest listing pattern meaning)
    execute_process(COMMAND "${READELF}" --wide ${listing} "${binary}" OUTPUT_VARIABLE shown RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT shown MATCHES "${pattern}")
      message(FATAL_ERROR "${binary} lacks ${meaning}: readelf ${listing} shows no '${pattern}':\n${shown}")
    endif()
  endwhile()
endforeach()

# -fcf-protection starts each function that an indirect branch may reach with
# endbr64. The linker drops the note that would say so (Debian 12's C start
# files lack it), so the code itself is looked at: main() as built (the
# packed binary is the same code without its symbols).
execute_process(COMMAND "${READELF}" --file-header "${BUILD}/tovik" OUTPUT_VARIABLE header)
if(header MATCHES "Machine: +Advanced Micro Devices X86-64")
  get_filename_component(binutils "${READELF}" DIRECTORY)
  find_program(OBJDUMP objdump HINTS "${binutils}" REQUIRED)
  execute_process(COMMAND "${OBJDUMP}" --disassemble=main "${BUILD}/tovik" OUTPUT_VARIABLE code)
  if(NOT code MATCHES "<main>:\n[^\n]*\tendbr64")
    message(FATAL_ERROR "${BUILD}/tovik lacks control flow protection: main() does not start with endbr64:\n${code}")
  endif()
endif()
