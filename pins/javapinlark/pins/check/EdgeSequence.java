package javapinlark.pins.check;

import java.util.ArrayList;
import java.util.List;

/**
 * The interrupts that came, matched in order to the edges written: each to
 * the first edge not yet passed that was written before it arrived and has
 * its type. What is left over is named: an edge no interrupt matched is
 * lost; an interrupt of the edge just matched is duplicated; one of an
 * edge passed over before is out of order; one that fits only an edge of
 * the other type is of the wrong type; one before any edge is unexpected.
 * A count alone cannot tell a lost edge from a duplicated one.
 */
public final class EdgeSequence {
    public int lost;
    public int duplicated;
    public int wrongType;
    public int outOfOrder;
    public int unexpected;

    private EdgeSequence() {
    }

    /**
     * edgeTypes and writtenAt: each edge written, in order (writtenAt
     * ascending, taken just before the write); types and arrivedAt: each
     * interrupt, in the order it came.
     */
    public static EdgeSequence match(int[] edgeTypes, long[] writtenAt, int edges, int[] types, long[] arrivedAt,
            int interrupts) {
        EdgeSequence s = new EdgeSequence();
        boolean[] matched = new boolean[edges];
        int next = 0;
        // The type of the interrupt matched last: a second one of it is a duplicate.
        int lastType = 0;
        boolean any = false;
        int limit = 0;
        for (int j = 0; j < interrupts; j++) {
            int t = types[j];
            while (limit < edges && writtenAt[limit] - arrivedAt[j] <= 0) {
                limit++;
            }
            int i = next;
            while (i < limit && edgeTypes[i] != t) {
                i++;
            }
            if (i < limit) {
                matched[i] = true;
                next = i + 1;
            } else if (any && lastType == t) {
                s.duplicated++;
            } else if ((i = passedOver(edgeTypes, matched, next, t)) >= 0) {
                matched[i] = true;
                s.outOfOrder++;
            } else if (next < limit) {
                matched[next++] = true;
                s.wrongType++;
            } else {
                s.unexpected++;
                continue;
            }
            lastType = t;
            any = true;
        }
        for (int i = 0; i < edges; i++) {
            if (!matched[i]) {
                s.lost++;
            }
        }
        return s;
    }

    private static int passedOver(int[] edgeTypes, boolean[] matched, int next, int type) {
        for (int i = 0; i < next; i++) {
            if (!matched[i] && edgeTypes[i] == type) {
                return i;
            }
        }
        return -1;
    }

    /** Only the exact sequence: every edge once, in order, of its type. */
    public boolean exact() {
        return lost == 0 && duplicated == 0 && wrongType == 0 && outOfOrder == 0 && unexpected == 0;
    }

    /** "0 lost" or "97 lost, 97 duplicated", naming each kind that is not 0 (lost always). */
    public String describe() {
        List<String> s = new ArrayList<>();
        s.add(lost + " lost");
        if (duplicated > 0) {
            s.add(duplicated + " duplicated");
        }
        if (wrongType > 0) {
            s.add(wrongType + " of the wrong type");
        }
        if (outOfOrder > 0) {
            s.add(outOfOrder + " out of order");
        }
        if (unexpected > 0) {
            s.add(unexpected + " with no edge before them");
        }
        return String.join(", ", s);
    }
}
