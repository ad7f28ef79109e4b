package javapinlarktestsupport;

import javapinlark.NativeLibrary;

/**
 * Process services for Java test programs: fork the running JVM, find and
 * stop the forked child later, and run shell commands.
 *
 * <h2>Record files</h2>
 * A forked child is found again through a record file whose name is
 * {@code String.format}-like: {@code pattern} with {@code id} put in, as C's
 * {@code printf} would, cut to 254 characters. A pattern is accepted only
 * when it is literal text and {@code %%} with at most one integer conversion
 * ({@code d i u o x X}, with flags {@code -+ #0}, width and precision up to
 * 255); any other pattern is refused and the call does nothing. The file
 * holds two lines: what {@code fork()} returned (the child's pid, or -1
 * when no child could be made) and the caller's info text, cut to 98 bytes
 * without splitting a character. A line feed inside the info text is written
 * as it is, so only the part before it reads back as the info line.
 *
 * <h2>The forked child</h2>
 * Only the thread that called {@link #wrapperForkSet} exists in the child;
 * what that leaves it free to do, and how to prepare it, is described
 * there. A child that has ended stays a zombie until the parent JVM exits,
 * since nothing here waits for it.
 */
public final class GPIOTestSupport {
    static {
        NativeLibrary.load();
    }

    private GPIOTestSupport() {
    }

    /**
     * Forks this JVM and, in the parent, records the child.
     *
     * <p>The child has one thread, this one. The JVM's own threads are not
     * there (the VM thread, which runs every garbage collection and every
     * other stop-the-world operation, the periodic task thread, the GC
     * workers, the JIT compilers, the signal dispatcher, the finalizer), nor
     * any other thread of the test, and a JVM lock one of them held at the
     * fork stays held for good. So the child may not:
     * <ul>
     * <li>wait for another thread: no {@code join}, no executor, no monitor
     *     another thread may hold, and neither {@code System.exit} nor
     *     {@code Runtime.halt}, which wait for JVM threads;
     * <li>need a garbage collection: an allocation that finds the young
     *     generation full waits for good, as a child's new interrupt thread
     *     did in {@code jni_AttachCurrentThreadAsDaemon} ->
     *     {@code JavaThread::allocate_threadObj} ->
     *     {@code G1CollectedHeap::attempt_allocation_slow} ->
     *     {@code VMThread::execute};
     * <li>do anything for the first time in this JVM (load a class, link a
     *     native method, resolve a call or a constant, compile), which takes
     *     JVM locks its own threads take too, as a child loading a class did
     *     in {@code ClassFileParser} -> {@code Arena::grow} ->
     *     {@code ChunkPool::allocate} -> {@code ThreadCritical} on
     *     {@code tc_mutex}, held by the parent's "VM Periodic Task Thread".
     * </ul>
     * A stop-the-world operation under way at the fork never ends in the
     * child either, and then the child's return from this call waits for it
     * for good. Therefore: run the child's code once in the parent before
     * the first fork, the same code with other data (a sleep of 1 ms, a
     * shell command {@code :}); collect ({@code System.gc()}) just before
     * forking when the child allocates; keep the child's Java work small
     * (sleeping, a few native calls); and end it with {@link
     * #wrapperForkStop}, whose SIGTERM has its default action in the child
     * and ends it whatever it is doing, stuck inside the JVM included, even
     * when it arrives before the child has run at all. Never let the child
     * return into the test framework. To end itself, say after a bounded
     * lifetime, the child has a shell kill it:
     * <pre>{@code
     * static void live(long lifetimeMillis, boolean rehearsal) {
     *     String end = "kill -KILL $PPID";   // in that shell $PPID is the child
     *     long nap = 100;
     *     if (rehearsal) {
     *         end = ":";
     *         nap = 1;
     *     }
     *     long deadline = System.nanoTime() + lifetimeMillis * 1_000_000L;
     *     do {
     *         try { Thread.sleep(nap); } catch (InterruptedException e) { }
     *     } while (System.nanoTime() - deadline < 0);
     *     GPIOTestSupport.wrapperExecCommand(end, null);
     * }
     *
     * live(0, true);                  // the rehearsal, in the parent
     * int pid = GPIOTestSupport.wrapperForkSet(1, "/tmp/child-%d", "blinker");
     * if (pid == 0) {
     *     live(30_000, false);        // never returns
     * }
     * }</pre>
     * See docs/testsupport.md, "What a forked child may do".
     *
     * @param id      the number put into {@code pattern}
     * @param pattern the record file's name pattern, see the class comment
     * @param info    text for the record's second line; null is empty
     * @return in the parent the child's pid, or -1 when fork failed (that
     *         too is recorded); 0 in the child, which writes nothing; -1
     *         without forking when the pattern is refused
     */
    public static native int wrapperForkSet(int id, String pattern, String info);

    /**
     * Sends SIGTERM to the recorded child, without waiting for it to end,
     * and deletes the record. Only a positive pid is signalled (0 and -1
     * would reach whole process groups), but the record is deleted whatever
     * it holds. No record, or a refused pattern: nothing happens.
     */
    public static native void wrapperForkStop(int id, String pattern);

    /**
     * Describes the recorded process when it exists:
     * {@code "\tProcess Id:<pid>\n\t<info line>"}, at most 127 bytes of
     * modified UTF-8. The first line is read as C's {@code atoi} reads it (0
     * when it holds no number) and probed with {@code kill(pid, 0)} as it
     * is: 0 is our own process group, which always exists, and a negative
     * number is a process group too. Bytes that are not valid UTF-8 come
     * back as U+FFFD.
     *
     * @return the description, or {@code ""} when there is no record, the
     *         pattern is refused or the process is gone; never null
     */
    public static native String wrapperForkInfo(int id, String pattern);

    /**
     * Runs {@code command} through {@code /bin/sh -c} and waits for it; its
     * exit status is discarded. A command starting with exactly
     * {@code [debug]} first echoes {@code message}, quoted so the shell
     * prints it verbatim, then runs the rest:
     * {@code echo '<message>' && <rest>}. Any other command runs as given
     * and the message is unused. A null command runs nothing; a null message
     * is empty. Output goes to this process's standard output.
     */
    public static native void wrapperExecCommand(String command, String message);
}
