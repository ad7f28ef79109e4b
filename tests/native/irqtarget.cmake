# Where interrupts go (binding/IrqTarget.cpp), linked into the test itself
# so that a JNI environment of the test's own sees every reference it makes.
pinlark_gtest(irqtarget_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IrqTargetTest.cpp
  LIBS javapinlark_irq)
