pinlark_gtest(simboard_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/simboard_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simboard_irq_test.cpp
  LIBS pinlark)
