# For each folder name of a table (a blank, brackets, a quote, a letter
# outside ASCII, and one name holding all of them), copies the source
# (copy_source) into SCRATCH/<name> and builds its release preset there, in
# build/release as README's Quick start does, with the generator and the
# toolchain of the test build, and with an install prefix under that
# folder. Fails unless, in each:
#   - the tool, run from the copy as README runs it, finds the intact sample
#     intact;
#   - `cmake --install build/release`, run twice, puts the tool, its
#     completion, its man page and the licence in the prefix, the tool
#     naming the licence there, and README's uninstall, run as written,
#     leaves no prefix behind;
#   - the sample generator writes the committed samples into a folder there;
#   - README's loop, run in a folder there, sorts a damaged and an intact
#     package and leaves nothing behind;
#   - where CPack's DEB generator can pack, in the folder with a blank and
#     in the one with brackets, the package workflow's tree, packed as that
#     workflow does, makes a deb holding the tool, or where the path holds a
#     character of a glob, which that generator cannot take, stops, saying
#     so;
# and unless the test preset configures in the copy whose name holds all of
# them, and a build folder or an install prefix whose path holds a quote, or
# a source or build folder whose brackets do not pair up, stops the
# configure, naming the path and the characters.
# Each folder costs a configure and a release build, about 6 s of CPU; the
# test preset's configure and the refusals 3 s more.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

same_toolchain(settings)
list(JOIN EMULATOR " " emulator)
# README's blocks, run as scripts of sh: their text holds semicolons, which
# a command's words in CMake would be split at.
readme_block("install_manifest.txt" uninstall)
file(WRITE "${SCRATCH}/uninstall.sh" "${uninstall}")
readme_block("for pkg in downloads/" loop)
file(WRITE "${SCRATCH}/loop.sh" "${loop}")

# Fails unless the command ARGN, run in `folder`, succeeds and prints
# `expected` on standard output and nothing on standard error.
function(expect_output_in folder expected)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${folder}"
    RESULT_VARIABLE result OUTPUT_VARIABLE printed ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT errors STREQUAL "" OR NOT printed MATCHES "${expected}")
    message(FATAL_ERROR "[${ARGN}] in ${folder} ended with ${result} and printed\n${printed}\nnot '${expected}', "
      "and on standard error\n${errors}")
  endif()
endfunction()

# Fails unless the build tree `build` installs into `prefix` exactly what it
# should, twice, and README's uninstall, run in the copy `tree`, removes it
# all.
function(expect_install_and_uninstall tree build prefix version)
  run("${CMAKE_COMMAND}" --install "${build}")
  run("${CMAKE_COMMAND}" --install "${build}")
  files_under("${prefix}" installed)
  set(expected bin/tovik share/bash-completion/completions/tovik share/doc/tovik/LICENSE share/man/man1/tovik.1)
  if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "the install into ${prefix} put [${installed}] there, not [${expected}]")
  endif()
  expect_tool_names("${prefix}/bin/tovik" "${version}" "${prefix}/share/doc/tovik/LICENSE")
  expect_output_in("${tree}" "^$" sh "${SCRATCH}/uninstall.sh")
  if(EXISTS "${prefix}")
    message(FATAL_ERROR "README's uninstall left ${prefix}")
  endif()
endfunction()

# Fails unless README's loop, run in `folder` with the tool of `build` as
# `tovik`, sorts a damaged and an intact sample and leaves nothing behind.
function(expect_loop_in folder build)
  file(MAKE_DIRECTORY "${folder}/bin" "${folder}/tmp")
  file(COPY "${SOURCE}/samples/ps3-corrupt.pkg" "${SOURCE}/samples/ps3-intact.pkg" DESTINATION "${folder}/downloads")
  file(WRITE "${folder}/bin/tovik" "#!/bin/sh\nexec ${emulator} \"$TESTED_TOOL\" \"$@\"\n")
  file(CHMOD "${folder}/bin/tovik" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  files_under("${folder}" before)
  expect_output_in("${folder}" "^DAMAGED: downloads/ps3-corrupt.pkg\nintact: downloads/ps3-intact.pkg\n$"
    /usr/bin/env "PATH=${folder}/bin:$ENV{PATH}" "TMPDIR=${folder}/tmp" "TESTED_TOOL=${build}/tovik" LC_ALL=C
    sh "${SCRATCH}/loop.sh")
  files_under("${folder}" after)
  if(NOT after STREQUAL before)
    message(FATAL_ERROR "README's loop in ${folder} left [${after}], not [${before}]")
  endif()
endfunction()

# Fails unless the package workflow's tree, configured, built and packed
# as that workflow does (cpack, from the copy `tree`), makes a deb that
# holds the tool, or, where the tree's path holds a character of a glob,
# stops, naming it and the path.
function(expect_pack tree)
  set(build "${tree}/build/package")
  run("${CMAKE_COMMAND}" -E chdir "${tree}" "${CMAKE_COMMAND}" --preset package ${settings})
  run("${CMAKE_COMMAND}" -E chdir "${tree}" "${CMAKE_COMMAND}" --build --preset package)
  if(build MATCHES "[][*?]")
    expect_refusal(WORDS "cannot pack in ${build}: its path holds '${CMAKE_MATCH_0}'"
      COMMAND "${CMAKE_COMMAND}" -E chdir "${tree}" "${CPACK}" --preset package)
    return()
  endif()
  run("${CMAKE_COMMAND}" -E chdir "${tree}" "${CPACK}" --preset package)
  names_in("${build}" "*.deb" debs)
  list(TRANSFORM debs PREPEND "${build}/")
  output_of(listing "${DPKG_DEB}" --contents ${debs})
  if(NOT listing MATCHES " \\./usr/bin/tovik\n")
    message(FATAL_ERROR "the package of ${build} does not hold the tool:\n${listing}")
  endif()
endfunction()

foreach(name IN ITEMS "a blank" "[x]" "it's" "é" "odd path [é] o'k")
  set(root "${SCRATCH}/${name}")
  set(tree "${root}/tovik")
  set(build "${tree}/build/release")
  set(prefix "${root}/prefix")
  copy_source("${tree}")
  run("${CMAKE_COMMAND}" -E chdir "${tree}" "${CMAKE_COMMAND}" --preset release ${settings}
    "-DCMAKE_INSTALL_PREFIX=${prefix}")
  run("${CMAKE_COMMAND}" -E chdir "${tree}" "${CMAKE_COMMAND}" --build --preset release)
  include("${build}/version.cmake")

  expect_output_in("${tree}" "Checksums match!" ${EMULATOR} ./build/release/tovik samples/ps3-intact.pkg)
  expect_install_and_uninstall("${tree}" "${build}" "${prefix}" "${TOVIK_BUILD_VERSION}")
  block(SCOPE_FOR VARIABLES)
    # The generator of the copy, writing into a folder under its name.
    set(SAMPLE_GENERATOR "${build}/make_sample_packages")
    set(SCRATCH "${root}")
    expect_generator_writes("${SOURCE}/samples")
  endblock()
  expect_loop_in("${root}/loop" "${build}")
  # The package's own tree, in a folder with a blank and in one with a
  # bracket, where packing stops.
  if(CAN_PACK_DEB AND name MATCHES "^(a blank|\\[x\\])$")
    expect_pack("${tree}")
  endif()
endforeach()

# The test preset's configure, which globs the unit tests, in the last copy.
run("${CMAKE_COMMAND}" -E chdir "${tree}" "${CMAKE_COMMAND}" --preset test ${settings})

# What CMake cannot take, refused before it looks at the compiler: a quote
# in the build folder's path, and brackets that do not pair up in either
# folder's path (which may hold other brackets: the counts are not
# checked). Such a path is the last of the words here, as in a list it
# would join the words after it.
set(quoted "${SCRATCH}/a \"quote\"")
expect_refusal(WORDS "The build folder ${quoted}/build holds a quote (\")"
  COMMAND "${CMAKE_COMMAND}" -S "${tree}" -B "${quoted}/build" ${settings})
expect_refusal(WORDS "which CMake cannot take in a path" "The folder ${SCRATCH}/a [b holds "
  COMMAND "${CMAKE_COMMAND}" ${settings} -S "${tree}" -B "${SCRATCH}/a [b")
copy_source("${SCRATCH}/a]b")
expect_refusal(WORDS "which CMake cannot take in a path" "The folder ${SCRATCH}/a]b holds "
  COMMAND "${CMAKE_COMMAND}" ${settings} -B "${SCRATCH}/plain-build" -S "${SCRATCH}/a]b")
expect_refusal(WORDS "under the install prefix, ${quoted}/share/doc/tovik/LICENSE, holds a quote (\")"
  COMMAND "${CMAKE_COMMAND}" -S "${tree}" -B "${SCRATCH}/quoted-prefix" ${settings} -DBUILD_TESTING=OFF
    "-DCMAKE_INSTALL_PREFIX=${quoted}")
