package javapinlarkpins;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.stream.Stream;

import javapinlark.pins.check.EdgeSequence;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The burst's judge: interrupts matched to the edges written, in order.
 * Edges alternate rising (R) and falling (F), written at 10, 20, 30...;
 * an interrupt is its type and its arrival time.
 */
class EdgeSequenceTest {
    private static final int R = 1;
    private static final int F = 2;

    static Stream<Arguments> sequences() {
        return Stream.of(
                // case, edges written, interrupts (type, arrival), what is named
                Arguments.of("each in turn", 4, new long[][] {{R, 11}, {F, 21}, {R, 31}, {F, 41}}, "0 lost"),
                Arguments.of("late but in order", 4, new long[][] {{R, 25}, {F, 35}, {R, 45}, {F, 55}}, "0 lost"),
                Arguments.of("one lost", 4, new long[][] {{R, 11}, {R, 31}, {F, 41}}, "1 lost"),
                // A count alone: 4 written, 4 came.
                Arguments.of("one doubled, the next lost", 4, new long[][] {{R, 11}, {F, 21}, {F, 22}, {F, 41}},
                        "1 lost, 1 duplicated"),
                Arguments.of("two swapped", 4, new long[][] {{R, 11}, {R, 35}, {F, 36}, {F, 41}},
                        "0 lost, 1 out of order"),
                Arguments.of("rising reported as falling", 2, new long[][] {{F, 11}, {F, 21}},
                        "0 lost, 1 of the wrong type"),
                Arguments.of("every type swapped", 3, new long[][] {{F, 11}, {R, 21}, {F, 31}},
                        "0 lost, 3 of the wrong type"),
                Arguments.of("before the first edge", 1, new long[][] {{R, 5}, {R, 11}},
                        "0 lost, 1 with no edge before them"),
                Arguments.of("none at all", 3, new long[][] {}, "3 lost"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("sequences")
    void eachInterruptIsMatchedToItsEdgeAndTheRestIsNamed(String name, int edges, long[][] interrupts,
            String named) {
        int[] edgeTypes = new int[edges];
        long[] writtenAt = new long[edges];
        for (int i = 0; i < edges; i++) {
            edgeTypes[i] = i % 2 == 0 ? R : F;
            writtenAt[i] = 10L * (i + 1);
        }
        int[] types = new int[interrupts.length];
        long[] arrivedAt = new long[interrupts.length];
        for (int j = 0; j < interrupts.length; j++) {
            types[j] = (int) interrupts[j][0];
            arrivedAt[j] = interrupts[j][1];
        }
        EdgeSequence s = EdgeSequence.match(edgeTypes, writtenAt, edges, types, arrivedAt, interrupts.length);
        assertEquals(named, s.describe());
        assertEquals(named.equals("0 lost"), s.exact(), named);
    }
}
