# The first marker name of the data file is 10 MB long; names keep 14 characters.
{ head -c 10485760 /dev/zero | tr '\0' k; tail -c +2 one.dat; } > d.new
mv d.new one.dat
