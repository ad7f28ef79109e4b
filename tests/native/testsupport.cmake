# Core of the test-support natives (record files, forked children,
# modified UTF-8, shell lines).
pinlark_gtest(testsupport_core_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ForkDuringFreeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModifiedUtf8Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessRecordTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessStartTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecordFileTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecordNameTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecordStartTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecordWriteTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ShellLineTest.cpp
  LIBS testsupport_core
)
