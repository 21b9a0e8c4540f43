# ns per table against the records per table, one line per method, on a
# log scale.
#   gnuplot -e "dat='chart.dat'; png='chart.png'" bench/chart.gp
set terminal pngcairo noenhanced size 1100,750 font "sans,11"
set output png
set title "Sorting tables of n records, random keys"
set ylabel "ns per table (log scale, lower is better)"
set xlabel "records per table"
set logscale y
set grid xtics ytics
set key outside below horizontal maxcols 3 samplen 2 font ",9"
set xtics 2
columns = system("head -1 " . dat . " | awk -F'\"' '{print (NF - 1) / 2}'")
colors = "#1b9e77 #66c2a5 #a6d854 #1f78b4 #d95f02 #e6ab02 #252525 #7570b3 #e7298a #a6761d #9e9e9e"
plot for [i = 2:columns + 1] dat using 1:i title columnheader(i) \
    with linespoints pt 7 ps 0.6 lc rgb word(colors, i - 1)
