# A(f) of the Hilbert transformer, measured by plot_data from the impulse
# response of hilbert_filter (line) and from its steady-state output to
# cosines (points). Run by docs/make-plots, which sets data, output and
# terminal.
if (terminal eq 'pngcairo') {
  set terminal pngcairo size 1200,1000 font 'sans,11' linewidth 1.5
} else {
  set terminal png size 1200,1000
}
set output output
set termoption noenhanced
load data.'/hilbert_info.gp'

set multiplot layout 2,1 title "Hilbert transformer: for cos(2 pi f n) hilbert_filter gives -A(f) sin(2 pi f (n - 15)); A(f) measured by running it" font ',14'
set xrange [0:0.5]
set xtics 0.05
set mxtics 5
set grid xtics ytics lc rgb '#dddddd'
set xlabel 'input frequency f (cycles per sample)'
set ylabel 'A(f)'
set key bottom center box opaque
set lmargin 10

set title sprintf("whole band: A = 0.5 at f = %.4f and f = %.4f, 0 at f = 0 and f = 0.5", half_low, half_high)
set yrange [-0.05:1.15]
set ytics 0.1
set arrow 1 from half_low, graph 0 to half_low, 0.5 nohead dt 2 lc rgb '#888888'
set arrow 2 from half_high, graph 0 to half_high, 0.5 nohead dt 2 lc rgb '#888888'
set arrow 3 from 0, 0.5 to 0.5, 0.5 nohead dt 2 lc rgb '#888888'
set object 1 rect from flat_from, 1 - flat_tolerance to flat_to, 1 + flat_tolerance \
  behind fs solid 0.35 noborder fc rgb '#33aa33'
promise_title = sprintf('promised: %g <= A <= %g for %g <= f <= %g', \
  1 - flat_tolerance, 1 + flat_tolerance, flat_from, flat_to)
plot NaN with boxes fs solid 0.35 noborder lc rgb '#33aa33' title promise_title, \
     data.'/hilbert_response.dat' using 1:2 with lines lw 1.5 lc rgb '#1f4e9c' \
       title 'A(f) from the impulse response (delay 15 undone)', \
     data.'/hilbert_cosine.dat' using 1:2 with points pt 7 ps 0.6 lc rgb '#000000' \
       title 'A(f) from the steady-state output to cosines'
unset arrow

set title sprintf("near 1: within 0.03 <= f <= 0.47, A lies between %.5f and %.5f", a_min, a_max)
set yrange [0.96:1.04]
set ytics 0.01
unset key
replot
unset multiplot
