# Read by CTest after the tests that gtest_discover_tests found: the labels
# and scheduling of single GoogleTest cases, which exist only once their
# programs are built. A name that is not among them, or a label that
# tests/labels.cmake does not define, stops CTest, so a test renamed or
# removed cannot lose its place here unseen.
#
# RUN_SERIAL: the test times the tool or the output against the 0.3 s that
# an interrupted run gives its output, which other tests on a busy machine
# could make it miss.
# CTest reads this file with the policies of CMake 2.x unless told otherwise.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/labels.cmake")

set(end_to_end ${tovik_cli_tests_TESTS} ${tovik_fault_tests_TESTS} ${tovik_slow_tests_TESTS})
set(discovered ${tovik_unit_tests_TESTS} ${end_to_end})

# Fails unless each of ARGN is a discovered test.
function(expect_discovered)
  foreach(name IN LISTS ARGN)
    if(NOT name IN_LIST discovered)
      message(FATAL_ERROR "tests/test_properties.cmake names no discovered test: ${name}")
    endif()
  endforeach()
endfunction()

# Gives each test named after LABELS the labels LABELS, beside those given
# to it before; label_tests() below sets them all, end_to_end for a test
# that runs the tool.
function(add_labels labels)
  expect_discovered(${ARGN})
  tovik_check_labels("tests/test_properties.cmake" ${labels})
  foreach(name IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY "tovik_labels_of_${name}" ${labels})
  endforeach()
endfunction()

function(label_tests)
  foreach(name IN LISTS discovered)
    get_property(labels GLOBAL PROPERTY "tovik_labels_of_${name}")
    if(name IN_LIST end_to_end)
      list(APPEND labels end_to_end)
    endif()
    set_tests_properties("${name}" PROPERTIES LABELS "${labels}")
  endforeach()
endfunction()

add_labels(slow ${tovik_slow_tests_TESTS})
add_labels("faults;native" ${tovik_fault_tests_TESTS})
add_labels(kernel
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
add_labels(kernel PageCacheProbe.WithoutCachestatTakesPagesInsideTheKernelsReadAheadOfTheReaderAsOnTheirWay)
add_labels("cachestat;native"
  PageCacheProbe.FindsWrittenPagesCachedAndHolesMissingUntilRead
  ReadAhead.LeavesAFileInThePageCacheToTheKernel
  ReadAhead.RequestsTheWindowWhereThePageOneChunkAheadIsMissing
  ReadAhead.KeepsRequestingPastTheEndOfAFileThatShrank)
add_labels(native Locale.IsSetUpOnlyForAContentIdThatNeedsConverting)
add_labels(cachestat FaultSuite.RealMissingPageTakesTheReadAheadPath)
add_labels(uncounted
  Package.IsNeverOpenedForWriting
  Files.PackageWithoutReadPermissionForTheUserGivesTheUsageLine
  Output.FileSizeLimitIsAWriteFailureNotAKillingSignal
  FaultSuite.FileSizeLimitCutsTheOutputAtAndAroundOneBlock
  Locale.NoticeStaysInEnglishWhileTheContentIdGoesThroughTheLocale)
label_tests()

set(serial
  Interrupt.IsRecordedUntilTakenAndItsGraceRunsFromTheFirstSigint
  Interrupt.EndsAtOnceWhileAStalledReaderHoldsThePipeFull
  WriteOut.AfterASigintGivesUpOnAnOutputThatTakesNothingWithinTheGrace
  WriteOut.AfterASigintAReaderThatReadsOnWithinTheGraceGetsEverythingOnce
  WriteOut.AfterASigintAReaderThatTookOnePageThenStalledHoldsTheWriteForTheGraceAtMost)
expect_discovered(${serial})
set_tests_properties(${serial} PROPERTIES RUN_SERIAL ON)
