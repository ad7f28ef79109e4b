package javapinlarktestsupport;

import java.nio.charset.StandardCharsets;

/**
 * Makes one GPIOTestSupport call in a JVM of its own, so a test can see
 * what it prints or what a signal does to its process group.
 *
 * <p>Arguments: {@code exec COMMAND MESSAGE}, {@code stop ID PATTERN},
 * {@code info ID PATTERN} (prints the result, encoded, on a line) or
 * {@code fork ID PATTERN INFO THEN}: prints {@value #FORKED} and the fork's
 * result on a line, then with THEN {@code exit} returns at once, leaving
 * the child behind, and with {@code hold} first waits for standard input
 * to end (or a signal to end this JVM). The child is a {@link
 * ForkedChildren} child and lives out its bounded life. A string argument is
 * {@code null} or {@code x:} and its UTF-8 bytes in hex, which no locale
 * can garble on the way. Prints {@value #BEFORE} before the call and
 * {@value #RETURNED} after it. {@code exec} and {@code stop} take the
 * arguments of further calls after the first, and make the calls in turn,
 * each after its {@link #callMarker}.
 */
final class SupportMain {
    static final String BEFORE = "before call\n";
    static final String RETURNED = "call returned\n";
    static final String FORKED = "forked ";

    private SupportMain() {
    }

    /** Printed before call {@code i} of an {@code exec} or a {@code stop}. */
    static String callMarker(int i) {
        return "call " + i + "\n";
    }

    static String encode(String text) {
        if (text == null) {
            return "null";
        }
        StringBuilder hex = new StringBuilder("x:");
        for (byte b : text.getBytes(StandardCharsets.UTF_8)) {
            hex.append(String.format("%02x", b & 0xFF));
        }
        return hex.toString();
    }

    static String decode(String arg) {
        if (arg.equals("null")) {
            return null;
        }
        byte[] bytes = new byte[(arg.length() - 2) / 2];
        for (int i = 0; i < bytes.length; i++) {
            bytes[i] = (byte) Integer.parseInt(arg.substring(2 + 2 * i, 4 + 2 * i), 16);
        }
        return new String(bytes, StandardCharsets.UTF_8);
    }

    public static void main(String[] args) throws java.io.IOException {
        System.out.print(BEFORE);
        System.out.flush();
        if (args[0].equals("exec") || args[0].equals("stop")) {
            for (int i = 0; 2 * i + 2 < args.length; i++) {
                System.out.print(callMarker(i));
                System.out.flush();
                if (args[0].equals("exec")) {
                    GPIOTestSupport.wrapperExecCommand(decode(args[2 * i + 1]), decode(args[2 * i + 2]));
                } else {
                    GPIOTestSupport.wrapperForkStop(Integer.parseInt(args[2 * i + 1]), decode(args[2 * i + 2]));
                }
            }
        } else if (args[0].equals("info")) {
            System.out.print(encode(GPIOTestSupport.wrapperForkInfo(Integer.parseInt(args[1]), decode(args[2]))) + "\n");
        } else if (args[0].equals("fork")) {
            // Forked as ForkedChildren forks, which first rehearses the child's steps here.
            int pid = new ForkedChildren().forkSet(Integer.parseInt(args[1]), decode(args[2]), decode(args[3]));
            System.out.print(FORKED + pid + "\n");
            System.out.flush();
            if (args[4].equals("hold")) {
                while (System.in.read() >= 0) {
                    // until the test closes our input
                }
            }
        } else {
            throw new IllegalArgumentException(args[0]);
        }
        System.out.print(RETURNED);
        System.out.flush();
    }
}
