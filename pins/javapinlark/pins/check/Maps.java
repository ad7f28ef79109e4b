package javapinlark.pins.check;

import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

/** /proc/self/maps: where a library was loaded from. */
final class Maps {
    private Maps() {
    }

    /** Every path mapped whose file is that library (libpinlark.so.1 too), joined when several. */
    static String loaded(List<String> maps, String library) {
        Set<String> paths = new LinkedHashSet<>();
        for (String line : maps) {
            int slash = line.indexOf('/');
            if (slash < 0) {
                continue;
            }
            String path = line.substring(slash);
            String file = path.substring(path.lastIndexOf('/') + 1);
            if (file.equals(library) || file.startsWith(library + ".")) {
                paths.add(path);
            }
        }
        return paths.isEmpty() ? null : String.join(" and ", paths);
    }
}
