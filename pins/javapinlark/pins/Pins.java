package javapinlark.pins;

import java.io.PrintStream;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

import javapinlark.pins.check.Check;

/**
 * pins: the board's pins from a shell. Exit status 0 when every call
 * succeeded, 1 when the library reported a failure or the simulated board's
 * file named could not be used, 2 for a command line it refuses (then
 * nothing is done).
 */
public final class Pins {
    private static final class Command {
        final String usage;
        final String help;

        Command(String usage, String help) {
            this.usage = usage;
            this.help = help;
        }
    }

    private static final Map<String, Command> COMMANDS = new LinkedHashMap<>();

    // No lambdas here: the first one of a JVM costs as much as the rest of a
    // command's start (class spinning through java.lang.invoke), and every
    // command pays for the table. run() dispatches by name instead.
    static {
        COMMANDS.put("info", new Command("info [PIN...]",
                "one line per pin (all pins when none are given): usable, direction, level,\n"
                        + "PWM settings and whether it runs, interrupt type and whether it is enabled"));
        COMMANDS.put("get", new Command("get PIN...", "each pin's level, one per line"));
        COMMANDS.put("set", new Command("set PIN=VALUE...", "makes each pin an output and drives it (VALUE 0 or 1)"));
        COMMANDS.put("dir", new Command("dir PIN in|out", "sets the pin's direction"));
        COMMANDS.put("pwm", new Command("pwm PIN FIRST SECOND | pwm PIN start|stop",
                "sets the two PWM settings in that order, or starts or stops PWM on the pin"));
        COMMANDS.put("mon", new Command("mon PIN... [--edge rising|falling|both] [--count N] [--timeout SECONDS]",
                "prints a line per interrupt: monotonic time in seconds, pin, type (edge: both);\n"
                        + "ends after N interrupts or at the timeout, and disables what it enabled"));
        COMMANDS.put("sim", new Command("sim press|release|pulse PIN | sim wire|unwire OUT IN | sim fault NAME...|none"
                + " | sim reset",
                "simulated board only: drives an input as a button would; wires IN to follow OUT's level\n"
                        + "(edges and interrupts included); injects faults (drop-irqs, wrong-result, not-fork-safe,\n"
                        + "handler-on-caller, wrong-types, child-handler-blocks,\n"
                        + "drop-and-duplicate); or powers the board on again, without wires or faults"));
        COMMANDS.put("check", new Command(Check.USAGE, Check.HELP));
    }

    private static int dispatch(String name, List<String> args, PrintStream out) throws Exception {
        switch (name) {
            case "info":
                return PinCommands.info(args, out);
            case "get":
                return PinCommands.get(args, out);
            case "set":
                return PinCommands.set(args);
            case "dir":
                return PinCommands.dir(args);
            case "pwm":
                return PinCommands.pwm(args);
            case "mon":
                return Monitor.run(args, out);
            case "sim":
                return SimCommand.run(args, out);
            case "check":
                return Check.run(args, out);
            default:
                throw new IllegalStateException("no command " + name);
        }
    }

    private Pins() {
    }

    public static void main(String[] args) {
        int status = run(args, System.out, System.err);
        System.out.flush();
        System.exit(status);
    }

    /** Runs one command line; the exit status is returned, not taken. */
    public static int run(String[] argv, PrintStream out, PrintStream err) {
        List<String> args = new ArrayList<>(Arrays.asList(argv));
        if (args.isEmpty()) {
            return usage(err, null, "no command given");
        }
        // The board profile's options go with any command, before or after it. The file they
        // name is read once the command is known: help is given whatever it holds.
        ProfileOptions given;
        try {
            given = ProfileOptions.take(args);
        } catch (Args.Usage e) {
            return usage(err, null, e.getMessage());
        }
        if (args.isEmpty()) {
            return usage(err, null, "no command given");
        }
        String name = args.remove(0);
        if (name.equals("--help") || name.equals("-h") || name.equals("help")) {
            printUsage(out);
            return 0;
        }
        if (name.equals("--version")) {
            out.println("pins (javapinlark) " + Version.of());
            return 0;
        }
        Command command = COMMANDS.get(name);
        if (command == null) {
            return usage(err, null, (name.startsWith("-") ? "unknown option '" : "unknown command '") + name + "'");
        }
        if (args.contains("--help") || args.contains("-h")) {
            out.println("usage: pins " + command.usage);
            out.println(command.help);
            return 0;
        }
        try {
            Profile.use(Profile.load(given, System.getenv(Profile.ENVIRONMENT)));
        } catch (Args.Usage e) {
            // The command line is right; the profile is what to mend.
            err.println("pins: " + e.getMessage());
            err.println("pins: " + Profile.KEYS);
            return 2;
        }
        Calls.startCommand();
        try {
            String refused = BoardFileCheck.refusal();
            if (refused != null) {
                err.println("pins: " + name + ": nothing was done: " + refused);
                return 1;
            }
            int status = dispatch(name, args, out);
            refused = BoardFileCheck.refusal();
            if (refused != null) {
                err.println("pins: " + name + ": the board file was given up during the command, what followed"
                        + " went to a private board: " + refused);
                return 1;
            }
            return status;
        } catch (Args.Usage e) {
            return usage(err, command, name + ": " + e.getMessage());
        } catch (Args.Failed e) {
            err.println("pins: " + name + ": " + e.getMessage());
            return 1;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return 1;
        } catch (Exception e) {
            err.println("pins: " + name + ": " + e);
            return 1;
        } catch (UnsatisfiedLinkError e) {
            // One line, not the loader's trace: what is missing and how to name it.
            Throwable first = e.getCause() != null ? e.getCause() : e;
            err.println("pins: " + name + ": the binding's native library cannot be loaded (" + first.getMessage()
                    + "): name its directory, java -Djava.library.path=DIR -jar javapinlark.jar ..., DIR holding "
                    + "libjavapinlark.so and the libpinlark.so it needs");
            return 1;
        }
    }


    private static int usage(PrintStream err, Command command, String reason) {
        err.println("pins: " + reason);
        if (command != null) {
            err.println("usage: pins " + command.usage);
        } else {
            printUsage(err);
        }
        return 2;
    }

    private static void printUsage(PrintStream s) {
        s.println("usage: pins COMMAND [ARGS...]   (pins COMMAND --help for one command)");
        for (Command c : COMMANDS.values()) {
            s.println("  pins " + c.usage);
        }
        s.println("  pins --version");
        s.println("every command: --profile FILE (or " + Profile.ENVIRONMENT + "=FILE), the board vendor's numbers;");
        s.println("  --ok-code N, --irq-types RISING,FALLING,BOTH and --irq-setting N override it; without one,");
        s.println("  the simulated board's (on a real board: pins check --write-profile FILE writes one)");
        s.println("exit status: 0 all calls succeeded, 1 the library reported a failure, 2 usage error");
    }
}
