#!/usr/bin/env python3
"""Second route to Vendalor's results, for the end-to-end cases.

Usage: vendalor_ref.py RUN_DIR OUT_DIR [program arguments ...]

RUN_DIR holds what the program finds in its working directory (the two
parameter files, the genotype data file and the clustering result file
DATAFILE + "_f").  The files a successful run creates (the estimates file,
"debugdatain" and the series files) are written into OUT_DIR; the console
text goes to standard output and the exit status is the program's.

Only well-formed inputs of complete runs are covered: anything the program
would reject, or that this route does not model (the data echo, a random
seed from the clock), makes it stop with status 64 and a note on standard
error instead of guessing.

Written with the standard library only.  Python floats are IEEE doubles and
every expression below keeps the association of the program's formulas;
the running sums that the program holds in single precision are rounded
through f32() after each addition.
"""

import math
import os
import re
import struct
import sys
from fractions import Fraction


class Refused(Exception):
    """Input outside what this reference reproduces."""


class RunEnd(Exception):
    """The program ends the process here with this status."""

    def __init__(self, status):
        Exception.__init__(self, status)
        self.status = status


def refuse(msg):
    raise Refused(msg)


# ---------------------------------------------------------------------------
# Floating-point helpers

# The not-a-number that an x86-64 division 0.0/0.0 (or inf - inf) produces at
# run time has its sign bit set; glibc prints it as "-nan".  Python raises on
# a division by zero, so the unguarded divisions go through c_div.
NEG_NAN = struct.unpack('<d', bytes.fromhex('000000000000f8ff'))[0]
INF = float('inf')


def f32(x):
    """Round a double to single precision (round to nearest, ties to even)."""
    try:
        return struct.unpack('f', struct.pack('f', x))[0]
    except OverflowError:
        # Finite doubles beyond the single-precision range: the largest
        # float or infinity, as the conversion rounds.
        big = struct.unpack('f', bytes.fromhex('ffff7f7f'))[0]
        half_ulp = 2.0 ** 103
        if abs(x) < big + half_ulp:
            return math.copysign(big, x)
        return math.copysign(INF, x)


def f32_bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def f32_from_bits(b):
    return struct.unpack('<f', struct.pack('<I', b))[0]


def c_div(a, b):
    """a / b with IEEE results for a zero divisor, as the program gets them."""
    if b != 0.0 or math.isnan(b):
        return a / b
    if math.isnan(a):
        return a
    if a == 0.0:
        return NEG_NAN
    neg = (math.copysign(1.0, a) < 0) != (math.copysign(1.0, b) < 0)
    return -INF if neg else INF


def c_sqrt(x):
    if math.isnan(x):
        return x
    if x < 0.0:
        return NEG_NAN
    return math.sqrt(x)


def c_pow2(x):
    # pow(x, 2.0) of the C library; math.pow passes a NaN through unchanged.
    return math.pow(x, 2.0)


def fmt_real(x, width, prec):
    """printf "%<width>.<prec>f" of a double as glibc prints it."""
    if math.isnan(x) or math.isinf(x):
        s = 'nan' if math.isnan(x) else 'inf'
        if math.copysign(1.0, x) < 0:
            s = '-' + s
        return s.rjust(width)
    return '%*.*f' % (width, prec, x)


def strtof(text):
    """Scan a decimal number into single precision, correctly rounded
    (what the C library's "%f" conversion gives)."""
    try:
        exact = Fraction(text)
    except (ValueError, ZeroDivisionError):
        refuse('estimates entry %r is not a plain decimal number' % text)
    if exact == 0:
        return -0.0 if text.lstrip().startswith('-') else 0.0
    cand = f32(float(exact))
    if math.isinf(cand):
        return cand
    bits = f32_bits(cand)
    best = None
    for b in (bits - 1, bits, bits + 1):
        if b < 0 or (b & 0x7fffffff) >= 0x7f800000:
            continue
        v = f32_from_bits(b)
        if math.isnan(v) or math.isinf(v):
            continue
        dist = abs(Fraction(v) - exact)
        key = (dist, b & 1)          # nearest; ties to the even significand
        if best is None or key < best[0]:
            best = (key, v)
    return best[1]


_INT_RE = re.compile(r'[ \t\n\v\f\r]*([+-]?[0-9]+)')
_REAL_RE = re.compile(
    r'[ \t\n\v\f\r]*([+-]?(?:[0-9]+\.?[0-9]*(?:[eE][+-]?[0-9]+)?'
    r'|\.[0-9]+(?:[eE][+-]?[0-9]+)?))')


def c_atoi(s):
    m = _INT_RE.match(s)
    return int(m.group(1)) if m else 0


def c_atof(s):
    m = _REAL_RE.match(s)
    return float(m.group(1)) if m else 0.0


# ---------------------------------------------------------------------------
# Random source: the portable linear congruential generator, 15-bit values.

class Random:
    def __init__(self):
        self.state = 1
        self.draws = 0

    def rand(self):
        self.state = (self.state * 1103515245 + 12345) & 0xffffffff
        self.draws += 1
        return (self.state // 65536) % 32768

    def random_real(self, lo, hi):
        k = self.rand()
        return lo + (hi - lo) * (k / 32768.0)

    def random_integer(self, lo, hi):
        k = self.rand()
        return lo + int((hi - lo + 1) * (k / 32768.0))

    def rnd(self):
        while True:
            x = self.random_real(0.0, 1.0)
            if x != 0.0 and x != 1.0:
                return x

    def binomial(self, n, p):
        count = 0
        for _ in range(n):
            if self.rnd() < p:
                count += 1
        return count


# ---------------------------------------------------------------------------
# Run parameters

KEYS = [
    ('INFILE', 'DATAFILE', 'text', ''), ('OUTFILE', 'OUTFILE', 'text', 'output'),
    ('NUMINDS', 'NUMINDS', 'int', 0), ('NUMLOCI', 'NUMLOCI', 'int', 0),
    ('MISSING', 'MISSING', 'int', -9), ('LABEL', 'LABEL', 'int', -1),
    ('POPDATA', 'POPDATA', 'int', -1), ('MARKERNAMES', 'MARKERNAMES', 'int', 0),
    ('PHASEINFO', 'PHASEINFO', 'int', 0), ('MAPDISTANCES', 'MAPDISTANCES', 'int', 0),
    ('MARKOVPHASE', 'MARKOVPHASE', 'int', -1), ('PLOIDY', 'LINES', 'int', 2),
    ('ONEROWPERIND', 'ONEROWPERIND', 'int', 0), ('POPFLAG', 'POPFLAG', 'int', -1),
    ('PHENOTYPE', 'PHENOTYPE', 'int', -1), ('EXTRACOLS', 'EXTRACOLS', 'int', -1),
    ('MAXPOPS', 'MAXPOPS', 'int', -1), ('BURNIN', 'BURNIN', 'int', 10000),
    ('NUMREPS', 'NUMREPS', 'int', 20000), ('USEPOPINFO', 'USEPOPINFO', 'int', 0),
    ('PFROMPOPFLAGONLY', 'PFROMPOPFLAGONLY', 'int', 0),
    ('INFERALPHA', 'INFERALPHA', 'int', 1), ('INFERLAMBDA', 'INFERLAMBDA', 'int', 1),
    ('POPSPECIFICLAMBDA', 'POPSPECIFICLAMBDA', 'int', 0),
    ('POPALPHAS', 'POPALPHAS', 'int', 0), ('COMPUTEPROB', 'COMPUTEPROB', 'int', 1),
    ('NOADMIX', 'NOADMIX', 'int', 0), ('ADMBURNIN', 'ADMBURNIN', 'int', 10000 // 4),
    ('SITEBYSITE', 'SITEBYSITE', 'int', 0), ('PHASED', 'PHASED', 'int', 1),
    ('PRINTQHAT', 'PRINTQHAT', 'int', 0), ('PRINTQSUM', 'PRINTQSUM', 'int', 0),
    ('UPDATEFREQ', 'UPDATEFREQ', 'int', 200), ('PRINTLIKES', 'PRINTLIKES', 'int', 0),
    ('INTERMEDSAVE', 'INTERMEDSAVE', 'int', 0), ('PRINTKLD', 'PRINTKLD', 'int', 0),
    ('PRINTLAMBDA', 'PRINTLAMBDA', 'int', 0), ('ECHODATA', 'ECHODATA', 'int', 0),
    ('ANCESTDIST', 'ANCESTDIST', 'int', 0), ('NUMBOXES', 'NUMBOXES', 'int', 1000),
    ('ANCESTPINT', 'ANCESTPINT', 'real', 0.9), ('GENSBACK', 'GENSBACK', 'int', 2),
    ('MIGRPRIOR', 'MIGRPRIOR', 'real', 0.05), ('ALPHA', 'ALPHA', 'real', 1.0),
    ('LOG10RPROPSD', 'LOG10RPROPSD', 'real', 0.1), ('LOG10RMIN', 'LOG10RMIN', 'real', -8.0),
    ('LOG10RMAX', 'LOG10RMAX', 'real', 2.0), ('LOG10RSTART', 'LOG10RSTART', 'real', -4.0),
    ('FREQSCORR', 'FREQSCORR', 'int', 0), ('ONEFST', 'ONEFST', 'int', 0),
    ('FPRIORMEAN', 'FPRIORMEAN', 'real', 0.1), ('FPRIORSD', 'FPRIORSD', 'real', 0.1),
    ('LAMBDA', 'LAMBDA', 'real', 1.0), ('UNIFPRIORALPHA', 'UNIFPRIORALPHA', 'int', 1),
    ('ALPHAMAX', 'ALPHAMAX', 'real', 10.0), ('ALPHAPRIORA', 'ALPHAPRIORA', 'real', 1.0),
    ('ALPHAPRIORB', 'ALPHAPRIORB', 'real', 2.0), ('ALPHAPROPSD', 'ALPHAPROPSD', 'real', 0.05),
    ('STARTATPOPINFO', 'STARTATPOPINFO', 'int', 0), ('RANDOMIZE', 'RANDOMIZE', 'int', 1),
    ('LINKAGE', 'LINKAGE', 'int', 0), ('METROFREQ', 'METROFREQ', 'int', 20),
    ('REPORTHITRATE', 'REPORTHITRATE', 'int', 0),
    ('NONPOLYMORPHICMARKERS', 'NONPOLYMORPHICMARKERS', 'int', 0),
    ('NOQS', 'NOQS', 'int', 0), ('POSTERIOR', 'POSTERIOR', 'int', 1),
    ('PICTUREFILE', 'PICTUREFILE', 'int', 0), ('SINGLER', 'SINGLER', 'int', 1),
    ('NUMSIMSTATS', 'NUMSIMSTATS', 'int', 0), ('EMERROR', 'EMERROR', 'real', 0.0),
    ('NUMPHENS', 'NUMPHENS', 'int', 0), ('POOLFREQ', 'POOLFREQ', 'int', 0),
    ('LOCUSxONLY', 'LOCUSxONLY', 'int', 0), ('WHICHTEST', 'WHICHTEST', 'byte', 0),
    ('MCREPS', 'MCREPS', 'int', 100), ('EXTREMES', 'EXTREMES', 'int', 0),
]
KEY_INDEX = {k[0]: k for k in KEYS}

WS_TOKEN = b' \t\n'               # white space of the token reader
WS_C = b' \t\n\r\v\f'             # white space of the C library


def as_byte(v):
    v &= 0xff
    return v - 256 if v >= 128 else v


def fits32(v):
    return -2 ** 31 <= v < 2 ** 31


def read_token(data, pos, cap):
    """Token reader: returns (token or None, new position)."""
    n = len(data)
    while pos < n and data[pos] in WS_TOKEN:
        pos += 1
    start = pos
    while pos < n and data[pos] not in WS_TOKEN and pos - start < cap - 1:
        pos += 1
    tok = data[start:pos]
    if pos < n and data[pos] in WS_TOKEN:
        pos += 1                       # the ending white space is dropped
    elif len(tok) == cap - 1:
        while pos < n and data[pos] not in WS_TOKEN:
            pos += 1
        if pos < n:
            pos += 1
    if not tok:
        return None, pos
    return tok, pos


def read_space_string(data, pos, cap):
    n = len(data)
    while pos < n and data[pos] in WS_C:
        pos += 1
    out = bytearray()
    while pos < n and len(out) < cap - 1:
        c = data[pos]
        if c in b'\n\r':
            break
        if c == ord('/') and out and out[-1] == ord('/'):
            out.pop()
            pos += 1
            break
        out.append(c)
        pos += 1
    if len(out) == cap - 1:
        while pos < n and data[pos] not in WS_TOKEN:
            pos += 1
        if pos < n:
            pos += 1
    return bytes(out).rstrip(WS_C), pos


class Config:
    def __init__(self):
        self.v = {}
        for _key, var, _typ, default in KEYS:
            self.v[var] = default

    def __getitem__(self, k):
        return self.v[k]

    def __setitem__(self, k, value):
        self.v[k] = value


def set_value(cfg, key, data, pos, out):
    entry = KEY_INDEX.get(key.decode('latin-1'))
    if entry is None:
        out.append('Warning:  Ignoring unrecognized parameter name (%s)\n'
                   % key.decode('latin-1'))
        return pos
    _k, var, typ, _d = entry
    text = data[pos:].decode('latin-1')
    if typ in ('int', 'byte'):
        m = _INT_RE.match(text)
        if not m:
            refuse('value of %s cannot be read as an integer' % _k)
        val = int(m.group(1))
        if fits32(val):
            cfg[var] = as_byte(val) if typ == 'byte' else val
        return pos + m.end()
    if typ == 'real':
        m = _REAL_RE.match(text)
        if not m:
            refuse('value of %s cannot be read as a real' % _k)
        cfg[var] = float(m.group(1))
        return pos + m.end()
    val, pos = read_space_string(data, pos, 200)
    if not val:
        refuse('empty text value for %s' % _k)
    cfg[var] = val.decode('latin-1')
    return pos


def read_param_file(cfg, path, out):
    data = open(path, 'rb').read().replace(b'\r\n', b'\n')
    pos = 0
    while True:
        hash_at = data.find(b'#', pos)
        if hash_at < 0:
            return
        tok, pos = read_token(data, hash_at + 1, 30)
        if tok is None:
            return
        if tok != b'define':
            continue
        key, pos = read_token(data, pos, 30)
        if key is None:
            return
        pos = set_value(cfg, key, data, pos, out)


def param_file_name(argv, option, default):
    for i in range(0, len(argv) - 1):
        if argv[i] == option:
            words = []
            for w in argv[i + 1:]:
                if w.startswith('-'):
                    break
                words.append(w)
            name = ' '.join(words)
            break
    else:
        name = default
    q = name.find('"')
    if q >= 0:
        name = name[:q] + name[q + 1:]
        q2 = name.find('"')
        if q2 >= 0:
            name = name[:q2]
    return name


def command_line_values(cfg, argv):
    ints = {'-K': 'MAXPOPS', '-L': 'NUMLOCI', '-N': 'NUMINDS', '-T': 'WHICHTEST',
            '-R': 'MCREPS', '-H': 'PHASED', '-X': 'EXTREMES'}
    for i in range(0, len(argv) - 1):
        w, val = argv[i], argv[i + 1]
        if w == '-i':
            cfg['DATAFILE'] = val[:199]
        elif w == '-o':
            cfg['OUTFILE'] = val[:199]
        elif w in ints:
            if len(val) > 100 or any(c not in '0123456789-' for c in val):
                refuse('bad command-line integer for %s' % ints[w])
            v = c_atoi(val)
            if not fits32(v):
                refuse('command-line integer out of range')
            cfg[ints[w]] = as_byte(v) if ints[w] == 'WHICHTEST' else v


def get_params(cfg, run_dir, argv, out):
    for option, default in (('-m', 'mainparams'), ('-e', 'extraparams')):
        name = param_file_name(argv, option, default)
        path = os.path.join(run_dir, name)
        if not os.path.isfile(path):
            refuse('parameter file %s is missing' % name)
        read_param_file(cfg, path, out)
    command_line_values(cfg, argv)
    if (cfg['DATAFILE'] == '' or cfg['NUMINDS'] <= 0 or cfg['NUMLOCI'] <= 0
            or -1 in (cfg['LABEL'], cfg['POPDATA'], cfg['POPFLAG'], cfg['PHENOTYPE'])
            or cfg['EXTRACOLS'] < 0):
        refuse('a required parameter is missing')


def check_param_combinations(cfg, out):
    c = cfg
    fatal = [
        c['LINES'] > 2 and c['USEPOPINFO'] == 1,
        c['PHASEINFO'] != 0 and c['LINES'] != 2,
        (c['LINES'] == 2 and c['PHASEINFO'] == 1 and c['PHASED'] == 0
         and c['MARKOVPHASE'] == -1 and c['LINKAGE'] != 0),
        c['LINKAGE'] != 0 and c['PHASED'] == 0 and c['LINES'] != 2,
        c['LINKAGE'] != 0 and c['NOADMIX'] != 0,
    ]
    if any(fatal):
        refuse('a fatal option combination')
    if c['INFERLAMBDA'] != 0 and c['FREQSCORR'] != 0:
        out.append('Warning!, choosing both INFERLAMBDA and FREQSCORR parameters may '
                   'leave the computer with insufficient information to estimate '
                   'either parameter accurately \n')
    if c['NONPOLYMORPHICMARKERS'] > 0 and c['MARKERNAMES'] == 0:
        refuse('a fatal option combination')
    if c['LINKAGE'] == 0 and c['SITEBYSITE'] != 0:
        out.append('SITEBYSITE is not currently implemented for no-linkage model\n')
        c['SITEBYSITE'] = 0
    if (c['NOADMIX'] != 0 or c['LINKAGE'] != 0) and c['ADMBURNIN'] >= c['BURNIN']:
        refuse('a fatal option combination')
    if c['PHASED'] == 0 and c['LINES'] != 2:
        refuse('unphased data need two copies')
    if c['MAXPOPS'] in (0, 1) or c['MAXPOPS'] > 2:
        refuse('only two populations are modelled')
    if c['MAXPOPS'] < 0:
        refuse('MAXPOPS not given')


# ---------------------------------------------------------------------------
# Clustering result file -> estimates file

def result_lines(data):
    """The lines as the converter reads them: at most 255 characters a read."""
    text = data.replace(b'\r\n', b'\n').decode('latin-1')
    pieces = text.split('\n')
    lines = [p + '\n' for p in pieces[:-1]]
    if pieces[-1]:
        lines.append(pieces[-1])
    for line in lines:
        while len(line) > 255:
            yield line[:255]
            line = line[255:]
        yield line


class Strtok:
    def __init__(self, s):
        self.s = s
        self.pos = 0

    def next(self, delims):
        s, p, n = self.s, self.pos, len(self.s)
        while p < n and s[p] in delims:
            p += 1
        if p >= n:
            self.pos = n
            return None
        start = p
        while p < n and s[p] not in delims:
            p += 1
        self.pos = p + 1 if p < n else n
        return s[start:p]


def convert_estimates(name, run_dir, out_dir, out):
    src = os.path.join(run_dir, name + '_f')
    if not os.path.isfile(src):
        refuse('clustering result file %s_f is missing' % name)
    data = open(src, 'rb').read()
    ests = []
    state = 0
    pending = None        # [freqs1, freqs2, stored]
    lineno = 0

    def write_pending():
        if pending is not None:
            for v in pending[0]:
                ests.append('%f\n' % v)
            for v in pending[1]:
                ests.append('%f\n' % v)

    for line in result_lines(data):
        lineno += 1
        body = line[:-1] if line.endswith('\n') else line
        if state == 0 and 'individual' in line:
            out.append('Individual     %d\n' % c_atoi(line[:line.find('individual')]))
            state = 1
        elif state == 1 and 'loci' in line:
            out.append('Markers        %d\n' % c_atoi(line[:line.find('loci')]))
            state = 2
        elif state == 2 and 'populations assumed' in line:
            n = c_atoi(line[:line.find('populations assumed')])
            out.append('Populations    %d\n' % n)
            if n != 2:
                refuse('the result file assumes %d clusters' % n)
        elif state == 2 and 'Mean value of r' in line:
            eq = line.find('=')
            if eq < 0:
                refuse('unexpected line %d in the result file' % lineno)
            rest = line[eq + 1:]
            eq2 = rest.find('=')
            if eq2 >= 0:
                rest = rest[:eq2]
            r = c_atof(rest)
            out.append('Jump rate      %f\n' % r)
            ests.append('%f\n' % r)
            state = 3
        elif state == 3 and 'Miss' in line and 'Pop' in line:
            state = 4
        elif state == 4 and len(line) >= 2 and body.strip(' '):
            tok = Strtok(body)
            t1, t2, t3 = tok.next(' '), tok.next(' '), tok.next(' ')
            if t3 is None:
                refuse('unexpected line %d in the result file' % lineno)
            code = c_atoi(t3)
            if code == 1:
                ests.append('0\n')
            elif code == 2:
                ests.append('1\n')
            else:
                part = tok.next(':')
                word = Strtok(part).next(' ') if part is not None else None
                if word is None:
                    refuse('unexpected line %d in the result file' % lineno)
                ests.append('%f\n' % c_atof(word))
        elif state == 4:
            state = 5
        elif state == 5 and ('Here' in line or 'allele' in line):
            write_pending()
            pending = None
            if 'Here' in line:
                state = -1
                break
            n = c_atoi(line[:line.find('allele')])
            if n < 0 or n > 10000:
                refuse('unexpected line %d in the result file' % lineno)
            pending = [[0.0] * n, [0.0] * n, 0]
            state = 6
        elif state == 6 and len(line) < 2:
            state = 5
        elif state == 6 and 'missing' in line:
            pass
        elif state == 6:
            tok = Strtok(body)
            _code, a, b = tok.next(' '), tok.next(' '), tok.next(' ')
            if b is None or pending[2] >= len(pending[0]):
                refuse('unexpected line %d in the result file' % lineno)
            pending[0][pending[2]] = f32(c_atof(a))
            pending[1][pending[2]] = f32(c_atof(b))
            pending[2] += 1
    if state != -1:
        write_pending()
    text = ''.join(ests)
    with open(os.path.join(out_dir, name + '_ests'), 'w', newline='') as f:
        f.write(text)
    return text


# ---------------------------------------------------------------------------
# Genotype data file

class Person:
    def __init__(self):
        self.Label = ''
        self.Population = 0
        self.PopFlag = 0
        self.Phenotype = 0


def valid_int_token(tok):
    return all(c in '0123456789-' for c in tok)


def valid_real_token(tok):
    return all(c in '0123456789-.' for c in tok) and tok.count('.') <= 1


def read_data_file(cfg, run_dir):
    N, L, LINES = cfg['NUMINDS'], cfg['NUMLOCI'], cfg['LINES']
    path = os.path.join(run_dir, cfg['DATAFILE'])
    if not os.path.isfile(path):
        refuse('data file %s is missing' % cfg['DATAFILE'])
    if cfg['ECHODATA'] != 0:
        refuse('the data echo is not modelled')
    data = open(path, 'rb').read().replace(b'\r\n', b'\n').decode('latin-1')
    tokens = [t for t in re.split(r'[ \t\n]+', data) if t != '']
    pos = [0]

    def take(limit):
        if pos[0] >= len(tokens):
            refuse('the data file ends early')
        t = tokens[pos[0]][:limit]
        pos[0] += 1
        return t

    def take_int():
        t = take(9)
        if not valid_int_token(t):
            refuse('data token %r is not an integer' % t)
        return c_atoi(t)

    genotypes = [[[0] * L for _ in range(LINES)] for _ in range(N)]
    dist = [0.0] * L
    phase = [[0.0] * L for _ in range(N)]
    people = [Person() for _ in range(N)]
    if cfg['MARKERNAMES']:
        for _ in range(L):
            take(14)
    if cfg['MAPDISTANCES']:
        for j in range(L):
            dist[j] = c_atof(take(9))
    rows = 1 if cfg['ONEROWPERIND'] else LINES
    for i in range(N):
        for row in range(rows):
            lead = {}
            if cfg['LABEL']:
                lead['label'] = take(11)
            if cfg['POPDATA']:
                lead['pop'] = take_int()
            if cfg['POPFLAG']:
                lead['popflag'] = take_int()
            if cfg['PHENOTYPE']:
                lead['phenotype'] = take_int()
            for _ in range(cfg['EXTRACOLS']):
                if pos[0] < len(tokens):
                    pos[0] += 1
            if row == 0:
                p = people[i]
                p.Label = lead.get('label', '')
                p.Population = lead.get('pop', 0)
                p.PopFlag = lead.get('popflag', 0)
                p.Phenotype = lead.get('phenotype', 0)
            else:
                p = people[i]
                now = (p.Label if cfg['LABEL'] else None,
                       p.Population if cfg['POPDATA'] else None,
                       p.PopFlag if cfg['POPFLAG'] else None,
                       p.Phenotype if cfg['PHENOTYPE'] else None)
                then = (lead.get('label'), lead.get('pop'), lead.get('popflag'),
                        lead.get('phenotype'))
                if now != then:
                    refuse('rows of individual %d disagree' % (i + 1))
            if cfg['ONEROWPERIND']:
                for j in range(L):
                    for k in range(LINES):
                        genotypes[i][k][j] = take_int()
            else:
                for j in range(L):
                    genotypes[i][row][j] = take_int()
        if cfg['PHASEINFO']:
            for j in range(L):
                t = take(9)
                if not valid_real_token(t):
                    refuse('phase token %r is not a real' % t)
                v = c_atof(t)
                if v > 1 or v < 0:
                    refuse('phase value out of range')
                phase[i][j] = v
    if cfg['NONPOLYMORPHICMARKERS'] > 0:
        for _ in range(cfg['NONPOLYMORPHICMARKERS']):
            take(14)
        for _ in range(cfg['NONPOLYMORPHICMARKERS']):
            take_int()
    if pos[0] < len(tokens):
        refuse('the data file holds more data than the parameters say')
    return genotypes, dist, phase, people


def distinct_codes(cfg, genotypes, j):
    seen = []
    for ind in genotypes:
        for copy in ind:
            g = copy[j]
            if g != cfg['MISSING'] and g not in seen:
                seen.append(g)
    return seen


def find_max_alleles(cfg, genotypes, out):
    L = cfg['NUMLOCI']
    lo, hi, total = cfg['LINES'] * cfg['NUMINDS'], 0, 0
    for j in range(L):
        k = len(distinct_codes(cfg, genotypes, j))
        lo = min(lo, k)
        hi = max(hi, k)
        total += k
    out.append('Number of alleles per locus: min=%2d; ave=%s; max=%2d\n'
               % (lo, fmt_real(total / L, 2, 1), hi))
    return hi


def count_alleles(cfg, genotypes, maxalleles):
    missing = cfg['MISSING']
    recoded = -9 if 0 <= missing < maxalleles else missing
    num_alleles = []
    for j in range(cfg['NUMLOCI']):
        table = []
        for ind in genotypes:
            for copy in ind:
                g = copy[j]
                if g == missing:
                    copy[j] = recoded
                    continue
                if g not in table:
                    table.append(g)
                copy[j] = table.index(g)
        num_alleles.append(len(table))
    cfg['MISSING'] = recoded
    return num_alleles


def fill_random(cfg, rng, genotypes, sim_anc, only=None):
    drawn = 0
    for i, ind in enumerate(genotypes):
        got = False
        for h, copy in enumerate(ind):
            for j, g in enumerate(copy):
                if only is not None and not only(i):
                    if g == cfg['MISSING']:
                        sim_anc[i][h][j] = -9
                    continue
                if g == cfg['MISSING']:
                    sim_anc[i][h][j] = -9
                else:
                    sim_anc[i][h][j] = rng.random_integer(0, cfg['MAXPOPS'] - 1)
                    got = True
        drawn += got
    return drawn


def init_from_geog_pop(cfg, rng, genotypes, people, sim_anc, report, out):
    if cfg['POPDATA'] == 0:
        fill_random(cfg, rng, genotypes, sim_anc)
        if report:
            out.append('Starting from a random configuration because POP=0\n')
        return
    K = cfg['MAXPOPS']
    outside = lambda i: not (1 <= people[i].Population <= K)
    for i, ind in enumerate(genotypes):
        if not outside(i):
            for h, copy in enumerate(ind):
                for j, g in enumerate(copy):
                    sim_anc[i][h][j] = -9 if g == cfg['MISSING'] else people[i].Population - 1
    n = fill_random(cfg, rng, genotypes, sim_anc, only=outside)
    if report:
        out.append('USING GIVEN POPULATION INFO TO SET INITIAL CONDITION\n')
        if n > 0:
            out.append('WARNING: unable to initialize %d individuals to the predefined\n' % n)
            out.append('populations because their population names were not in the range\n')
            out.append('{1..%d}.  These individuals were initialized at random.\n' % K)


def check_pop_priors(cfg, people, out):
    if cfg['MIGRPRIOR'] < 0.0 or cfg['MIGRPRIOR'] > 1.0:
        refuse('MIGRPRIOR out of range')
    if cfg['POPDATA'] == 0:
        refuse('USEPOPINFO without POPDATA')
    if cfg['POPFLAG'] == 0:
        for p in people:
            p.PopFlag = 1
    K = cfg['MAXPOPS']
    for i, p in enumerate(people):
        if p.PopFlag != 0 and not (1 <= p.Population <= K):
            out.append('Warning: population prior for individual %d is %d, which is not\n'
                       % (i + 1, p.Population))
            out.append('  in the range 1..%d.  Population prior for this individual will\n' % K)
            out.append('  be ignored\n')
            p.PopFlag = 0


def initialization(cfg, rng, genotypes, people, phase, maxalleles, out):
    num_alleles = count_alleles(cfg, genotypes, maxalleles)
    sim_anc = [[[0] * cfg['NUMLOCI'] for _ in range(cfg['LINES'])]
               for _ in range(cfg['NUMINDS'])]
    if cfg['STARTATPOPINFO']:
        init_from_geog_pop(cfg, rng, genotypes, people, sim_anc, True, out)
    else:
        fill_random(cfg, rng, genotypes, sim_anc)
    if cfg['USEPOPINFO']:
        check_pop_priors(cfg, people, out)
        init_from_geog_pop(cfg, rng, genotypes, people, sim_anc, False, out)
    # Unphased data: where the listed order of a genotype says nothing about
    # its phase, both orders are equally likely.
    if cfg['PHASED'] == 0 and (cfg['LINKAGE'] != 0 or cfg['PHASEINFO'] == 0):
        for row in phase:
            for j in range(len(row)):
                row[j] = 0.5
    return num_alleles, sim_anc


# ---------------------------------------------------------------------------
# Estimates loader

def read_parameters(cfg, ests_name, ests_text, num_alleles, people, out_dir, out):
    N, L, K = cfg['NUMINDS'], cfg['NUMLOCI'], cfg['MAXPOPS']
    out.append('Reading parameters from "%s" ... \n' % ests_name)
    entries = ests_text.split()
    need = 1 + N + sum(K * a for a in num_alleles)
    if len(entries) < need:
        refuse('the estimates file holds %d of %d entries' % (len(entries), need))
    vals = iter(entries)
    r = strtof(next(vals))
    R = [r] * N
    Q = []
    qsum, counted = 0.0, 0
    for i in range(N):
        q = strtof(next(vals))
        Q.append([q, 1.0 - q])
        if cfg['USEPOPINFO'] == 0 or people[i].PopFlag == 0:
            qsum = f32(qsum + q)
            counted += 1
    mean = f32(c_div(qsum, float(counted)))
    out.append('Done. [ R=%s, Q=%s ]\n' % (fmt_real(r, 0, 6), fmt_real(mean, 0, 6)))
    P = []
    for l in range(L):
        per_pop = []
        for k in range(K):
            freqs = []
            s = 0.0
            for _ in range(num_alleles[l]):
                p = strtof(next(vals))
                freqs.append(p)
                s = f32(s + p)
            if s != 1.0:
                out.append('\n\n Error importing parms at locus %d: sum of alleles freqs '
                           'in pop %d is %s \n' % (l, k, fmt_real(s, 0, 6)))
            per_pop.append(freqs)
        P.append(per_pop)
    dump = []
    for i in range(N):
        dump.append('Q[%d]=%s   1-Q[%d]=%s \n' % (i + 1, fmt_real(Q[i][0], 0, 6),
                                                 i + 1, fmt_real(Q[i][1], 0, 6)))
    for l in range(L):
        dump.append('Locus %d : ' % (l + 1))
        dump.append('\n')
        dump.append('%d allele(s) \n' % num_alleles[l])
        for a in range(num_alleles[l]):
            dump.append(''.join(fmt_real(P[l][k][a], 1, 3) + ' ' for k in range(K)) + '\n')
        dump.append('\n')
    with open(os.path.join(out_dir, 'debugdatain'), 'w', newline='') as f:
        f.write(''.join(dump))
    return R, Q, P


# ---------------------------------------------------------------------------
# Ancestry HMM

GUARD = math.sqrt(1e-100)


class Model:
    """Everything the scan reads: estimates, data and run switches."""

    def __init__(self, cfg, genotypes, saved, dist, phase, people, R, Q, P,
                 num_alleles, sim_anc, rng, out):
        self.cfg = cfg
        self.N, self.L, self.LINES = cfg['NUMINDS'], cfg['NUMLOCI'], cfg['LINES']
        self.K = cfg['MAXPOPS']
        self.phased = cfg['PHASED'] != 0
        self.G, self.saved, self.dist, self.phase = genotypes, saved, dist, phase
        self.people, self.R, self.Q, self.P = people, R, Q, P
        self.num_alleles, self.sim_anc, self.rng, self.out = num_alleles, sim_anc, rng, out
        self.missing = cfg['MISSING']
        # Independent-phase model (1) or Markov-phase model (0), unphased only.
        self.phase_model = 1 if cfg['MARKOVPHASE'] == 0 else 0
        nslot = self.LINES if self.phased else self.K
        self.LA = [[[[0.0] * self.K for _ in range(self.L)] for _ in range(nslot)]
                   for _ in range(self.N)]

    def e(self, i, j):
        d = self.dist[j]
        return 0.0 if d < 0 else math.exp(-self.R[i] * d)

    def kernel(self, i, j, k, m):
        """Chance of population k at locus j given population m at j - 1."""
        e = self.e(i, j)
        q = self.Q[i][k]
        if k == m:
            return e + (1.0 - e) * q
        return (1.0 - e) * q

    def emission(self, i, h, j, k):
        g = self.G[i][h][j]
        if g == self.missing:
            return 1.0
        return f32(self.P[j][k][g])

    def zero_likelihood(self):
        self.out.append('Zero likelihood! \n\n')
        self.out.append('\nExiting the program due to error(s) listed above.\n\n')
        raise RunEnd(1)

    def conditional(self, alpha, beta):
        w = [a * b for a, b in zip(alpha, beta)]
        S = 0.0
        for x in w:
            S += x
        if S < GUARD:
            w = [x / GUARD for x in w]
        T = 0.0
        for x in w:
            T += x
        if not T > 0:
            self.zero_likelihood()
        return [x / T for x in w]

    # Phased: one chain per chromosome copy.
    def hmm_phased(self, i):
        K, L, q = self.K, self.L, self.Q[i]
        for h in range(self.LINES):
            alpha, scale = [None] * L, [0.0] * L
            for j in range(L):
                f = [self.emission(i, h, j, k) for k in range(K)]
                if j == 0:
                    raw = [q[k] * f[k] for k in range(K)]
                else:
                    raw = []
                    for k in range(K):
                        s = 0.0
                        for m in range(K):
                            s = f32(s + self.kernel(i, j, k, m) * alpha[j - 1][m])
                        raw.append(f[k] * s)
                tot = 0.0
                for x in raw:
                    tot += x
                sj = c_div(1.0, tot)
                scale[j] = sj
                alpha[j] = [sj * x for x in raw]
            beta = [None] * L
            beta[L - 1] = [scale[L - 1]] * K
            for j in range(L - 2, -1, -1):
                f1 = [self.emission(i, h, j + 1, m) for m in range(K)]
                row = []
                for k in range(K):
                    s = 0.0
                    for m in range(K):
                        s = f32(s + self.kernel(i, j + 1, m, k) * f1[m] * beta[j + 1][m])
                    row.append(scale[j] * s)
                beta[j] = row
            for j in range(L):
                self.LA[i][h][j] = self.conditional(alpha[j], beta[j])

    # Unphased diploid: one chain over ordered pairs (copy 0, copy 1).
    def hmm_unphased(self, i):
        K, L, q = self.K, self.L, self.Q[i]
        indep = self.phase_model == 1
        phi = self.phase[i]
        states = [(k, l) for k in range(K) for l in range(K)]

        def uv(j):
            u = [self.emission(i, 0, j, k) for k in range(K)]
            v = [self.emission(i, 1, j, k) for k in range(K)]
            return u, v

        def E(j, u, v, k, l):
            if indep:
                return phi[j] * u[k] * v[l] + (1.0 - phi[j]) * v[k] * u[l]
            return u[k] * v[l]

        T = self.kernel
        alpha, scale = [None] * L, [0.0] * L
        for j in range(L):
            u, v = uv(j)
            raw = []
            for (k, l) in states:
                if j == 0:
                    raw.append(q[k] * q[l] * E(j, u, v, k, l))
                    continue
                prev = alpha[j - 1]
                if indep:
                    s = 0.0
                    for (m, n) in states:
                        s = f32(s + T(i, j, k, m) * T(i, j, l, n) * prev[m * K + n])
                else:
                    s = 0.0
                    for (m, n) in states:
                        tr = (phi[j] * T(i, j, k, m) * T(i, j, l, n)
                              + (1.0 - phi[j]) * T(i, j, k, n) * T(i, j, l, m))
                        s += tr * prev[m * K + n]
                raw.append(E(j, u, v, k, l) * s)
            tot = 0.0
            for x in raw:
                tot += x
            sj = c_div(1.0, tot)
            scale[j] = sj
            alpha[j] = [sj * x for x in raw]
        beta = [None] * L
        beta[L - 1] = [scale[L - 1]] * (K * K)
        for j in range(L - 2, -1, -1):
            j1 = j + 1
            u, v = uv(j1)
            nxt = beta[j1]
            row = []
            for (k, l) in states:
                s = 0.0
                for (m, n) in states:
                    if indep:
                        term = (T(i, j1, m, k) * T(i, j1, n, l) * E(j1, u, v, m, n)
                                * nxt[m * K + n])
                    else:
                        tr = (phi[j1] * T(i, j1, m, k) * T(i, j1, n, l)
                              + (1.0 - phi[j1]) * T(i, j1, m, l) * T(i, j1, n, k))
                        term = tr * u[m] * v[n] * nxt[m * K + n]
                    s = f32(s + term)
                row.append(scale[j] * s)
            beta[j] = row
        for j in range(L):
            g = self.conditional(alpha[j], beta[j])
            for (k, l) in states:
                self.LA[i][l][j][k] = g[k * K + l]

    def my_hmm(self, i):
        if self.cfg['USEPOPINFO'] != 0 and self.people[i].PopFlag != 0:
            return
        if self.phased:
            self.hmm_phased(i)
        else:
            self.hmm_unphased(i)

    # -----------------------------------------------------------------------
    # Group means

    def genome_values(self, phenotype):
        chosen = []
        for i in range(self.N):
            if self.people[i].Phenotype == phenotype:
                self.my_hmm(i)
                chosen.append(i)
        n = len(chosen)
        series = []
        for j in range(self.L):
            s = 0.0
            for i in chosen:
                if self.phased:
                    for h in range(self.LINES):
                        s = f32(s + self.LA[i][h][j][0])
                else:
                    for k in range(self.K):
                        s = f32(s + self.LA[i][0][j][k])
            series.append(c_div(s, float(n * self.LINES if self.phased else n)))
        return series

    def locus_value(self, i, h, j):
        if self.phased:
            return self.LA[i][h][j][0]
        s = 0.0
        for k in range(self.K):
            s += self.LA[i][0][j][k]
        return s

    # -----------------------------------------------------------------------
    # Simulation and bootstrap

    def simulate(self, i):
        """New ancestry and genotypes for individual i from its Q row."""
        rng, q1 = self.rng, self.Q[i][1]
        for h in range(self.LINES):
            for j in range(self.L):
                if j == 0:
                    p = q1
                else:
                    e = self.e(i, j)
                    if self.sim_anc[i][h][j - 1] == 0:
                        p = (1.0 - e) * q1
                    else:
                        p = e + (1.0 - e) * q1
                a = 1 if rng.rnd() < p else 0
                self.sim_anc[i][h][j] = a
                if self.saved[i][h][j] == self.missing:
                    self.G[i][h][j] = self.missing
                    continue
                u = rng.rnd()
                freqs = self.P[j][a]
                nall = self.num_alleles[j]
                if not (u < 1.0 - freqs[0]) or nall < 2:
                    allele = 0
                else:
                    allele = None
                    c = 0.0
                    for b in range(1, nall):
                        c += freqs[b]
                        if u < c:
                            allele = b
                            break
                    if allele is None:
                        allele = 0
                        for b in range(nall):
                            if freqs[b] > 0:
                                allele = b
                self.G[i][h][j] = allele

    def genome_moments(self, phenotype):
        M = self.cfg['MCREPS']
        copies = self.LINES if self.phased else 1
        chosen = [i for i in range(self.N) if self.people[i].Phenotype == phenotype]
        n = len(chosen)
        ind_var = {}
        counter = 0
        for i in chosen:
            counter += 1
            if counter == 10:
                self.out.append('%d ' % i)
                counter = 0
            reps = [[[0.0] * max(M, 0) for _ in range(copies)] for _ in range(self.L)]
            for r in range(M):
                self.simulate(i)
                self.my_hmm(i)
                for j in range(self.L):
                    for h in range(copies):
                        reps[j][h][r] = self.locus_value(i, h, j)
            var = [[0.0] * self.L for _ in range(copies)]
            for j in range(self.L):
                for h in range(copies):
                    x = reps[j][h]
                    s = 0.0
                    for r in range(M):
                        s += x[r]
                    m = c_div(s, float(M))
                    s1, s2 = 0.0, 0.0
                    for r in range(M):
                        d = x[r] - m
                        s1 += d
                        s2 += c_pow2(d)
                    var[h][j] = c_div(s2 - c_div(c_pow2(s1), float(M)), float(M - 1))
            ind_var[i] = var
        nn = n * self.LINES if self.phased else n
        series = []
        for j in range(self.L):
            s = 0.0
            for i in chosen:
                for h in range(copies):
                    s += ind_var[i][h][j]
            series.append(c_div(s, c_pow2(float(nn))))
        return series


# ---------------------------------------------------------------------------
# Statistics

def genome_mean(series):
    s = 0.0
    for x in series:
        s += x
    return c_div(s, float(len(series)))


def defines_statistic(var):
    """Only a positive, finite variance gives a standard error."""
    return var > 0.0 and not math.isinf(var)


def test1(mean, series, var, informed):
    return [c_div(series[j] - mean, c_sqrt(var[j]))
            if informed[j] and defines_statistic(var[j]) else NEG_NAN
            for j in range(len(series))]


def test2(cmean, tmean, cases, ctrls, cvar, tvar, informed):
    return [c_div((cases[j] - cmean) - (ctrls[j] - tmean), c_sqrt(cvar[j] + tvar[j]))
            if informed[j] and defines_statistic(cvar[j] + tvar[j]) else NEG_NAN
            for j in range(len(cases))]


def informed_loci(cfg, saved, dist, people, phenotypes):
    """Per locus: does some individual of the phenotypes observe an allele
    anywhere in the locus's linkage group (the map's negative distances
    start the groups)?"""
    L = len(dist)
    groups, g = [], -1
    for j in range(L):
        if j == 0 or dist[j] < 0:
            g += 1
        groups.append(g)
    seen = set()
    for i, person in enumerate(people):
        if person.Phenotype in phenotypes:
            for copy in saved[i]:
                for j in range(L):
                    if copy[j] != cfg['MISSING']:
                        seen.add(groups[j])
    return [groups[j] in seen for j in range(L)]


def find_abs_max(values):
    """The element of largest magnitude, the earliest on a tie; NaNs are passed
    over, and a series of NaNs only gives a NaN (the first of them)."""
    best = 0.0
    found = False
    for v in values:
        if math.isnan(v):
            continue
        found = True
        if abs(v) > abs(best):
            best = v
    if values and not found:
        return values[0]
    return best


# ---------------------------------------------------------------------------
# The run

SERIES_WRITTEN = []   # (name, text) of every series of the run, in order


def save_series(out_dir, name, values, out):
    text = ''.join(fmt_real(v, 5, 5) + ' ' for v in values) + '\n'
    with open(os.path.join(out_dir, name), 'w', newline='') as f:
        f.write(text)
    SERIES_WRITTEN.append((name, text))
    out.append('Output "%s" created.\n' % name)


def fnv1a64(data):
    h = 14695981039346656037
    for c in data:
        h = ((h ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def record_field(text):
    return (text.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n')
            .replace('\r', '\\r'))


def parameter_values(cfg):
    rows = []
    for key, var, typ, _default in KEYS:
        v = cfg[var]
        rows.append((key, '%.17g' % v if typ == 'real' else str(v)))
    return rows


def write_run_record(out_dir, run_dir, args, cfg, params, outfile):
    """The record of the run with what belongs to the machine and the moment
    (folder, times, threads, input modification times) written as "*"."""
    rows = [('run', 'program', 'Vendalor', '1.0 (September 2004)'),
            ('run', 'command', ' '.join(['vendalor'] + args), ''),
            ('run', 'folder', '*', ''), ('run', 'threads', '*', ''),
            ('run', 'started', '*', ''), ('run', 'finished', '*', '')]
    rows += [('param', k, v, '') for k, v in params]
    argv = ['vendalor'] + args
    name = cfg['DATAFILE']
    inputs = [('mainparams', param_file_name(argv, '-m', 'mainparams')),
              ('extraparams', param_file_name(argv, '-e', 'extraparams')),
              ('data', name), ('result', name + '_f')]
    for role, fname in inputs:
        path = os.path.join(run_dir, fname)
        detail = ('%d bytes, modified *' % os.path.getsize(path)) if os.path.exists(path) else 'not found'
        rows.append(('input', role, fname, detail))
    rows.append(('output', 'estimates', name + '_ests', ''))
    rows.append(('output', 'dump', 'debugdatain', ''))
    for sname, text in SERIES_WRITTEN:
        data = text.encode('latin-1')
        rows.append(('series', sname[len(outfile) + 1:], sname,
                     '%d bytes, fnv1a64 %016x' % (len(data), fnv1a64(data))))
    with open(os.path.join(out_dir, outfile + '_run.tsv'), 'w', newline='') as f:
        f.write('kind\tname\tvalue\tdetail\n')
        for row in rows:
            f.write('\t'.join(record_field(str(x)) for x in row) + '\n')


def welcome(out):
    dashes = '-' * 61 + '\n'
    out.append('\n\n')
    out.append(dashes)
    out.append('  Vendalor %s \n' % '1.0 (September 2004)')
    out.append('  Software for Mapping by Admixture Linkage Disequilibrium  \n')
    out.append(dashes)
    out.append('\n\n')


def run(run_dir, out_dir, args, out):
    welcome(out)
    cfg = Config()
    get_params(cfg, run_dir, ['vendalor'] + args, out)
    check_param_combinations(cfg, out)
    params = parameter_values(cfg)
    if cfg['RANDOMIZE'] != 0:
        refuse('RANDOMIZE must be 0 for a repeatable run')
    name = cfg['DATAFILE']
    ests_text = convert_estimates(name, run_dir, out_dir, out)
    ests_name = name + '_ests'
    outfile = cfg['OUTFILE']

    out.append('\nReading data file "%s" ...\n\n' % name)
    genotypes, dist, phase, people = read_data_file(cfg, run_dir)
    maxalleles = find_max_alleles(cfg, genotypes, out)
    rng = Random()
    num_alleles, sim_anc = initialization(cfg, rng, genotypes, people, phase,
                                          maxalleles, out)
    out.append('\n\n--------------------------------------\n\n')
    out.append('Finished initialization. \n')
    saved = [[list(copy) for copy in ind] for ind in genotypes]
    R, Q, P = read_parameters(cfg, ests_name, ests_text, num_alleles, people,
                              out_dir, out)
    mdl = Model(cfg, genotypes, saved, dist, phase, people, R, Q, P, num_alleles,
                sim_anc, rng, out)
    both = cfg['WHICHTEST'] == 2
    mc = cfg['MCREPS']
    case_inf = informed_loci(cfg, saved, dist, people, (1,))
    ctrl_inf = informed_loci(cfg, saved, dist, people, (0,))
    pair_inf = informed_loci(cfg, saved, dist, people, (0, 1))

    out.append('Estimating ancestry proportions in cases ... \n')
    case_anc = mdl.genome_values(1)
    save_series(out_dir, outfile + '_acas', case_anc, out)
    if both:
        out.append('Estimating ancestry proportions in controls ... \n')
        ctrl_anc = mdl.genome_values(0)
        save_series(out_dir, outfile + '_actr', ctrl_anc, out)
    case_mean = genome_mean(case_anc)
    if both:
        ctrl_mean = genome_mean(ctrl_anc)

    out.append('Running parametric bootstrap in cases (%d reps) ... \n' % mc)
    case_var = mdl.genome_moments(1)
    out.append('Computing cases-only tests ... \n')
    save_series(out_dir, outfile + '_test1', test1(case_mean, case_anc, case_var, case_inf), out)
    if both:
        out.append('Running parametric bootstrap in controls (%d reps) ... \n' % mc)
        ctrl_var = mdl.genome_moments(0)
        out.append('Computing control-only tests ... \n')
        save_series(out_dir, outfile + '_test_ctr',
                    test1(ctrl_mean, ctrl_anc, ctrl_var, ctrl_inf), out)
        out.append('Computing case-control tests ... \n')
        save_series(out_dir, outfile + '_test2',
                    test2(case_mean, ctrl_mean, case_anc, ctrl_anc, case_var, ctrl_var, pair_inf),
                    out)

    X = cfg['EXTREMES']
    if X > 0:
        out.append('Generating distribution of extreme values ... \n')
        case_ext, cc_ext = [], []
        for _r in range(X):
            for i in range(mdl.N):
                ph = people[i].Phenotype
                if ph == 1 or (ph == 0 and both):
                    mdl.simulate(i)
            ca = mdl.genome_values(1)
            cm = genome_mean(ca)
            case_ext.append(find_abs_max(test1(cm, ca, case_var, case_inf)))
            if both:
                ta = mdl.genome_values(0)
                tm = genome_mean(ta)
                cc_ext.append(find_abs_max(test2(cm, tm, ca, ta, case_var, ctrl_var, pair_inf)))
        save_series(out_dir, outfile + '_extrs1', case_ext, out)
        if both:
            save_series(out_dir, outfile + '_extrs2', cc_ext, out)
    write_run_record(out_dir, run_dir, args, cfg, params, outfile)
    out.append('\n All done. \n')
    return 0


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 64
    run_dir, out_dir, args = argv[1], argv[2], argv[3:]
    os.makedirs(out_dir, exist_ok=True)
    out = []
    try:
        status = run(run_dir, out_dir, args, out)
    except Refused as exc:
        sys.stderr.write('vendalor_ref: not reproduced: %s\n' % exc)
        return 64
    except RunEnd as end:
        status = end.status
    sys.stdout.write(''.join(out))
    sys.stdout.flush()
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv))
