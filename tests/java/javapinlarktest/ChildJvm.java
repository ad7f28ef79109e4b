package javapinlarktest;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;

/** A fresh JVM running one of the test programs, under -Xcheck:jni like the tests themselves. */
public final class ChildJvm {
    /** The start of JDK 24's warning on a JNI library loaded without native access. */
    public static final String RESTRICTED_WARNING = "WARNING: A restricted method in ";

    /**
     * What HotSpot's -Xcheck:jni prints when native code misuses JNI, and
     * what JDK 24 and later print when a JNI library loads without native access.
     */
    public static final Pattern JNI_WARNING =
            Pattern.compile("WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs"
                    + "|" + RESTRICTED_WARNING);

    /** How a child JVM ended. */
    public static final class Result {
        public final boolean ended;
        public final int exitCode;
        public final String output;

        Result(boolean ended, int exitCode, String output) {
            this.ended = ended;
            this.exitCode = exitCode;
            this.output = output;
        }

        public boolean jniWarned() {
            return JNI_WARNING.matcher(output).find();
        }
    }

    private ChildJvm() {
    }

    /** The java command of this JVM's own installation. */
    public static String javaExecutable() {
        return System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
    }

    /** The class path of the tests, as the test runner was given it. */
    public static String testClassPath() {
        return System.getProperty("pinlark.test.classpath", System.getProperty("java.class.path"));
    }

    /**
     * The option enabling native access, as the test runner gave it to this
     * JVM (none for a JVM that does not know it).
     */
    public static List<String> nativeAccessOptions() {
        String option = System.getProperty("pinlark.test.nativeaccess", "");
        return option.isEmpty() ? new ArrayList<>() : new ArrayList<>(Arrays.asList(option));
    }

    /** java -Xcheck:jni with this JVM's library path and the test class path, then main and args. */
    public static List<String> command(Class<?> main, String... args) {
        return command(new ArrayList<String>(), main, args);
    }

    /** As {@link #command(Class, String...)}, with further JVM options before the main class. */
    public static List<String> command(List<String> jvmOptions, Class<?> main, String... args) {
        List<String> command = new ArrayList<>(Arrays.asList(javaExecutable(), "-Xcheck:jni"));
        command.addAll(nativeAccessOptions());
        command.addAll(jvmOptions);
        command.addAll(Arrays.asList("-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", testClassPath(), main.getName()));
        command.addAll(Arrays.asList(args));
        return command;
    }

    /** Runs main in a child JVM, standard error merged into the output; killed after timeoutSeconds. */
    public static Result run(int timeoutSeconds, Class<?> main, String... args)
            throws IOException, InterruptedException {
        return run(timeoutSeconds, new ArrayList<String>(), main, args);
    }

    /** As {@link #run(int, Class, String...)}, with further JVM options. */
    public static Result run(int timeoutSeconds, List<String> jvmOptions, Class<?> main, String... args)
            throws IOException, InterruptedException {
        return run(timeoutSeconds, java.util.Collections.emptyMap(), jvmOptions, main, args);
    }

    /** As {@link #run(int, List, Class, String...)}, with these variables added to the environment. */
    public static Result run(int timeoutSeconds, java.util.Map<String, String> environment, List<String> jvmOptions,
            Class<?> main, String... args) throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder(command(jvmOptions, main, args));
        builder.environment().putAll(environment);
        builder.redirectErrorStream(true);
        Process child = builder.start();
        child.getOutputStream().close();
        // Read on the side, so a child that never ends cannot block us past the timeout.
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        Thread reader = new Thread(() -> copy(child.getInputStream(), out));
        reader.setDaemon(true);
        reader.start();
        boolean ended = child.waitFor(timeoutSeconds, TimeUnit.SECONDS);
        if (!ended) {
            child.destroyForcibly().waitFor();
        }
        reader.join(10_000);
        String output;
        synchronized (out) {
            output = new String(out.toByteArray(), StandardCharsets.UTF_8);
        }
        return new Result(ended, ended ? child.exitValue() : -1, output);
    }

    /** Everything left in {@code in}, as UTF-8. */
    public static String readAll(InputStream in) throws IOException {
        ByteArrayOutputStream buf = new ByteArrayOutputStream();
        byte[] chunk = new byte[4096];
        for (int n; (n = in.read(chunk)) > 0; ) {
            buf.write(chunk, 0, n);
        }
        return new String(buf.toByteArray(), StandardCharsets.UTF_8);
    }

    private static void copy(InputStream in, ByteArrayOutputStream out) {
        byte[] chunk = new byte[4096];
        try {
            for (int n; (n = in.read(chunk)) > 0; ) {
                synchronized (out) {
                    out.write(chunk, 0, n);
                }
            }
        } catch (IOException ignored) {
            // the child is gone; what was read is what there is
        }
    }
}
