# Builds the package preset of the source (the release preset's build, for
# the package's prefix and licence file), as the package workflow does, in a
# folder whose name holds a space, packs it where CPack's DEB generator can,
# and builds the tool in each optimised build type with CMake's own flags
# for it (Release, RelWithDebInfo, MinSizeRel) beside; every build with the
# generator of the test build in place of the preset's Ninja, its toolchain
# and compiler, and with warnings as errors where the test build has them
# (WERROR), so that each is also a build without a warning at its flags.
# Fails unless each tool, as built and as shipped in the package, carries
# the hardening the build asks for: PIE, RELRO, immediate binding, the
# stack protector, _FORTIFY_SOURCE in every compile command, and on x86 the
# control-flow marking (CET) that -fcf-protection puts at the start of
# every function that can be called from elsewhere, main among them: CET
# names the instruction, endbr64 or endbr32, which objdump must find there. Built by a toolchain that
# fortifies calls at all (toolchain_fortifies: GCC; clang 14 with glibc 2.36
# fortifies none, clang 19 with glibc 2.41 does), the tool must also call a
# fortified function. The packed tool must also lack .comment.
# release_binary_holds_no_path_of_its_build_folders reads what this builds,
# and deb_package_holds_the_tool_its_man_page_and_licence packs the package
# preset's tree, configured for the version and the maintainer of the test
# build (GIVEN, MAINTAINER).
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

same_toolchain(settings)
list(APPEND settings "-DTOVIK_WERROR=${WERROR}")

set(package_tree "${SCRATCH}/package tree")
run("${CMAKE_COMMAND}" -S "${SOURCE}" --preset package -B "${package_tree}" ${settings} "-DTOVIK_VERSION=${GIVEN}"
  "-DTOVIK_PACKAGE_MAINTAINER=${MAINTAINER}")
run("${CMAKE_COMMAND}" --build "${package_tree}")
set(trees "${package_tree}")
foreach(type IN ITEMS Release RelWithDebInfo MinSizeRel)
  string(TOLOWER "${type}" tree)
  set(tree "${SCRATCH}/${tree}")
  run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" -DCMAKE_BUILD_TYPE=${type} -DBUILD_TESTING=OFF
    ${settings})
  run("${CMAKE_COMMAND}" --build "${tree}" --target tovik)
  list(APPEND trees "${tree}")
endforeach()
set(built "")
foreach(tree IN LISTS trees)
  list(APPEND built "${tree}/tovik")
  compile_commands_of("${tree}" commands)
  foreach(command IN LISTS commands)
    if(NOT command MATCHES " -D_FORTIFY_SOURCE=[23] ")
      message(FATAL_ERROR "${tree} builds without _FORTIFY_SOURCE:\n${command}")
    endif()
  endforeach()
endforeach()

set(packed "")
if(CAN_PACK_DEB)
  pack_deb("${package_tree}" "${SCRATCH}/deb" deb)
  run("${DPKG_DEB}" --extract "${deb}" "${SCRATCH}/deb/root")
  set(packed "${SCRATCH}/deb/root/usr/bin/tovik")
  # Debian's strip drops the compiler's .comment too; so does the package's.
  output_of(sections "${READELF}" --wide --section-headers "${packed}")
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
  "--dyn-syms" " __stack_chk_fail(@|\n)" "the stack protector")
toolchain_fortifies("${SCRATCH}/fortify-probe" fortifies)
if(fortifies)
  list(APPEND checks "--dyn-syms" " __[a-z0-9_]+_chk(@|\n)" "a fortified call (_FORTIFY_SOURCE)")
endif()
foreach(binary IN LISTS built packed)
  set(rest ${checks})
  while(rest)
    list(POP_FRONT rest listing pattern meaning)
    execute_process(COMMAND "${READELF}" --wide ${listing} "${binary}" OUTPUT_VARIABLE shown RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT shown MATCHES "${pattern}")
      message(FATAL_ERROR "${binary} lacks ${meaning}: readelf ${listing} shows no '${pattern}':\n${shown}")
    endif()
  endwhile()
endforeach()

# The packed tool has no symbols left to find main by; it is the package
# tree's tovik, stripped.
if(CET)
  foreach(binary IN LISTS built)
    execute_process(COMMAND "${OBJDUMP}" --disassemble=main "${binary}" OUTPUT_VARIABLE code RESULT_VARIABLE result)
    # Some versions of objdump pad a mnemonic without operands with blanks.
    if(NOT result EQUAL 0 OR NOT code MATCHES "<main>:\n[^\n]*[ \t]${CET}[ \t]*\n")
      message(FATAL_ERROR "${binary} lacks control-flow marking (-fcf-protection): main does not start with ${CET}:\n${code}")
    endif()
  endforeach()
endif()
