# The board's waits on their own: the lock's bound, the edge log's sleep
# and wake, and the condition's timed wait, each driven through its seam.
pinlark_gtest(simboard_waits_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BoardLockTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EdgeLogTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MonotonicConditionTest.cpp
  LIBS pinlark_objects)
