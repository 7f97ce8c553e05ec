#!/usr/bin/env python3
"""Checks the reference's ancestry HMM against brute force.

For random short chains (phased, and unphased with both phase models) the
posterior of every state at every locus is computed by summing the
probabilities of every ancestry path, and compared with the reference's
forward-backward result.  The reference holds some running sums in single
precision, so agreement is asked to 1e-5.  Also checks the generator's
first values and the simulation's allele draw at a three-allele locus.

Usage: selfcheck.py    (prints "ok" and exits 0 when everything agrees)
"""

import itertools
import math
import random
import sys

import vendalor_ref as ref


def make_model(rnd, L, phased, markov):
    cfg = ref.Config()
    cfg['NUMINDS'], cfg['NUMLOCI'], cfg['MAXPOPS'] = 1, L, 2
    cfg['PHASED'] = 1 if phased else 0
    cfg['MARKOVPHASE'] = 1 if markov else 0
    G = [[[rnd.choice([0, 1, 1, -9]) for _ in range(L)] for _ in range(2)]]
    dist = [rnd.choice([-1.0, 0.0, 3.0, 10.0, 25.0]) for _ in range(L)]
    phase = [[rnd.choice([0.0, 0.2, 0.5, 0.9, 1.0]) for _ in range(L)]]
    q = ref.f32(rnd.uniform(0.05, 0.95))
    Q = [[q, 1.0 - q]]
    R = [ref.f32(rnd.choice([0.0, 0.02, 0.05, 0.2]))]
    P = []
    for _ in range(L):
        a, b = ref.f32(rnd.uniform(0.05, 0.95)), ref.f32(rnd.uniform(0.05, 0.95))
        P.append([[a, ref.f32(1.0 - a)], [b, ref.f32(1.0 - b)]])
    people = [ref.Person()]
    return ref.Model(cfg, G, G, dist, phase, people, R, Q, P, [2] * L,
                     [[[0] * L, [0] * L]], ref.Random(), [])


def brute_phased(m, h):
    L, q = m.L, m.Q[0]
    post = [[0.0, 0.0] for _ in range(L)]
    total = 0.0
    for path in itertools.product((0, 1), repeat=L):
        p = q[path[0]] * m.emission(0, h, 0, path[0])
        for j in range(1, L):
            p *= m.kernel(0, j, path[j], path[j - 1]) * m.emission(0, h, j, path[j])
        total += p
        for j in range(L):
            post[j][path[j]] += p
    return [[x / total for x in row] for row in post]


def brute_unphased(m, markov):
    L, q, phi, T = m.L, m.Q[0], m.phase[0], m.kernel
    u = [[m.emission(0, 0, j, k) for k in (0, 1)] for j in range(L)]
    v = [[m.emission(0, 1, j, k) for k in (0, 1)] for j in range(L)]

    def em(j, k, l):
        if markov:
            return u[j][k] * v[j][l]
        return phi[j] * u[j][k] * v[j][l] + (1 - phi[j]) * v[j][k] * u[j][l]

    post = [[[0.0, 0.0], [0.0, 0.0]] for _ in range(L)]
    total = 0.0
    for path in itertools.product([(0, 0), (0, 1), (1, 0), (1, 1)], repeat=L):
        k, l = path[0]
        p = q[k] * q[l] * em(0, k, l)
        for j in range(1, L):
            (m0, n0), (k, l) = path[j - 1], path[j]
            if markov:
                tr = (phi[j] * T(0, j, k, m0) * T(0, j, l, n0)
                      + (1 - phi[j]) * T(0, j, k, n0) * T(0, j, l, m0))
            else:
                tr = T(0, j, k, m0) * T(0, j, l, n0)
            p *= tr * em(j, k, l)
        total += p
        for j, (k, l) in enumerate(path):
            post[j][k][l] += p
    return [[[x / total for x in row] for row in loc] for loc in post]


def check_hmm(rnd, trials):
    worst = 0.0
    for t in range(trials):
        phased = t % 3 == 0
        markov = t % 3 == 2
        L = rnd.randint(1, 7 if phased else 5)
        m = make_model(rnd, L, phased, markov)
        m.my_hmm(0)
        if phased:
            for h in (0, 1):
                exact = brute_phased(m, h)
                for j in range(L):
                    for k in (0, 1):
                        worst = max(worst, abs(exact[j][k] - m.LA[0][h][j][k]))
        else:
            exact = brute_unphased(m, markov)
            for j in range(L):
                for k in (0, 1):
                    for l in (0, 1):
                        worst = max(worst, abs(exact[j][k][l] - m.LA[0][l][j][k]))
    return worst


def check_three_alleles(rnd):
    cfg = ref.Config()
    cfg['NUMINDS'], cfg['NUMLOCI'], cfg['MAXPOPS'] = 1, 1, 2
    P = [[[ref.f32(0.5), ref.f32(0.3), ref.f32(0.2)],
          [ref.f32(0.1), ref.f32(0.1), ref.f32(0.8)]]]
    G = [[[0], [0]]]
    q = ref.f32(0.5)
    m = ref.Model(cfg, G, [[[0], [0]]], [0.0], [[0.5]], [ref.Person()], [0.0],
                  [[q, 1.0 - q]], P, [3], [[[0], [0]]], ref.Random(), [])
    counts = {(a, g): 0 for a in (0, 1) for g in (0, 1, 2)}
    for _ in range(20000):
        m.simulate(0)
        for h in (0, 1):
            counts[(m.sim_anc[0][h][0], m.G[0][h][0])] += 1
    bad = []
    for a in (0, 1):
        n = sum(counts[(a, g)] for g in (0, 1, 2))
        for g in (0, 1, 2):
            if abs(counts[(a, g)] / n - P[0][a][g]) > 0.02:
                bad.append((a, g, counts[(a, g)] / n))
    return bad


def main():
    rnd = random.Random(12345)
    r = ref.Random()
    first = [r.rand() for _ in range(3)]
    if first != [16838, 5758, 10113]:
        print('generator:', first)
        return 1
    worst = check_hmm(rnd, 300)
    if worst > 1e-5:
        print('HMM differs from brute force by', worst)
        return 1
    bad = check_three_alleles(rnd)
    if bad:
        print('three-allele draw frequencies off:', bad)
        return 1
    print('ok (largest HMM difference %.2e)' % worst)
    return 0


if __name__ == '__main__':
    sys.exit(main())
