# pinlark_runnable_jar(<target> MAIN <class> SOURCES <java...> INCLUDE_JARS <jar targets...>)
# A jar to start with `java -jar`: its manifest names the main class and
# the jars it needs (found beside it in lib/), and enables native access for
# them, so that JDK 24 and later load our JNI library without the
# restricted-method warning (older JVMs ignore the attribute).
function(pinlark_runnable_jar target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MAIN" "SOURCES;INCLUDE_JARS")
  set(class_path "")
  foreach(jar IN LISTS arg_INCLUDE_JARS)
    get_target_property(file ${jar} JAR_FILE)
    get_filename_component(name "${file}" NAME)
    string(APPEND class_path " ${name}")
  endforeach()
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  file(CONFIGURE OUTPUT ${manifest} CONTENT
"Main-Class: ${arg_MAIN}
Class-Path:${class_path}
Enable-Native-Access: ALL-UNNAMED
")
  add_jar(${target}
    SOURCES ${arg_SOURCES}
    INCLUDE_JARS ${arg_INCLUDE_JARS}
    MANIFEST ${manifest}
    OUTPUT_DIR ${CMAKE_BINARY_DIR}/lib
  )
endfunction()
