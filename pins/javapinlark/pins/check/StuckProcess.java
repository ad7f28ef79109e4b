package javapinlark.pins.check;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

/**
 * Where the threads of a stuck child of ours wait, from /proc, without
 * stopping it: for each thread, the kernel's wait channel and the libraries
 * whose code its stack returns into, innermost first. The stack is read
 * upwards from the stack pointer that /proc/PID/syscall shows for a thread
 * in a system call; words that point into a library's code are taken as
 * return addresses. The C library's own frames are passed over: the first
 * library after them is where the thread waits. A guess from the stack's
 * words, not a stack walk, but enough to tell the JVM from the board's
 * library. A parent may read its child's memory; where /proc says no,
 * only the wait channel is known.
 */
final class StuckProcess {
    static final String JVM = "libjvm.so";
    private static final int STACK_BYTES = 64 * 1024;
    private static final int CHAIN = 4;

    /** One thread of the process, as found. */
    static final class Task {
        final int tid;
        final String name;
        final String wchan;
        /** Libraries on its stack, innermost first, the C library's passed over; empty when unknown. */
        final List<String> libraries;

        Task(int tid, String name, String wchan, List<String> libraries) {
            this.tid = tid;
            this.name = name;
            this.wchan = wchan;
            this.libraries = libraries;
        }

        /** Where it waits: "libjvm.so", say; null when the stack could not be read. */
        String where() {
            return libraries.isEmpty() ? null : libraries.get(0);
        }

        @Override
        public String toString() {
            return "thread '" + name + "' (" + tid + ") "
                    + (libraries.isEmpty() ? "" : "in " + String.join(" < ", libraries) + ", ")
                    + "waiting in the kernel at " + wchan;
        }
    }

    private StuckProcess() {
    }

    /** Its threads, the first (the one that forked) first; empty when it is gone. */
    static List<Task> tasks(int pid) {
        List<Task> tasks = new ArrayList<>();
        List<long[]> code = new ArrayList<>();
        List<String> names = new ArrayList<>();
        readCode(pid, code, names);
        List<Integer> tids = new ArrayList<>();
        try (DirectoryStream<Path> d = Files.newDirectoryStream(Paths.get("/proc/" + pid + "/task"))) {
            for (Path t : d) {
                tids.add(Integer.parseInt(t.getFileName().toString()));
            }
        } catch (IOException | NumberFormatException e) {
            return tasks;
        }
        tids.sort(null);
        if (tids.remove(Integer.valueOf(pid))) {
            tids.add(0, pid);
        }
        for (int tid : tids) {
            String dir = "/proc/" + pid + "/task/" + tid + "/";
            tasks.add(new Task(tid, text(dir + "comm"), text(dir + "wchan"), libraries(pid, dir, code, names)));
        }
        return tasks;
    }

    /** "stuck in the JVM" or "stuck in libpinlark.so", from the forking thread; "stuck" when unknown. */
    static String verdict(List<Task> tasks) {
        String where = tasks.isEmpty() ? null : tasks.get(0).where();
        if (where == null) {
            return "stuck";
        }
        return where.equals(JVM) ? "stuck in the JVM (" + JVM + "), not in the board's library" : "stuck in " + where;
    }

    /** Whether the forking thread waits in the board's library: then the fault is the library's. */
    static boolean inBoardLibrary(List<Task> tasks) {
        String where = tasks.isEmpty() ? null : tasks.get(0).where();
        return where != null && where.startsWith("libpinlark.so");
    }

    private static String text(String file) {
        try {
            return new String(Files.readAllBytes(Paths.get(file)), StandardCharsets.UTF_8).trim();
        } catch (IOException e) {
            return "?";
        }
    }

    /** The executable mappings of files: address ranges, and each one's file name. */
    private static void readCode(int pid, List<long[]> ranges, List<String> names) {
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/" + pid + "/maps"), StandardCharsets.ISO_8859_1)) {
                String[] f = line.trim().split("\\s+", 6);
                if (f.length < 6 || f[1].indexOf('x') < 0 || !f[5].startsWith("/")) {
                    continue;
                }
                String[] range = f[0].split("-");
                ranges.add(new long[] {Long.parseUnsignedLong(range[0], 16), Long.parseUnsignedLong(range[1], 16)});
                names.add(f[5].substring(f[5].lastIndexOf('/') + 1));
            }
        } catch (IOException | RuntimeException e) {
            ranges.clear();
            names.clear();
        }
    }

    private static String library(long address, List<long[]> ranges, List<String> names) {
        for (int i = 0; i < ranges.size(); i++) {
            if (address >= ranges.get(i)[0] && address < ranges.get(i)[1]) {
                return names.get(i);
            }
        }
        return null;
    }

    private static boolean system(String name) {
        return name.startsWith("libc.") || name.startsWith("libc-") || name.startsWith("libpthread")
                || name.startsWith("ld-") || name.startsWith("libgcc_s") || name.startsWith("libstdc++")
                || name.startsWith("libdl") || name.startsWith("librt") || name.startsWith("libuClibc");
    }

    private static List<String> libraries(int pid, String dir, List<long[]> ranges, List<String> names) {
        List<String> found = new ArrayList<>();
        String[] s = text(dir + "syscall").split(" ");
        if (ranges.isEmpty() || s.length < 3 || !s[s.length - 1].startsWith("0x")) {
            return found;  // running, or not to be read
        }
        long pc = Long.parseUnsignedLong(s[s.length - 1].substring(2), 16);
        long sp = Long.parseUnsignedLong(s[s.length - 2].substring(2), 16);
        Set<String> seen = new LinkedHashSet<>();
        note(seen, library(pc, ranges, names));
        boolean wide = "64".equals(System.getProperty("sun.arch.data.model"));
        int word = wide ? 8 : 4;
        byte[] stack = new byte[STACK_BYTES];
        int n = 0;
        try (RandomAccessFile mem = new RandomAccessFile("/proc/" + pid + "/mem", "r")) {
            mem.seek(sp);
            // Up to the stack's end, which ends the read short.
            for (int got; n < stack.length && (got = mem.read(stack, n, stack.length - n)) > 0;) {
                n += got;
            }
        } catch (IOException e) {
            // what was read, if anything, is what there is to go by
        }
        ByteBuffer b = ByteBuffer.wrap(stack, 0, n - n % word).order(ByteOrder.nativeOrder());
        while (b.remaining() >= word && seen.size() < CHAIN + 1) {
            long v = wide ? b.getLong() : b.getInt() & 0xffffffffL;
            note(seen, library(v, ranges, names));
        }
        found.addAll(seen);
        return found.size() > CHAIN ? found.subList(0, CHAIN) : found;
    }

    private static void note(Set<String> seen, String library) {
        if (library != null && !system(library)) {
            seen.add(library);
        }
    }

    /** "stuck in the JVM (...): thread 'java' (123) in libjvm.so, waiting in the kernel at futex_wait_queue". */
    static String where(List<StuckProcess.Task> tasks) {
        return verdict(tasks) + (tasks.isEmpty() ? "" : ": " + tasks.get(0));
    }
}
