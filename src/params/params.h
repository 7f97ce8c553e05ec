// Run parameters: one process-wide variable per setting, named like its key.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Text values hold at most this many characters (a 200-character buffer).
constexpr int kTextCapacity = 200;

extern std::string DATAFILE;  // key "INFILE"
extern std::string OUTFILE;
extern int NUMINDS;
extern int NUMLOCI;
extern int MISSING;
extern int LABEL;
extern int POPDATA;
extern int MARKERNAMES;
extern int PHASEINFO;
extern int MAPDISTANCES;
extern int MARKOVPHASE;
extern int LINES;  // key "PLOIDY"
extern int ONEROWPERIND;
extern int POPFLAG;
extern int PHENOTYPE;
extern int EXTRACOLS;
extern int MAXPOPS;
extern int BURNIN;
extern int NUMREPS;
extern int USEPOPINFO;
extern int PFROMPOPFLAGONLY;
extern int INFERALPHA;
extern int INFERLAMBDA;
extern int POPSPECIFICLAMBDA;
extern int POPALPHAS;
extern int COMPUTEPROB;
extern int NOADMIX;
extern int ADMBURNIN;
extern int SITEBYSITE;
extern int PHASED;
extern int PRINTQHAT;
extern int PRINTQSUM;
extern int UPDATEFREQ;
extern int PRINTLIKES;
extern int INTERMEDSAVE;
extern int PRINTKLD;
extern int PRINTLAMBDA;
extern int ECHODATA;
extern int ANCESTDIST;
extern int NUMBOXES;
extern double ANCESTPINT;
extern int GENSBACK;
extern double MIGRPRIOR;
extern double ALPHA;
extern double LOG10RPROPSD;
extern double LOG10RMIN;
extern double LOG10RMAX;
extern double LOG10RSTART;
extern int FREQSCORR;
extern int ONEFST;
extern double FPRIORMEAN;
extern double FPRIORSD;
extern double LAMBDA;
extern int UNIFPRIORALPHA;
extern double ALPHAMAX;
extern double ALPHAPRIORA;
extern double ALPHAPRIORB;
extern double ALPHAPROPSD;
extern int STARTATPOPINFO;
extern int RANDOMIZE;
extern int LINKAGE;
extern int METROFREQ;
extern int REPORTHITRATE;
extern int NONPOLYMORPHICMARKERS;
extern int NOQS;
extern int POSTERIOR;
extern int PICTUREFILE;
extern int SINGLER;
extern int NUMSIMSTATS;
extern double EMERROR;
extern int NUMPHENS;
extern int POOLFREQ;
extern int LOCUSxONLY;
extern int8_t WHICHTEST;  // stored as the low 8 bits of the value given
extern int MCREPS;
extern int EXTREMES;

// Not a key: the largest number of distinct alleles at any locus.
extern int MAXALLELES;

// The parameter file being read; SetValue reads values from it.
extern std::FILE* PARAMS;

// Gives every run parameter its default (and zero to those without one).
void PresetValues();

// Reads the value of `key` from PARAMS into its variable, or warns that the
// key is unknown. Returns 1 when the key was recognised.
int SetValue(const char* key);

// Reads a text value of at most capacity - 1 characters into `out`; the
// result is the stored length plus one, or 0 for an empty value (then `out`
// is unchanged).
int ReadSpaceString(std::string& out, int capacity, std::FILE* stream);

// The token reader shared with the data file reader: skips Whitespace, keeps
// at most capacity - 1 characters of the next token (the rest of the word is
// read and dropped); returns the kept length plus one, or 0 at end of stream
// before any token character (then `out` is unchanged). A NUL byte ends the
// kept text; the rest of the token is still consumed.
int ReadString(std::string& out, int capacity, std::FILE* stream);

// Blank, tab or line feed; a carriage return is not white space here.
int Whitespace(int c);

// The configuration entry: defaults, main file, extra file, command line,
// missing-value checks.
void GetParams(int argc, char** argv);

// Name of the parameter file for option "-m" or "-e" (at most 499 characters).
std::string InputFileNames(int argc, char** argv, const char* option);

// Opens a parameter file as PARAMS, or stops the run.
void OpenFile(const std::string& name);

// Reads the whole of PARAMS and applies its directives.
void ReadFile();

// Applies the options "-i" to "-X".
void CommandLineValues(int argc, char** argv);

// Validates and converts an integer option value; stops the run when it is
// malformed or does not fit 32 bits.
int CommandLineInts(const char* value, const char* name);

// Prints a message for each required value that was not given; stops once.
void CheckIfMissing();

// Every key with the effective value of its run parameter, in the order of
// the key table (integers in decimal, reals with 17 significant digits).
std::vector<std::pair<std::string, std::string>> ParameterValues();
