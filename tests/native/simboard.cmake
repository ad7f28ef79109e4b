pinlark_gtest(simboard_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SimulatedBoardTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IrqDispatchTest.cpp
  LIBS pinlark)
