# The shift histogram of one shift_bench pass (run_pass with a retune
# frequency of 100 Hz) and the run of bins it reports. Run by
# docs/make-plots, which sets data, output and terminal.
if (terminal eq 'pngcairo') {
  set terminal pngcairo size 1200,1000 font 'sans,11' linewidth 1.5
} else {
  set terminal png size 1200,1000
}
set output output
set termoption noenhanced
load data.'/histogram_info.gp'

set multiplot layout 2,1 title sprintf("One shift_bench pass with retune frequency %g Hz: histogram of the eight tones' combs (1 Hz bins)\nreported: Est shift %g Hz, +/- %g, the run of bins from %g Hz to %g Hz", \
  retune, est_shift, spread, run_low, run_high) font ',13'
set grid xtics ytics lc rgb '#dddddd'
set xlabel 'shift (Hz)'
set ylabel 'weight (sum of peak powers)'
set format y '%.1s%c'
set lmargin 12
set key top right box opaque
set style fill solid 1.0 noborder

set title 'whole range, -800 Hz to 800 Hz: every tone adds its weight at its mistuning and at every whole number of pitches from it'
set xrange [-800:800]
set xtics 100
set mxtics 2
set object 1 rect from run_low, graph 0 to run_high, graph 1 behind fs solid 0.3 noborder fc rgb '#d62728'
plot data.'/histogram.dat' using 1:2 with impulses lw 1.2 lc rgb '#1f4e9c' title 'bin weight', \
     NaN with boxes fs solid 0.3 noborder lc rgb '#d62728' title 'reported run'

set title sprintf("near the retune frequency: the run must hold 80 %% of the total weight (the sum of the eight peak powers, %.2fM), %.2fM;\nthe reported run holds %.2fM, while the largest single bin holds %.2fM", \
  total_weight / 1e6, threshold / 1e6, run_weight / 1e6, largest_bin / 1e6)
set xrange [retune - 25:retune + 25]
set xtics 5
set mxtics 5
set arrow 1 from retune, graph 0 to retune, graph 1 nohead dt 2 lw 1.5 lc rgb '#000000'
plot data.'/histogram.dat' using 1:2:(0.9) with boxes lc rgb '#1f4e9c' title 'bin weight (each bar one 1 Hz bin)', \
     NaN with boxes fs solid 0.3 noborder lc rgb '#d62728' title 'reported run', \
     NaN with lines dt 2 lw 1.5 lc rgb '#000000' title sprintf('retune frequency entered, %g Hz', retune)
unset multiplot
