# Runs one JUnit class in a fresh JVM under -Xcheck:jni. Fails when JUnit
# fails, finds no test, or the JVM reports any JNI problem.
execute_process(
  COMMAND ${JAVA} -Xcheck:jni -Djava.library.path=${LIBDIR} -Dpinlark.test.classpath=${CLASSPATH}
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
pinlark_check_jni_output("${TEST_CLASS}" "${out}")
