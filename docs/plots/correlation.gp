# Magnitude of the correlation sequence that spectral_correlation makes of
# the pitch_bench tone, with the lags estimate_pitch searches and the peak
# it finds. Run by docs/make-plots, which sets data, output and terminal.
if (terminal eq 'pngcairo') {
  set terminal pngcairo size 1200,700 font 'sans,11' linewidth 1.5
} else {
  set terminal png size 1200,700
}
set output output
set termoption noenhanced
load data.'/correlation_info.gp'

set title sprintf("pitch_bench tone (sawtooth, period 32 samples = 200 Hz at %g Hz), size %d: |s(lag)| from spectral_correlation\nestimate_pitch searches lags %d .. %d (green, %g Hz down to %g Hz) and reports pitch %.4f Hz, mistuning %.4f Hz", \
  rate, size, lowest_lag, highest_lag, rate / lowest_lag, rate / highest_lag, pitch, mistuning) font ',12'
set xrange [0:size / 2]
set xtics 32 nomirror
set mxtics 4
set x2range [0:size / 2]
set x2tics ('200' rate / 200, '100' rate / 100, '66.7' rate / (200.0 / 3), '50' rate / 50, '40' rate / 40, '33.3' rate / (100.0 / 3), '28.6' rate / (200.0 / 7), '25' rate / 25, '22.2' rate / (200.0 / 9), '20' rate / 20, '18.2' rate / (200.0 / 11), '16.7' rate / (50.0 / 3), '15.4' rate / (200.0 / 13), '14.3' rate / (100.0 / 7), '13.3' rate / (40.0 / 3), '12.5' rate / 12.5)
set x2label 'pitch that the lag stands for (Hz) = sample rate / lag'
set xlabel 'lag (samples)'
set ylabel '|s(lag)|, unscaled (sums of spectral magnitudes)'
set format y '%.0s%c'
set grid xtics ytics lc rgb '#dddddd'
set key top right box opaque
set object 1 rect from lowest_lag, graph 0 to highest_lag, graph 1 behind fs solid 0.2 noborder fc rgb '#33aa33'
set arrow 1 from peak_lag, graph 0 to peak_lag, graph 1 nohead dt 2 lw 1.5 lc rgb '#d62728'
plot NaN with boxes fs solid 0.2 noborder lc rgb '#33aa33' title 'lags searched', \
     NaN with lines dt 2 lw 1.5 lc rgb '#d62728' title sprintf('peak found: lag %.4f', peak_lag), \
     data.'/correlation.dat' using 1:2 with lines lw 1.2 lc rgb '#1f4e9c' title '|s(lag)|'
