# Bar chart of the throughput on random keys: one group of bars per table
# size, one bar per method, ns per table on a log scale.
#   gnuplot -e "dat='chart.dat'; png='chart.png'" bench/chart.gp
set terminal pngcairo size 1000,600 font "sans,11"
set output png
set title "Sorting tables of 4, 8 and 12 records: throughput on random keys"
set ylabel "ns per table (log scale, lower is better)"
set xlabel "records per table"
set logscale y
set yrange [0.3:100000]
set grid ytics
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key inside left top vertical maxrows 6 width 1 samplen 2 font ",9"
set xtics nomirror
set xrange [-0.6:2.6]
columns = system("head -1 " . dat . " | awk -F'\"' '{print (NF - 1) / 2}'")
# One colour per method: our paths first, greens to blues, then the rivals.
colors = "#9e9e9e #1b9e77 #66c2a5 #e6ab02 #d95f02 #7570b3 #e7298a #252525 #a6761d #66a61e #1f78b4"
plot for [i = 2:columns + 1] dat using i:xtic(1) title columnheader(i) lc rgb word(colors, i - 1)
