#!/usr/bin/env python3
"""Writes the genotype data file and the clustering result file of the
config-* end-to-end cases that run past the configuration.

Those cases are about how the parameter files and the command line are read;
their parameter files (and args) are written by hand and left alone here.
What they need beyond that is one small sample that the configuration they
arrive at describes: 4 individuals, 3 loci, no marker names and no map
distances, so the data file holds only the leading columns the case switches
on and the genotypes.  Every case gets the same genotypes and estimates; only
the layout (leading columns, ploidy, phase rows, line ends) and the file
names differ.

Allele lines of the result file follow the order in which the codes first
appear in the data file (individual by individual, copy by copy), which is
the order the program indexes alleles in.

Usage: make_config_inputs.py [CASE ...]   (default: every case below)
Writes tests/cases/CASE/input/DATAFILE and DATAFILE_f; fixed values, so
re-running gives the same files.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, '..', 'cases')

# Allele codes per individual and copy (three copies; diploid layouts use the
# first two).  -9 is a missing allele.
GENOTYPES = [
    [[1, 3, 2], [2, 3, 2], [1, 4, 2]],
    [[2, 4, 1], [1, 3, -9], [2, 4, 1]],
    [[1, 4, 1], [1, 3, 2], [2, 3, -9]],
    [[2, 3, 2], [2, 4, 1], [1, 3, 1]],
]
PHENOTYPES = [1, 0, 1, 1]
LABELS = ['c01', 'c02', 'c03', 'c04']
# Phase rows, read when PHASEINFO is on (the unphased linkage model then
# replaces them by 0.5).
PHASE = [
    ['0.500', '0.900', '0.250'],
    ['1.000', '0.500', '0.000'],
    ['0.300', '0.500', '0.750'],
    ['0.500', '0.600', '0.500'],
]
# Estimates of the clustering run: proportion in cluster 1 per individual,
# and per locus the frequencies of each allele code in the two clusters.
R_MEAN = '0.0500'
Q_EST = ['0.350', '0.600', '0.200', '0.750']
FREQS = [
    {1: ('0.700', '0.200'), 2: ('0.300', '0.800')},
    {3: ('0.450', '0.850'), 4: ('0.550', '0.150')},
    {2: ('0.600', '0.100'), 1: ('0.400', '0.900')},
]

G199 = 'g' * 199


def case_table():
    """Per case: data file name and layout.  Defaults: diploid, phased, the
    phenotype column only, line feeds."""
    plain = ['config-K-minus-2', 'config-blanks-after-hash',
             'config-directives-over-several-lines', 'config-m-as-last-word-ignored',
             'config-m-two-words', 'config-maxpops-unset-passes',
             'config-option-overrides-both-files', 'config-quoted-main-file-name',
             'config-rule6-warning', 'config-rule8-warning',
             'config-rule9-default-burnin-passes']
    t = {name: {'datafile': 'data'} for name in plain}
    t['config-crlf-files'] = {'datafile': 'data', 'crlf': True}
    t['config-i-value-cut-to-199'] = {'datafile': G199}
    t['config-label-2-and-popflag-minus-2-accepted'] = {
        'datafile': 'data', 'label': True, 'popflag': True}
    t['config-missing-values-given-by-options'] = {'datafile': 'geno'}
    t['config-rule1-needs-usepopinfo-1'] = {
        'datafile': 'data', 'ploidy': 3, 'pops': [3, 1, 3, 2]}
    t['config-rule3-needs-phaseinfo-1'] = {'datafile': 'data', 'phaseinfo': True}
    t['config-text-value-cut-before-slashes'] = {'datafile': 'geno'}
    t['config-text-value-on-next-line'] = {'datafile': 'geno'}
    t['config-text-value-with-blanks-and-comment'] = {'datafile': 'my data\tfile'}
    return t


def data_file(o):
    ploidy = o.get('ploidy', 2)
    out = []
    for i, copies in enumerate(GENOTYPES):
        lead = []
        if o.get('label'):
            lead.append('%-4s' % LABELS[i])
        if o.get('pops'):
            lead.append(str(o['pops'][i]))
        if o.get('popflag'):
            lead.append('0')
        lead.append(str(PHENOTYPES[i]))
        for h in range(ploidy):
            out.append(' '.join(lead) + ' ' + ' '.join('%3d' % g for g in copies[h]) + '\n')
        if o.get('phaseinfo'):
            out.append(' '.join(PHASE[i]) + '\n')
    return ''.join(out)


def first_appearance(o, j):
    seen = []
    for copies in GENOTYPES:
        for h in range(o.get('ploidy', 2)):
            g = copies[h][j]
            if g != -9 and g not in seen:
                seen.append(g)
    return seen


def result_file(o):
    ploidy = o.get('ploidy', 2)
    n, L = len(GENOTYPES), len(FREQS)
    pops = o.get('pops', [3] * n)
    out = ['\n', 'Run parameters:\n', '   %d individuals\n' % n, '   %d loci\n' % L,
           '   2 populations assumed\n', '\n', 'Mean value of r   = %s\n' % R_MEAN, '\n',
           'Inferred ancestry of individuals:\n',
           '      (%Miss)   Pop:  Inferred clusters\n']
    for i, copies in enumerate(GENOTYPES):
        nmiss = sum(1 for h in range(ploidy) for g in copies[h] if g == -9)
        q = Q_EST[i]
        out.append('%3d      (%d)    %d :  %s %.3f \n'
                   % (i + 1, int(round(100.0 * nmiss / (ploidy * L))), pops[i], q,
                      1.0 - float(q)))
    out += ['\n', '\n', 'Estimated Allele Frequencies in each cluster\n', '\n']
    for j in range(L):
        order = first_appearance(o, j)
        nmiss = sum(1 for copies in GENOTYPES for h in range(ploidy) if copies[h][j] == -9)
        out.append('Locus %d : \n' % (j + 1))
        out.append('%d alleles\n' % len(order))
        out.append('%.1f%% missing data\n' % (100.0 * nmiss / (ploidy * n)))
        for c in order:
            f1, f2 = FREQS[j][c]
            out.append('%4d   %s %s \n' % (c, f1, f2))
        out.append('\n')
    return ''.join(out)


def write_case(name, o):
    d = os.path.join(CASES, name, 'input')
    if not os.path.isdir(d):
        raise SystemExit('%s: no input/ folder' % name)
    for fn, text in ((o['datafile'], data_file(o)), (o['datafile'] + '_f', result_file(o))):
        if o.get('crlf'):
            text = text.replace('\n', '\r\n')
        with open(os.path.join(d, fn), 'w', newline='') as f:
            f.write(text)


def main(argv):
    every = case_table()
    names = argv[1:] or sorted(every)
    for name in names:
        write_case(name, every[name])
        print(name)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
