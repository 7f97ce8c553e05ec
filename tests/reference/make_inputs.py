#!/usr/bin/env python3
"""Writes the input/ folders of the scan end-to-end cases.

Each case is a small admixed sample: genotypes simulated from a two-population
jump process along the map, a clustering result file whose estimates are the
simulating values rounded as the clustering program prints them, and the two
parameter files.  Allele lines of the result file follow the order in which
the codes first appear in the data file (individual by individual, copy by
copy), which is the order the program indexes alleles in.

Usage: make_inputs.py [CASE ...]   (default: every case below)
Run from anywhere; writes tests/cases/CASE/input/.  Seeded, so re-running
gives the same files.
"""

import math
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, '..', 'cases')

MAIN_HEADER = """Main run parameters.  Each setting is a define directive with a key
and its value; everything else in this file is ignored.  Values marked (int)
are integers, (B) is 1 for yes and 0 for no, (str) is a file name without
quotes.

Data file layout
"""

EXTRA_HEADER = """Further run parameters: analysis options.

"""


def mainparams(o):
    lines = [MAIN_HEADER]
    rows = [
        ('INFILE', o['datafile'], '(str) name of the genotype data file'),
        ('OUTFILE', o['outfile'], '(str) prefix of the result files'),
        ('NUMINDS', o['numinds'], '(int) number of individuals'),
        ('NUMLOCI', o['numloci'], '(int) number of loci'),
        ('PLOIDY', 2, '(int) allele copies per individual'),
        ('MISSING', -9, '(int) code of a missing allele'),
        ('ONEROWPERIND', o.get('onerow', 0), '(B) one row per individual'),
        ('LABEL', 1, '(B) a label column'),
        ('POPDATA', 1, '(B) a population column'),
        ('POPFLAG', o.get('popflag', 0), '(B) a population flag column'),
        ('PHENOTYPE', 1, '(B) a phenotype column: 1 case, 0 control'),
        ('EXTRACOLS', o.get('extracols', 0), '(int) further columns to skip'),
        ('MARKERNAMES', 1, '(B) a row of marker names'),
        ('MAPDISTANCES', 1, '(B) a row of map distances (cM)'),
        ('PHASEINFO', o.get('phaseinfo', 0), '(B) a row of phase values per individual'),
        ('PHASED', o['phased'], '(B) copies listed in phase'),
        ('MARKOVPHASE', o.get('markovphase', -1), '(B) phase model for unphased data'),
    ]
    for i, (k, v, note) in enumerate(rows):
        if k == 'PHASEINFO':
            lines.append('\nPhase\n')
        lines.append('#define %-13s %-12s // %s\n' % (k, v, note))
    lines.append('\nModel\n')
    lines.append('#define %-13s %-12s // %s\n' % ('MAXPOPS', 2, '(int) ancestral populations'))
    lines.append('#define %-13s %-12s // %s\n' % ('LINKAGE', o.get('linkage', 1),
                                                 '(B) linked markers'))
    lines.append('#define %-13s %-12s // %s\n' % ('BURNIN', 10000, '(int) burn-in of the clustering run'))
    lines.append('#define %-13s %-12s // %s\n' % ('NUMREPS', 20000, '(int) length of the clustering run'))
    return ''.join(lines)


def extraparams(o):
    rows = [
        ('WHICHTEST', o['whichtest'], '(int) 2 for case-control, else cases only'),
        ('MCREPS', o['mcreps'], '(int) bootstrap replicates per individual'),
        ('EXTREMES', o['extremes'], '(int) replicates for the extreme values'),
        ('RANDOMIZE', 0, '(B) seed the random source from the clock'),
    ]
    return EXTRA_HEADER + ''.join('#define %-10s %-6s // %s\n' % r for r in rows)


def simulate_case(o):
    rnd = random.Random(o['seed'])
    n, L = o['numinds'], o['numloci']
    r = o['r']
    dist = o['dist']
    loci = o['loci']                     # per locus: (codes, freqs pop1, freqs pop2)
    people = o['people']                 # per individual: (label, pop, pheno, q)
    miss = set(o.get('missing', []))     # (individual, copy, locus)
    geno = [[[0] * L for _ in range(2)] for _ in range(n)]
    for i, (_lab, _pop, _ph, q) in enumerate(people):
        for h in range(2):
            anc = None
            for j in range(L):
                e = 0.0 if (j == 0 or dist[j] < 0) else math.exp(-r * dist[j])
                if anc is None or rnd.random() >= e:
                    anc = 0 if rnd.random() < q else 1
                codes, f1, f2 = loci[j]
                freqs = f1 if anc == 0 else f2
                u, acc, pick = rnd.random(), 0.0, codes[-1]
                for c, f in zip(codes, freqs):
                    acc += f
                    if u < acc:
                        pick = c
                        break
                geno[i][h][j] = -9 if (i, h, j) in miss else pick
        if not o['phased']:
            for j in range(L):
                if rnd.random() < 0.5:
                    geno[i][0][j], geno[i][1][j] = geno[i][1][j], geno[i][0][j]
    return geno


def data_file(o, geno):
    L = o['numloci']
    out = []
    out.append(' '.join('%-8s' % m for m in o['markers']).rstrip() + '\n')
    out.append(' '.join('%-8s' % ('%.1f' % d if d >= 0 else '-1') for d in o['dist']).rstrip() + '\n')
    for i, (lab, pop, ph, _q) in enumerate(o['people']):
        lead = [lab, str(pop)]
        if o.get('popflag'):
            lead.append('0')
        lead.append(str(ph))
        for _ in range(o.get('extracols', 0)):
            lead.append(o['extra'][i])
        head = '%-8s %s ' % (lead[0], ' '.join(lead[1:]))
        if o.get('onerow'):
            vals = []
            for j in range(L):
                vals += [geno[i][0][j], geno[i][1][j]]
            out.append(head + ' '.join('%4d' % v for v in vals) + '\n')
        else:
            for h in range(2):
                out.append(head + ' '.join('%4d' % v for v in geno[i][h]) + '\n')
        if o.get('phaseinfo'):
            out.append(' '.join(o['phase'][i]) + '\n')
    return ''.join(out)


def first_appearance(geno, j):
    seen = []
    for ind in geno:
        for copy in ind:
            g = copy[j]
            if g != -9 and g not in seen:
                seen.append(g)
    return seen


def result_file(o, geno):
    n, L = o['numinds'], o['numloci']
    out = []
    out.append('\n')
    out.append('=' * 52 + '\n')
    out.append('Two-cluster admixture run with linked markers\n')
    out.append('=' * 52 + '\n\n')
    out.append('Input file:   %s\n\n' % o['datafile'])
    out.append('Run parameters:\n')
    out.append('   %d individuals\n' % n)
    out.append('   %d loci\n' % L)
    out.append('   2 populations assumed\n')
    out.append('   10000 Burn-in period\n')
    out.append('   20000 Reps\n\n')
    out.append('-' * 52 + '\n')
    out.append('Mean value of r   = %.4f\n' % o['r'])
    out.append('Standard deviation of r = %.4f\n' % o['r_sd'])
    out.append('-' * 52 + '\n\n')
    out.append('Inferred ancestry of individuals:\n')
    out.append('      (%Miss)   Pop:  Inferred clusters\n')
    for i, (_lab, pop, _ph, q) in enumerate(o['people']):
        nmiss = sum(1 for h in range(2) for j in range(L) if geno[i][h][j] == -9)
        pct = int(round(100.0 * nmiss / (2 * L)))
        est = o['q_est'][i]
        out.append('%3d      (%d)    %d :  %.3f %.3f \n' % (i + 1, pct, pop, est, 1.0 - est))
    out.append('\n\n')
    out.append('Estimated Allele Frequencies in each cluster\n')
    out.append('(frequencies of each allele code in cluster 1 and cluster 2)\n\n')
    for j in range(L):
        codes, f1, f2 = o['loci'][j]
        order = first_appearance(geno, j)
        fr = dict(zip(codes, zip(o['f_est'][j][0], o['f_est'][j][1])))
        nmiss = sum(1 for i in range(n) for h in range(2) if geno[i][h][j] == -9)
        out.append('Locus %d : %s \n' % (j + 1, o['markers'][j]))
        out.append('%d alleles\n' % len(order))
        out.append('%.1f%% missing data\n' % (100.0 * nmiss / (2 * n)))
        for c in order:
            out.append('%4d   %s %s \n' % (c, fr[c][0], fr[c][1]))
        out.append('\n')
    if o.get('here'):
        out.append('Here are the settings of this run: BURNIN=10000, NUMREPS=20000\n')
    return ''.join(out)


def rounded_freqs(f, rnd, jitter):
    """Estimates as printed: three decimals, summing to 1.000."""
    est = [max(0.005, x + rnd.uniform(-jitter, jitter)) for x in f]
    tot = sum(est)
    est = [round(x / tot, 3) for x in est]
    est[-1] = round(1.0 - sum(est[:-1]), 3)
    return ['%.3f' % x for x in est]


def polymorphic(o, geno):
    return all(sorted(first_appearance(geno, j)) == sorted(o['loci'][j][0])
               for j in range(o['numloci']))


def write_case(name, o):
    # Small samples can leave an allele unseen; draw again until every allele
    # of every locus appears, so that the result file lists what the data hold.
    o = dict(o)
    geno = simulate_case(o)
    while not polymorphic(o, geno):
        o['seed'] += 1000
        geno = simulate_case(o)
    rnd = random.Random(o['seed'] + 1)
    o['q_est'] = [min(0.999, max(0.001, round(q + rnd.uniform(-0.05, 0.05), 3)))
                  for (_l, _p, _ph, q) in o['people']]
    o['f_est'] = [(rounded_freqs(f1, rnd, 0.03), rounded_freqs(f2, rnd, 0.03))
                  for (_c, f1, f2) in o['loci']]
    for (j, pop, code, text) in o.get('f_fix', []):
        o['f_est'][j][pop][o['loci'][j][0].index(code)] = text
    d = os.path.join(CASES, name, 'input')
    os.makedirs(d, exist_ok=True)
    files = {
        'mainparams': mainparams(o),
        'extraparams': extraparams(o),
        o['datafile']: data_file(o, geno),
        o['datafile'] + '_f': result_file(o, geno),
    }
    for fn, text in files.items():
        with open(os.path.join(d, fn), 'w', newline='') as f:
            f.write(text)


def snp(c1, c2, p1, p2):
    return ([c1, c2], [p1, 1.0 - p1], [p2, 1.0 - p2])


def people_list(sample):
    return [(lab, pop, ph, q) for (lab, pop, ph, q) in sample]


def base_loci(seed, L):
    rnd = random.Random(seed)
    loci = []
    for _ in range(L):
        c1 = rnd.choice([1, 2, 3, 4])
        c2 = rnd.choice([c for c in (1, 2, 3, 4) if c != c1])
        p1 = rnd.uniform(0.15, 0.85)
        p2 = min(0.95, max(0.05, p1 + rnd.choice([-1, 1]) * rnd.uniform(0.2, 0.5)))
        loci.append(snp(c1, c2, p1, p2))
    return loci


def cases():
    all_cases = {}

    # Phased, cases only: two linkage groups, missing alleles, one case with
    # population code 2 (all ancestry from cluster 1).
    L = 8
    all_cases['scan-phased-cases-only'] = dict(
        seed=101, datafile='phased.dat', outfile='phased', numinds=6, numloci=L,
        phased=1, whichtest=0, mcreps=5, extremes=0, r=0.05, r_sd=0.012,
        markers=['rs%d' % (1101 + 7 * j) for j in range(L)],
        dist=[-1, 12.0, 8.5, 20.0, -1, 15.0, 6.0, 10.0],
        loci=base_loci(11, L),
        people=people_list([('ind01', 3, 1, 0.35), ('ind02', 3, 1, 0.62),
                            ('ind03', 3, 1, 0.20), ('ind04', 3, 0, 0.48),
                            ('ind05', 2, 1, 1.0), ('ind06', 3, 1, 0.55)]),
        missing=[(0, 1, 2), (2, 0, 5), (2, 1, 5), (5, 0, 0), (3, 1, 7)])

    # Unphased, independent-phase model, case-control, with an extra column
    # and more than ten cases (progress indices of the bootstrap).
    L = 6
    sample = []
    phen = [1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, 1]
    rq = random.Random(202)
    for i, ph in enumerate(phen):
        sample.append(('s%03d' % (i + 1), 3, ph, round(rq.uniform(0.15, 0.85), 2)))
    all_cases['scan-unphased-independent'] = dict(
        seed=202, datafile='unphased.txt', outfile='output', numinds=len(phen),
        numloci=L, phased=0, markovphase=0, linkage=1, whichtest=2, mcreps=4,
        extremes=0, r=0.04, r_sd=0.01, extracols=1,
        extra=['M' if rq.random() < 0.5 else 'F' for _ in phen],
        markers=['D1S%d' % (200 + 13 * j) for j in range(L)],
        dist=[-1, 10.0, 14.0, -1, 5.0, 25.0],
        loci=base_loci(22, L), people=people_list(sample),
        missing=[(1, 0, 3), (1, 1, 3), (6, 0, 0), (6, 1, 0), (9, 0, 4), (9, 1, 4)],
        here=True)

    # Unphased, Markov-phase model, phase values given (not all 0.5), no
    # linkage reset; one row per individual.
    L = 6
    sample = [('a1', 3, 1, 0.30), ('a2', 3, 0, 0.55), ('a3', 3, 1, 0.72),
             ('a4', 3, 1, 0.41), ('a5', 3, 0, 0.25), ('a6', 3, 1, 0.60),
             ('a7', 3, 0, 0.50)]
    phase_rows = [
        ['0.500', '1.000', '0.900', '0.500', '0.750', '0.500'],
        ['0.500', '0.500', '0.500', '0.500', '0.500', '0.500'],
        ['1.000', '0.800', '0.500', '0.200', '0.500', '0.950'],
        ['0.500', '0.600', '1.000', '1.000', '0.300', '0.500'],
        ['0.900', '0.500', '0.500', '0.100', '0.500', '0.500'],
        ['0.500', '0.000', '0.500', '0.650', '0.500', '1.000'],
        ['0.700', '0.500', '0.850', '0.500', '0.500', '0.400'],
    ]
    all_cases['scan-unphased-markov'] = dict(
        seed=303, datafile='markov.dat', outfile='mk', numinds=len(sample), numloci=L,
        phased=0, markovphase=1, linkage=0, phaseinfo=1, onerow=1, whichtest=2,
        mcreps=5, extremes=0, r=0.06, r_sd=0.015, phase=phase_rows,
        markers=['m%02d' % (j + 1) for j in range(L)],
        dist=[-1, 8.0, 12.0, 5.0, -1, 9.0],
        loci=base_loci(33, L), people=people_list(sample),
        missing=[(3, 0, 2), (3, 1, 2), (6, 0, 5), (6, 1, 5)])

    # Phased case-control sample used with EXTREMES 3, 0 and -1: the observed
    # series must not depend on EXTREMES.  One parental sample of unknown
    # phenotype (9) takes part in no scan.
    L = 8
    sample = [('p01', 3, 1, 0.30), ('p02', 3, 0, 0.52), ('p03', 3, 1, 0.66),
             ('p04', 3, 1, 0.45), ('p05', 3, 0, 0.38), ('p06', 1, 9, 0.0),
             ('p07', 3, 1, 0.58), ('p08', 3, 0, 0.27), ('p09', 3, 1, 0.50),
             ('p10', 3, 0, 0.61), ('p11', 3, 1, 0.40)]
    cc = dict(
        seed=404, datafile='cc.dat', outfile='output', numinds=len(sample), numloci=L,
        phased=1, popflag=1, whichtest=2, mcreps=5, extremes=3, r=0.05, r_sd=0.01,
        markers=['snp%d' % (j + 1) for j in range(L)],
        dist=[-1, 9.0, 11.0, 7.5, 14.0, -1, 10.0, 12.5],
        loci=base_loci(44, L), people=people_list(sample),
        missing=[(1, 0, 4), (4, 1, 1), (8, 0, 7), (8, 1, 7)], here=True)
    all_cases['scan-extremes-case-control'] = cc
    all_cases['scan-extremes-zero'] = dict(cc, extremes=0)
    all_cases['scan-extremes-negative'] = dict(cc, extremes=-1)

    # Case-control run without a single case: the case series are 0/0.
    L = 5
    sample = [('c%d' % (i + 1), 3, 0, q) for i, q in
             enumerate([0.44, 0.31, 0.67, 0.52, 0.29, 0.58])]
    all_cases['scan-no-cases'] = dict(
        seed=505, datafile='controls.dat', outfile='output', numinds=len(sample),
        numloci=L, phased=1, whichtest=2, mcreps=4, extremes=0, r=0.05, r_sd=0.01,
        markers=['x%d' % (j + 1) for j in range(L)],
        dist=[-1, 10.0, 10.0, 15.0, 8.0],
        loci=base_loci(55, L), people=people_list(sample), missing=[(2, 1, 3)])

    # A microsatellite with three alleles among SNPs; extreme values too, so
    # that replicates draw from all three alleles.  Its cluster-1 frequencies
    # are printed rounded so that they add up to 0.999 (a loader warning).
    L = 6
    loci = base_loci(66, L)
    loci[2] = ([151, 153, 157], [0.55, 0.30, 0.15], [0.15, 0.25, 0.60])
    sample = [('t1', 3, 1, 0.40), ('t2', 3, 1, 0.65), ('t3', 3, 0, 0.50),
             ('t4', 3, 1, 0.22), ('t5', 3, 1, 0.58), ('t6', 3, 1, 0.47),
             ('t7', 3, 1, 0.70)]
    all_cases['scan-three-alleles'] = dict(
        seed=606, datafile='micro.dat', outfile='tri', numinds=len(sample), numloci=L,
        phased=1, whichtest=0, mcreps=6, extremes=2, r=0.05, r_sd=0.01,
        markers=['D2S%d' % (100 + j) for j in range(L)],
        dist=[-1, 10.0, 6.0, 8.0, 12.0, 9.0],
        loci=loci, people=people_list(sample), missing=[(3, 0, 2)],
        f_fix=[(2, 0, 157, '0.138')])

    # One bootstrap replicate: every null variance is 0/0.
    L = 5
    sample = [('r1', 3, 1, 0.35), ('r2', 3, 0, 0.60), ('r3', 3, 1, 0.50),
             ('r4', 3, 0, 0.42), ('r5', 3, 1, 0.28), ('r6', 3, 0, 0.55)]
    all_cases['scan-mcreps-one'] = dict(
        seed=707, datafile='one.dat', outfile='output', numinds=len(sample),
        numloci=L, phased=1, whichtest=2, mcreps=1, extremes=0, r=0.05, r_sd=0.01,
        markers=['k%d' % (j + 1) for j in range(L)],
        dist=[-1, 10.0, 7.0, 13.0, 9.0],
        loci=base_loci(77, L), people=people_list(sample), missing=[(0, 0, 1)])
    # A locus alone in its linkage group that no case observes: its
    # cases-only statistic (observed and in every replicate) is undefined,
    # its control-only and case-control ones are not.
    L = 6
    sample = [('u1', 3, 1, 0.35), ('u2', 3, 0, 0.60), ('u3', 3, 1, 0.52),
             ('u4', 3, 0, 0.41), ('u5', 3, 1, 0.27), ('u6', 3, 0, 0.58),
             ('u7', 3, 1, 0.46)]
    cases_of = [i for i, person in enumerate(sample) if person[2] == 1]
    all_cases['scan-locus-without-information'] = dict(
        seed=808, datafile='gap.dat', outfile='output', numinds=len(sample),
        numloci=L, phased=1, whichtest=2, mcreps=6, extremes=4, r=0.05, r_sd=0.01,
        markers=['g%d' % (j + 1) for j in range(L)],
        dist=[-1, 10.0, 12.0, -1, -1, 9.0],
        loci=base_loci(88, L), people=people_list(sample),
        missing=[(i, h, 3) for i in cases_of for h in (0, 1)] + [(1, 0, 0)])
    return all_cases


def main(argv):
    every = cases()
    names = argv[1:] or sorted(every)
    for name in names:
        write_case(name, every[name])
        print(name)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
