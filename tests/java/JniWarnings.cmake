# What HotSpot's -Xcheck:jni prints when native code misuses JNI.
set(PINLARK_JNI_WARNING_REGEX
    "WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs|Calling other JNI functions in the scope of")

function(pinlark_check_jni_output what text)
  string(REGEX MATCH "[^\n]*(${PINLARK_JNI_WARNING_REGEX})[^\n]*" hit "${text}")
  if(hit)
    message(FATAL_ERROR "${what}: JNI check reported: ${hit}")
  endif()
endfunction()
