# What HotSpot's -Xcheck:jni prints when native code misuses JNI.
set(PINLARK_JNI_WARNING_REGEX
    "WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs|Calling other JNI functions in the scope of")
# What JDK 24 and later print when a JNI library loads without native access
# enabled; a future JDK refuses the load instead.
set(PINLARK_RESTRICTED_WARNING_REGEX
    "WARNING: A restricted method in |WARNING: Use --enable-native-access|Restricted methods will be blocked")

# pinlark_check_jvm_output(<what> <output>): fails on either kind of warning.
function(pinlark_check_jvm_output what text)
  foreach(kind JNI RESTRICTED)
    string(REGEX MATCH "[^\n]*(${PINLARK_${kind}_WARNING_REGEX})[^\n]*" hit "${text}")
    if(hit AND kind STREQUAL "JNI")
      message(FATAL_ERROR "${what}: JNI check reported: ${hit}")
    elseif(hit)
      message(FATAL_ERROR "${what}: the JVM warned of native access: ${hit}")
    endif()
  endforeach()
endfunction()
