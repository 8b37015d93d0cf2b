# Loads the bash completion COMPLETION into BASH in a scratch folder SCRATCH
# that holds a few files, and fails unless it is registered for tovik and
# each word completes to what a user expects: package files first, then
# directories and other files; the options after a dash; a directory's
# contents after its name and a slash; nothing after the first argument.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
# Names with leading blanks, blanks and backslashes in each group: packages,
# directories and other files. CMake takes a backslash in a folder's name for
# a separator, so mkdir makes the folders.
execute_process(COMMAND mkdir -p sub folder.pkg " lead dir" "back\\slash dir" WORKING_DIRECTORY "${SCRATCH}"
  COMMAND_ERROR_IS_FATAL ANY)
foreach(name IN ITEMS zeta.pkg alpha.PKG notes.txt -dash.pkg "two words.pkg" sub/inner.pkg sub/readme
    " lead.pkg" " lead.txt" "back\\slash.pkg" "back\\slash.txt")
  file(TOUCH "${SCRATCH}/${name}")
endforeach()

execute_process(COMMAND "${BASH}" --norc --noprofile -c "source \"$1\" && complete -p tovik" bash "${COMPLETION}"
  OUTPUT_VARIABLE registered OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT registered STREQUAL "complete -o filenames -o nosort -F _tovik tovik")
  message(FATAL_ERROR "${COMPLETION} registers '${registered}'")
endif()

# Sets COMP_WORDS to the words before the one completed ($2) and that word
# ($3), calls the completion function as bash would, and prints the offers
# separated by '|'.
set(complete [[
source "$1"
read -ra COMP_WORDS <<<"$2"
COMP_WORDS+=("$3")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_tovik tovik "$3" "${COMP_WORDS[COMP_CWORD - 1]}"
IFS='|'
echo "${COMPREPLY[*]}"
]])

# The words before, the word completed, and the offers in their order.
set(cases
  "tovik" "" " lead.pkg|-dash.pkg|alpha.PKG|back\\slash.pkg|two words.pkg|zeta.pkg| lead dir| lead.txt|back\\slash dir|back\\slash.txt|folder.pkg|notes.txt|sub"
  "tovik" " " " lead.pkg| lead dir| lead.txt"
  "tovik" "back" "back\\slash.pkg|back\\slash dir|back\\slash.txt"
  "tovik" "-" "--version|-v|-dash.pkg"
  "tovik" "--v" "--version"
  "tovik" "t" "two words.pkg"
  "tovik" "f" "folder.pkg"
  "tovik" "sub/" "sub/inner.pkg|sub/readme"
  "tovik" "missing" ""
  "tovik zeta.pkg" "" ""
  "tovik -v" "-" "")
while(cases)
  list(POP_FRONT cases before word expected)
  execute_process(COMMAND "${BASH}" --norc --noprofile -c "${complete}" bash "${COMPLETION}" "${before}" "${word}"
    WORKING_DIRECTORY "${SCRATCH}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE offered
    ERROR_VARIABLE errors
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT errors STREQUAL "" OR NOT offered STREQUAL expected)
    message(FATAL_ERROR "'${before} ${word}' completes to [${offered}], not [${expected}] (status ${result}):\n${errors}")
  endif()
endwhile()
