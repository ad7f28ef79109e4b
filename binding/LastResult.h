// The process-wide result code of the latest recording pin call.
#ifndef PINLARK_BINDING_LASTRESULT_H
#define PINLARK_BINDING_LASTRESULT_H

#include "Export.h"

// A plain int so that any native code in the process can read it by name.
// Pin calls on several Java threads write it at once, so the binding itself
// only touches it with relaxed atomic accesses: free of data races, and on
// every target we build for no dearer than a plain load or store.
extern PINLARK_EXPORT int lastResult;

namespace pinlark::binding {

inline void storeLastResult(int code) { __atomic_store_n(&lastResult, code, __ATOMIC_RELAXED); }
inline int loadLastResult() { return __atomic_load_n(&lastResult, __ATOMIC_RELAXED); }

}  // namespace pinlark::binding

#endif
