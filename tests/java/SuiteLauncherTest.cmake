# The mipsel guest's suite launcher (launcher/javapinlarklauncher/), tried
# here where it runs in seconds: a suite that passes exits 0 with a report;
# the fixture's failing, aborted and disabled tests fail the run, each with
# its line, and the counts carry the skip that scripts/mipsel-cases.py looks
# for, which also reads the class's time; an unknown class exits 2; the
# suites get a private board whatever board the caller's environment names.
# JAVA, NATIVE_ACCESS, LAUNCHER_CLASSPATH (the launcher's class path file),
# CLASSPATH, LIBDIR, WORK.
file(READ ${LAUNCHER_CLASSPATH} launcher_cp)
string(STRIP "${launcher_cp}" launcher_cp)
set(ENV{PINLARKSIM_BOARD} private)

function(launch reports)
  file(REMOVE_RECURSE ${WORK}/${reports})
  execute_process(
    COMMAND ${JAVA} -Xcheck:jni ${NATIVE_ACCESS} -Djava.library.path=${LIBDIR} -cp ${launcher_cp}:${CLASSPATH}
            javapinlarklauncher.SuiteLauncher --reports-dir ${WORK}/${reports} ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  set(out "${out}" PARENT_SCOPE)
  set(rc "${rc}" PARENT_SCOPE)
endfunction()

function(expect what regex)
  if(NOT out MATCHES "${regex}")
    message(FATAL_ERROR "${what}: no match for ${regex} in:\n${out}")
  endif()
endfunction()

launch(passing javapinlark.NativeMethodsBindTest)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a passing suite: exit ${rc}\n${out}")
endif()
expect("a passing suite" "\\[ +0 tests failed +\\]")
file(READ ${WORK}/passing/TEST-junit-jupiter.xml xml)
if(NOT xml MATCHES "<testcase name=\"[^\"]+\" classname=\"javapinlark.NativeMethodsBindTest\"")
  message(FATAL_ERROR "a passing suite: its report names none of its tests:\n${xml}")
endif()
file(READ ${WORK}/passing/class-times times)
if(NOT times MATCHES "^[0-9]+\\.[0-9] javapinlark.NativeMethodsBindTest\n$")
  message(FATAL_ERROR "a passing suite: its class time is not the one line of class-times:\n${times}")
endif()

launch(fixture javapinlarklauncher.LauncherFixture)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "a failing test: exit ${rc}, not 1\n${out}")
endif()
expect("a failing test" "\nFAIL [^\n]*method:fails\\(\\)[^\n]*\n +org.opentest4j.AssertionFailedError: the fixture's failure")
expect("an aborted test" "\nABORTED [^\n]*method:aborts\\(\\)")
expect("a disabled test" "\nSKIP [^\n]*: the fixture's skip")
expect("the counts" "\\[ +1 tests skipped +\\][^\n]*\n[^\n]*\n\\[ +1 tests aborted +\\]\n\\[ +1 tests successful +\\]\n\\[ +1 tests failed +\\]")
file(READ ${WORK}/fixture/TEST-junit-jupiter.xml xml)
if(NOT xml MATCHES "<failure message=\"the fixture's failure" OR NOT xml MATCHES "<skipped")
  message(FATAL_ERROR "a failing test: its report lacks the failure or the skip:\n${xml}")
endif()

launch(unknown javapinlark.NoSuchSuite)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "an unknown class: exit ${rc}, not 2\n${out}")
endif()
expect("an unknown class" "cannot load the test class javapinlark.NoSuchSuite")

# As a user may start it by hand: no board named, or a board file.
foreach(board unset shared)
  if(board STREQUAL unset)
    unset(ENV{PINLARKSIM_BOARD})
  else()
    set(ENV{PINLARKSIM_BOARD} ${WORK}/shared-board)
  endif()
  launch(board-${board} javapinlarklauncher.PrivateBoardFixture)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "a caller's board ${board}: exit ${rc}, not 0\n${out}")
  endif()
  expect("a caller's board ${board}" "\\[ +1 tests successful +\\]")
endforeach()
set(ENV{PINLARKSIM_BOARD} private)
