# Starts a runnable jar with java -jar under -Xcheck:jni and nothing else.
# Fails when it exits non-zero or the JVM reports a JNI problem or warns of
# native access.
# On a board of its own: independent of any board file on the machine and
# of the tests running beside it. Tests that want a board file hand one to
# the processes they start.
set(ENV{PINLARKSIM_BOARD} private)
execute_process(
  COMMAND ${JAVA} -Xcheck:jni -Djava.library.path=${LIBDIR} -jar ${JAR}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out
  RESULT_VARIABLE rc)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${JAR}: exited with ${rc}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/JniWarnings.cmake)
pinlark_check_jvm_output("${JAR}" "${out}")
