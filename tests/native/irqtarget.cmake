# Where interrupts go (binding/IrqTarget.cpp), built into the test itself so
# that a JNI environment of the test's own sees every reference it makes.
pinlark_gtest(irqtarget_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/irqtarget_test.cpp ${PROJECT_SOURCE_DIR}/binding/IrqTarget.cpp
  LIBS Threads::Threads)
target_include_directories(irqtarget_test PRIVATE ${PROJECT_SOURCE_DIR}/binding ${JNI_INCLUDE_DIRS})
