# The one export list (tests/exported-symbols.txt, also what the
# exported-symbols test compares against) made into a linker version script:
# those names leave the library, everything else stays local. Visibility
# alone cannot hide templates that libstdc++'s headers declare with default
# visibility (a Debug build would export std::string's _M_construct).
set(PINLARK_EXPORT_LIST ${PROJECT_SOURCE_DIR}/tests/exported-symbols.txt)
set(PINLARK_VERSION_SCRIPT ${PROJECT_BINARY_DIR}/javapinlark.map)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PINLARK_EXPORT_LIST})
file(STRINGS ${PINLARK_EXPORT_LIST} _pinlark_exports)
set(_pinlark_map "{\n  global:\n")
foreach(name IN LISTS _pinlark_exports)
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "${PINLARK_EXPORT_LIST}: '${name}' is not a symbol name")
  endif()
  string(APPEND _pinlark_map "    ${name};\n")
endforeach()
string(APPEND _pinlark_map "  local:\n    *;\n};\n")
file(CONFIGURE OUTPUT ${PINLARK_VERSION_SCRIPT} CONTENT "${_pinlark_map}")

# pinlark_export_list(<target>): link <target> with the version script.
function(pinlark_export_list target)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${PINLARK_VERSION_SCRIPT}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PINLARK_VERSION_SCRIPT})
endfunction()
