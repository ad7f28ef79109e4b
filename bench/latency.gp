# Latency distribution of the interrupt latency runs: for each latency, the
# share of interrupts that took longer (log-log, so the tail is visible).
set terminal pngcairo size 1000,620 font "sans,11"
set output png
set title "Interrupt latency, board report -> Java listener (open loop, 200 000/s)"
set xlabel "latency (ns)"
set ylabel "share of interrupts slower"
set logscale xy
set xrange [100:*]
set format x "10^{%L}"
set format y "10^{%L}"
set grid xtics ytics mxtics
set key top right
set arrow from 500, graph 0 to 500, graph 1 nohead dt 2 lc rgb "#808080"
set arrow from 2000, graph 0 to 2000, graph 1 nohead dt 2 lc rgb "#808080"
set label "p50 goal" at 500, graph 0.95 offset 0.5,0 textcolor rgb "#606060"
set label "p99 goal" at 2000, graph 0.95 offset 0.5,0 textcolor rgb "#606060"
plot quiet using 1:2 with lines lw 2 title "binding, quiet JVM", \
     busy using 1:2 with lines lw 2 title "binding, beside an allocating thread", \
     cached using 1:2 with lines lw 1 dt 3 lc rgb "#404040" title "cached-id upcall (bench), quiet JVM"
