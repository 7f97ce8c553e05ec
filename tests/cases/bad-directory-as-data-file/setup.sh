mkdir genotypes
