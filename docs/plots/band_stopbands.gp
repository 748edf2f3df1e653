# The stop bands of the seven band filter records at a finer scale: the
# same measurements as band_records.gp, with the vertical axis cut to the
# stop-band level. Run by docs/make-plots, which sets data, output and
# terminal.
if (terminal eq 'pngcairo') {
  set terminal pngcairo size 1400,1700 font 'sans,11' linewidth 1.5
} else {
  set terminal png size 1400,1700
}
set output output
set termoption noenhanced
load data.'/band_checks.gp'

set multiplot layout 4,2 title "Band filter bank, stop bands in detail: A(f) measured by running band_filter\n(red: stop band, |A| must stay within 0.055; the curve leaves the plot where it rises into the pass band)" font ',14'
set xrange [0:0.5]
set yrange [-0.1:0.1]
set xtics 0.05
set mxtics 5
set ytics 0.025
set grid xtics ytics lc rgb '#dddddd'
set xlabel 'input frequency f (cycles per sample)'
set ylabel 'A(f)'
set xzeroaxis lt 1 lc rgb '#888888'
unset key

do for [r=0:6] {
  promise = sprintf('%s/band_promise_%d.dat', data, r)
  set title sprintf("record %d, %s: stop band max |A| %.4f (limit 0.055)", \
    r, value(sprintf('kind_%d', r)), value(sprintf('stop_max_%d', r)))
  plot promise index 1 using (($1+$2)/2):(($3+$4)/2):(($2-$1)/2):(($4-$3)/2) \
         with boxxyerror fs solid 0.5 noborder lc rgb '#dd3333', \
       data.'/band_response.dat' using 1:(column(r+2)) with lines lw 1.5 lc rgb '#1f4e9c', \
       data.'/band_cosine.dat' using 1:(column(r+2)) with points pt 7 ps 0.6 lc rgb '#000000'
}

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
plot NaN with boxes fs solid 0.5 noborder lc rgb '#dd3333' title 'stop band: |A| <= 0.055', \
     NaN with lines lw 1.5 lc rgb '#1f4e9c' title 'A(f) from the impulse response (delay 10 undone)', \
     NaN with points pt 7 ps 0.8 lc rgb '#000000' title 'A(f) from the steady-state output to cosines'
unset multiplot
