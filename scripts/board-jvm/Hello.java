// The board JVM's first program: what it runs on, and arithmetic that a
// Zero VM on 32-bit MIPS gets wrong when its stack slots are misaligned
// (doubles and longs in pairs of words).
public class Hello {
    public static void main(String[] args) {
        System.out.println("Hello from " + System.getProperty("java.vm.name") + " "
                + System.getProperty("java.vm.version") + " on " + System.getProperty("os.arch")
                + " (" + System.getProperty("sun.cpu.endian") + "-endian)");
        long sum = 0;
        for (long i = 0; i < 1_000_000; i++) {
            sum += i * i;
        }
        double roots = 0;
        for (int i = 1; i <= 1000; i++) {
            roots += Math.sqrt(i);
        }
        boolean right = sum == 333332833333500000L && Math.abs(roots - 21097.455887480734) < 1e-9;
        System.out.println("sum " + sum + ", roots " + roots + (right ? ": right" : ": WRONG"));
        if (!right) {
            System.exit(1);
        }
    }
}
