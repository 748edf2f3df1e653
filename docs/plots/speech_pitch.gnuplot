# Pitch track of the same sentence spoken by espeak-ng at two voice pitches,
# as `pitchshift pitch` prints it. Voiced blocks (peak power at least a
# tenth of the file's strongest) are drawn filled, the other non-silent
# blocks hollow; silent blocks have no pitch. Run by docs/make-plots, which
# sets data, output and terminal.
if (terminal eq 'pngcairo') {
  set terminal pngcairo size 1200,600 font 'sans,11' linewidth 1.5
} else {
  set terminal png size 1200,600
}
set output output
set termoption noenhanced
load data.'/speech_info.gp'

set title sprintf("pitchshift pitch on espeak-ng speech (22050 Hz): the contour every 10 ms, exact blocks of 1024 beside it\nmedian voiced pitch: low voice (-p 20) %.1f Hz, high voice (-p 80) %.1f Hz", low_median, high_median) font ',12'
set xlabel 'time (s)'
set ylabel 'pitch (Hz)'
set yrange [40:280]
set ytics 20
set grid xtics ytics lc rgb '#dddddd'
set key top right box opaque
set object 1 rect from graph 0, first 50 to graph 1, first 250 behind fs solid 0.08 noborder fc rgb '#33aa33'
plot data.'/speech_low.dat' using 1:($3 == 1 ? $2 : NaN) with points pt 7 ps 0.8 lc rgb '#1f4e9c' title 'low voice, contour voiced', \
     data.'/speech_low.dat' using 1:($3 == 0 ? $2 : NaN) with points pt 6 ps 0.8 lc rgb '#1f4e9c' title 'low voice, exact block of an unvoiced frame', \
     data.'/speech_high.dat' using 1:($3 == 1 ? $2 : NaN) with points pt 7 ps 0.8 lc rgb '#d62728' title 'high voice, contour voiced', \
     data.'/speech_high.dat' using 1:($3 == 0 ? $2 : NaN) with points pt 6 ps 0.8 lc rgb '#d62728' title 'high voice, exact block of an unvoiced frame', \
     low_median with lines dt 2 lc rgb '#1f4e9c' title 'low voice, median voiced', \
     high_median with lines dt 2 lc rgb '#d62728' title 'high voice, median voiced'
