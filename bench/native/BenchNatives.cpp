// Benchmark-only natives: the floors and reference handlers that the
// binding's figures are held against. Nothing here ships.
#include "javapinlarkbench_BenchNatives.h"

#include "ForkGate.h"
#include "GPIOAccess.h"
#include "JavaPinlark.h"
#include "JniThread.h"
#include "SimulatedBoard.h"

#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

// The floors store the code as the binding does, into a variable of their
// own that is exported like the binding's lastResult, so reached the same way.
__attribute__((visibility("default"))) int pinlarkBenchFloorLastResult = 0;

namespace {

int& floorLastResult = pinlarkBenchFloorLastResult;

void storeFloor(int code) { __atomic_store_n(&floorLastResult, code, __ATOMIC_RELAXED); }

JavaVM* benchVm = nullptr;
jclass targetClass = nullptr;       // global ref to javapinlark.GPIOAccess
jmethodID cachedMethod = nullptr;   // its irqHandlerMethod(II)V, looked up once

std::atomic<long> boardOnlyCalls{0};
std::atomic<long long> reportStampNs{0};

long long monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The binding's own attach helper, so the cached-id handler differs from the
// binding only in what it does per interrupt.
JNIEnv* attachedOnce() { return pinlark::binding::attachedEnv(benchVm); }

void boardOnlyHandler(int, GPIO_Irq_Type) { boardOnlyCalls.fetch_add(1, std::memory_order_relaxed); }

// The upcall limit: no lookup, the method id kept from setup.
void cachedIdHandler(int pin, GPIO_Irq_Type type) {
    JNIEnv* env = attachedOnce();
    if (env == nullptr) return;
    env->CallStaticVoidMethod(targetClass, cachedMethod, static_cast<jint>(pin),
                              static_cast<jint>(type));
    if (env->ExceptionCheck()) env->ExceptionClear();
}

// The naive form: a thread that attaches and detaches around every interrupt.
void attachPerIrqHandler(int pin, GPIO_Irq_Type type) {
    JNIEnv* env = nullptr;
    if (benchVm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return;
    jmethodID method = env->GetStaticMethodID(targetClass, "irqHandlerMethod", "(II)V");
    if (method != nullptr) {
        env->CallStaticVoidMethod(targetClass, method, static_cast<jint>(pin),
                                  static_cast<jint>(type));
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
    benchVm->DetachCurrentThread();
}

// The binding's per-interrupt work without its local reference: lookup on
// the global reference, call, exception check. Shows what the lookup costs.
void lookupOnGlobalHandler(int pin, GPIO_Irq_Type type) {
    JNIEnv* env = attachedOnce();
    if (env == nullptr) return;
    jmethodID method = env->GetStaticMethodID(targetClass, "irqHandlerMethod", "(II)V");
    if (method != nullptr) {
        env->CallStaticVoidMethod(targetClass, method, static_cast<jint>(pin),
                                  static_cast<jint>(type));
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
}

// The same inside a pass of the fork gate, the binding's own code (inline),
// on a slot of this handler's: only the board's thread reports here. Beside
// the row above, the gate's cost per interrupt, measured in the same run.
namespace forkgate = pinlark::binding::forkgate;
forkgate::Slot gatedSlot;

void gatedLookupHandler(int pin, GPIO_Irq_Type type) {
    if (!forkgate::enter(gatedSlot)) return;
    lookupOnGlobalHandler(pin, type);
    forkgate::leave(gatedSlot);
}

// Something for a pass to hold, kept out of line so that the loops below
// compare the same work with and without the gate around it.
__attribute__((noinline)) void passWork(volatile int* sink) { *sink = *sink + 1; }

// Stamps the moment the board reports, then hands over to the binding as if
// the board had called it directly.
void stampingHandler(int pin, GPIO_Irq_Type type) {
    reportStampNs.store(monotonicNs(), std::memory_order_relaxed);
    gpioAccessIrqHandlerFunc(pin, type);
}

// The same stamp in front of the cached-id upcall: the latency of the limit.
void stampingCachedIdHandler(int pin, GPIO_Irq_Type type) {
    reportStampNs.store(monotonicNs(), std::memory_order_relaxed);
    cachedIdHandler(pin, type);
}

// Open-loop source: fires at fixed deadlines whatever the consumer does.
struct Generator {
    pthread_t thread{};
    bool running = false;
    int pin = 0;
    GPIO_Irq_Type type = GPIO_IRQ_RISING;
    long long periodNs = 0;
    long count = 0;
    long fired = 0;
    long refused = 0;
    long long maxLateNs = 0;
};
Generator generator;

void* generate(void*) {
    Generator& g = generator;
    const long long start = monotonicNs() + 1000000;
    for (long i = 0; i < g.count; ++i) {
        const long long due = start + i * g.periodNs;
        long long now;
        // Spinning: a sleep would overshoot a period of a few microseconds.
        while ((now = monotonicNs()) < due) {
        }
        if (now - due > g.maxLateNs) g.maxLateNs = now - due;
        if (pinlarksim::fireIrq(g.pin, g.type)) {
            ++g.fired;
        } else {
            ++g.refused;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_javapinlarkbench_BenchNatives_empty(JNIEnv*, jclass) {}

JNIEXPORT jint JNICALL Java_javapinlarkbench_BenchNatives_floorGet(JNIEnv*, jclass, jint pin) {
    const int value = GPIOAccess::get(pin);
    storeFloor(GPIOAccess::getLastResult());
    return value;
}

JNIEXPORT void JNICALL Java_javapinlarkbench_BenchNatives_floorSet(JNIEnv*, jclass, jint pin,
                                                                  jint value) {
    GPIOAccess::set(pin, value);
    storeFloor(GPIOAccess::getLastResult());
}

JNIEXPORT jboolean JNICALL Java_javapinlarkbench_BenchNatives_floorIsPinUsable(JNIEnv*, jclass,
                                                                              jint pin) {
    return GPIOAccess::isPinUsable(pin);
}

JNIEXPORT jint JNICALL Java_javapinlarkbench_BenchNatives_floorGetLastResult(JNIEnv*, jclass) {
    return __atomic_load_n(&floorLastResult, __ATOMIC_RELAXED);
}

JNIEXPORT jboolean JNICALL Java_javapinlarkbench_BenchNatives_prepareUpcalls(JNIEnv* env, jclass,
                                                                            jclass target) {
    if (env->GetJavaVM(&benchVm) != JNI_OK) return JNI_FALSE;
    forkgate::install();  // this library's copy of the gate: membarrier, as the binding's
    targetClass = static_cast<jclass>(env->NewGlobalRef(target));
    cachedMethod = env->GetStaticMethodID(targetClass, "irqHandlerMethod", "(II)V");
    return cachedMethod != nullptr ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_javapinlarkbench_BenchNatives_registerHandler(JNIEnv*, jclass, jint kind,
                                                                         jint pin, jint type) {
    GPIOAccess::IrqHandler handlers[] = {boardOnlyHandler, cachedIdHandler, attachPerIrqHandler,
                                         stampingHandler, lookupOnGlobalHandler,
                                         stampingCachedIdHandler, gatedLookupHandler};
    if (kind < 0 || kind >= static_cast<jint>(sizeof handlers / sizeof handlers[0])) return -1;
    GPIOAccess::setIrq(pin, static_cast<GPIO_Irq_Type>(type), handlers[kind], -1);
    return GPIOAccess::getLastResult();
}

JNIEXPORT jlong JNICALL Java_javapinlarkbench_BenchNatives_boardOnlyCount(JNIEnv*, jclass) {
    return boardOnlyCalls.load(std::memory_order_relaxed);
}

JNIEXPORT jlong JNICALL Java_javapinlarkbench_BenchNatives_lastReportNs(JNIEnv*, jclass) {
    return reportStampNs.load(std::memory_order_relaxed);
}

JNIEXPORT jboolean JNICALL Java_javapinlarkbench_BenchNatives_startGenerator(JNIEnv*, jclass,
                                                                            jint pin, jint type,
                                                                            jlong periodNs,
                                                                            jlong count) {
    if (generator.running) return JNI_FALSE;
    generator = Generator{};
    generator.pin = pin;
    generator.type = static_cast<GPIO_Irq_Type>(type);
    generator.periodNs = periodNs;
    generator.count = static_cast<long>(count);
    if (pthread_create(&generator.thread, nullptr, generate, nullptr) != 0) return JNI_FALSE;
    generator.running = true;
    return JNI_TRUE;
}

// The gate's pass in a loop of its own, on this thread's slot: the
// shortest batch of passes around passWork and of passWork alone, in ns
// per call. out: with the pass, without.
JNIEXPORT void JNICALL Java_javapinlarkbench_BenchNatives_gatePassLoop(JNIEnv* env, jclass, jint batches,
                                                                      jint perBatch, jdoubleArray out) {
    static forkgate::Slot slot;
    volatile int sink = 0;
    double with = 1e18, without = 1e18;
    for (jint b = 0; b < batches; ++b) {
        const long long t0 = monotonicNs();
        for (jint i = 0; i < perBatch; ++i) {
            if (!forkgate::enter(slot)) continue;
            passWork(&sink);
            forkgate::leave(slot);
        }
        const long long t1 = monotonicNs();
        for (jint i = 0; i < perBatch; ++i) passWork(&sink);
        const long long t2 = monotonicNs();
        if (static_cast<double>(t1 - t0) / perBatch < with) with = static_cast<double>(t1 - t0) / perBatch;
        if (static_cast<double>(t2 - t1) / perBatch < without) without = static_cast<double>(t2 - t1) / perBatch;
    }
    const jdouble values[2] = {with, without};
    env->SetDoubleArrayRegion(out, 0, 2, values);
}

// out: fired, refused, latest start behind its deadline (ns).
JNIEXPORT void JNICALL Java_javapinlarkbench_BenchNatives_joinGenerator(JNIEnv* env, jclass,
                                                                       jlongArray out) {
    if (!generator.running) return;
    pthread_join(generator.thread, nullptr);
    generator.running = false;
    const jlong values[3] = {generator.fired, generator.refused, generator.maxLateNs};
    env->SetLongArrayRegion(out, 0, 3, values);
}

// A plain fork of this process whose child exits at once; returns the
// child's pid (or -1), which the caller reaps.
JNIEXPORT jint JNICALL Java_javapinlarkbench_BenchNatives_plainFork(JNIEnv*, jclass) {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    return pid;
}

// A plain fork whose child comes back into Java like forkSet's does: 0 in
// the child, the child's pid (or -1) in the parent.
JNIEXPORT jint JNICALL Java_javapinlarkbench_BenchNatives_plainForkReturning(JNIEnv*, jclass) {
    return fork();
}

// For a forked child: ends it at once, running nothing of the JVM's.
JNIEXPORT void JNICALL Java_javapinlarkbench_BenchNatives_exitChild(JNIEnv*, jclass) { _exit(0); }

// Waits for a child; its exit status, or -1.
JNIEXPORT jint JNICALL Java_javapinlarkbench_BenchNatives_reap(JNIEnv*, jclass, jint pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // extern "C"
