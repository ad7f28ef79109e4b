pinlark_gtest(simboard_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SimulatedBoardTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IrqDispatchTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WiringTest.cpp
  LIBS pinlark)

# Board files: the simulator's objects linked in, for its internals.
pinlark_gtest(simboard_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BoardFileTest.cpp
  LIBS pinlark_objects)
