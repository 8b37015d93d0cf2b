# Reads tools/debian-packages.txt, the one list of the Debian packages that
# the build, the tests, CI and a recipe need (its head says how it is
# written), for tests/CMakeLists.txt and the script tests.

# Sets `result` to the lines of the list as CMake lists: the package, its
# sets (a list), then what the tests look for in it; comments and empty
# lines left out.
function(debian_package_lines result)
  file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/debian-packages.txt" lines REGEX "^[^# \t]")
  set(entries "")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "[^ \t]+" words "${line}")
    list(POP_FRONT words package sets)
    string(REPLACE "," "|" sets "${sets}")
    list(JOIN words "|" looked_for)
    list(APPEND entries "${package}^${sets}^${looked_for}")
  endforeach()
  set(${result} "${entries}" PARENT_SCOPE)
endfunction()

# Sets `result` to the packages that are in any of the sets ARGN, in the
# order of the list.
function(debian_packages result)
  debian_package_lines(entries)
  set(packages "")
  foreach(entry IN LISTS entries)
    string(REPLACE "^" ";" entry "${entry}")
    list(GET entry 0 package)
    list(GET entry 1 sets)
    string(REPLACE "|" ";" sets "${sets}")
    foreach(set IN LISTS ARGN)
      if(set IN_LIST sets)
        list(APPEND packages "${package}")
        break()
      endif()
    endforeach()
  endforeach()
  set(${result} "${packages}" PARENT_SCOPE)
endfunction()

# Sets `result` to what the tests look for, in the order of the list, each
# item "KIND|ID|WHAT|PACKAGE": a program (KIND program, WHAT its name), a
# file (file, its path) or a CMake package (cmake, its name), and ID the
# name that the build finds it by, after TOVIK_ (a program's name in upper
# case, each character that is not a letter or a digit as '_'; a file's
# VARIABLE; a CMake package's name).
function(test_lookups result)
  debian_package_lines(entries)
  set(lookups "")
  foreach(entry IN LISTS entries)
    string(REPLACE "^" ";" entry "${entry}")
    list(GET entry 0 package)
    list(GET entry 2 looked_for)
    string(REPLACE "|" ";" looked_for "${looked_for}")
    foreach(item IN LISTS looked_for)
      if(item MATCHES "^program:(.+)$")
        set(what "${CMAKE_MATCH_1}")
        string(MAKE_C_IDENTIFIER "${what}" id)
        string(TOUPPER "${id}" id)
        list(APPEND lookups "program|${id}|${what}|${package}")
      elseif(item MATCHES "^file:([A-Z0-9_]+)=(/.+)$")
        list(APPEND lookups "file|${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|${package}")
      elseif(item MATCHES "^cmake:(.+)$")
        list(APPEND lookups "cmake|${CMAKE_MATCH_1}|${CMAKE_MATCH_1}|${package}")
      else()
        message(FATAL_ERROR "tools/debian-packages.txt: '${item}' of ${package} is not program:, file: or cmake:")
      endif()
    endforeach()
  endforeach()
  set(${result} "${lookups}" PARENT_SCOPE)
endfunction()
