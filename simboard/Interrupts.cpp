#include "Interrupts.h"

#include <atomic>

#include "IrqDispatch.h"
#include "ProcessBoard.h"

namespace pinlarksim {
namespace interrupts {
namespace {

// The type a board with wrong types reports: rising and falling swapped.
GPIO_Irq_Type reported(const Board& b, GPIO_Irq_Type type) {
    if (!b.faulty(kFaultWrongTypes)) return type;
    if (type == GPIO_IRQ_RISING) return GPIO_IRQ_FALLING;
    if (type == GPIO_IRQ_FALLING) return GPIO_IRQ_RISING;
    return type;
}

// Drop and duplicate: this process's reports under the fault, counted so
// that every tenth from the 40th on is doubled and the next one lost. The
// double comes first: wherever a run stops, no fewer arrive than were
// raised, and only the sequence shows the fault.
std::atomic<long> faultyReports{0};

// How many to report of `count`: twice as many, 0 (lost), or as many.
long dropOrDuplicate(const Board& b, long count) {
    if (!b.faulty(kFaultDropAndDuplicate)) return count;
    long n = faultyReports.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n >= 40 && n % 10 == 0) return 2 * count;
    if (n > 40 && n % 10 == 1) return 0;
    return count;
}

}  // namespace

bool raise(int pin, GPIO_Irq_Type type, long count) {
    const Board& b = board();
    if (b.faulty(kFaultDropIrqs)) return true;  // the board says it raised them
    count = dropOrDuplicate(b, count);
    if (count == 0) return true;
    type = reported(b, type);
    if (b.faulty(kFaultHandlerOnCaller)) return irq::deliverHere(pin, type, count);
    return irq::enqueue(pin, type, count);
}

void restartFaultCount() { faultyReports.store(0, std::memory_order_relaxed); }

void fromListener(int pin, GPIO_Irq_Type type) {
    const Board& b = board();
    if (b.faulty(kFaultDropIrqs)) return;
    long count = dropOrDuplicate(b, 1);
    for (long i = 0; i < count; i++) irq::deliverOrEnqueue(pin, reported(b, type));
}

}  // namespace interrupts
}  // namespace pinlarksim
