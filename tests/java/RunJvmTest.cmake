# Runs one JUnit class in a fresh JVM under -Xcheck:jni. Fails when JUnit
# fails, finds no test, or the JVM reports any JNI problem or warns of
# native access. NATIVE_ACCESS is the option that enables it, empty for a
# JVM that does not know it; child JVMs of the tests get it too. OTHERBOARD
# is the directory of the tests' second libpinlark (tests/otherboard/).
# On a board of its own: independent of any board file on the machine and
# of the tests running beside it. Tests that want a board file hand one to
# the processes they start.
set(ENV{PINLARKSIM_BOARD} private)
execute_process(
  COMMAND ${JAVA} -Xcheck:jni ${NATIVE_ACCESS} -Djava.library.path=${LIBDIR} -Dpinlark.test.classpath=${CLASSPATH}
          -Dpinlark.test.nativeaccess=${NATIVE_ACCESS}
          -Dpinlark.test.otherboard=${OTHERBOARD}
          -jar ${CONSOLE_JAR}
          --class-path ${CLASSPATH}
          --select-class ${TEST_CLASS}
          --disable-banner --disable-ansi-colors --details=tree --fail-if-no-tests
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out
  RESULT_VARIABLE rc)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_CLASS}: JUnit exited with ${rc}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/JniWarnings.cmake)
pinlark_check_jvm_output("${TEST_CLASS}" "${out}")
