// RINEX files: header and observation-type reading, navigation records, whole-file and
// record-by-record readers, the observation, navigation and clock writers, and the line-at-a-time
// decoder of a RINEX 3 observation stream.
//
// Everything runs in the caller; the only program-wide state is the atomic count of values without
// a slot (rinex_unslotted). The stream decoder's continuation
// of a type list lives in its RinexStreamState, so any number of streams may run at once. The
// trace lines go through trace().
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "gnss/gnss_types.h"
#include "gnss/records.h"
#include "gnss/rtcm.h"  // StationInfo

constexpr int kRnxNSys = 7;            // rows of an observation-type table: G R E J S C I
constexpr int kRnxMaxType = 64;        // entries of a row (63 used)
constexpr int kRnxMaxObs = 64;         // observations of one epoch
constexpr int kRnxLineBuf = 1028;      // line buffer of the file readers
constexpr int kRnxStreamLine = 32768;  // line buffer of the stream decoder

// Observation-type table: per system G, R, E, J, S, C, I up to 63 codes of three characters.
using RinexTypeRow = char[kRnxMaxType][4];
using RinexTypeTable = char[kRnxNSys][kRnxMaxType][4];

// Observation-type index of one system.
struct SignalIndex {
    int32_t n;                  // number of observation types
    int32_t frq[kRnxMaxType];   // frequency number
    int32_t pos[kRnxMaxType];   // slot 0-2, -1 not used
    uint8_t pri[kRnxMaxType];   // priority 0-15 (0: code not allowed)
    uint8_t type[kRnxMaxType];  // 0 pseudorange, 1 phase, 2 Doppler, 3 strength
    uint8_t code[kRnxMaxType];  // observation code, 0 unknown
    double shift[kRnxMaxType];  // phase shift added to each value
};

// Record-by-record reader.
struct RinexControl {
    GnssTime time;  // time of the last delivered record
    double ver;
    char type;
    int32_t sys;
    int32_t tsys;
    RinexTypeTable tobs;
    ObsSet obs;   // the last epoch (64 entries)
    NavData nav;  // one slot per satellite: 198 Ephemeris, 27 GloEphemeris, 23 SbasEphemeris
    StationInfo sta;
    int32_t ephsat;  // satellite of the last navigation record
    char opt[256];
};

// Writer options.
struct RinexOptions {
    double tint;              // observation interval (s), 0 not written
    double rnxver;            // 2.11, 3.02, ...
    int32_t navsys;           // system bits to write
    char mask[kRnxNSys][64];  // per system and code number - 1: "0" excludes the code
    char prog[32];
    char runby[32];
    char marker[64];
    char markerno[32];
    char markertype[32];
    char name[2][32];  // observer, agency
    char rec[3][32];   // receiver serial number, type, version
    char ant[3][32];   // antenna serial number, type, third text
    double apppos[3];  // ECEF (m)
    double antdel[3];  // up, east, north (m)
    char comment[10][64];
    uint8_t exsats[kMaxSat];
    int32_t outiono;
    int32_t outtime;
    int32_t outleaps;
    GnssTime tstart;
    GnssTime tend;
    RinexTypeTable tobs;
    int32_t nobs[kRnxNSys];
};

// State of one RINEX 3 observation stream (the decoder's own part; the line buffer is the caller's).
struct RinexStreamState {
    int32_t headerDone;
    RinexTypeTable tobs;
    SignalIndex index[kRnxNSys];
    GnssTime epochTime;
    int32_t epochSeen;
    int32_t lines;      // lines of the epoch read so far
    int32_t nobs;       // observations collected
    int32_t nsat;       // lines announced by the epoch line
    int32_t typesLeft;  // types of a header list still to come
    int32_t typesRow;   // row they belong to
    ObsData data[kRnxMaxObs];
};

// Headers and observation types.
int readrnxh(FILE* fp, double* ver, char* type, int* sys, int* tsys, RinexTypeTable tobs, NavData* nav,
             StationInfo* sta);
void decode_obsh(FILE* fp, char* buff, double ver, int* tsys, RinexTypeTable tobs, NavData* nav,
                 StationInfo* sta);
void decode_navh(char* buff, NavData* nav);
void convcode(double ver, int sys, const char* str, char* type);
void set_index(int sys, const char* opt, RinexTypeRow tobs, SignalIndex* ind);

// Navigation records.
int readrnxnavb(FILE* fp, const char* opt, int sys, int* type, double ver, Ephemeris* eph, GloEphemeris* geph,
                SbasEphemeris* seph);
int readrnxnav(FILE* fp, const char* opt, int sys, NavData* nav, double ver);

// Files.
int readrnxt(const char* file, int rcv, GnssTime ts, GnssTime te, double tint, const char* opt, ObsSet* obs,
             NavData* nav, StationInfo* sta);
int readrnx(const char* file, int rcv, const char* opt, ObsSet* obs, NavData* nav, StationInfo* sta);
int readrnxc(const char* file, NavData* nav);
int readrnxfile(const char* file, GnssTime ts, GnssTime te, double tint, const char* opt, int flag, int index,
                char* type, ObsSet* obs, NavData* nav, StationInfo* sta);
int readrnxfp(FILE* fp, GnssTime ts, GnssTime te, double tint, const char* opt, int flag, int index,
              char* type, ObsSet* obs, NavData* nav, StationInfo* sta);
int readrnxobsb(FILE* fp, const char* opt, int* tsys, RinexTypeTable tobs, double ver, int* flag,
                ObsData* data, StationInfo* sta);
int cmppclk(const PreciseClock* a, const PreciseClock* b);
// Observation values the readers (file, record-by-record and stream) read but could not
// store because their type has no slot in the observation record (a code without a slot,
// or a second code of a band whose slot another code took); a count since start, for all
// readers of the program together.
uint64_t rinex_unslotted();

// Record by record.
int init_rnxctr(RinexControl* rnx);
void free_rnxctr(RinexControl* rnx);
int open_rnxctr(RinexControl* rnx, FILE* fp);
int input_rnxctr(RinexControl* rnx, FILE* fp);

// Writers.
int outrnxobsh(FILE* fp, const RinexOptions* opt, const NavData* nav);
int outrnxobsb(FILE* fp, const RinexOptions* opt, const ObsData* obs, int n, int flag);
int outrnxnavh(FILE* fp, const RinexOptions* opt, const NavData* nav);
int outrnxgnavh(FILE* fp, const RinexOptions* opt, const NavData* nav);
int outrnxhnavh(FILE* fp, const RinexOptions* opt, const NavData* nav);
int outrnxlnavh(FILE* fp, const RinexOptions* opt, const NavData* nav);
int outrnxqnavh(FILE* fp, const RinexOptions* opt, const NavData* nav);
int outrnxcnavh(FILE* fp, const RinexOptions* opt, const NavData* nav);
int outrnxinavh(FILE* fp, const RinexOptions* opt, const NavData* nav);
int outrnxnavb(FILE* fp, const RinexOptions* opt, const Ephemeris* eph);
int outrnxgnavb(FILE* fp, const RinexOptions* opt, const GloEphemeris* geph);
int outrnxhnavb(FILE* fp, const RinexOptions* opt, const SbasEphemeris* seph);
int sat2code(int sat, char* code);

// RINEX 3 observation stream: one byte at a time into the line buffer buff (kRnxStreamLine bytes,
// *nbyte used). Returns 0 nothing complete, 1 an epoch is in obs (count and array of at least 64
// entries; *time its epoch), 32 the header is complete. The header's GLONASS channels and biases and
// leap seconds go to nav (may be null).
int input_rinex_stream(RinexStreamState* st, uint8_t* buff, int* nbyte, uint8_t data, ObsSet* obs,
                       GnssTime* time, NavData* nav);
// The stream variant of the observation-header decoder, and the signal index without options.
void decode_obsh(RinexStreamState* st, const char* buff, int* tsys, NavData* nav);
void sigindex(int sys, RinexTypeRow tobs, SignalIndex* ind);
