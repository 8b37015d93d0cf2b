# Builds the tool as a Debian packager does, with the flags that
# dpkg-buildflags gives for the package's architecture ARCH (the machine's
# when not given), with the generator, toolchain and compiler of the test
# build. CMake reads
# CXXFLAGS and LDFLAGS but not CPPFLAGS, which go in front of CXXFLAGS, as
# debhelper puts them. Three builds of the release preset:
# the flags as they come (_FORTIFY_SOURCE=2); the same at _FORTIFY_SOURCE=3,
# which Ubuntu's compiler also defines by itself, with the stack protector
# turned off and lazy binding (-z lazy) asked for; and the first without the
# project's own hardening (TOVIK_HARDENING=OFF). Fails unless each builds
# without a warning, with warnings as errors; every compile command holds
# the packager's flags as given and their _FORTIFY_SOURCE as its only one;
# the tool calls fortified functions (where the toolchain fortifies any:
# toolchain_fortifies) and has no stack protector where the packager turned
# it off; and it binds immediately (-z now) with the project's hardening
# unless the packager asks for lazy binding, and without it only where the
# packager asks for that, its flags left out. Then the
# first tree is configured again with the packager's compile flags but
# their _FORTIFY_SOURCE: each compile command must then hold the project's.
# What readelf shows is read only from a listing that it made and that shows
# the binary's dynamic section or symbols at all, so that a check of what a
# binary lacks cannot pass on an empty listing.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

# The packager's flag NAME, with the settings `maintainer` in the environment.
function(packager_flag name)
  output_of(flags ${CMAKE_COMMAND} -E env ${maintainer} "DEB_HOST_ARCH=${ARCH}" "${DPKG_BUILDFLAGS}" --get ${name})
  set(${name} "${flags}" PARENT_SCOPE)
endfunction()

# Sets `result` to what readelf's `listing` shows of `binary`; fails the
# check unless readelf succeeds and the text matches `heading`, which only
# a listing of that part of a binary holds.
function(readelf_listing result listing binary heading)
  output_of(shown "${READELF}" --wide ${listing} "${binary}")
  if(NOT shown MATCHES "${heading}")
    message(FATAL_ERROR "readelf ${listing} ${binary} shows no '${heading}':\n${shown}")
  endif()
  set(${result} "${shown}\n" PARENT_SCOPE)
endfunction()

if(NOT ARCH)
  output_of(ARCH dpkg --print-architecture)
endif()
same_toolchain(same_toolchain)

# Each build: its name, dpkg-buildflags' settings (joined by "+"), and the
# project's hardening. The second takes out the level of _FORTIFY_SOURCE
# that dpkg-buildflags gives, whichever of the two, for level 3; it also
# turns the stack protector off, which the project's flags turn on, and asks
# for the lazy binding that the project's -z now turns off: the packager's
# word is the last.
set(builds
  "as given" "" ON
  "fortify level 3, no stack protector, lazy binding"
  "DEB_CPPFLAGS_MAINT_STRIP=-D_FORTIFY_SOURCE=2 -D_FORTIFY_SOURCE=3+DEB_CPPFLAGS_MAINT_APPEND=-D_FORTIFY_SOURCE=3+DEB_CXXFLAGS_MAINT_APPEND=-fno-stack-protector+DEB_LDFLAGS_MAINT_APPEND=-Wl,-z,lazy"
  ON
  "own hardening off" "" OFF)
toolchain_fortifies("${SCRATCH}/fortify-probe" fortifies)
while(builds)
  list(POP_FRONT builds name maintainer hardening)
  string(REPLACE "+" ";" maintainer "${maintainer}")
  packager_flag(CPPFLAGS)
  packager_flag(CXXFLAGS)
  packager_flag(LDFLAGS)
  string(MAKE_C_IDENTIFIER "${name}" tree)
  set(tree "${SCRATCH}/${tree}")
  run("${CMAKE_COMMAND}" -E env "CXXFLAGS=${CPPFLAGS} ${CXXFLAGS}" "LDFLAGS=${LDFLAGS}"
    "${CMAKE_COMMAND}" -S "${SOURCE}" --preset release -B "${tree}" ${same_toolchain}
    -DTOVIK_WERROR=ON -DTOVIK_HARDENING=${hardening})
  run("${CMAKE_COMMAND}" --build "${tree}" --target tovik)
  # A compiler's or linker's "FILE:LINE: warning: ...", "ld: warning: ...",
  # or CMake's own; the folders' names may hold the word.
  string(TOLOWER "${log}" build_log)
  if(build_log MATCHES "(^|\n|: )warning: |cmake warning")
    message(FATAL_ERROR "${name}: the build warns:\n${log}")
  endif()

  string(REGEX MATCH "-D_FORTIFY_SOURCE=[0-9]+" fortify "${CPPFLAGS}")
  compile_commands_of("${tree}" commands)
  foreach(command IN LISTS commands)
    string(FIND "${command}" "${CPPFLAGS} ${CXXFLAGS}" kept)
    string(REGEX MATCHALL "_FORTIFY_SOURCE" definitions "${command}")
    list(LENGTH definitions definitions)
    if(kept LESS 0 OR NOT definitions EQUAL 1 OR NOT command MATCHES " ${fortify} ")
      message(FATAL_ERROR "${name}: the packager's flags '${CPPFLAGS} ${CXXFLAGS}', of which ${fortify} the only "
        "definition of its macro, are not in the command:\n${command}")
    endif()
    # Without its own hardening the project adds none of its flags: each is
    # in the command as often as in the packager's flags, which have some of
    # them too (Debian 13's all).
    if(NOT hardening)
      separate_arguments(command_words UNIX_COMMAND "${command}")
      separate_arguments(packager_words UNIX_COMMAND "${CPPFLAGS} ${CXXFLAGS}")
      foreach(flag IN ITEMS -fstack-protector-strong -fstack-clash-protection -fcf-protection -Wformat
          -Werror=format-security)
        set(in_command ${command_words})
        set(in_packager ${packager_words})
        list(FILTER in_command INCLUDE REGEX "^${flag}$")
        list(FILTER in_packager INCLUDE REGEX "^${flag}$")
        list(LENGTH in_command in_command)
        list(LENGTH in_packager in_packager)
        if(NOT in_command EQUAL in_packager)
          message(FATAL_ERROR "${name}: ${flag} is the project's, not the packager's:\n${command}")
        endif()
      endforeach()
    endif()
  endforeach()

  set(binary "${tree}/tovik")
  readelf_listing(symbols --dyn-syms "${binary}" "Symbol table '\\.dynsym'")
  if(CXXFLAGS MATCHES "-fno-stack-protector" AND symbols MATCHES " __stack_chk_fail(@|\n)")
    message(FATAL_ERROR "${name}: the project's stack protector won over the packager's -fno-stack-protector")
  endif()
  if(fortifies AND NOT symbols MATCHES " __[a-z0-9_]+_chk(@|\n)")
    message(FATAL_ERROR "${name}: ${binary} calls no fortified function:\n${symbols}")
  endif()
  readelf_listing(dynamic --dynamic "${binary}" "Dynamic section at offset")
  if(LDFLAGS MATCHES "z,lazy")
    set(binds_now FALSE)
  elseif(hardening OR LDFLAGS MATCHES "z,now")
    set(binds_now TRUE)
  else()
    set(binds_now FALSE)
  endif()
  if(binds_now AND NOT dynamic MATCHES "BIND_NOW")
    message(FATAL_ERROR "${name}: ${binary} does not bind immediately:\n${dynamic}")
  elseif(NOT binds_now AND dynamic MATCHES "BIND_NOW")
    message(FATAL_ERROR "${name}: ${binary} binds immediately, which the packager did not ask for:\n${dynamic}")
  endif()
endwhile()

# The packager's flags change at a later configure of the same tree, now
# without their _FORTIFY_SOURCE: asked again, the project defines its own.
set(maintainer "")
packager_flag(CXXFLAGS)
set(tree "${SCRATCH}/as_given")
run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" "-DCMAKE_CXX_FLAGS=${CXXFLAGS}")
compile_commands_of("${tree}" commands)
foreach(command IN LISTS commands)
  string(REGEX MATCHALL "_FORTIFY_SOURCE" definitions "${command}")
  list(LENGTH definitions definitions)
  if(NOT definitions EQUAL 1 OR NOT command MATCHES " -D_FORTIFY_SOURCE=2 ")
    message(FATAL_ERROR "configured again without the packager's _FORTIFY_SOURCE, the project defines none "
      "or another:\n${command}")
  endif()
endforeach()
