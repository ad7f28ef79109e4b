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
 * Only the thread that called {@link #wrapperForkSet} exists in the child:
 * no garbage collector, no JIT compiler, no finalizer, no signal dispatcher
 * and no other thread of the test. Anything that waits for one of them never
 * returns, and a lock another thread held at the moment of the fork stays
 * held. Keep the child to sleeping and simple work that allocates little,
 * and never let it return into the test framework. Even
 * {@code Runtime.halt} and {@code System.exit} wait for JVM threads, so in
 * the child they hang instead of ending it. The parent ends it with
 * {@link #wrapperForkStop}: SIGTERM has its default action in the child,
 * even when it arrives before the child has run at all. To end itself, say
 * after a bounded lifetime, the child has a shell kill it:
 * <pre>{@code
 * int pid = GPIOTestSupport.wrapperForkSet(1, "/tmp/child-%d", "blinker");
 * if (pid == 0) {
 *     long end = System.nanoTime() + 30_000_000_000L;
 *     while (System.nanoTime() - end < 0) {
 *         try { Thread.sleep(100); } catch (InterruptedException e) { }
 *     }
 *     GPIOTestSupport.wrapperExecCommand("kill -KILL $PPID", null);  // $PPID: the child
 * }
 * }</pre>
 * A child that has ended stays a zombie until the parent JVM exits, since
 * nothing here waits for it.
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
