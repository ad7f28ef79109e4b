package javapinlark.pins.check;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * 6 test support: shell, the shell runner's [debug] echo, read from a JVM
 * of its own (ExecEcho). Its standard output is the echo's; what the JVM
 * says on standard error (JAVA_TOOL_OPTIONS being picked up, say) is shown
 * only when the echo is wrong.
 */
final class ShellCheck {
    private static final String ECHO_MESSAGE = "it's 'quoted' \"twice\", $HOME `id` $(id); echo not-run \\ %d";
    /** The echo's JVM: it only starts, echoes and ends. */
    static final long BOUND_NS = JvmCommand.START_NS;

    private ShellCheck() {
    }

    static void run(CheckResults r) {
        List<String> cmd = JvmCommand.of(ExecEcho.class, new ArrayList<String>(), Arrays.asList(ECHO_MESSAGE));
        try {
            Process p = new ProcessBuilder(cmd).start();
            p.getOutputStream().close();
            ByteArrayOutputStream got = new ByteArrayOutputStream();
            ByteArrayOutputStream err = new ByteArrayOutputStream();
            Thread reader = new Thread(() -> copy(p.getInputStream(), got), "pins-check-echo");
            Thread errors = new Thread(() -> copy(p.getErrorStream(), err), "pins-check-echo-errors");
            for (Thread t : new Thread[] {reader, errors}) {
                t.setDaemon(true);
                t.start();
            }
            if (!p.waitFor(BOUND_NS, TimeUnit.NANOSECONDS)) {
                p.destroyForcibly();
                r.fail(Groups.TEST_SUPPORT, "shell", "the echo's JVM did not end within " + Text.seconds(BOUND_NS)
                        + "; killed it");
                return;
            }
            reader.join(2000);
            errors.join(2000);
            String out;
            String said;
            synchronized (got) {
                out = new String(got.toByteArray(), StandardCharsets.UTF_8);
            }
            synchronized (err) {
                said = new String(err.toByteArray(), StandardCharsets.UTF_8).trim();
            }
            String expected = ECHO_MESSAGE + "\n";
            r.expect(out.equals(expected) && p.exitValue() == 0, Groups.TEST_SUPPORT, "shell",
                    out.equals(expected) ? "[debug] echoed the message verbatim"
                            : "[debug] echoed '" + Text.visible(out) + "' (exit " + p.exitValue()
                                    + "), expected '" + Text.visible(expected) + "'"
                                    + (said.isEmpty() ? "" : "; on standard error: '" + Text.visible(said)
                                            + "'"));
        } catch (IOException e) {
            r.fail(Groups.TEST_SUPPORT, "shell", "cannot start " + cmd.get(0) + ": " + e.getMessage());
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private static void copy(InputStream in, ByteArrayOutputStream to) {
        byte[] b = new byte[4096];
        try {
            for (int n; (n = in.read(b)) > 0;) {
                synchronized (to) {
                    to.write(b, 0, n);
                }
            }
        } catch (IOException e) {
            // what was read is what the check judges
        }
    }
}
