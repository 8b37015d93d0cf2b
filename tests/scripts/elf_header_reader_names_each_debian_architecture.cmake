# Fails unless elf_debian_architecture (elf_facts.cmake) names the Debian
# architecture of each ELF header below, written byte by byte into the
# scratch folder:
# one of each architecture that Debian builds for, little- and big-endian,
# 32- and 64-bit, ARM's soft-float ABI and its hard-float one; and none for
# the headers of other machines and ABIs, a header cut short, and a file
# that is no ELF file.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

# Sets `result` to `value` as `size` bytes in hexadecimal, least significant
# byte first when `data` (EI_DATA) is 1.
function(encoded value size data result)
  math(EXPR digits "${size} * 2")
  math(EXPR number "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${number}" 2 -1 number)
  string(LENGTH "${number}" length)
  math(EXPR padding "${digits} - ${length}")
  string(REPEAT "0" ${padding} zeros)
  string(REGEX MATCHALL ".." bytes "${zeros}${number}")
  if(data EQUAL 1)
    list(REVERSE bytes)
  endif()
  string(JOIN "" text ${bytes})
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Writes the hexadecimal digits `hex` into the file `path` as bytes.
function(write_bytes path hex)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  execute_process(COMMAND printf "${escaped}" OUTPUT_FILE "${path}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Sets `result` to an ELF header of the class, byte order, machine and flags
# given, up to e_flags: e_ident (the magic number, EI_CLASS, EI_DATA,
# EI_VERSION 1 and nine bytes of padding), e_type ET_DYN (3), e_machine,
# e_version 1, e_entry, e_phoff and e_shoff (4 bytes each in a 32-bit
# header, 8 in a 64-bit one) zero, e_flags.
function(elf_header class data machine flags result)
  encoded(${class} 1 ${data} class_byte)
  encoded(${data} 1 ${data} data_byte)
  encoded(3 2 ${data} type)
  encoded(${machine} 2 ${data} machine)
  encoded(1 4 ${data} version)
  math(EXPR addresses "${class} * 12")
  encoded(0 ${addresses} ${data} addresses)
  encoded(${flags} 4 ${data} flags)
  string(REPEAT "00" 9 ident_padding)
  set(${result} "7f454c46${class_byte}${data_byte}01${ident_padding}${type}${machine}${version}${addresses}${flags}"
    PARENT_SCOPE)
endfunction()

# Each case: the architecture expected ("-" for none), then EI_CLASS,
# EI_DATA, e_machine and e_flags.
set(cases
  amd64 2 1 62 0
  i386 1 1 3 0
  arm64 2 1 183 0
  armhf 1 1 40 0x05000400
  armel 1 1 40 0x05000200
  armel 1 1 40 0x05000000
  ppc64el 2 1 21 2
  riscv64 2 1 243 5
  s390x 2 2 22 0
  # x32, ppc64 (big-endian), 31-bit s390, s390x's machine little-endian,
  # ARM's old ABI, ARM's big-endian EABI, arm64's machine in a 32-bit
  # header, SPARC.
  - 1 1 62 0
  - 2 2 21 1
  - 1 2 22 0
  - 2 1 22 0
  - 1 1 40 0x400
  - 1 2 40 0x05000400
  - 1 1 183 0
  - 2 2 43 0)
set(failures "")
while(cases)
  list(POP_FRONT cases expected class data machine flags)
  elf_header(${class} ${data} ${machine} ${flags} header)
  write_bytes("${SCRATCH}/header" "${header}")
  elf_debian_architecture("${SCRATCH}/header" named)
  if(NOT named STREQUAL expected AND NOT (expected STREQUAL "-" AND named STREQUAL ""))
    list(APPEND failures "EI_CLASS ${class}, EI_DATA ${data}, e_machine ${machine}, e_flags ${flags}: '${named}', "
      "not '${expected}' (${header})")
  endif()
endwhile()

# amd64's header without the last byte of its e_flags; a shell script.
elf_header(2 1 62 0 header)
string(REGEX REPLACE "..$" "" header "${header}")
write_bytes("${SCRATCH}/cut" "${header}")
file(WRITE "${SCRATCH}/script" "#!/bin/sh\nexit 0\n")
foreach(file IN ITEMS cut script)
  elf_debian_architecture("${SCRATCH}/${file}" named)
  if(NOT named STREQUAL "")
    list(APPEND failures "${file}: '${named}', not none")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "elf_debian_architecture named the architectures wrong:\n${failures}")
endif()
