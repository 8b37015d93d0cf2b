# What the package checks read out of an ELF file's header: the Debian
# architecture that the file is built for. Included by the checks.

# Each architecture that Debian builds its releases for, by its ELF header:
# EI_CLASS (1 for 32 bits, 2 for 64), EI_DATA (the byte order of the fields
# after e_ident: 1 least significant byte first, 2 most), e_machine, and the
# bits of e_flags that tell ARM's two Debian ABIs apart (a mask and their
# value): the EABI version 5 of both, and armhf's hard-float flag.
# EM_X86_64 is 62, EM_386 3, EM_AARCH64 183, EM_ARM 40, EM_PPC64 21,
# EM_RISCV 243, EM_S390 22; EF_ARM_EABI_VER5 0x05000000 of the mask
# 0xff000000, EF_ARM_ABI_FLOAT_HARD 0x400.
set(elf_debian_architectures
  amd64 2 1 62 0 0
  i386 1 1 3 0 0
  arm64 2 1 183 0 0
  armhf 1 1 40 0xff000400 0x05000400
  armel 1 1 40 0xff000400 0x05000000
  ppc64el 2 1 21 0 0
  riscv64 2 1 243 0 0
  s390x 2 2 22 0 0)

# Sets `result` to the number held by the `size` bytes at `offset` of
# `header` (hexadecimal digits, two a byte), in the byte order that EI_DATA
# `data` names.
function(elf_number header offset size data result)
  math(EXPR first "${offset} * 2")
  math(EXPR length "${size} * 2")
  string(SUBSTRING "${header}" ${first} ${length} digits)
  if(data EQUAL 1)
    string(REGEX MATCHALL ".." bytes "${digits}")
    list(REVERSE bytes)
    string(JOIN "" digits ${bytes})
  endif()
  math(EXPR value "0x${digits}")
  set(${result} ${value} PARENT_SCOPE)
endfunction()

# Sets `result` to the Debian architecture (amd64, s390x, ...) that the ELF
# header of the file `binary` names, or to "" where it names none of them or
# the file holds no ELF header whole up to e_flags, the last field this
# reads: at byte 36 of a 32-bit header, 48 of a 64-bit one.
function(elf_debian_architecture binary result)
  set(${result} "" PARENT_SCOPE)
  file(READ "${binary}" header LIMIT 52 HEX)
  string(LENGTH "${header}" length)
  if(length LESS 12 OR NOT header MATCHES "^7f454c46")
    return()
  endif()
  elf_number("${header}" 4 1 1 class)
  elf_number("${header}" 5 1 1 data)
  if(class EQUAL 1)
    set(flags_at 36)
  elseif(class EQUAL 2)
    set(flags_at 48)
  else()
    return()
  endif()
  math(EXPR needed "(${flags_at} + 4) * 2")
  if(NOT (data EQUAL 1 OR data EQUAL 2) OR length LESS needed)
    return()
  endif()
  elf_number("${header}" 18 2 ${data} machine)
  elf_number("${header}" ${flags_at} 4 ${data} flags)
  set(table ${elf_debian_architectures})
  while(table)
    list(POP_FRONT table name its_class its_data its_machine mask value)
    math(EXPR masked "${flags} & ${mask}")
    if(class EQUAL its_class AND data EQUAL its_data AND machine EQUAL its_machine AND masked EQUAL value)
      set(${result} ${name} PARENT_SCOPE)
      return()
    endif()
  endwhile()
endfunction()
