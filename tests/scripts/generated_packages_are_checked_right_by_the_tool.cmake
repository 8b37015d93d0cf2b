# Writes a package of each kind and of a few sizes with the sample
# generator's --package into the scratch folder, and fails unless each is of
# the size asked for, its body a hole or filler as its kind says, and the
# tool TOOL checks it right: the type,
# and the digest it calculates equal to the one the tail holds ("Checksums
# match!") or, for a PS4 package, to the SHA-1 of the whole file.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
string(ASCII 27 escape)

# The kind, the size, and the tool's type line (a regular expression). The
# sizes: the smallest, and ones that end part-way through a 64 KiB block.
set(cases
  ps3-hole 264 "PS3 \\(Retail\\)"
  ps3-hole 1052897 "PS3 \\(Retail\\)"
  ps3-filler 264 "PS3 \\(Retail\\)"
  ps3-filler 196615 "PS3 \\(Retail\\)"
  ps3-filler 4194304 "PS3 \\(Retail\\)"
  ps4-hole 128 "PS4 \\(80\\)"
  ps4-hole 2097153 "PS4 \\(80\\)")

# Fails with WHAT about the package of the case unless the condition (the
# words after WHAT) holds. A function, so that the condition's escapes are
# read once.
function(expect what)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${kind} of ${size} bytes: ${what}\n${report}")
  endif()
endfunction()

# Zeros, as a hexadecimal text of COUNT bytes, into VARIABLE.
function(hex_zeros count variable)
  string(REPEAT "00" ${count} zeros)
  set(${variable} ${zeros} PARENT_SCOPE)
endfunction()

while(cases)
  list(POP_FRONT cases kind size type)
  set(package "${SCRATCH}/${kind}-${size}.pkg")
  set(report "")
  execute_process(COMMAND ${EMULATOR} "${SAMPLE_GENERATOR}" --package ${kind} ${size} "${package}"
    RESULT_VARIABLE result ERROR_VARIABLE report)
  expect("the generator ended with ${result}" result EQUAL 0)
  file(SIZE "${package}" written)
  expect("the generator wrote ${written} bytes" written EQUAL size)

  # The body, from the end of the header (the PKG header's 232 bytes, the
  # PS4 one's 128) to the tail, holds zeros or not as the kind says.
  if(kind MATCHES "^ps3")
    set(body_start 232)
    math(EXPR body_size "${size} - 264")
  else()
    set(body_start 128)
    math(EXPR body_size "${size} - 128")
  endif()
  if(body_size GREATER 4096)
    set(body_size 4096)
  endif()
  if(body_size GREATER 0)
    file(READ "${package}" body OFFSET ${body_start} LIMIT ${body_size} HEX)
    hex_zeros(${body_size} zeros)
    if(kind MATCHES "-hole$")
      expect("its body is not all zeros" body STREQUAL zeros)
    else()
      expect("its body is all zeros, not filler" NOT body STREQUAL zeros)
    endif()
  endif()
  # A hole takes no room: a mebibyte of it, not a block's worth.
  if(kind MATCHES "-hole$" AND size GREATER 1048576)
    execute_process(COMMAND stat -c "%b %B" "${package}" OUTPUT_VARIABLE room OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE " " "*" room "${room}")
    math(EXPR room "${room}")
    expect("its hole takes ${room} bytes of the disk" room LESS 1048576)
  endif()

  execute_process(COMMAND ${EMULATOR} "${TOOL}" "${package}" RESULT_VARIABLE result OUTPUT_VARIABLE report)
  string(REGEX REPLACE "${escape}\\[[0-9;]*m" "" report "${report}")
  expect("the tool ended with ${result}" result EQUAL 0)
  string(REGEX MATCH "Calculated SHA1 : ([0-9A-F]+)\n" calculated "${report}")
  set(calculated "${CMAKE_MATCH_1}")
  expect("the tool calls it no ${type}" report MATCHES "^   Package Type : ${type}\n")
  if(kind MATCHES "^ps3")
    math(EXPR tail_start "${size} - 32")
    file(READ "${package}" tail OFFSET ${tail_start} HEX)
    string(TOUPPER "${tail}" tail)
    string(SUBSTRING "${tail}" 0 40 embedded)
    string(SUBSTRING "${tail}" 40 -1 padding)
    hex_zeros(12 zeros)
    expect("the tail's padding is ${padding}" padding STREQUAL zeros)
    expect("the tool read another tail than ${embedded}" report MATCHES "\n Package Digest : ${embedded}\n")
    expect("the tool calculated ${calculated}, not the tail's ${embedded}"
      calculated STREQUAL embedded AND report MATCHES "\nChecksums match!")
  else()
    file(SHA1 "${package}" whole)
    string(TOUPPER "${whole}" whole)
    expect("the tool calculated ${calculated}, not the file's ${whole}" calculated STREQUAL whole)
  endif()
endwhile()
