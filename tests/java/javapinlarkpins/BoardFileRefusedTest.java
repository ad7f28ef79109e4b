package javapinlarkpins;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;

import javapinlark.pins.Pins;
import javapinlarktest.ChildJvm;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import pinlarksim.SimulatedBoard;

/**
 * The pins tool pointed at a board file it cannot use: it does nothing, says so naming the
 * file, and exits 1, within a bound (a lock that is never released included); the file is
 * left as it was. A Java program on such a file goes on with a private board.
 */
class BoardFileRefusedTest {
    private static final int LIMIT_SECONDS = 60;

    private Path dir;
    private Path board;

    @BeforeEach
    void directory() throws IOException {
        dir = Files.createTempDirectory("pinlark-refused");
        board = dir.resolve("board");
    }

    @AfterEach
    void cleanUp() throws IOException {
        try (Stream<Path> left = Files.list(dir)) {
            for (Path p : (Iterable<Path>) left::iterator) {
                Files.delete(p);
            }
        }
        Files.delete(dir);
    }

    static final class Ended {
        final int status;
        final String output;

        Ended(int status, String output) {
            this.status = status;
            this.output = output;
        }
    }

    /** Main in a child JVM on the board file `path`; fails the test if it does not end in time. */
    private static Ended run(Path path, Class<?> main, String... args) throws Exception {
        ChildJvm.Result r = ChildJvm.run(LIMIT_SECONDS,
                java.util.Collections.singletonMap(SimulatedBoard.BOARD_ENVIRONMENT, path.toString()),
                java.util.Collections.emptyList(), main, args);
        assertTrue(r.ended, "hung: " + r.output);
        return new Ended(r.exitCode, r.output);
    }

    private static void makeBoard(Path path) throws Exception {
        Ended r = run(path, Pins.class, "sim", "reset");
        assertEquals(0, r.status, r.output);
        assertEquals(BoardFileLayout.offset("size"), Files.size(path));
    }

    private static void putInt(Path path, String part, int value) throws IOException {
        long at = BoardFileLayout.offset(part);
        assertTrue(at >= 0, part);
        ByteBuffer bytes = ByteBuffer.allocate(4).order(ByteOrder.nativeOrder()).putInt(value);
        try (RandomAccessFile f = new RandomAccessFile(path.toFile(), "rw")) {
            f.seek(at);
            f.write(bytes.array());
        }
    }

    interface Setup {
        void make(Path board) throws Exception;
    }

    private static Arguments refused(String name, Setup setup, String said) {
        return Arguments.of(name, setup, said);
    }

    static Stream<Arguments> unusableFiles() {
        return Stream.of(
                refused("a directory", p -> Files.createDirectory(p), ": Is a directory"),
                refused("a link", p -> {
                    Path target = p.resolveSibling("target");
                    makeBoard(target);
                    Files.createSymbolicLink(p, target);
                }, ": Too many levels of symbolic links"),
                refused("another size", p -> Files.write(p, new byte[100]), " has 100 bytes"),
                refused("a corrupt header", p -> {
                    makeBoard(p);
                    putInt(p, "magic", 0x12345678);
                }, " is corrupt: its header starts with 0x12345678"),
                refused("another version's header", p -> {
                    makeBoard(p);
                    putInt(p, "version", 99);
                }, " is of version 99"),
                refused("a lock word never released", p -> {
                    makeBoard(p);
                    putInt(p, "lockWord", 12345);  // a holder's tid, and no robust list entry
                }, ": its lock was not released within 5 s"),
                refused("a lock that cannot be made consistent", p -> {
                    makeBoard(p);
                    putInt(p, "lockOwner", 0x7ffffffe);  // what glibc leaves in one
                }, ": its lock cannot be made consistent"),
                refused("a boolean that is neither", p -> {
                    makeBoard(p);
                    putInt(p, "pwmRunning6", 2);
                }, " is corrupt: pin 6's PWM running flag holds 2"),
                refused("an edge log slot", p -> {
                    makeBoard(p);
                    putInt(p, "edgePin0", 99);
                }, " is corrupt: its edge log's slot 0 holds pin 99"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unusableFiles")
    void pinsDoesNothingSaysWhyAndExits1(String name, Setup setup, String said) throws Exception {
        setup.make(board);
        byte[] before = Files.isRegularFile(board) ? Files.readAllBytes(board) : null;
        Ended r = run(board, Pins.class, "set", "6=1");
        assertEquals(1, r.status, r.output);
        assertTrue(r.output.contains(board + said), r.output);
        assertTrue(r.output.contains("pins: set: nothing was done: "), r.output);
        assertFalse(r.output.contains("Exception") || r.output.contains("\tat ") || r.output.contains("hs_err"),
                "no crash: " + r.output);
        if (before != null) {
            byte[] after = Files.readAllBytes(board);
            // The lock's own words aside: the refusing process tried them.
            int mutex = (int) BoardFileLayout.offset("mutex");
            int mutexEnd = mutex + (int) BoardFileLayout.offset("mutexSize");
            for (int i = mutex; i < mutexEnd; i++) {
                before[i] = after[i] = 0;
            }
            assertArrayEquals(before, after, "left as it was");
        }
    }

    @Test
    void anotherUsersFileIsRefused() throws Exception {
        assumeTrue("root".equals(System.getProperty("user.name")), "only root can give a file away");
        makeBoard(board);
        UserPrincipal nobody = board.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("nobody");
        Files.setOwner(board, nobody);
        Ended r = run(board, Pins.class, "get", "6");
        assertEquals(1, r.status, r.output);
        assertTrue(r.output.contains(board + " is not a regular file of this user"), r.output);
    }

    @Test
    void aFileOthersMayWriteIsMade0600AndUsed() throws Exception {
        makeBoard(board);
        Files.setPosixFilePermissions(board, PosixFilePermissions.fromString("rw-rw-rw-"));
        Ended set = run(board, Pins.class, "set", "6=1");
        assertEquals(0, set.status, set.output);
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(board)));
        Ended get = run(board, Pins.class, "get", "6");
        assertEquals(0, get.status, get.output);
        assertEquals("1\n", get.output);
    }

    @Test
    void aJavaProgramGoesOnWithAPrivateBoardAndSaysSo() throws Exception {
        Files.createDirectory(board);
        Ended r = run(board, BoardFilePeer.class, "toggle", "5", "4");
        assertEquals(0, r.status, r.output);
        List<String> lines = new ArrayList<>();
        for (String line : r.output.split("\n")) {
            if (line.startsWith("pinlarksim: ")) {
                lines.add(line);
            }
        }
        assertEquals(1, lines.size(), r.output);
        assertTrue(lines.get(0).contains(board.toString()) && lines.get(0).endsWith("; using a board private to this process"),
                r.output);
    }
}
