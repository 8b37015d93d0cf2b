# Read by CTest after the tests that gtest_discover_tests found: the labels
# and scheduling of single GoogleTest cases, which exist only once their
# programs are built. A name that is not among them stops CTest, so a test
# renamed or removed cannot lose its place here unseen.
#
# Labels (tests/CMakeLists.txt gives the others):
#   kernel  the tool, or the code under test, asks the kernel's own
#           cachestat(2): how it goes depends on the kernel's answer, so CI
#           runs these again with the call refused (ENOSYS, EPERM), where
#           each of them runs. The tool asks only past the first MiB of a
#           digest, and the fault suite makes its answers up.
#   cachestat  needs the kernel's own cachestat(2) answered, and skips,
#           saying so, where it is not (before Linux 6.5, refused, or under
#           qemu): so CI does not run these with the call refused.
#   end_to_end  runs the tool (TOVIK_TESTED_TOOL, when given): every test of
#           the programs tovik_cli_tests, tovik_fault_tests and
#           tovik_slow_tests, which set_on_tests labels so whatever other
#           labels it sets.
#   native  means something only where the tool runs natively: the fault
#           suite, the read-ahead's call tests and the test of the locale's
#           set-up trace its system calls with strace, which under an
#           emulator would trace the emulator (qemu sets a locale up itself);
#           the read-ahead's unit tests ask cachestat(2), which qemu does
#           not know. Each skips under an emulator, saying so.
# RUN_SERIAL: the test times the tool or the output against the 0.3 s that
# an interrupted run gives its output, which other tests on a busy machine
# could make it miss.

set(end_to_end ${tovik_cli_tests_TESTS} ${tovik_fault_tests_TESTS} ${tovik_slow_tests_TESTS})
set(discovered ${tovik_unit_tests_TESTS} ${end_to_end})

# Sets property PROPERTY to VALUE on each test named after it; labels, with
# end_to_end for a test that runs the tool.
function(set_on_tests property value)
  foreach(name IN LISTS ARGN)
    list(FIND discovered "${name}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "tests/test_properties.cmake names no discovered test: ${name}")
    endif()
    set(given "${value}")
    list(FIND end_to_end "${name}" at)
    if(property STREQUAL "LABELS" AND NOT at EQUAL -1)
      list(APPEND given end_to_end)
    endif()
    set_tests_properties("${name}" PROPERTIES ${property} "${given}")
  endforeach()
endfunction()

set_on_tests(LABELS "" ${tovik_cli_tests_TESTS})
set_on_tests(LABELS slow ${tovik_slow_tests_TESTS})
set_on_tests(LABELS kernel
  PackageDigest.WritesOneProgressTextBeforeEachBlock
  PackageDigest.OnATerminalEveryProgressTextIsDeliveredAsItIsWritten
  Output.FileSizeLimitIsAWriteFailureNotAKillingSignal
  Output.ReaderThatQuitsMidDigestStopsTheToolSoon
  Interrupt.IgnoredByTheParentStaysIgnored
  Interrupt.SecondInterruptWhileTheUsageLineIsWrittenLosesNothing
  Interrupt.EndsAtOnceWhileAStalledReaderHoldsThePipeFull
  Package.ThatShrinksDuringTheDigestGivesTheDigestOfWhatWasThere)
# Runs only where the kernel's cachestat is refused: under the launcher, and
# under qemu, which does not know the call.
set_on_tests(LABELS kernel PageCacheProbe.WithoutCachestatTakesPagesInsideTheKernelsReadAheadOfTheReaderAsOnTheirWay)
set_on_tests(LABELS "cachestat;native"
  PageCacheProbe.FindsWrittenPagesCachedAndHolesMissingUntilRead
  ReadAhead.LeavesAFileInThePageCacheToTheKernel
  ReadAhead.RequestsTheWindowWhereThePageOneChunkAheadIsMissing
  ReadAhead.KeepsRequestingPastTheEndOfAFileThatShrank)
set_on_tests(LABELS "faults;native" ${tovik_fault_tests_TESTS})
set_on_tests(LABELS native Locale.IsSetUpOnlyForAContentIdThatNeedsConverting)
set_on_tests(LABELS "faults;native;cachestat" FaultSuite.RealMissingPageTakesTheReadAheadPath)

set_on_tests(RUN_SERIAL ON
  Interrupt.IsRecordedUntilTakenAndItsGraceRunsFromTheFirstSigint
  Interrupt.EndsAtOnceWhileAStalledReaderHoldsThePipeFull
  WriteOut.AfterASigintGivesUpOnAnOutputThatTakesNothingWithinTheGrace
  WriteOut.AfterASigintAReaderThatReadsOnWithinTheGraceGetsEverythingOnce
  WriteOut.AfterASigintAReaderThatTookOnePageThenStalledHoldsTheWriteForTheGraceAtMost)
