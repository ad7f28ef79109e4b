#include "Interrupts.h"

#include "IrqDispatch.h"
#include "ProcessBoard.h"

namespace pinlarksim {
namespace interrupts {

bool raise(int pin, GPIO_Irq_Type type, long count) {
    const Board& b = board();
    if (b.faulty(kFaultDropIrqs)) return true;  // the board says it raised them
    if (b.faulty(kFaultHandlerOnCaller)) return irq::deliverHere(pin, type, count);
    return irq::enqueue(pin, type, count);
}

void fromListener(int pin, GPIO_Irq_Type type) {
    if (board().faulty(kFaultDropIrqs)) return;
    irq::deliverOrEnqueue(pin, type);
}

}  // namespace interrupts
}  // namespace pinlarksim
