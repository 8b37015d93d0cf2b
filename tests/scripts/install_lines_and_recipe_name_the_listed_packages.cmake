# Fails unless README's install lines and the example recipe's
# Build-Depends name the packages of tools/debian-packages.txt, no more and
# no fewer: the Quick start's line those of the sets tool and test, the
# line under "From source" those of tool; the recipe those of recipe, and
# those of test <!nocheck>, but the ones in Debian's build-essential set,
# which a recipe does not name, and debhelper-compat, which a recipe names
# for debhelper.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../debian_packages.cmake")

# Fails unless the lists `found` and `expected` hold the same names, in any
# order; `what` says where `found` comes from.
function(expect_same_packages what found expected)
  list(SORT found)
  list(SORT expected)
  if(NOT found STREQUAL expected)
    set(more ${found})
    set(fewer ${expected})
    list(REMOVE_ITEM more ${expected})
    list(REMOVE_ITEM fewer ${found})
    message(FATAL_ERROR "${what} names [${found}]: more than tools/debian-packages.txt [${more}], "
      "and without [${fewer}]")
  endif()
endfunction()

# Sets `result` to the packages of the install line that follows the heading
# `heading` of README, before the next heading.
function(install_line_under heading result)
  file(READ "${SOURCE}/README.md" readme)
  string(FIND "${readme}" "\n${heading}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README.md has no heading '${heading}'")
  endif()
  string(SUBSTRING "${readme}" ${start} -1 section)
  string(REGEX REPLACE "^\n[^\n]*\n" "" section "${section}")
  string(REGEX REPLACE "\n#+ .*" "" section "${section}")
  if(NOT section MATCHES "\nsudo apt-get update && sudo apt-get install ([^\n]+)\n")
    message(FATAL_ERROR "README's '${heading}' has no line 'sudo apt-get update && sudo apt-get install ...'")
  endif()
  string(REGEX MATCHALL "[^ ]+" packages "${CMAKE_MATCH_1}")
  set(${result} "${packages}" PARENT_SCOPE)
endfunction()

debian_packages(tool tool)
debian_packages(tool_and_test tool test)
install_line_under("## Quick start" quick_start)
expect_same_packages("README's Quick start" "${quick_start}" "${tool_and_test}")
install_line_under("### From source" from_source)
expect_same_packages("README's line under 'From source'" "${from_source}" "${tool}")

# The Build-Depends field, its continuation lines included.
file(READ "${SOURCE}/docs/debian-example/control" control)
if(NOT control MATCHES "\nBuild-Depends:([^\n]*(\n [^\n]*)*)")
  message(FATAL_ERROR "docs/debian-example/control has no Build-Depends")
endif()
string(REPLACE "\n" " " field "${CMAKE_MATCH_1}")
string(REPLACE "," ";" depends "${field}")
set(plain "")
set(nocheck "")
foreach(dependency IN LISTS depends)
  string(STRIP "${dependency}" dependency)
  if(dependency STREQUAL "")
    continue()
  endif()
  string(REGEX MATCH "^[a-z0-9.+-]+" name "${dependency}")
  if(dependency MATCHES "<!nocheck>$")
    list(APPEND nocheck "${name}")
  elseif(dependency MATCHES "<")
    message(FATAL_ERROR "Build-Depends has a restriction that is not <!nocheck>: ${dependency}")
  else()
    list(APPEND plain "${name}")
  endif()
endforeach()
debian_packages(recipe recipe)
debian_packages(tested test)
debian_packages(essential build-essential)
list(REMOVE_ITEM tested ${essential} ${recipe})
expect_same_packages("the recipe's Build-Depends without <!nocheck>" "${plain}" "${recipe};debhelper-compat")
expect_same_packages("the recipe's Build-Depends <!nocheck>" "${nocheck}" "${tested}")
