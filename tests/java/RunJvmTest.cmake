# Runs one JUnit class in a fresh JVM under -Xcheck:jni. Fails when JUnit
# fails, finds no test, or the JVM reports any JNI problem or warns of
# native access. NATIVE_ACCESS is the option that enables it, empty for a
# JVM that does not know it; child JVMs of the tests get it too. OTHERBOARD
# is the directory of the tests' second libpinlark (tests/otherboard/).
# BOUND is the seconds it may run (tests/java/bounded-run.sh): its lines
# stream to CTest's log as they come, and past its bound its JVM's threads
# and last lines are printed and it is killed, before CTest's own bound.
# On a board of its own: independent of any board file on the machine and
# of the tests running beside it. Tests that want a board file hand one to
# the processes they start.
set(ENV{PINLARKSIM_BOARD} private)
set(log ${CMAKE_CURRENT_BINARY_DIR}/jvm-output/${TEST_CLASS}.log)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/jvm-output)
# --details=verbose: the console launcher's other forms print nothing
# until the run ends.
execute_process(
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/bounded-run.sh ${BOUND} ${log}
          ${JAVA} -Xcheck:jni ${NATIVE_ACCESS} -Djava.library.path=${LIBDIR} -Dpinlark.test.classpath=${CLASSPATH}
          -Dpinlark.test.nativeaccess=${NATIVE_ACCESS}
          -Dpinlark.test.otherboard=${OTHERBOARD}
          -jar ${CONSOLE_JAR}
          --class-path ${CLASSPATH}
          --select-class ${TEST_CLASS}
          --disable-banner --disable-ansi-colors --details=verbose --fail-if-no-tests
  RESULT_VARIABLE rc)
if(rc EQUAL 124)
  message(FATAL_ERROR "${TEST_CLASS}: cut at its bound of ${BOUND} s (its threads and last lines above)")
elseif(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_CLASS}: JUnit exited with ${rc}")
endif()
file(READ ${log} out)
include(${CMAKE_CURRENT_LIST_DIR}/JniWarnings.cmake)
pinlark_check_jvm_output("${TEST_CLASS}" "${out}")
