// Solution files: the text layout of solution epochs and its header and option lines, the reader of
// solution files and streams (with the NMEA/log position parser), and the solution and
// satellite-status buffers.
//
// Everything works on the caller's buffers and records and keeps no program-wide state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "gnss/gnss_types.h"
#include "gnss/rtk.h"
#include "gnss/solution.h"

constexpr int kSolBufSize = 8192;  // room of every text buffer handed to the writers below

// Growing or ring buffer of solutions.
struct SolutionBuffer {
    int32_t n;
    int32_t nmax;
    int32_t cyclic;
    int32_t start;
    int32_t end;
    int32_t reserved;
    GnssTime time;  // time of the last decoded line
    Solution* data;
    double rb[3];  // base position (ECEF, m) from "ref pos" comment lines
    char buff[kSolBufSize];
    int32_t nb;
};

// One satellite's status of a "$SAT" line.
struct SolutionStatus {
    GnssTime time;
    uint8_t sat;
    uint8_t frq;
    uint8_t field18;
    uint8_t field17;
    float az;      // rad
    float el;      // rad
    float resp;    // code residual (m)
    float resc;    // carrier residual (m)
    uint8_t flag;  // fix + 8 x slip + 32 x valid
    uint8_t snr;   // 0.25 dB-Hz
    uint8_t field19;
    uint8_t spare;
    uint16_t lock;
    uint16_t outc;
    uint16_t slipc;
    uint16_t rejc;
};

struct SolutionStatusBuffer {
    int32_t n;
    int32_t nmax;
    uint8_t unused[8];
    char buff[kSolBufSize];
    int32_t nb;
    SolutionStatus* data;
};

// Writers: each text buffer holds kSolBufSize characters; results are the characters written.
int outprcopts(char* buff, const ProcessingOptions* opt);
int outsolheads(char* buff, const SolutionOptions* opt);
int outsols(char* buff, const Solution* sol, const double* rb, const SolutionOptions* opt);
int outprcopt(FILE* fp, const ProcessingOptions* opt);
int outsolhead(FILE* fp, const SolutionOptions* opt);
int outsol(FILE* fp, const Solution* sol, const double* rb, const SolutionOptions* opt);
// Format 3 only: the GSA then GSV sentences of an epoch (ssat: 198 entries); 0 otherwise.
int outsolexs(char* buff, const Solution* sol, const SatStatus* ssat, const SolutionOptions* opt);
int outsolex(FILE* fp, const Solution* sol, const SatStatus* ssat, const SolutionOptions* opt);

// Sentence and log parser: 0 nothing, 1 a solution, 2 only the time.
int decode_nmea(const char* buff, Solution* sol, int* staid);

// Solution buffers and readers.
void initsolbuf(SolutionBuffer* solbuf, int cyclic, int nmax);
void freesolbuf(SolutionBuffer* solbuf);
int addsol(SolutionBuffer* solbuf, const Solution* sol);
Solution* getsol(SolutionBuffer* solbuf, int index);
int readsol(char* files[], int nfile, SolutionBuffer* sol);
int readsolt(char* files[], int nfile, GnssTime ts, GnssTime te, double tint, int qflag, SolutionBuffer* sol);
int inputsol(uint8_t data, GnssTime ts, GnssTime te, double tint, int qflag, const SolutionOptions* opt,
             SolutionBuffer* solbuf);
int cmpsol(const Solution* a, const Solution* b);

void freesolstatbuf(SolutionStatusBuffer* solstatbuf);
int readsolstat(char* files[], int nfile, SolutionStatusBuffer* statbuf);
int readsolstatt(char* files[], int nfile, GnssTime ts, GnssTime te, double tint,
                 SolutionStatusBuffer* statbuf);
int inputsolstat(uint8_t data, GnssTime ts, GnssTime te, double tint, SolutionStatusBuffer* statbuf);
int decode_solstat(char* buff, SolutionStatus* stat);
int addsolstat(SolutionStatusBuffer* statbuf, const SolutionStatus* stat);
int cmpsolstat(const SolutionStatus* a, const SolutionStatus* b);
