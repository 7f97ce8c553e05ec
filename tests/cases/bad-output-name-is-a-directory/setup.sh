mkdir output_acas
