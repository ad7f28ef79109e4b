package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.UserDefinedFileAttributeView;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** Forking this JVM for real: the record, the live child's info, stopping it. */
class ForkedChildTest {
    private static final int ID = 7;

    @TempDir
    Path dir;

    private final ForkedChildren children = new ForkedChildren();

    @AfterEach
    void killChildren() throws IOException, InterruptedException {
        children.killAll();
    }

    static byte[] modifiedUtf8(String text) throws IOException {
        ByteArrayOutputStream buf = new ByteArrayOutputStream();
        new DataOutputStream(buf).writeUTF(text);
        byte[] withLength = buf.toByteArray();
        return Arrays.copyOfRange(withLength, 2, withLength.length);
    }

    /** The record of a live child, as a caller reads it: its two lines and nothing after. */
    static byte[] record(int pid, String info) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        bytes.write((pid + "\n").getBytes(StandardCharsets.US_ASCII));
        bytes.write(modifiedUtf8(info));
        bytes.write('\n');
        return bytes.toByteArray();
    }

    /**
     * The child's start, kept beside the record's text: in its modification
     * time (seconds before 1970, the ticks as nanoseconds and the seconds
     * past -1), else in its user.pinlark.start attribute, bound to that time.
     */
    static long keptStart(Path record) throws IOException {
        Instant stamp = Files.getLastModifiedTime(record).toInstant();
        if (stamp.getEpochSecond() < 0 && stamp.getEpochSecond() >= -1000) {
            return (-1 - stamp.getEpochSecond()) * 1_000_000_000L + stamp.getNano();
        }
        UserDefinedFileAttributeView attributes = Files.getFileAttributeView(record, UserDefinedFileAttributeView.class);
        ByteBuffer value = ByteBuffer.allocate(64);
        attributes.read("pinlark.start", value);
        value.flip();
        String[] fields = StandardCharsets.US_ASCII.decode(value).toString().split(" ");
        assertEquals(stamp.getEpochSecond() + " " + stamp.getNano(), fields[1] + " " + fields[2],
                "the attribute is bound to another time");
        return Long.parseLong(fields[0]);
    }

    /** The record's bytes are the two lines, and it names the child by its start. */
    static void assertRecordOf(int pid, String info, Path record) throws IOException {
        assertArrayEquals(record(pid, info), Files.readAllBytes(record));
        assertEquals(Processes.startTime(pid), keptStart(record), "the start the record keeps");
    }

    private void assertStoppedAndForgotten(int pid, String pattern, Path record) throws InterruptedException {
        GPIOTestSupport.wrapperForkStop(ID, pattern);
        assertTrue(Processes.awaitEnded(pid, ForkedChildren.STOP_TIMEOUT_MILLIS),
                "child " + pid + " still runs after wrapperForkStop");
        assertFalse(Files.exists(record), "record left behind");
        assertEquals("", GPIOTestSupport.wrapperForkInfo(ID, pattern));
    }

    /** A name longer than 254 characters is cut, here before the id even appears. */
    @ParameterizedTest
    @ValueSource(booleans = {false, true})
    void forkedChildIsRecordedDescribedAndStopped(boolean longName) throws Exception {
        String pattern = longName ? dir + "/" + repeat('n', 300) + "%d" : dir + "/child-%03d.rec";
        Path record = longName
                ? dir.resolve(repeat('n', 254 - dir.toString().length() - 1))
                : dir.resolve("child-007.rec");

        int pid = children.forkSet(ID, pattern, "lifecycle");

        assertTrue(pid > 0, "fork result " + pid);
        assertRecordOf(pid, "lifecycle", record);
        assertEquals("\tProcess Id:" + pid + "\n\tlifecycle", GPIOTestSupport.wrapperForkInfo(ID, pattern));
        assertStoppedAndForgotten(pid, pattern, record);
    }

    @Test
    void secondForkOverwritesTheRecordAndStopReachesOnlyTheRecordedChild() throws Exception {
        String pattern = dir + "/child%d";
        Path record = dir.resolve("child7");
        int first = children.forkSet(ID, pattern, "the first child, with a longer info text");
        int second = children.forkSet(ID, pattern, "second");

        assertTrue(first > 0 && second > 0 && first != second, first + ", " + second);
        assertRecordOf(second, "second", record);
        assertEquals("\tProcess Id:" + second + "\n\tsecond", GPIOTestSupport.wrapperForkInfo(ID, pattern));
        assertStoppedAndForgotten(second, pattern, record);
        assertFalse(Processes.hasEnded(first), "the overwritten child was signalled too");
    }

    /** Eight threads fork at once, each with a record of its own: each is its child's two lines. */
    @Test
    void recordsWrittenByThreadsAtOnceAreEachTheirChildsTwoLines() throws Exception {
        int threads = 8;
        String pattern = dir + "/thread%d";
        CyclicBarrier start = new CyclicBarrier(threads);
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<Integer>> pids = new ArrayList<>();
            for (int i = 0; i < threads; i++) {
                int id = i;
                pids.add(pool.submit(() -> {
                    start.await();
                    return children.forkSet(id, pattern, "thread " + id);
                }));
            }
            for (int i = 0; i < threads; i++) {
                int pid = pids.get(i).get(60, TimeUnit.SECONDS);
                assertTrue(pid > 0, "fork result " + pid + " of thread " + i);
                assertRecordOf(pid, "thread " + i, dir.resolve("thread" + i));
                assertEquals("\tProcess Id:" + pid + "\n\tthread " + i, GPIOTestSupport.wrapperForkInfo(i, pattern));
                GPIOTestSupport.wrapperForkStop(i, pattern);
                assertTrue(Processes.awaitEnded(pid, ForkedChildren.STOP_TIMEOUT_MILLIS),
                        "child " + pid + " of thread " + i + " still runs after wrapperForkStop");
            }
        } finally {
            pool.shutdownNow();
        }
    }

    /**
     * The parent may stop the child before the child has run at all, while
     * it still has the JVM's SIGTERM handler; the signal must not be lost.
     * A few rounds, since each one is a race that a lost signal may win.
     */
    @Test
    void stopRightAfterForkEndsTheChild() throws Exception {
        String pattern = dir + "/early%d";
        for (int round = 0; round < 10; round++) {
            int pid = children.forkSet(ID, pattern, "stopped at once");
            GPIOTestSupport.wrapperForkStop(ID, pattern);
            assertTrue(pid > 0, "fork result " + pid);
            assertTrue(Processes.awaitEnded(pid, ForkedChildren.STOP_TIMEOUT_MILLIS),
                    "round " + round + ": child " + pid + " still runs after wrapperForkStop");
        }
    }

    static Stream<Arguments> infoTexts() {
        String e = "\u00e9";  // 2 bytes
        String pair = "\ud83d\ude00";  // 6 bytes in modified UTF-8, not to be split
        return Stream.of(
                Arguments.of(null, "", ""),
                Arguments.of("", "", ""),
                Arguments.of(repeat('x', 98), repeat('x', 98), repeat('x', 98)),
                Arguments.of(repeat('x', 99), repeat('x', 98), repeat('x', 98)),
                Arguments.of(repeatText(e, 60), repeatText(e, 49), repeatText(e, 49)),
                Arguments.of(repeatText(pair, 20), repeatText(pair, 16), repeatText(pair, 16)),
                // Written as it is; only the part before the line feed is the info line.
                Arguments.of("first\nsecond", "first\nsecond", "first"));
    }

    /** The info is cut to 98 bytes on a character boundary and read back as the second line. */
    @ParameterizedTest
    @MethodSource("infoTexts")
    void infoIsRecordedCutAndReadBack(String info, String recorded, String infoLine) throws Exception {
        String pattern = dir + "/info%d";
        Path record = dir.resolve("info7");
        int pid = children.forkSet(ID, pattern, info);

        assertTrue(pid > 0, "fork result " + pid);
        assertRecordOf(pid, recorded, record);
        assertEquals("\tProcess Id:" + pid + "\n\t" + infoLine, GPIOTestSupport.wrapperForkInfo(ID, pattern));
        assertStoppedAndForgotten(pid, pattern, record);
    }

    static String repeat(char c, int n) {
        char[] chars = new char[n];
        Arrays.fill(chars, c);
        return new String(chars);
    }

    static String repeatText(String text, int n) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < n; i++) {
            out.append(text);
        }
        return out.toString();
    }
}
