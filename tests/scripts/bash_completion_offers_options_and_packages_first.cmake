# Loads the bash completion completions/tovik into bash in a scratch folder
# that holds a few files, and fails unless it is registered for tovik and
# each word completes to what a user expects: package files first, then
# directories and other files, each group sorted; the options after a dash;
# a directory's contents after its name and a slash; nothing after the first
# argument. Every group holds names with a leading blank, a backslash and
# blanks inside, offered as they are, and a word typed with quotes or
# backslashes completes to the names it spells. Each line is split as bash
# splits it, at blanks and at the other characters of COMP_WORDBREAKS, and
# what bash replaces is the word after the last of those. With
# bash-completion loaded (its script bash_completion), a
# name holding ':' or '=' completes as one word, "~user" to a home
# folder, and a folder after "~/" is no package; without it, the cases
# without those complete the same. The offers are the same, in the same
# order, in every locale: C, C.UTF-8 and locales that collate otherwise
# (en_US, de_DE and sv_SE in UTF-8, made with localedef into the scratch
# folder; the test is skipped, saying why, where they cannot be).
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
set(COMPLETION "${SOURCE}/completions/tovik")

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

# Loads bash-completion first when $4 names it, then makes the files in the
# scratch folder $2 and in the folder HOME, then reads the cases from the
# file $3, two lines each: the words before the one completed, and that
# word as typed.
# For each it sets COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT as bash
# would, calls the completion function with the word that bash replaces,
# and prints the offers, separated by '|', on one line. `bind` sets up
# readline, so that compgen reads a typed word as it does during a
# completion: with its quotes and backslashes removed.
set(complete [=[
bind -V >/dev/null 2>&1
if [[ $4 ]]; then
  source "$4"
fi
source "$1"
cd "$2" || exit
mkdir sub folder.pkg ' lead dir' 'back\dir' 'two words dir' c:dir "$HOME/dir.pkg"
touch zeta.pkg alpha.PKG Beta.pkg ärger.pkg -- -dash.pkg 'two words.pkg' ' lead.pkg' 'back\slash.pkg' \
  notes.txt ' lead.txt' 'back\slash.txt' 'two words.txt' c:d.pkg k=v.pkg \
  sub/inner.pkg sub/readme 'two words dir/ inner.pkg' 'two words dir/note\s' "$HOME/x.pkg"
# Sets the variables of a completion at the end of the line $1: words end at
# blanks, a run of the other characters of COMP_WORDBREAKS is a word of its
# own, and quoted or escaped characters split nothing. Sets `text` to what
# bash replaces: what follows an open quote, or else the last unquoted
# character of COMP_WORDBREAKS (no case holds an '@', which readline keeps
# in the word that it completes).
split_line() {
  local line=$1 c word="" kind="" quote="" i start=0 opened=0
  COMP_WORDS=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $quote ]]; then
      [[ $c == "$quote" ]] && quote=""
    elif [[ $c == [[:blank:]] ]]; then
      [[ $kind ]] && COMP_WORDS+=("$word")
      word="" kind="" start=$((i + 1))
      continue
    elif [[ $c != [\"\'] && $COMP_WORDBREAKS == *"$c"* ]]; then
      [[ $kind == name ]] && COMP_WORDS+=("$word") && word=""
      kind=breaks start=$((i + 1))
    else
      [[ $kind == breaks ]] && COMP_WORDS+=("$word") && word=""
      kind=name
      if [[ $c == \\ ]]; then
        i=$((i + 1))
        c+=${line:i:1}
      elif [[ $c == [\"\'] ]]; then
        quote=$c opened=$i
      fi
    fi
    word+=$c
  done
  COMP_WORDS+=("$word")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  [[ $quote ]] && start=$((opened + 1))
  text=${line:start}
}
while IFS= read -r before && IFS= read -r word; do
  split_line "$before $word"
  _tovik tovik "$text" "${COMP_WORDS[COMP_CWORD - 1]}"
  (IFS='|' && echo "${COMPREPLY[*]}")
done <"$3"
]=])

# The words before, the word completed as typed, and the offers in their
# order: with bash-completion and without it.
set(cases
  "tovik" "" [[ lead.pkg|-dash.pkg|Beta.pkg|alpha.PKG|back\slash.pkg|c:d.pkg|k=v.pkg|two words.pkg|zeta.pkg|ärger.pkg| lead dir| lead.txt|back\dir|back\slash.txt|c:dir|folder.pkg|notes.txt|sub|two words dir|two words.txt]]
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
# With bash-completion alone: bash replaces what follows the ':' or '='
# (unless it is quoted), and HOME holds x.pkg and the folder dir.pkg.
set(joined_cases
  "tovik" "c:" "d.pkg|dir"
  "tovik" "c:d" "d.pkg|dir"
  "tovik" "k=" "v.pkg"
  "tovik" [['c:]] "c:d.pkg|c:dir"
  "tovik c:d.pkg" "" ""
  "tovik" "~/" "~/x.pkg|~/dir.pkg"
  "tovik" "~/d" "~/dir.pkg"
  "tovik" "~roo" "~root")

# Writes the cases of the list `rest` (passed quoted, so that its empty
# words stay) into the file `name` in the scratch folder, and sets
# `expected` to a line for each: the words, '|', the offers.
function(write_cases name rest)
  set(typed "")
  set(lines "")
  while(rest)
    list(POP_FRONT rest before word offers)
    string(APPEND typed "${before}\n${word}\n")
    list(APPEND lines "${before} ${word}|${offers}")
  endwhile()
  file(WRITE "${SCRATCH}/${name}" "${typed}")
  set(expected "${lines}" PARENT_SCOPE)
endfunction()
file(MAKE_DIRECTORY "${SCRATCH}/no-compat")
write_cases(plain-cases "${cases}")
set(plain_expected "${expected}")
write_cases(joined-cases "${cases};${joined_cases}")
set(joined_expected "${expected}")

# Runs the cases in the locale `locale`, with LOCPATH set to `path` unless
# that is empty, without bash-completion and, where it is installed, with
# it, and fails unless each completes to what it should.
function(expect_offers_in locale path)
  set(locale_path -u LOCPATH)
  if(path)
    set(locale_path "LOCPATH=${path}")
  endif()
  # Each mode: its name, and the bash-completion script it loads first.
  set(modes plain none)
  if(BASH_COMPLETION)
    list(APPEND modes bash-completion "${BASH_COMPLETION}")
  endif()
  while(modes)
    list(POP_FRONT modes mode loaded)
    if(mode STREQUAL "plain")
      set(loaded "")
      set(cases_file plain-cases)
      set(wanted_lines "${plain_expected}")
    else()
      set(cases_file joined-cases)
      set(wanted_lines "${joined_expected}")
    endif()
    set(folder "${SCRATCH}/folder-${mode}-${locale}")
    file(MAKE_DIRECTORY "${folder}" "${folder}-home")
    # bash offers nothing after "~/" where the home folder's path holds a
    # quote, for any command: HOME is a plain_link() to the folder.
    plain_link("${folder}-home" "home-${mode}-${locale}" home)
    # No other completions of the machine's (/etc/bash_completion.d), and no
    # user's own (~/.bash_completion).
    execute_process(COMMAND /usr/bin/env ${locale_path} "LC_ALL=${locale}" "HOME=${home}"
        "BASH_COMPLETION_COMPAT_DIR=${SCRATCH}/no-compat"
        "${BASH}" --norc --noprofile -c "${complete}" bash "${COMPLETION}" "${folder}" "${SCRATCH}/${cases_file}"
        "${loaded}"
      RESULT_VARIABLE result
      OUTPUT_VARIABLE offered
      ERROR_VARIABLE errors)
    file(REMOVE "${home}")
    if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
      message(FATAL_ERROR "in ${locale}, ${mode}, the completion failed (status ${result}):\n${errors}")
    endif()
    # One line for each case, not one more: an empty line is an answer too.
    string(REGEX MATCHALL "[^\n]*\n" lines "${offered}")
    list(LENGTH lines answered)
    list(LENGTH wanted_lines asked_for)
    if(NOT answered EQUAL asked_for OR NOT offered MATCHES "\n$")
      message(FATAL_ERROR "in ${locale}, ${mode}, the completion answered ${answered} cases of ${asked_for}:\n"
        "${offered}")
    endif()
    foreach(line IN LISTS lines)
      list(POP_FRONT wanted_lines wanted)
      string(FIND "${wanted}" "|" bar)
      string(SUBSTRING "${wanted}" 0 ${bar} asked)
      math(EXPR bar "${bar} + 1")
      string(SUBSTRING "${wanted}" ${bar} -1 wanted)
      string(REGEX REPLACE "\n$" "" line "${line}")
      if(NOT line STREQUAL wanted)
        message(FATAL_ERROR "in ${locale}, ${mode}, '${asked}' completes to [${line}], not [${wanted}]")
      endif()
    endforeach()
  endwhile()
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
  skip("the locales that could not be made: ${not_made}")
endif()
