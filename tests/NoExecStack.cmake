# Fails when a shared library of the build (every *.so in DIRS; LIBRARY
# must be among them) asks for an executable stack or has text relocations.
# A library whose GNU_STACK header says RWE, or that has none, makes the
# loader turn the stacks of every thread of the process executable when it
# loads it (a JVM warns on its output and mends its stack guard pages);
# MIPS toolchains mark their objects so by default. Text relocations make
# the loader write into the code pages.
set(libs "")
foreach(dir IN LISTS DIRS)
  file(GLOB found "${dir}/*.so")
  list(APPEND libs ${found})
endforeach()
list(FIND libs "${LIBRARY}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${LIBRARY} is not among the libraries found in ${DIRS}")
endif()
set(faults "")
foreach(lib IN LISTS libs)
  execute_process(COMMAND ${READELF} -lW -d ${lib} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${lib}")
  endif()
  # "GNU_STACK <offset> <vaddr> <paddr> <filesz> <memsz> <flags> <align>"
  if(NOT out MATCHES "GNU_STACK +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +([RWE ]+) +0x")
    string(APPEND faults "\n  ${lib}: no GNU_STACK header (an executable stack by default)")
  else()
    string(STRIP "${CMAKE_MATCH_1}" flags)
    if(flags MATCHES "E")
      string(APPEND faults "\n  ${lib}: GNU_STACK ${flags} (an executable stack)")
    endif()
  endif()
  if(out MATCHES "\\(TEXTREL\\)|\\(FLAGS\\)[^\n]*TEXTREL")
    string(APPEND faults "\n  ${lib}: text relocations (TEXTREL)")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "libraries that would make the process's stacks executable or its code writable:${faults}")
endif()
list(LENGTH libs n)
message(STATUS "${n} libraries: GNU_STACK RW, no TEXTREL")
