mkdir genotypes_f
