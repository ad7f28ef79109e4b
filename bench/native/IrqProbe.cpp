// The interrupt probe: a thread of its own, standing in for a GPIO
// library's interrupt thread, calls gpioAccessIrqHandlerFunc in a tight
// loop, with no board in between. Its floor is the lookup and the call
// made directly on an env and a global reference kept from the start:
// nothing of the binding's own (no GetEnv, no exception check, no gate).
// Beside them the bench's floor, the same with the GetEnv and the
// exception check that the bench's "lookup+call" row makes. Batches of
// the three take turns on that one thread, the order rotated every round.
#include "javapinlarkbench_BenchNatives.h"

#include "GPIOAccess.h"
#include "JavaPinlark.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace {

long long nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Probe {
    JavaVM* vm = nullptr;
    jclass target = nullptr;  // global
    int pin = 0;
    int rounds = 0;
    int perBatch = 0;
    bool ok = false;
    long long calls = 0;  // of both kinds, warming included
    std::vector<double> binding, floor, benchFloor;  // ns per call, one per batch
};

__attribute__((noinline)) void floorCall(JNIEnv* env, jclass cls, int pin) {
    jmethodID method = env->GetStaticMethodID(cls, "irqHandlerMethod", "(II)V");
    if (method != nullptr) env->CallStaticVoidMethod(cls, method, pin, static_cast<jint>(GPIO_IRQ_RISING));
}

__attribute__((noinline)) void benchFloorCall(JavaVM* vm, jclass cls, int pin) {
    void* env = nullptr;
    if (vm->GetEnv(&env, JNI_VERSION_1_6) != JNI_OK) return;
    auto* e = static_cast<JNIEnv*>(env);
    jmethodID method = e->GetStaticMethodID(cls, "irqHandlerMethod", "(II)V");
    if (method != nullptr) e->CallStaticVoidMethod(cls, method, pin, static_cast<jint>(GPIO_IRQ_RISING));
    if (e->ExceptionCheck()) e->ExceptionClear();
}

double benchFloorBatch(const Probe& p) {
    const long long t0 = nowNs();
    for (int i = 0; i < p.perBatch; ++i) benchFloorCall(p.vm, p.target, p.pin);
    return static_cast<double>(nowNs() - t0) / p.perBatch;
}

double bindingBatch(const Probe& p) {
    const long long t0 = nowNs();
    for (int i = 0; i < p.perBatch; ++i) gpioAccessIrqHandlerFunc(p.pin, GPIO_IRQ_RISING);
    return static_cast<double>(nowNs() - t0) / p.perBatch;
}

double floorBatch(const Probe& p, JNIEnv* env) {
    const long long t0 = nowNs();
    for (int i = 0; i < p.perBatch; ++i) floorCall(env, p.target, p.pin);
    return static_cast<double>(nowNs() - t0) / p.perBatch;
}

void* runProbe(void* arg) {
    Probe& p = *static_cast<Probe*>(arg);
    JNIEnv* env = nullptr;
    JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>("irq-probe"), nullptr};
    if (p.vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) != JNI_OK) return nullptr;
    // Until both loops are compiled code and the caches are warm.
    const long long warmUntil = nowNs() + 300'000'000LL;
    while (nowNs() < warmUntil) {
        bindingBatch(p);
        floorBatch(p, env);
        benchFloorBatch(p);
        p.calls += 3LL * p.perBatch;
    }
    for (int r = 0; r < p.rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            switch ((k + r) % 3) {
                case 0: p.binding.push_back(bindingBatch(p)); break;
                case 1: p.floor.push_back(floorBatch(p, env)); break;
                default: p.benchFloor.push_back(benchFloorBatch(p)); break;
            }
        }
        p.calls += 3LL * p.perBatch;
    }
    p.ok = !env->ExceptionCheck();
    p.vm->DetachCurrentThread();
    return nullptr;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

// out: binding min, binding median, floor min, floor median, the bench's
// floor min and median (ns per call), and the calls made, each of which
// reaches Java once.
extern "C" JNIEXPORT jboolean JNICALL Java_javapinlarkbench_BenchNatives_irqProbe(JNIEnv* env, jclass, jclass target,
                                                                                jint pin, jint rounds,
                                                                                jint perBatch, jdoubleArray out) {
    Probe p;
    if (env->GetJavaVM(&p.vm) != JNI_OK || rounds < 1 || perBatch < 1) return JNI_FALSE;
    p.target = static_cast<jclass>(env->NewGlobalRef(target));
    p.pin = pin;
    p.rounds = rounds;
    p.perBatch = perBatch;
    pthread_t thread;
    const bool started = pthread_create(&thread, nullptr, runProbe, &p) == 0;
    if (started) pthread_join(thread, nullptr);
    env->DeleteGlobalRef(p.target);
    if (!started || !p.ok || p.binding.empty()) return JNI_FALSE;
    const jdouble values[7] = {*std::min_element(p.binding.begin(), p.binding.end()), median(p.binding),
                               *std::min_element(p.floor.begin(), p.floor.end()), median(p.floor),
                               *std::min_element(p.benchFloor.begin(), p.benchFloor.end()), median(p.benchFloor),
                               static_cast<double>(p.calls)};
    env->SetDoubleArrayRegion(out, 0, 7, values);
    return JNI_TRUE;
}
