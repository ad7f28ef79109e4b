// What libjavapinlark exports to other native code in the process, beside
// the JNI entry points: the result code of the latest recording pin call,
// and the handler it registers with libpinlark for every interrupt.
#ifndef PINLARK_BINDING_JAVAPINLARK_H
#define PINLARK_BINDING_JAVAPINLARK_H

#include "Export.h"
#include "GPIOAccess.h"

// A plain int so that any native code can read it by name.
extern PINLARK_EXPORT int lastResult;

// Forwards one interrupt to irqHandlerMethod(int, int) of the class that
// registered last; called by libpinlark on whatever thread it reports on.
PINLARK_EXPORT void gpioAccessIrqHandlerFunc(int pin, GPIO_Irq_Type type);

#endif
