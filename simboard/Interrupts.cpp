#include "Interrupts.h"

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

}  // namespace

bool raise(int pin, GPIO_Irq_Type type, long count) {
    const Board& b = board();
    if (b.faulty(kFaultDropIrqs)) return true;  // the board says it raised them
    type = reported(b, type);
    if (b.faulty(kFaultHandlerOnCaller)) return irq::deliverHere(pin, type, count);
    return irq::enqueue(pin, type, count);
}

void fromListener(int pin, GPIO_Irq_Type type) {
    const Board& b = board();
    if (b.faulty(kFaultDropIrqs)) return;
    irq::deliverOrEnqueue(pin, reported(b, type));
}

}  // namespace interrupts
}  // namespace pinlarksim
