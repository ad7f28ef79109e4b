package javapinlarktestsupport;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import javapinlarktest.ChildJvm;

/** Processes as /proc shows them (tests compile for Java 8: no ProcessHandle). */
final class Processes {
    /** What -Xcheck:jni prints when native code misuses JNI, or the JVM on loading it without native access. */
    static final String JNI_WARNING =
            "(?s).*(WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs"
            + "|Calling other JNI functions in the scope of|" + ChildJvm.RESTRICTED_WARNING + ").*";

    private Processes() {
    }

    static int ownPid() {
        try {
            return Integer.parseInt(new File("/proc/self").getCanonicalFile().getName());
        } catch (IOException e) {
            throw new AssertionError(e);
        }
    }

    /** The fields of /proc/PID/stat after the command name, or null when there is no such process. */
    private static String[] statFields(int pid) {
        String stat;
        try {
            stat = new String(Files.readAllBytes(Paths.get("/proc/" + pid + "/stat")), StandardCharsets.ISO_8859_1);
        } catch (NoSuchFileException e) {
            return null;
        } catch (IOException e) {
            return null;  // vanished while being read
        }
        // The name in parentheses may itself hold blanks and parentheses.
        return stat.substring(stat.lastIndexOf(')') + 2).trim().split(" ");
    }

    /** Gone, or a zombie: a child nobody waits for stays one until we exit. */
    static boolean hasEnded(int pid) {
        String[] fields = statFields(pid);
        return fields == null || fields[0].equals("Z") || fields[0].equals("X");
    }

    /**
     * When the process began, in clock ticks since boot (/proc/PID/stat's
     * starttime), or -1 when there is no such process. With the pid it names
     * one process: a pid is used again once its process has been reaped.
     */
    static long startTime(int pid) {
        String[] fields = statFields(pid);
        return fields == null ? -1 : Long.parseLong(fields[19]);
    }

    /**
     * As {@link #awaitEnded(int, long)} for the process that began at
     * {@code startTime}: another process given its pid since does not count.
     */
    static boolean awaitEnded(int pid, long startTime, long timeoutMillis) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMillis);
        while (!hasEnded(pid) && startTime(pid) == startTime) {
            if (System.nanoTime() - deadline > 0) {
                return false;
            }
            Thread.sleep(5);
        }
        return true;
    }

    static boolean awaitEnded(int pid, long timeoutMillis) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMillis);
        while (!hasEnded(pid)) {
            if (System.nanoTime() - deadline > 0) {
                return false;
            }
            Thread.sleep(5);
        }
        return true;
    }

    static int processGroup(int pid) {
        String[] fields = statFields(pid);
        return fields == null ? -1 : Integer.parseInt(fields[2]);
    }

    /** Every process whose parent is this JVM, zombies included. */
    static Set<Integer> childrenOfThisJvm() {
        String self = Integer.toString(ownPid());
        Set<Integer> children = new HashSet<>();
        File[] entries = new File("/proc").listFiles();
        for (File entry : entries == null ? new File[0] : entries) {
            if (!entry.getName().matches("\\d+")) {
                continue;
            }
            String[] fields = statFields(Integer.parseInt(entry.getName()));
            if (fields != null && fields[1].equals(self)) {
                children.add(Integer.parseInt(entry.getName()));
            }
        }
        return children;
    }

    /** SIGKILL, for cleaning up: works whatever the process did with SIGTERM. */
    static void killHard(int pid) throws IOException, InterruptedException {
        if (pid > 0 && !hasEnded(pid)) {
            new ProcessBuilder("kill", "-KILL", Integer.toString(pid)).inheritIO().start().waitFor();
        }
    }

    static String readAll(InputStream in) throws IOException {
        return ChildJvm.readAll(in);
    }

    /** How a run of {@link #runWhileProgressing} ended. */
    static final class Watched {
        /** False when it was killed after printing nothing for the quiet bound. */
        final boolean ended;
        final int exitCode;
        /** Its output, standard error merged; a stalled JVM's thread dump at the end. */
        final String output;

        Watched(boolean ended, int exitCode, String output) {
            this.ended = ended;
            this.exitCode = exitCode;
            this.output = output;
        }
    }

    /**
     * Runs {@code command} until it ends, however long it takes while it
     * makes progress: it is stopped only when it has printed no line for
     * {@code quietMillis}. A stalled JVM is first sent SIGQUIT, on which it
     * prints its threads' stacks, and is killed a few seconds later.
     */
    static Watched runWhileProgressing(List<String> command, long quietMillis)
            throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        process.getOutputStream().close();
        StringBuilder output = new StringBuilder();
        long[] lastLine = {System.nanoTime()};
        Thread reader = new Thread(() -> {
            try (BufferedReader lines = new BufferedReader(
                    new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
                for (String line; (line = lines.readLine()) != null; ) {
                    synchronized (output) {
                        output.append(line).append('\n');
                        lastLine[0] = System.nanoTime();
                    }
                }
            } catch (IOException e) {
                // the process is gone; what was read is what there is
            }
        }, "progress-reader");
        reader.setDaemon(true);
        reader.start();
        boolean ended;
        while (!(ended = process.waitFor(1, TimeUnit.SECONDS))) {
            long quietNanos;
            synchronized (output) {
                quietNanos = System.nanoTime() - lastLine[0];
            }
            if (quietNanos > TimeUnit.MILLISECONDS.toNanos(quietMillis)) {
                signal("QUIT", pidOf(process));
                process.waitFor(5, TimeUnit.SECONDS);
                process.destroyForcibly().waitFor();
                break;
            }
        }
        reader.join(10_000);
        synchronized (output) {
            return new Watched(ended, ended ? process.exitValue() : -1, output.toString());
        }
    }

    /** Process.pid, which Java 9 added (the tests compile for Java 8, and run on 17). */
    private static long pidOf(Process process) {
        try {
            return (Long) Process.class.getMethod("pid").invoke(process);
        } catch (ReflectiveOperationException e) {
            return -1;
        }
    }

    private static void signal(String name, long pid) throws IOException, InterruptedException {
        if (pid > 0) {
            new ProcessBuilder("kill", "-" + name, Long.toString(pid)).inheritIO().start().waitFor();
        }
    }

    /** A finished run of {@link SupportMain} in a JVM of its own. */
    static final class Run {
        final int exitCode;
        final String out;
        final String err;

        Run(int exitCode, String out, String err) {
            this.exitCode = exitCode;
            this.out = out;
            this.err = err;
        }

        @Override
        public String toString() {
            return "exit " + exitCode + "\n--- stdout\n" + out + "--- stderr\n" + err;
        }
    }

    /**
     * Runs {@link SupportMain} with {@code args} in a fresh JVM under
     * -Xcheck:jni; in a session of its own when {@code ownSession}, so that
     * a signal to "our process group" could only reach that JVM, and ends it.
     */
    static Run runSupportMain(boolean ownSession, String... args) throws IOException, InterruptedException {
        return runSupportMain(ownSession, 60, args);
    }

    /** As {@link #runSupportMain(boolean, String...)}, stopped if it has not ended within {@code boundSeconds}. */
    static Run runSupportMain(boolean ownSession, int boundSeconds, String... args)
            throws IOException, InterruptedException {
        String java = ChildJvm.javaExecutable();
        List<String> command = new ArrayList<>();
        if (ownSession) {
            command.add("setsid");
        }
        command.add(java);
        if (ownSession) {
            // SIGTERM keeps its default action, so a SIGTERM sent to our own
            // group ends the JVM inside kill(), before the call can return.
            command.add("-Xrs");
        }
        command.add("-Xcheck:jni");
        command.addAll(ChildJvm.nativeAccessOptions());
        command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        command.add("-cp");
        command.add(ChildJvm.testClassPath());
        command.add(SupportMain.class.getName());
        for (String arg : args) {
            command.add(arg);
        }
        ProcessBuilder builder = new ProcessBuilder(command);
        // Into files, not pipes: a child it forks and leaves behind keeps
        // them open, and the run ends when the JVM does, not the child.
        File out = File.createTempFile("supportmain", ".out");
        File err = File.createTempFile("supportmain", ".err");
        try {
            builder.redirectOutput(out);
            builder.redirectError(err);
            Process process = builder.start();
            process.getOutputStream().close();
            boolean ended = process.waitFor(boundSeconds, TimeUnit.SECONDS);
            String output = new String(Files.readAllBytes(out.toPath()), StandardCharsets.UTF_8);
            if (!ended) {
                process.destroyForcibly();
                throw new AssertionError("support JVM did not end:\n" + output);
            }
            return new Run(process.exitValue(), output,
                    new String(Files.readAllBytes(err.toPath()), StandardCharsets.UTF_8));
        } finally {
            Files.deleteIfExists(out.toPath());
            Files.deleteIfExists(err.toPath());
        }
    }
}
