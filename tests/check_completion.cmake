# Loads the bash completion COMPLETION into BASH in a scratch folder SCRATCH
# that holds a few files, and fails unless it is registered for tovik and
# each word completes to what a user expects: package files first, then
# directories and other files, each group sorted; the options after a dash;
# a directory's contents after its name and a slash; nothing after the first
# argument. Every group holds names with a leading blank, a backslash and
# blanks inside, offered as they are, and a word typed with quotes or
# backslashes completes to the names it spells. The offers are the same, in
# the same order, in every locale: C, C.UTF-8 and locales that collate
# otherwise (en_US, de_DE and sv_SE in UTF-8, made with LOCALEDEF into the
# scratch folder; the test is skipped, saying why, where they cannot be).
cmake_minimum_required(VERSION 3.25)

# `complete -p` prints the registration as a command; the order in which it
# puts the options is bash's, which another version may choose otherwise.
execute_process(COMMAND "${BASH}" --norc --noprofile -c "source \"$1\" && complete -p tovik" bash "${COMPLETION}"
  OUTPUT_VARIABLE registered OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCHALL " -o [a-z]+" options "${registered}")
list(SORT options)
string(REGEX REPLACE " -o [a-z]+" "" rest "${registered}")
if(NOT options STREQUAL " -o filenames; -o nosort" OR NOT rest STREQUAL "complete -F _tovik tovik")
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
touch zeta.pkg alpha.PKG Beta.pkg ärger.pkg -- -dash.pkg 'two words.pkg' ' lead.pkg' 'back\slash.pkg' \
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
  "tovik" "" [[ lead.pkg|-dash.pkg|Beta.pkg|alpha.PKG|back\slash.pkg|two words.pkg|zeta.pkg|ärger.pkg| lead dir| lead.txt|back\dir|back\slash.txt|folder.pkg|notes.txt|sub|two words dir|two words.txt]]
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
file(WRITE "${SCRATCH}/cases" "${typed}")

# Runs the cases in the locale `locale`, with LOCPATH set to `path` unless
# that is empty, and fails unless each completes to what it should.
function(expect_offers_in locale path)
  set(folder "${SCRATCH}/folder-${locale}")
  file(MAKE_DIRECTORY "${folder}")
  set(locale_path -u LOCPATH)
  if(path)
    set(locale_path "LOCPATH=${path}")
  endif()
  execute_process(COMMAND /usr/bin/env ${locale_path} "LC_ALL=${locale}"
      "${BASH}" --norc --noprofile -c "${complete}" bash "${COMPLETION}" "${folder}" "${SCRATCH}/cases"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE offered
    ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "in ${locale}, the completion failed (status ${result}):\n${errors}")
  endif()
  set(wanted_lines "${expected}")
  string(REGEX MATCHALL "[^\n]*\n" lines "${offered}")
  foreach(line IN LISTS lines)
    list(POP_FRONT wanted_lines wanted)
    string(FIND "${wanted}" "|" bar)
    string(SUBSTRING "${wanted}" 0 ${bar} asked)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${wanted}" ${bar} -1 wanted)
    string(REGEX REPLACE "\n$" "" line "${line}")
    if(NOT line STREQUAL wanted)
      message(FATAL_ERROR "in ${locale}, '${asked}' completes to [${line}], not [${wanted}]")
    endif()
  endforeach()
  if(wanted_lines)
    message(FATAL_ERROR "in ${locale}, the completion answered too few cases; the first unanswered is '${wanted_lines}'")
  endif()
endfunction()

expect_offers_in(C "")
expect_offers_in(C.UTF-8 "")

# Each of these sorts "alpha" before "Beta", which C puts after it: the
# order of the offers is not the locale's.
set(locales "${SCRATCH}/locales")
set(not_made "")
foreach(source IN ITEMS en_US de_DE sv_SE)
  set(name "${source}.UTF-8")
  if(NOT LOCALEDEF OR NOT EXISTS "/usr/share/i18n/locales/${source}")
    list(APPEND not_made "${name} (no localedef or no locale source: Debian package locales)")
    continue()
  endif()
  # localedef may end with status 1 for warnings about a locale it made.
  file(MAKE_DIRECTORY "${locales}")
  execute_process(COMMAND "${LOCALEDEF}" -i ${source} -f UTF-8 "${locales}/${name}"
    OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT EXISTS "${locales}/${name}/LC_CTYPE")
    message(FATAL_ERROR "localedef could not make ${name}:\n${said}")
  endif()
  file(WRITE "${SCRATCH}/names" "Beta\nalpha\n")
  execute_process(COMMAND /usr/bin/env "LOCPATH=${locales}" "LC_ALL=${name}" sort "${SCRATCH}/names"
    OUTPUT_VARIABLE sorted ERROR_VARIABLE errors)
  if(NOT sorted STREQUAL "alpha\nBeta\n" OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${name}, made with localedef, sorts [${sorted}]${errors}")
  endif()
  expect_offers_in(${name} "${locales}")
endforeach()
if(not_made)
  list(JOIN not_made ", " not_made)
  message("Skipped: the locales that could not be made: ${not_made}")
endif()
