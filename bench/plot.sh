#!/bin/sh
# Runs the chunk-size sweep and the thread-scaling benchmark of a release
# build and draws both into one PNG with gnuplot.
#
#   bench/plot.sh [build folder, default build/release] [output PNG, default bench/throughput.png]
#
# Build first: cmake --preset release && cmake --build --preset release
# The tables are kept beside the PNG (.sweep.tsv, .threads.tsv).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
png=${2:-$here/throughput.png}
for program in korvane_bench_sweep korvane_bench_threads; do
    [ -x "$build/bench/$program" ] || { echo "plot.sh: $build/bench/$program is missing; build the release preset" >&2; exit 2; }
done
command -v gnuplot >/dev/null || { echo "plot.sh: gnuplot is not installed (apt-get install gnuplot-nox)" >&2; exit 2; }

sweep=${png%.png}.sweep.tsv
threads=${png%.png}.threads.tsv
echo "plot.sh: chunk-size sweep (a minute or two)" >&2
"$build/bench/korvane_bench_sweep" > "$sweep"
echo "plot.sh: thread scaling" >&2
"$build/bench/korvane_bench_threads" > "$threads"
cat "$sweep" "$threads"

# The figure for eight files, from the last comment line of the table.
eight=$(sed -n 's/^# 8 files: .*ratio \([0-9.]*\).*/\1/p' "$threads")
cores=$(sed -n 's/^#.*; \([0-9]*\) cores$/\1/p' "$threads")

gnuplot <<GNUPLOT
set terminal pngcairo size 1100,420 font "sans,9"
set output "$png"
set datafile separator "\t"
set key outside bottom center horizontal maxrows 2 samplen 2
set grid
set multiplot layout 1,2
set title "Throughput against chunk size (256 MiB page-cached file)"
set logscale x 2
set xlabel "chunk size (bytes)"
set ylabel "MiB/s"
set yrange [0:*]
set format x "%.0s%cB"
plot "$sweep" using 1:2 with linespoints lw 2 pt 7 ps 0.6 title "CalcHash\\\\_SHA1\\\\_D", \
     "" using 1:3 with linespoints lw 2 pt 5 ps 0.6 title "SignMessage\\\\_SHA1\\\\_ALL", \
     "" using 1:4 with linespoints lw 2 pt 9 ps 0.6 title "VerifySignMessage\\\\_ALL", \
     "" using 1:5 with lines dt 2 lw 2 lc rgb "black" title "SHA-1 limit (EVP, 16 KiB in memory)", \
     "" using 1:6 with lines dt 3 lw 2 title "openssl dgst -sha1", \
     "" using 1:7 with lines dt 4 lw 2 title "openssl cms -sign", \
     "" using 1:8 with lines dt 5 lw 2 title "openssl cms -verify"
unset logscale x
set format x "%g"
set title "Thread scaling: CalcHash\\\\_SHA1\\\\_D, one 128 MiB file per thread, chunk 4096 ($cores cores; 8 on 8: ${eight}x)"
set xlabel "threads"
set ylabel "speed-up over one thread"
set xrange [0:9]
set yrange [0:9]
set xtics 1
plot "$threads" using 1:4 with linespoints lw 2 pt 7 title "measured", x with lines dt 2 lc rgb "gray" title "ideal"
unset multiplot
GNUPLOT
echo "plot.sh: wrote $png" >&2
