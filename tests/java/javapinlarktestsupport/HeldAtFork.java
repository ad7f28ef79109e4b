package javapinlarktestsupport;

import java.io.File;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.HashMap;
import java.util.Map;
import java.util.regex.Pattern;

/**
 * Tells a forked child that waits on a lock one of the JVM's own threads
 * held at the fork from a child stuck any other way. What the JVM's threads
 * hold is the JVM's matter: its periodic task thread, for one, cleans the
 * JVM's arena chunk pool every 5 s under a lock that every new thread needs,
 * and a child forked meanwhile can never start its interrupt thread.
 *
 * <p>Reads /proc only, from the child's parent: each thread of the child
 * waiting in futex(2), the pthread mutex at that address in the child's
 * memory (its owner field is the thread id of the holder, a thread of the
 * parent, which the child does not have), and that thread's name here.
 */
final class HeldAtFork {
    /**
     * The JVM's threads that never run Java code, neither the test's nor the
     * binding's: their names as the kernel keeps them (at most 15 bytes).
     */
    private static final Pattern JVM_THREAD =
            Pattern.compile("VM Thread|VM Periodic Tas|Service Thread|Monitor Deflati|GC Thread#\\d+|G1 .+");
    /** futex(2) by os.arch; elsewhere no child is told apart. */
    private static final Map<String, String> FUTEX = new HashMap<>();

    static {
        FUTEX.put("amd64", "202");
        FUTEX.put("x86_64", "202");
        FUTEX.put("aarch64", "98");
        FUTEX.put("arm", "240");
        FUTEX.put("i386", "240");
        FUTEX.put("mips", "4238");  // o32
        FUTEX.put("mipsel", "4238");
    }

    private HeldAtFork() {
    }

    /**
     * The name of the JVM's own thread of this process whose lock a thread of
     * {@code child}, a process this one forked, waits on; null if there is
     * none (the child waits for something else, or cannot be read).
     */
    static String jvmThreadHolding(int child) {
        String futex = FUTEX.get(System.getProperty("os.arch"));
        File[] tasks = new File("/proc/" + child + "/task").listFiles();
        if (futex == null || tasks == null) {
            return null;
        }
        for (File task : tasks) {
            String[] call = read(new File(task, "syscall")).split(" ");
            if (call.length < 2 || !call[0].equals(futex) || !call[1].startsWith("0x")) {
                continue;
            }
            ByteBuffer mutex = mutexAt(child, Long.parseUnsignedLong(call[1].substring(2), 16));
            // A mutex waited for is locked; its owner (after the lock word
            // and the count) is a thread of ours only where the word is one.
            if (mutex == null || mutex.getInt(0) == 0) {
                continue;
            }
            String holder = read(new File("/proc/self/task/" + mutex.getInt(8) + "/comm"));
            if (JVM_THREAD.matcher(holder).matches()) {
                return holder;
            }
        }
        return null;
    }

    /** The lock word, count and owner of the mutex at {@code address} in the child's memory. */
    private static ByteBuffer mutexAt(int child, long address) {
        byte[] bytes = new byte[12];
        try (RandomAccessFile mem = new RandomAccessFile("/proc/" + child + "/mem", "r")) {
            mem.seek(address);
            mem.readFully(bytes);
        } catch (IOException e) {
            return null;
        }
        return ByteBuffer.wrap(bytes).order(ByteOrder.nativeOrder());
    }

    /** The file's text without its line feed, or "" if it cannot be read. */
    private static String read(File file) {
        try {
            return new String(Files.readAllBytes(file.toPath()), StandardCharsets.ISO_8859_1).trim();
        } catch (IOException e) {
            return "";
        }
    }
}
