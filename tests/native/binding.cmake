pinlark_gtest(binding_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/JavaPinlarkTest.cpp
  LIBS fakejni javapinlark pinlark javapinlark-jni-headers pinlark_interface)
target_include_directories(binding_test PRIVATE ${JNI_INCLUDE_DIRS})
