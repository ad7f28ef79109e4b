# Where interrupts go (binding/IrqTarget.cpp), linked into the test itself
# so that the fake JNI sees every reference it makes.
pinlark_gtest(irqtarget_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IrqTargetTest.cpp
  LIBS fakejni javapinlark_irq)

# The fork gate of the interrupt path, on the same fake JVM.
pinlark_gtest(forkgate_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ForkGateTest.cpp
  LIBS fakejni javapinlark_irq)
