package javapinlark;

/** Receives the interrupts that the GPIO library reports on one pin. */
public interface IrqListener {
    /**
     * Called on the GPIO library's interrupt thread, never on the thread
     * that registered. Keep it short: the next interrupt waits for it.
     *
     * @param pin  the pin the interrupt came from
     * @param type the interrupt type as the GPIO library numbers it
     */
    void onInterrupt(int pin, int type);
}
