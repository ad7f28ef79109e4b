# The library's entry points on the fake JVM: the test-support natives, and
# interrupts reported from threads of the library's own making.
pinlark_gtest(jni_entry_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/JavaPinlarkTestSupportTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JavaPinlarkIrqTest.cpp
  LIBS fakejni javapinlark pinlark javapinlark-jni-headers pinlark_interface)
target_include_directories(jni_entry_test PRIVATE ${JNI_INCLUDE_DIRS})
