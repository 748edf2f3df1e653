# Sideband residue of shift_frequency, measured by plot_data: unit cosines
# across the band shifted by five shifts, and the amplitudes of the wanted
# (f + shift) and unwanted (f - shift) sidebands fitted to the output from
# sample 50 on. Run by docs/make-plots, which sets data, output and terminal.
if (terminal eq 'pngcairo') {
  set terminal pngcairo size 1200,1400 font 'sans,11' linewidth 1.5
} else {
  set terminal png size 1200,1400
}
set output output
set termoption noenhanced
load data.'/residue_checks.gp'

colour(s) = word('#1f4e9c #2ca02c #000000 #d62728 #9467bd', s + 1)
label(s) = sprintf('shift %+g (record %d)', value(sprintf('res_shift_%d', s)), value(sprintf('record_%d', s)))

set multiplot layout 3,1 title "Frequency shifter: a unit cosine at f goes in; cosines at f + shift (wanted) and f - shift (unwanted) come out.\nMeasured by running shift_frequency on 1000 samples and fitting both sidebands from sample 50 on;\ngaps are input frequencies where a sideband lands on 0 or 0.5 cycles per sample and cannot be measured" font ',13'
set xrange [0:0.5]
set xtics 0.05
set mxtics 5
set grid xtics ytics lc rgb '#dddddd'
set xlabel 'input frequency f (cycles per sample)'
set lmargin 12
set rmargin 4

set title 'wanted sideband (at f + shift): follows the band filter record that the shift selects'
set ylabel 'amplitude (input amplitude 1)'
set yrange [0:1.6]
set ytics 0.2
set key top center horizontal box opaque width -1
plot for [s=0:4] data.'/residue.dat' index s using 1:2 with lines lw 1.5 lc rgb colour(s) title label(s)

set title 'unwanted sideband (at f - shift)'
set logscale y
set format y '%g'
set yrange [1e-5:1]
set ytics auto
set grid mytics
set key bottom center horizontal box opaque width -1
plot for [s=0:4] data.'/residue.dat' index s using 1:3 with linespoints pt 7 ps 0.45 lc rgb colour(s) title label(s)

set title sprintf("unwanted / wanted: promised at most %g %% for %g <= f <= %g (green), largest measured there %.3f %%\nthe five curves lie on one another: the ratio depends on the input frequency only", \
  limit_percent, flat_from, flat_to, worst_all)
set ylabel 'unwanted / wanted (per cent)'
set yrange [0.01:100]
set object 1 rect from flat_from, graph 0 to flat_to, limit_percent behind fs solid 0.3 noborder fc rgb '#33aa33'
set arrow 1 from flat_from, limit_percent to flat_to, limit_percent nohead lw 1.5 lc rgb '#33aa33'
set key top center horizontal box opaque width -1
plot for [s=0:4] data.'/residue.dat' index s using 1:4 with linespoints pt (s + 4) ps 0.8 \
       lc rgb colour(s) title label(s)
unset multiplot
