package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.stream.IntStream;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Records written by hand: what wrapperForkInfo and wrapperForkStop make of
 * any content, long names and refused patterns. Nothing is forked here
 * unless a refused pattern is wrongly accepted.
 */
class RecordFileTest {
    private static final int ID = 3;
    private static final String PID = Integer.toString(Processes.ownPid());

    @TempDir
    Path dir;

    private String pattern;
    private Path record;
    private final ForkedChildren children = new ForkedChildren();

    @BeforeEach
    void names() {
        pattern = dir + "/rec%d";
        record = dir.resolve("rec3");
    }

    @AfterEach
    void cleanUp() throws IOException, InterruptedException {
        children.killAll();
    }

    private static String prefix(Object pid) {
        return "\tProcess Id:" + pid + "\n\t";
    }

    private void writeRecord(String content) throws IOException {
        Files.write(record, content.replace("PID", PID).getBytes(StandardCharsets.ISO_8859_1));
    }

    static Stream<Arguments> recordContents() {
        return Stream.of(
                Arguments.of("PID", prefix(PID)),
                Arguments.of("PID\n", prefix(PID)),
                Arguments.of("PID\ninfo\n", prefix(PID) + "info"),
                Arguments.of(" \t+PIDjunk\r\ninfo\r\n", prefix(PID) + "info\r"),
                Arguments.of("PID\nfirst\nsecond\n", prefix(PID) + "first"),
                // The number is probed as read: 0 is our own process group.
                Arguments.of("0\nzero\n", prefix(0) + "zero"),
                Arguments.of("\nempty first line\n", prefix(0) + "empty first line"),
                Arguments.of("not a number\ntext\n", prefix(0) + "text"),
                Arguments.of("", prefix(0)),
                Arguments.of("99999999999\nout of int\n", prefix(0) + "out of int"),
                Arguments.of("2147483647\nno such process\n", ""),
                // The info line is cut so the whole text is at most 127 bytes.
                Arguments.of("PID\n" + ForkedChildTest.repeat('x', 200) + "\n",
                        prefix(PID) + ForkedChildTest.repeat('x', 127 - prefix(PID).length())));
    }

    @ParameterizedTest
    @MethodSource("recordContents")
    void infoDescribesWhatTheRecordHolds(String content, String expected) throws IOException {
        writeRecord(content);
        assertEquals(expected, GPIOTestSupport.wrapperForkInfo(ID, pattern));
        assertTrue(Files.exists(record), "info must leave the record alone");
    }

    static Stream<Arguments> infoBytes() {
        return Stream.of(
                Arguments.of(new byte[] {'a', (byte) 0xFF, 'b'}, "a\ufffdb"),
                Arguments.of(new byte[] {(byte) 0xF0, (byte) 0x9F, (byte) 0x98, (byte) 0x80}, "\ud83d\ude00"),
                Arguments.of(new byte[] {(byte) 0xC3}, "\ufffd"),
                Arguments.of(new byte[] {(byte) 0xC0, (byte) 0x80, 'z'}, "\u0000z"),
                Arguments.of(new byte[] {'c', 0, 'd'}, "c"),
                Arguments.of(new byte[] {(byte) 0xED, (byte) 0xA0, (byte) 0x80}, "\ud800"));
    }

    /** A record may hold any bytes; Java always gets a valid string of them. */
    @ParameterizedTest
    @MethodSource("infoBytes")
    void infoTurnsAnyBytesIntoAValidString(byte[] infoLine, String expected) throws IOException {
        byte[] head = (PID + "\n").getBytes(StandardCharsets.US_ASCII);
        byte[] content = new byte[head.length + infoLine.length + 1];
        System.arraycopy(head, 0, content, 0, head.length);
        System.arraycopy(infoLine, 0, content, head.length, infoLine.length);
        content[content.length - 1] = '\n';
        Files.write(record, content);
        assertEquals(prefix(PID) + expected, GPIOTestSupport.wrapperForkInfo(ID, pattern));
    }

    @Test
    void infoWithoutARecordIsEmptyNotNull() {
        assertEquals("", GPIOTestSupport.wrapperForkInfo(ID, pattern));
    }

    /** The first lines of the records stopped below: none names a positive pid. */
    private static final String[] NON_POSITIVE = {"0", "-GROUP", "not a number", "", "   ", "2147483647"};
    /** The stops of the cases below, made before the first of them. */
    private static Stops stops;

    /**
     * One record per case, each naming a process group of its own kept
     * alive until the class is done (its other cases take a minute where a
     * JVM only interprets), and a directory in place of the last; stopped in
     * turn in one JVM with a session of its own, so that a wrongly sent
     * kill(0, ...) could only end that JVM (failing every case after it),
     * and a negative pid names only its case's group.
     */
    private static final class Stops {
        final Path dir;
        final List<Process> sleepers = new ArrayList<>();
        /** Whether setsid gave each its own group, seen before the stops. */
        final List<Boolean> ownGroups = new ArrayList<>();
        final SupportCalls calls;

        Stops() throws Exception {
            dir = Files.createTempDirectory("stops");
            String pattern = dir + "/rec%d";
            List<String[]> args = new ArrayList<>();
            for (int i = 0; i < NON_POSITIVE.length; i++) {
                Process sleeper = new ProcessBuilder("setsid", "sh", "-c", "echo $$; exec sleep 600").start();
                sleepers.add(sleeper);
                int group = pidOf(sleeper);
                ownGroups.add(Processes.processGroup(group) == group);
                Files.write(record(i), (NON_POSITIVE[i].replace("GROUP", Integer.toString(group)) + "\ninfo\n")
                        .getBytes(StandardCharsets.ISO_8859_1));
                args.add(new String[] {Integer.toString(i), SupportMain.encode(pattern)});
            }
            Files.createDirectory(directoryRecord());
            args.add(new String[] {Integer.toString(NON_POSITIVE.length), SupportMain.encode(pattern)});
            calls = new SupportCalls(true, "stop", args);
        }

        Path record(int i) {
            return dir.resolve("rec" + i);
        }

        Path directoryRecord() {
            return record(NON_POSITIVE.length);
        }

        void end() throws Exception {
            for (Process sleeper : sleepers) {
                sleeper.destroyForcibly().waitFor();
            }
            Files.deleteIfExists(directoryRecord());
            for (int i = 0; i < NON_POSITIVE.length; i++) {
                Files.deleteIfExists(record(i));
            }
            Files.delete(dir);
        }
    }

    @BeforeAll
    static void stopTheRecords() throws Exception {
        stops = new Stops();
    }

    @AfterAll
    static void endTheSleepers() throws Exception {
        if (stops != null) {
            stops.end();
        }
    }

    static Stream<Arguments> nonPositive() {
        return IntStream.range(0, NON_POSITIVE.length).mapToObj(i -> Arguments.of(i, NON_POSITIVE[i]));
    }

    /** Only a positive pid is signalled. */
    @ParameterizedTest(name = "[{index}] {1}")
    @MethodSource("nonPositive")
    void stopSignalsNoOneForANonPositivePidAndStillDeletesTheRecord(int i, String firstLine) {
        assumeTrue(stops.ownGroups.get(i), "setsid made no group of its own");
        assertEquals("", stops.calls.printedBy(i), stops.calls.run::toString);
        assertFalse(Files.exists(stops.record(i)), "record left behind: " + firstLine);
        assertTrue(stops.sleepers.get(i).isAlive(), "a process group was signalled: " + firstLine);
    }

    @Test
    void stopWithoutARecordDoesNothing() throws IOException {
        GPIOTestSupport.wrapperForkStop(ID, pattern);
        try (Stream<Path> entries = Files.list(dir)) {
            assertEquals(0, entries.count());
        }
    }

    /** A directory opens but reads as empty lines: pid 0, so it is stopped in a session of its own. */
    @Test
    void stopLeavesADirectoryInPlaceOfTheRecord() {
        assertEquals("", stops.calls.printedBy(NON_POSITIVE.length), stops.calls.run::toString);
        assertTrue(Files.isDirectory(stops.directoryRecord()));
    }

    /** snprintf into 256 bytes keeps 254 characters: every call addresses that name. */
    @Test
    void longNamesAreCutTo254CharactersInEveryCall() throws IOException {
        String longPattern = dir + "/" + ForkedChildTest.repeat('q', 300) + "-%d";
        String name = (dir + "/" + ForkedChildTest.repeat('q', 300)).substring(0, 254);
        record = dir.resolve(name.substring(dir.toString().length() + 1));

        writeRecord("PID\nlong name\n");
        assertEquals(prefix(PID) + "long name", GPIOTestSupport.wrapperForkInfo(ID, longPattern));
        assertEquals(prefix(PID) + "long name", GPIOTestSupport.wrapperForkInfo(ID + 1, longPattern));

        writeRecord("2147483647\n");  // no such process: nothing to signal
        GPIOTestSupport.wrapperForkStop(ID, longPattern);
        assertFalse(Files.exists(record));
        // forkSet writes that name too: ForkedChildTest forks with a long pattern.
    }

    /** Patterns that would make snprintf read a pointer, write memory or read a second int. */
    @ParameterizedTest
    @ValueSource(strings = {"%s", "%n", "%d%d", "%*d", "%ld", "%", "%1000d", "%1$d"})
    void refusedPatternsDoNothingInAnyCall(String conversion) throws Exception {
        String refused = dir + "/rec" + conversion;
        // Were the pattern taken as a literal name, this is what would be found.
        Path decoy = dir.resolve("rec" + conversion);
        byte[] decoyContent = (PID + "\ndecoy\n").getBytes(StandardCharsets.US_ASCII);
        Files.write(decoy, decoyContent);
        Set<Integer> childrenBefore = Processes.childrenOfThisJvm();

        assertEquals(-1, children.forkSet(ID, refused, "info"));
        assertEquals("", GPIOTestSupport.wrapperForkInfo(ID, refused));
        GPIOTestSupport.wrapperForkStop(ID, refused);

        assertEquals(childrenBefore, Processes.childrenOfThisJvm(), "a child was forked");
        try (Stream<Path> entries = Files.list(dir)) {
            assertEquals(1, entries.count(), "a record was written");
        }
        assertArrayEquals(decoyContent, Files.readAllBytes(decoy));
    }

    @Test
    void nullPatternsAreRefused() {
        assertEquals(-1, children.forkSet(ID, null, "info"));
        assertEquals(-1, children.forkSet(ID, null, null));
        assertEquals("", GPIOTestSupport.wrapperForkInfo(ID, null));
        GPIOTestSupport.wrapperForkStop(ID, null);
    }

    /** The shell prints its pid, then becomes sleep: the pid, and the group, of the sleeper. */
    private static int pidOf(Process process) throws IOException {
        StringBuilder line = new StringBuilder();
        for (int c; (c = process.getInputStream().read()) != -1 && c != '\n'; ) {
            line.append((char) c);
        }
        return Integer.parseInt(line.toString().trim());
    }
}
