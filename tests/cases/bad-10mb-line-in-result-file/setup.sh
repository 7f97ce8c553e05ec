# A line of 10 MB in the clustering result file, before the run parameters.
{ head -n 1 one.dat_f; head -c 10485760 /dev/zero | tr '\0' x; echo; tail -n +2 one.dat_f; } > f.new
mv f.new one.dat_f
