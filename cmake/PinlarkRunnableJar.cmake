# pinlark_runnable_jar(<target> MAIN <class> SOURCES <java...>
#   [INCLUDE_JARS <jar targets...>] [OUTPUT_NAME <name>]
#   [GENERATE_NATIVE_HEADERS <target>] [MANIFEST_LINES <"Name: value"...>])
# A jar to start with `java -jar`: its manifest names the main class and
# the jars it needs (found beside it in lib/), and enables native access for
# them, so that JDK 24 and later load our JNI library without the
# restricted-method warning (older JVMs ignore the attribute).
function(pinlark_runnable_jar target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MAIN;OUTPUT_NAME;GENERATE_NATIVE_HEADERS"
                        "SOURCES;INCLUDE_JARS;MANIFEST_LINES")
  set(class_path "")
  foreach(jar IN LISTS arg_INCLUDE_JARS)
    get_target_property(file ${jar} JAR_FILE)
    get_filename_component(name "${file}" NAME)
    string(APPEND class_path " ${name}")
  endforeach()
  set(lines "Main-Class: ${arg_MAIN}\n")
  if(class_path)
    string(APPEND lines "Class-Path:${class_path}\n")
  endif()
  string(APPEND lines "Enable-Native-Access: ALL-UNNAMED\n")
  foreach(line IN LISTS arg_MANIFEST_LINES)
    string(APPEND lines "${line}\n")
  endforeach()
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  file(CONFIGURE OUTPUT ${manifest} CONTENT "${lines}")
  set(extra "")
  if(arg_OUTPUT_NAME)
    list(APPEND extra OUTPUT_NAME ${arg_OUTPUT_NAME})
  endif()
  if(arg_GENERATE_NATIVE_HEADERS)
    list(APPEND extra GENERATE_NATIVE_HEADERS ${arg_GENERATE_NATIVE_HEADERS})
  endif()
  add_jar(${target}
    SOURCES ${arg_SOURCES}
    INCLUDE_JARS ${arg_INCLUDE_JARS}
    MANIFEST ${manifest}
    OUTPUT_DIR ${CMAKE_BINARY_DIR}/lib
    ${extra}
  )
endfunction()
