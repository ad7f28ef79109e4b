# Starts a runnable jar with java -jar under -Xcheck:jni and nothing else.
# Fails when it exits non-zero or the JVM reports a JNI problem or warns of
# native access.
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
