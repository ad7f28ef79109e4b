#ifndef PINLARK_BINDING_EXPORT_H
#define PINLARK_BINDING_EXPORT_H

// The library is built with hidden visibility; the JNI entry points carry
// JNIEXPORT, and the few other symbols other native code may use carry this.
#define PINLARK_EXPORT __attribute__((visibility("default")))

#endif
