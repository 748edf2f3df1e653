# Suppression of the other sideband by both shifters at 48 kHz, measured by
# plot_data: sines at 40 log-spaced input frequencies shifted by +37 Hz and
# -500 Hz, a long Kaiser-windowed DFT of the output. Run by docs/make-plots,
# which sets data, output and terminal.
if (terminal eq 'pngcairo') {
  set terminal pngcairo size 1200,700 font 'sans,11' linewidth 1.5
} else {
  set terminal png size 1200,700
}
set output output
set termoption noenhanced
set title "Other sideband below the wanted tone at 48000 Hz: the recording shifter (default of pitchshift shift) and the bench chain (--bench-chain)\nsines of amplitude 0.5 shifted by +37 Hz and -500 Hz, measured over 5.5 s with a Kaiser window (beta 20) after 1 s of settling" font ',12'
set logscale x
set xrange [20:21600]
set xtics (20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000)
set xlabel 'input frequency (Hz)'
set ylabel 'suppression (dB)'
set yrange [0:160]
set ytics 10
set grid xtics ytics lc rgb '#dddddd'
set object 1 rect from 20, graph 0 to 21600, 100 behind fs solid 0.15 noborder fc rgb '#33aa33'
set arrow 1 from 20, 90 to 21600, 90 nohead lw 1 dt 2 lc rgb '#33aa33'
set label 1 'recording shifter band 20 .. 21600 Hz; 90 dB line' at 30, 95 tc rgb '#227722'
set key bottom right box opaque
plot data.'/suppression.dat' index 0 using 1:2 with linespoints pt 7 ps 0.6 lc rgb '#1f4e9c' title 'recording shifter, +37 Hz', \
     data.'/suppression.dat' index 1 using 1:2 with linespoints pt 5 ps 0.6 lc rgb '#9467bd' title 'recording shifter, -500 Hz', \
     data.'/suppression.dat' index 0 using 1:3 with linespoints pt 7 ps 0.6 lc rgb '#d62728' title 'bench chain, +37 Hz', \
     data.'/suppression.dat' index 1 using 1:3 with linespoints pt 5 ps 0.6 lc rgb '#ff7f0e' title 'bench chain, -500 Hz'
