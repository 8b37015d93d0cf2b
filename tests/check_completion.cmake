# Loads the bash completion COMPLETION into BASH in a scratch folder SCRATCH
# that holds a few files, and fails unless it is registered for tovik and
# each word completes to what a user expects: package files first, then
# directories and other files, each group sorted; the options after a dash;
# a directory's contents after its name and a slash; nothing after the first
# argument. Every group holds names with a leading blank, a backslash and
# blanks inside, offered as they are, and a word typed with quotes or
# backslashes completes to the names it spells.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${BASH}" --norc --noprofile -c "source \"$1\" && complete -p tovik" bash "${COMPLETION}"
  OUTPUT_VARIABLE registered OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT registered STREQUAL "complete -o filenames -o nosort -F _tovik tovik")
  message(FATAL_ERROR "${COMPLETION} registers '${registered}'")
endif()

# Makes the files in the scratch folder, then reads the cases from the file
# $3, two lines each: the words before the one completed, and that word as
# typed. For each it sets COMP_WORDS and COMP_CWORD as bash would, calls the
# completion function and prints the offers, separated by '|', on one line.
# `bind` sets up readline, so that compgen reads a typed word as it does
# during a completion: with its quotes and backslashes removed.
set(complete [[
bind -V >/dev/null 2>&1
source "$1"
cd "$2" || exit
mkdir sub folder.pkg ' lead dir' 'back\dir' 'two words dir'
touch zeta.pkg alpha.PKG -- -dash.pkg 'two words.pkg' ' lead.pkg' 'back\slash.pkg' \
  notes.txt ' lead.txt' 'back\slash.txt' 'two words.txt' \
  sub/inner.pkg sub/readme 'two words dir/ inner.pkg' 'two words dir/note\s'
while IFS= read -r before && IFS= read -r word; do
  read -ra COMP_WORDS <<<"$before"
  COMP_WORDS+=("$word")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _tovik tovik "$word" "${COMP_WORDS[COMP_CWORD - 1]}"
  (IFS='|' && echo "${COMPREPLY[*]}")
done <"$3"
]])

# The words before, the word completed as typed, and the offers in their order.
set(cases
  "tovik" "" [[ lead.pkg|-dash.pkg|alpha.PKG|back\slash.pkg|two words.pkg|zeta.pkg| lead dir| lead.txt|back\dir|back\slash.txt|folder.pkg|notes.txt|sub|two words dir|two words.txt]]
  "tovik" "-" "--version|-v|-dash.pkg"
  "tovik" "--v" "--version"
  "tovik" "t" "two words.pkg|two words dir|two words.txt"
  "tovik" [[two\ w]] "two words.pkg|two words dir|two words.txt"
  "tovik" [['two w]] "two words.pkg|two words dir|two words.txt"
  "tovik" [["two words.]] "two words.pkg|two words.txt"
  "tovik" [[\ ]] " lead.pkg| lead dir| lead.txt"
  "tovik" [[back\\]] [[back\slash.pkg|back\dir|back\slash.txt]]
  "tovik" [[back\\s]] [[back\slash.pkg|back\slash.txt]]
  "tovik" "f" "folder.pkg"
  "tovik" "sub/" "sub/inner.pkg|sub/readme"
  "tovik" [[two\ words\ dir/]] [[two words dir/ inner.pkg|two words dir/note\s]]
  "tovik" "missing" ""
  "tovik zeta.pkg" "" ""
  "tovik -v" "-" "")

set(typed "")
set(expected "")
while(cases)
  list(POP_FRONT cases before word offers)
  string(APPEND typed "${before}\n${word}\n")
  list(APPEND expected "${before} ${word}|${offers}")
endwhile()
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/folder")
file(WRITE "${SCRATCH}/cases" "${typed}")
execute_process(COMMAND "${BASH}" --norc --noprofile -c "${complete}" bash "${COMPLETION}" "${SCRATCH}/folder"
  "${SCRATCH}/cases"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE offered
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "the completion failed (status ${result}):\n${errors}")
endif()
string(REGEX MATCHALL "[^\n]*\n" lines "${offered}")
foreach(line IN LISTS lines)
  list(POP_FRONT expected wanted)
  string(FIND "${wanted}" "|" bar)
  string(SUBSTRING "${wanted}" 0 ${bar} asked)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${wanted}" ${bar} -1 wanted)
  string(REGEX REPLACE "\n$" "" line "${line}")
  if(NOT line STREQUAL wanted)
    message(FATAL_ERROR "'${asked}' completes to [${line}], not [${wanted}]")
  endif()
endforeach()
if(expected)
  message(FATAL_ERROR "the completion answered too few cases; the first unanswered is '${expected}'")
endif()
