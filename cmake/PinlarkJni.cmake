# JNI headers only: the library never links libjvm, so no JVM library or AWT
# is looked for. By default they come from the JDK whose javac builds the
# jars; PINLARK_JNI_INCLUDE_DIR names another (for instance a board's JDK).
set(PINLARK_JNI_INCLUDE_DIR "" CACHE PATH "Directory holding jni.h (default: the JDK of javac)")

if(NOT PINLARK_JNI_INCLUDE_DIR)
  get_filename_component(_pinlark_javac "${Java_JAVAC_EXECUTABLE}" REALPATH)
  get_filename_component(_pinlark_jdk "${_pinlark_javac}" DIRECTORY)
  get_filename_component(_pinlark_jdk "${_pinlark_jdk}" DIRECTORY)
  set(_pinlark_jni_hint "${_pinlark_jdk}/include")
endif()
find_path(PINLARK_JNI_H jni.h
  HINTS ${PINLARK_JNI_INCLUDE_DIR} ${_pinlark_jni_hint}
  NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT PINLARK_JNI_H)
  message(FATAL_ERROR "jni.h not found in '${PINLARK_JNI_INCLUDE_DIR}${_pinlark_jni_hint}'; "
                      "set PINLARK_JNI_INCLUDE_DIR to the include directory of a JDK")
endif()
# jni_md.h lives in a platform subdirectory (linux/ on every JDK we target).
set(JNI_INCLUDE_DIRS "${PINLARK_JNI_H}")
foreach(sub linux)
  if(EXISTS "${PINLARK_JNI_H}/${sub}/jni_md.h")
    list(APPEND JNI_INCLUDE_DIRS "${PINLARK_JNI_H}/${sub}")
  endif()
endforeach()
message(STATUS "JNI headers: ${JNI_INCLUDE_DIRS}")

# The same imported target FindJNI would give, headers only.
if(NOT TARGET JNI::JNI)
  add_library(JNI::JNI INTERFACE IMPORTED)
  set_target_properties(JNI::JNI PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${JNI_INCLUDE_DIRS}")
endif()
