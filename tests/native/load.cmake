# The library loaded the JVM's way, dlopen and dlsym, without linking it.
pinlark_gtest(load_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LibraryLoadTest.cpp LIBS ${CMAKE_DL_LIBS})
add_dependencies(load_test javapinlark)
target_compile_definitions(load_test PRIVATE
  PINLARK_LIBRARY_FILE="$<TARGET_FILE:javapinlark>"
  PINLARK_EXPORTED_SYMBOLS_FILE="${PROJECT_SOURCE_DIR}/tests/exported-symbols.txt")
