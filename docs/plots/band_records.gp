# Zero-phase response of the seven band filter records, measured by
# plot_data from band_filter's impulse response (line) and from cosines
# (points), against the pass band and stop bands each record promises.
# Run by docs/make-plots, which sets data, output and terminal.
if (terminal eq 'pngcairo') {
  set terminal pngcairo size 1400,1700 font 'sans,11' linewidth 1.5
} else {
  set terminal png size 1400,1700
}
set output output
set termoption noenhanced
load data.'/band_checks.gp'

set multiplot layout 4,2 title "Band filter bank: zero-phase response A(f) of each record, measured by running band_filter\n(green: pass band, A must stay within 0.83 .. 1.17; red: stop band, |A| must stay within 0.055)" font ',14'
set xrange [0:0.5]
set yrange [-0.25:1.35]
set xtics 0.05
set mxtics 5
set ytics 0.25
set grid xtics ytics lc rgb '#dddddd'
set xlabel 'input frequency f (cycles per sample)'
set ylabel 'A(f)'
set xzeroaxis lt 1 lc rgb '#888888'
unset key

do for [r=0:6] {
  promise = sprintf('%s/band_promise_%d.dat', data, r)
  kind = value(sprintf('kind_%d', r))
  set title sprintf("record %d, %s (chosen here for shift %g)\npass band A %.3f .. %.3f, stop band max |A| %.4f", \
    r, kind, value(sprintf('shift_%d', r)), value(sprintf('pass_min_%d', r)), \
    value(sprintf('pass_max_%d', r)), value(sprintf('stop_max_%d', r)))
  plot promise index 0 using (($1+$2)/2):(($3+$4)/2):(($2-$1)/2):(($4-$3)/2) \
         with boxxyerror fs solid 0.35 noborder lc rgb '#33aa33', \
       promise index 1 using (($1+$2)/2):(($3+$4)/2):(($2-$1)/2):(($4-$3)/2) \
         with boxxyerror fs solid 0.5 noborder lc rgb '#dd3333', \
       data.'/band_response.dat' using 1:(column(r+2)) with lines lw 1.5 lc rgb '#1f4e9c', \
       data.'/band_cosine.dat' using 1:(column(r+2)) with points pt 7 ps 0.6 lc rgb '#000000'
}

# The eighth cell holds the legend.
unset title
unset border
unset tics
unset grid
unset xlabel
unset ylabel
unset xzeroaxis
set xrange [0:1]
set yrange [0:1]
set key center center box spacing 1.6 font ',12'
plot NaN with boxes fs solid 0.35 noborder lc rgb '#33aa33' title 'pass band: 0.83 <= A <= 1.17', \
     NaN with boxes fs solid 0.5 noborder lc rgb '#dd3333' title 'stop band: |A| <= 0.055', \
     NaN with lines lw 1.5 lc rgb '#1f4e9c' title 'A(f) from the impulse response (delay 10 undone)', \
     NaN with points pt 7 ps 0.8 lc rgb '#000000' title 'A(f) from the steady-state output to cosines'
unset multiplot
