// How the binding itself reads and writes lastResult.
#ifndef PINLARK_BINDING_LASTRESULT_H
#define PINLARK_BINDING_LASTRESULT_H

#include "JavaPinlark.h"

namespace pinlark::binding {

// Pin calls on several Java threads write it at once, so the binding only
// touches it with relaxed atomic accesses: free of data races, and on every
// target we build for no dearer than a plain load or store.
inline void storeLastResult(int code) { __atomic_store_n(&lastResult, code, __ATOMIC_RELAXED); }
inline int loadLastResult() { return __atomic_load_n(&lastResult, __ATOMIC_RELAXED); }

}  // namespace pinlark::binding

#endif
