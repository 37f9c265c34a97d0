#!/bin/sh
# Runs the chunk-size sweep and the thread-scaling benchmark of a release
# build and draws both into one PNG with gnuplot.
#
#   bench/plot.sh [build folder, default build/release] [output PNG, default bench/throughput.png]
#   bench/plot.sh --redraw [output PNG]    draws again from the tables of the last run
#
# Build first: cmake --preset release && cmake --build --preset release
# The tables are kept beside the PNG (.sweep.tsv, .threads.tsv).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
redraw=false
if [ "${1:-}" = --redraw ]; then redraw=true; shift; set -- "" "$@"; fi
build=${1:-$here/../build/release}
png=${2:-$here/throughput.png}
sweep=${png%.png}.sweep.tsv
threads=${png%.png}.threads.tsv
$redraw || for program in korvane_bench_sweep korvane_bench_threads; do
    [ -x "$build/bench/$program" ] || { echo "plot.sh: $build/bench/$program is missing; build the release preset" >&2; exit 2; }
done
command -v gnuplot >/dev/null || { echo "plot.sh: gnuplot is not installed (apt-get install gnuplot-nox)" >&2; exit 2; }

if ! $redraw; then
    echo "plot.sh: chunk-size sweep (about a minute)" >&2
    "$build/bench/korvane_bench_sweep" > "$sweep"
    echo "plot.sh: thread scaling" >&2
    "$build/bench/korvane_bench_threads" > "$threads"
fi
cat "$sweep" "$threads"

# The figure for eight files, from the last comment line of the table.
eight=$(sed -n 's/^# 8 files: .*ratio \([0-9.]*\).*/\1/p' "$threads")
cores=$(sed -n 's/^#.*; \([0-9]*\) cores$/\1/p' "$threads")

gnuplot <<GNUPLOT
set terminal pngcairo size 1000,400 font "sans,9"
set output "$png"
set datafile separator "\t"
set grid
set multiplot layout 1,2
set title "Throughput against chunk size, 256 MiB page-cached file"
set key inside bottom right vertical samplen 2
set logscale x 2
set xtics ("64 B" 64, "256 B" 256, "1 KiB" 1024, "4 KiB" 4096, "16 KiB" 16384, "64 KiB" 65536, \\
           "256 KiB" 262144, "1 MiB" 1048576)
set xlabel "chunk size (bytes)"
set ylabel "MiB/s"
set yrange [0:*]
plot "$sweep" using 1:2 with linespoints lw 2 pt 7 ps 0.6 title "CalcHash\\\\_SHA1\\\\_D", \
     "" using 1:3 with linespoints lw 2 pt 5 ps 0.6 title "SignMessage\\\\_SHA1\\\\_ALL", \
     "" using 1:4 with linespoints lw 2 pt 9 ps 0.6 title "VerifySignMessage\\\\_ALL", \
     "" using 1:5 with lines dt 2 lw 2 lc rgb "black" title "SHA-1 limit (EVP, 16 KiB in memory)", \
     "" using 1:6 with lines dt 3 lw 2 lc rgb "dark-orange" title "openssl dgst -sha1", \
     "" using 1:7 with lines dt 4 lw 2 title "openssl cms -sign", \
     "" using 1:8 with lines dt 5 lw 2 title "openssl cms -verify"
unset logscale x
set title "Thread scaling: CalcHash\\\\_SHA1\\\\_D, chunk 4096, 128 MiB a thread"
set key top left inside vertical Left reverse title "8 files: 8 threads ${eight}x one thread ($cores cores)"
set xlabel "threads"
set ylabel "speed-up over one thread"
set xrange [0:9]
set yrange [0:9]
set xtics 1
plot "$threads" using 1:4 with linespoints lw 2 pt 7 title "measured", x with lines dt 2 lc rgb "gray" title "ideal"
unset multiplot
GNUPLOT
echo "plot.sh: wrote $png" >&2
