# Configures the source as the sanitizer builds are made, in each of
# CMake's optimised build types (Release, RelWithDebInfo, MinSizeRel; the test
# preset's Debug defines no _FORTIFY_SOURCE in any build), and as the fuzz
# preset makes the fuzz target, with the toolchain and the compiler of the
# test build in place of the preset's compiler. Fails unless every compile
# command of each has its sanitizers and leaves _FORTIFY_SOURCE out: its
# checked copies would take the copies out of AddressSanitizer's sight.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

same_toolchain(settings)
list(APPEND settings -DBUILD_TESTING=OFF)
# Each tree: its name, the preset it is configured with, its build type
# ("" for the preset's) and what every compile command sanitizes with.
set(trees
  sanitized-release test Release -fsanitize=address
  sanitized-relwithdebinfo test RelWithDebInfo -fsanitize=address
  sanitized-minsizerel test MinSizeRel -fsanitize=address
  fuzz fuzz "" -fsanitize=fuzzer-no-link,address)
while(trees)
  list(POP_FRONT trees name preset type sanitizers)
  set(tree "${SCRATCH}/${name}")
  set(words ${settings})
  if(type)
    list(APPEND words -DCMAKE_BUILD_TYPE=${type})
  endif()
  run("${CMAKE_COMMAND}" -S "${SOURCE}" --preset ${preset} -B "${tree}" ${words})
  compile_commands_of("${tree}" commands)
  foreach(command IN LISTS commands)
    string(FIND "${command}" "${sanitizers}" sanitized)
    if(sanitized LESS 0)
      message(FATAL_ERROR "${name}: a compile command without ${sanitizers}:\n${command}")
    endif()
    if(command MATCHES "_FORTIFY_SOURCE")
      message(FATAL_ERROR "${name}: _FORTIFY_SOURCE reaches a sanitizer build:\n${command}")
    endif()
  endforeach()
endwhile()
