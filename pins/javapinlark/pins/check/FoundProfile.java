package javapinlark.pins.check;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

import javapinlark.pins.Profile;
import javapinlark.pins.ProfileFile;
import javapinlark.pins.Version;

/** --write-profile: the profile given, with what the check saw, and comments that say which is which. */
final class FoundProfile {
    private FoundProfile() {
    }

    static void write(CheckOptions o, Findings f) throws IOException {
        Profile given = o.profile;
        Profile p = new Profile();
        p.okCode = f.okSeen != null ? f.okSeen : given.okCode;
        p.rising = given.rising;
        p.falling = given.falling;
        p.both = given.both;
        p.irqSetting = given.irqSetting;
        p.pins = given.pins;
        p.names.putAll(given.names);
        List<String> comments = new ArrayList<>();
        comments.add("Written by pins check " + Version.of() + " from what it saw; the values given: "
                + given.summary() + ".");
        comments.add(f.okSeen != null ? "ok-code: seen after a good call (" + f.okSeenOn + ")"
                : "ok-code: as given, not seen (no --out PIN)");
        if (f.badPinCode != null) {
            comments.add("a call on pin " + o.badPin + " (--bad-pin) left " + f.badPinCode
                    + ": add its name as result." + f.badPinCode + "=NAME");
        }
        if (f.irqTypesConfirmed) {
            comments.add("irq types: as given, each confirmed by interrupts on the loopback");
        } else if (o.loopIn != null) {
            comments.add("irq types: as given, NOT confirmed: the loopback " + o.loopOut + ":" + o.loopIn
                    + " did not show them (see the check's 4 pins and 5 interrupts lines)");
        } else {
            comments.add("irq types: as given, NOT confirmed (run with --loopback OUT:IN)");
        }
        for (String t : f.typesSeen) {
            comments.add("  " + t);
        }
        comments.add("pins: " + (given.from("pins").equals("file") ? "as given" : "the default, " + given.pins
                + ": the interface cannot tell; set the board's count"));
        OutputFiles.replace(o.writeProfile, text(p, comments).getBytes(StandardCharsets.US_ASCII));
    }

    /** The profile as a file: printable ASCII only, every other character escaped; comments first. */
    private static String text(Profile p, List<String> comments) {
        StringBuilder s = new StringBuilder();
        s.append("# Board profile for pins (java -jar javapinlark.jar --profile FILE ..., or ")
                .append(Profile.ENVIRONMENT).append("=FILE)\n");
        for (String c : comments) {
            s.append("# ").append(ProfileFile.comment(c)).append('\n');
        }
        s.append("ok-code=").append(p.okCode).append('\n');
        s.append("irq-rising=").append(p.rising).append('\n');
        s.append("irq-falling=").append(p.falling).append('\n');
        s.append("irq-both=").append(p.both).append('\n');
        s.append("irq-setting=").append(p.irqSetting).append('\n');
        s.append("pins=").append(p.pins).append('\n');
        for (Map.Entry<Integer, String> e : p.names.entrySet()) {
            s.append("result.").append(e.getKey()).append('=').append(ProfileFile.escape(e.getValue()))
                    .append('\n');
        }
        return s.toString();
    }
}
