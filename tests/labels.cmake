# The labels of the tests, each defined here and nowhere else: its name, and
# what the answer of a test that carries it depends on, which is where CI runs
# it (`ctest -L LABEL` runs those that carry it, `-LE LABEL` the others). The
# presets' filters and .ci/run name labels of this list alone (the test
# presets_and_ci_name_defined_labels_and_fail_runs_of_no_tests); a test given
# another stops the configure, or CTest (tests/test_properties.cmake).
set(TOVIK_LABELS
  build_tree "checks the build itself, configuring, building or packing trees of its own: its answer depends on \
the toolchain, not on this tree's build type or sanitizers, so only the test preset runs these among its tests, and \
CI runs them by label in the other toolchains' trees"
  toolchain "of build_tree, those whose answer depends on the compiler and the architecture"
  architecture "of build_tree, those whose answer depends on the architecture alone (the package)"
  recipe "of build_tree, the maintainer's build with the example recipe, its package installed on a test bed: \
it needs root (the test bed), debhelper and lintian, and takes minutes, so the test preset leaves it out and the \
recipe preset runs it alone"
  kernel "the tool, or the code under test, asks the kernel's own cachestat(2) and runs whatever the answer \
(digests past the first MiB without the fault suite's library of answers): CI runs these again with the call \
refused (ENOSYS, EPERM), where each must run"
  cachestat "needs the kernel's own cachestat(2) answered, and skips, saying so, where it is not (before Linux 6.5, \
refused, or under qemu)"
  native "means something only where the tool runs natively: strace traces the tool (the fault suite, the \
read-ahead's calls, the locale's set-up), or the code asks cachestat(2), which qemu does not know: each skips under \
an emulator, saying so"
  slow "packages of gigabytes: their answer depends on the widths of sizes and offsets"
  faults "the fault suite and the read-ahead's call tests (`ctest -L faults` runs them alone)"
  end_to_end "runs the tool: this build's, or the one TOVIK_TESTED_TOOL names, such as an installed package's"
  uncounted "the counters of a coverage build would fail it (the tool runs as another user or under a file-size \
limit, where libgcov reports on standard error, or is traced for the files it opens): the coverage preset leaves it out"
  coverage_report "the coverage workflow's report, which runs after the tests")

# Fails unless each of ARGN is a label defined above; `where` says who gave it.
function(tovik_check_labels where)
  set(names "")
  set(rest ${TOVIK_LABELS})
  while(rest)
    list(POP_FRONT rest name meaning)
    list(APPEND names ${name})
  endwhile()
  foreach(label IN LISTS ARGN)
    if(NOT label IN_LIST names)
      message(FATAL_ERROR "${where} gives the label '${label}', which tests/labels.cmake does not define")
    endif()
  endforeach()
endfunction()
