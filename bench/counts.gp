# The count sweep: ns per table against tables per call for n = 12, one line
# per path, the copy of the same bytes (the first column) as the floor; both axes log scale.
# Dashed lines mark where the work area outgrows each cache.
#   gnuplot -e "dat='counts.dat'; png='counts.png'" bench/counts.gp
set terminal pngcairo size 1000,650 font "sans,11"
set output png
set title "Sorting tables of 12 records: ns per table against tables per call (random keys)"
set xlabel "tables per call (96 bytes each)"
set ylabel "ns per table (log scale, lower is better)"
set logscale xy
set xrange [0.7:1.5e6]
set yrange [2:60]
set ytics ("2" 2, "5" 5, "10" 10, "20" 20, "40" 40)
set grid xtics ytics
set xtics ("1" 1, "4" 4, "16" 16, "64" 64, "256" 256, "1K" 1024, "4K" 4096, \
           "16K" 16384, "64K" 65536, "256K" 262144, "1M" 1048576)
set key outside below horizontal maxrows 2 samplen 2 width 1 font ",10"
# Work areas of at least 256 tables; a cache of B bytes holds B / 96 tables.
do for [c in "32768:L1 524288:L2 33554432:L3"] {
    b = real(substr(c, 1, strstrt(c, ":") - 1))
    set arrow from b / 96, graph 0 to b / 96, graph 1 nohead dt 2 lc "gray40"
    set label substr(c, strstrt(c, ":") + 1, strlen(c)) at b / 96, graph 0.96 offset 0.5, 0 tc "gray40"
}
colors = "#1b9e77 #66c2a5 #e6ab02 #d95f02 #7570b3 #e7298a"
columns = system("head -1 " . dat . " | awk -F'\"' '{print (NF - 1) / 2}'")
plot dat using 1:2 title columnheader(2) with lines lw 3 dt 2 lc "black", \
     for [i = 3:columns + 1] dat using 1:i title columnheader(i) with linespoints lw 2 pt 7 ps 0.8 \
     lc rgb word(colors, i - 2)
