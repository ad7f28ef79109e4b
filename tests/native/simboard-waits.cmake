# The board's waits on their own: the lock's bound and the edge log's
# sleep, each driven step by step through its seam.
pinlark_gtest(simboard_waits_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BoardLockTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EdgeLogTest.cpp
  LIBS pinlark_objects)
