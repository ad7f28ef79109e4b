# Core of the test-support natives (record files, modified UTF-8, shell lines).
pinlark_gtest(testsupport_core_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/testsupport_modifiedutf8_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/testsupport_recordfile_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/testsupport_recordname_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/testsupport_shellline_test.cpp
  LIBS testsupport_core
)
