# Reliability: stress and faults of the binding on the fake JVM, bounded in
# count. Suite names start with "reliability" (ctest -R reliability).
pinlark_gtest(reliability_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReliabilityTest.cpp
  LIBS fakejni javapinlark pinlark javapinlark-jni-headers pinlark_interface)
target_include_directories(reliability_test PRIVATE ${JNI_INCLUDE_DIRS})
