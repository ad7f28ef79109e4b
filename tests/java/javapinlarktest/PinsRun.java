package javapinlarktest;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

import javapinlark.pins.Pins;

/** One command line of the pins tool run in this JVM: its status and what it printed. */
public final class PinsRun {
    public final int status;
    public final String out;
    public final String err;

    private PinsRun(int status, String out, String err) {
        this.status = status;
        this.out = out;
        this.err = err;
    }

    public static PinsRun pins(String... args) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        int status;
        // Written in the charset it is read back in, whatever the locale's (ASCII where none is set).
        try (PrintStream o = new PrintStream(out, true, StandardCharsets.UTF_8.name());
             PrintStream e = new PrintStream(err, true, StandardCharsets.UTF_8.name())) {
            status = Pins.run(args, o, e);
        } catch (java.io.UnsupportedEncodingException e) {
            throw new AssertionError(e);
        }
        return new PinsRun(status, new String(out.toByteArray(), StandardCharsets.UTF_8),
                new String(err.toByteArray(), StandardCharsets.UTF_8));
    }

    @Override
    public String toString() {
        return "status " + status + ", out [" + out + "], err [" + err + "]";
    }
}
