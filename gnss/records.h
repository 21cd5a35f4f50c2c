// Observation and navigation records of the GNSS library and their container operations.
//
// Records marked with a byte size are exchanged byte for byte with MainApp or stored in files; their
// layout is fixed by static_asserts below. The others live in memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/gnss_types.h"

constexpr int kMaxSat = 198;       // satellite numbers 1-198
constexpr int kNFreq = 3;          // frequency slots of an observation
constexpr int kMaxCode = 55;       // observation codes 1-55
constexpr int kNSatGlo = 27;       // GLONASS slots
constexpr int kLeapCopyRows = 64;  // rows of a stored leap-second table
constexpr int kNEphRaw = 396;      // broadcast ephemerides of a baseband decoder store (two per satellite)
constexpr int kNGephRaw = 54;      // GLONASS ephemerides of a baseband decoder store (two per slot)
constexpr int kNSephRaw = 46;      // SBAS ephemerides of a baseband decoder store
constexpr int kSbasNIgp = 201;     // grid points of an SBAS ionospheric band
constexpr int kSbasNBand = 11;     // SBAS ionospheric bands 0-10

// ---------------------------------------------------------------------------------------------
// Observations

// One satellite's observation of one epoch (136 bytes).
struct ObsData {
    GnssTime time;        // receiver time of the epoch
    uint8_t sat;          // satellite number
    uint8_t receiver;     // 1 master antenna, 2 slave antenna
    int8_t gloChannel;    // GLONASS frequency channel k, 0 for other systems
    uint8_t snr[kNFreq];  // C/N0 in 0.25 dB-Hz, 0 none
    uint8_t lli[kNFreq];  // loss-of-lock indicator
    uint8_t trackByteA[kNFreq];
    uint8_t trackByteB[kNFreq];
    uint8_t code[kNFreq];  // observation code, 0 none
    uint8_t reserved[6];
    double phase[kNFreq];    // carrier phase (cycles), 0 absent
    double range[kNFreq];    // pseudorange (m), 0 absent
    float doppler[kNFreq];   // Hz
    float lockTime[kNFreq];  // s
    uint32_t trackStatus[kNFreq];
    uint16_t trackWordA[kNFreq];
    uint16_t trackWordB[kNFreq];
};
static_assert(sizeof(ObsData) == 136 && std::is_standard_layout_v<ObsData>);
static_assert(offsetof(ObsData, sat) == 16 && offsetof(ObsData, receiver) == 17);
static_assert(offsetof(ObsData, gloChannel) == 18 && offsetof(ObsData, snr) == 19);
static_assert(offsetof(ObsData, lli) == 22 && offsetof(ObsData, trackByteA) == 25);
static_assert(offsetof(ObsData, trackByteB) == 28 && offsetof(ObsData, code) == 31);
static_assert(offsetof(ObsData, reserved) == 34 && offsetof(ObsData, phase) == 40);
static_assert(offsetof(ObsData, range) == 64 && offsetof(ObsData, doppler) == 88);
static_assert(offsetof(ObsData, lockTime) == 100 && offsetof(ObsData, trackStatus) == 112);
static_assert(offsetof(ObsData, trackWordA) == 124 && offsetof(ObsData, trackWordB) == 130);

// Counted list of observations; the array is owned by the set.
struct ObsSet {
    int32_t count;
    int32_t capacity;
    ObsData* data;
};

// One epoch of observations handed to MainApp (17,504 bytes, little-endian;
// shared channel 0 for the rover, channel 4 for the base).
constexpr int kObsEpochRecords = 128;
struct ObsEpoch {
    int32_t timeStatus;  // rover: time status of the master block; base: 0
    int32_t n;           // records used, 0 to 128
    uint8_t reserved[4];
    int32_t stationId;              // base: station id of the observations; rover: 0
    char receiverType[64];          // base: the base receiver type, upper-cased; rover: zero
    ObsData obs[kObsEpochRecords];  // records n to 127 zero; with n 0, obs[0].time is the epoch time
    uint64_t tick;                  // rover: microsecond tick at which the master block was read
    double clockBias;               // rover: clock-bias term of the last solution (m)
};
static_assert(sizeof(ObsEpoch) == 17504 && std::is_standard_layout_v<ObsEpoch>);
static_assert(offsetof(ObsEpoch, n) == 4 && offsetof(ObsEpoch, stationId) == 12);
static_assert(offsetof(ObsEpoch, receiverType) == 16 && offsetof(ObsEpoch, obs) == 80);
static_assert(offsetof(ObsEpoch, tick) == 17488 && offsetof(ObsEpoch, clockBias) == 17496);

// ---------------------------------------------------------------------------------------------
// Broadcast ephemerides and almanacs

// Keplerian broadcast ephemeris of GPS, Galileo, QZSS, BeiDou or NavIC (288 bytes).
struct Ephemeris {
    int16_t sat;     // 0 in an empty entry
    uint8_t system;  // system bit, 0 not recorded, 255 empty
    uint8_t prn;     // PRN, 0 not recorded, 255 empty
    int32_t iode;
    int32_t iodc;
    int32_t uraIndex;  // URA index (SISA index for Galileo)
    int16_t health;
    uint8_t reserved[2];
    int32_t week;
    int32_t code;
    int32_t flag;
    GnssTime toe;
    GnssTime toc;
    GnssTime ttr;  // whole seconds 0: never received
    double semiMajorAxis;
    double eccentricity;
    double inclination;
    double ascendingNode;
    double perigee;
    double meanAnomaly;
    double meanMotionDelta;
    double ascendingNodeRate;
    double inclinationRate;
    double crc;
    double crs;
    double cuc;
    double cus;
    double cic;
    double cis;
    double toeSeconds;
    double fitInterval;
    double af0;
    double af1;
    double af2;
    double groupDelay[6];
};
static_assert(sizeof(Ephemeris) == 288 && std::is_standard_layout_v<Ephemeris>);
static_assert(offsetof(Ephemeris, system) == 2 && offsetof(Ephemeris, prn) == 3);
static_assert(offsetof(Ephemeris, iode) == 4 && offsetof(Ephemeris, iodc) == 8);
static_assert(offsetof(Ephemeris, uraIndex) == 12 && offsetof(Ephemeris, health) == 16);
static_assert(offsetof(Ephemeris, week) == 20 && offsetof(Ephemeris, code) == 24);
static_assert(offsetof(Ephemeris, flag) == 28 && offsetof(Ephemeris, toe) == 32);
static_assert(offsetof(Ephemeris, toc) == 48 && offsetof(Ephemeris, ttr) == 64);
static_assert(offsetof(Ephemeris, semiMajorAxis) == 80 && offsetof(Ephemeris, eccentricity) == 88);
static_assert(offsetof(Ephemeris, inclination) == 96 && offsetof(Ephemeris, ascendingNode) == 104);
static_assert(offsetof(Ephemeris, perigee) == 112 && offsetof(Ephemeris, meanAnomaly) == 120);
static_assert(offsetof(Ephemeris, meanMotionDelta) == 128 && offsetof(Ephemeris, ascendingNodeRate) == 136);
static_assert(offsetof(Ephemeris, inclinationRate) == 144 && offsetof(Ephemeris, crc) == 152);
static_assert(offsetof(Ephemeris, crs) == 160 && offsetof(Ephemeris, cuc) == 168);
static_assert(offsetof(Ephemeris, cus) == 176 && offsetof(Ephemeris, cic) == 184);
static_assert(offsetof(Ephemeris, cis) == 192 && offsetof(Ephemeris, toeSeconds) == 200);
static_assert(offsetof(Ephemeris, fitInterval) == 208 && offsetof(Ephemeris, af0) == 216);
static_assert(offsetof(Ephemeris, af1) == 224 && offsetof(Ephemeris, af2) == 232);
static_assert(offsetof(Ephemeris, groupDelay) == 240);

// GLONASS broadcast ephemeris (168 bytes).
struct GloEphemeris {
    int16_t sat;        // 0 in an empty entry
    int16_t slot;       // 1-27, -1 in an empty entry
    int32_t iode;       // tb
    int32_t frequency;  // frequency channel k
    int32_t health;
    int32_t accuracyIndex;   // FT
    int32_t age;             // En (days)
    GnssTime toe;            // GPS time
    GnssTime tof;            // GPS time; whole seconds 0: never received
    double position[3];      // PZ-90 (m)
    double velocity[3];      // m/s
    double acceleration[3];  // m/s^2
    double tauN;
    double gammaN;
    double dTauN;  // NaN marks an invalid entry
    int32_t mode;
    int32_t satType;
    int32_t flags;
    uint8_t reserved[4];
};
static_assert(sizeof(GloEphemeris) == 168 && std::is_standard_layout_v<GloEphemeris>);
static_assert(offsetof(GloEphemeris, slot) == 2 && offsetof(GloEphemeris, iode) == 4);
static_assert(offsetof(GloEphemeris, frequency) == 8 && offsetof(GloEphemeris, health) == 12);
static_assert(offsetof(GloEphemeris, accuracyIndex) == 16 && offsetof(GloEphemeris, age) == 20);
static_assert(offsetof(GloEphemeris, toe) == 24 && offsetof(GloEphemeris, tof) == 40);
static_assert(offsetof(GloEphemeris, position) == 56 && offsetof(GloEphemeris, velocity) == 80);
static_assert(offsetof(GloEphemeris, acceleration) == 104 && offsetof(GloEphemeris, tauN) == 128);
static_assert(offsetof(GloEphemeris, gammaN) == 136 && offsetof(GloEphemeris, dTauN) == 144);
static_assert(offsetof(GloEphemeris, mode) == 152 && offsetof(GloEphemeris, satType) == 156);
static_assert(offsetof(GloEphemeris, flags) == 160 && offsetof(GloEphemeris, reserved) == 164);

// Satellite visibility of one system predicted from the almanacs (2,592 bytes): seven of
// them (GPS, GLONASS, SBAS, Galileo, BeiDou, QZSS, NavIC) lie in the receiver state,
// refilled every 10 s by CalcSatVis2 and read by the SATVIS2 log; and the settings that
// turn them into the basebands' search table.
constexpr int kSatVis2Systems = 7;  // GPS, GLONASS, SBAS, Galileo, BeiDou, QZSS, NavIC
constexpr int kSatVis2Max = 64;

struct SatVis2Entry {
    uint16_t prn;        // PRN, or the GLONASS slot
    int16_t gloFreq;     // GLONASS frequency channel (the almanac's channel word), 0 for other systems
    uint32_t health;     // almanac health word
    double elevation;    // degrees
    double azimuth;      // degrees
    double trueDoppler;  // Hz
    double appDoppler;   // Hz, with the receiver clock drift
};
static_assert(sizeof(SatVis2Entry) == 40 && std::is_standard_layout_v<SatVis2Entry>);
static_assert(offsetof(SatVis2Entry, health) == 4 && offsetof(SatVis2Entry, elevation) == 8);

struct SatVis2Record {
    int32_t week;  // GPS week of the computation
    uint8_t reserved[4];
    double seconds;           // GPS seconds of week
    int32_t system;           // 0 GPS, 1 GLONASS, 2 SBAS, 3 Galileo, 4 BeiDou, 5 QZSS, 6 NavIC
    int32_t visible;          // 1 once a satellite of the system got a position
    int32_t almanacComplete;  // 1 unless a satellite had no usable almanac or no position
    int32_t count;            // entries used, at most 64
    SatVis2Entry entries[kSatVis2Max];
};
static_assert(sizeof(SatVis2Record) == 2592 && std::is_standard_layout_v<SatVis2Record>);
static_assert(offsetof(SatVis2Record, seconds) == 8 && offsetof(SatVis2Record, system) == 16 &&
              offsetof(SatVis2Record, visible) == 20 && offsetof(SatVis2Record, almanacComplete) == 24 &&
              offsetof(SatVis2Record, count) == 28 && offsetof(SatVis2Record, entries) == 32);

// Search settings: system bits of satsys (default 125, all but SBAS), then by search-table
// position (GPS, GLONASS, SBAS, Galileo, BeiDou, QZSS, NavIC) the excluded satellites and
// those excluded only while unhealthy (bit i: index i of the system's area).
struct SatSearchSettings {
    uint32_t sysMask;
    uint8_t reserved[4];
    uint64_t excluded[kSatVis2Systems];
    uint64_t excludedUnhealthy[kSatVis2Systems];
};
static_assert(sizeof(SatSearchSettings) == 120 && std::is_standard_layout_v<SatSearchSettings>);

// SBAS satellite ephemeris (in memory; 136 bytes on this platform).
struct SbasEphemeris {
    int32_t sat;
    GnssTime t0;   // reference epoch
    GnssTime tof;  // frame time
    int32_t uraIndex;
    int32_t health;
    double position[3];      // m
    double velocity[3];      // m/s
    double acceleration[3];  // m/s^2
    double af0;
    double af1;
};
static_assert(sizeof(SbasEphemeris) == 136 && std::is_standard_layout_v<SbasEphemeris>);

// One satellite's almanac (112 bytes).
struct Almanac {
    int16_t sat;     // 0 in an empty entry
    uint8_t system;  // 255 in an empty entry
    uint8_t prn;
    int16_t health;  // -1 in an empty entry
    int16_t gloChannel;
    int32_t svConfig;
    int32_t week;
    GnssTime toa;
    double semiMajorAxis;
    double eccentricity;
    double inclination;
    double ascendingNode;
    double perigee;
    double meanAnomaly;
    double ascendingNodeRate;
    double toaSeconds;
    double af0;
    double af1;
};
static_assert(sizeof(Almanac) == 112 && std::is_standard_layout_v<Almanac>);
static_assert(offsetof(Almanac, system) == 2 && offsetof(Almanac, prn) == 3);
static_assert(offsetof(Almanac, health) == 4 && offsetof(Almanac, gloChannel) == 6);
static_assert(offsetof(Almanac, svConfig) == 8 && offsetof(Almanac, week) == 12);
static_assert(offsetof(Almanac, toa) == 16 && offsetof(Almanac, semiMajorAxis) == 32);
static_assert(offsetof(Almanac, eccentricity) == 40 && offsetof(Almanac, inclination) == 48);
static_assert(offsetof(Almanac, ascendingNode) == 56 && offsetof(Almanac, perigee) == 64);
static_assert(offsetof(Almanac, meanAnomaly) == 72 && offsetof(Almanac, ascendingNodeRate) == 80);
static_assert(offsetof(Almanac, toaSeconds) == 88 && offsetof(Almanac, af0) == 96);
static_assert(offsetof(Almanac, af1) == 104);

// ---------------------------------------------------------------------------------------------
// Ionosphere, UTC and the navigation block

// Broadcast UTC parameters of one system (64 bytes).
struct UtcParams {
    double utcBias;   // s
    double utcDrift;  // s/s
    double refTime;   // s of week
    double refWeek;
    double leapNow;     // s
    double leapFuture;  // s
    double leapWeek;
    double leapDay;  // 1-7
};
static_assert(sizeof(UtcParams) == 64 && std::is_standard_layout_v<UtcParams>);

// Ionosphere and UTC parameters with the leap-second table (4,320 bytes).
struct IonUtcRecord {
    UtcParams utcGps;
    UtcParams utcGlo;
    UtcParams utcGal;
    UtcParams utcQzs;
    UtcParams utcBds;
    UtcParams utcIrn;
    UtcParams utcSpare;  // never filled
    double ionGps[8];    // Klobuchar alpha0-3, beta0-3
    double ionGal[4];    // ai0, ai1, ai2 and a fourth value
    double ionQzs[8];
    double ionBds[8];
    double ionIrn[8];
    double leapTable[kLeapCopyRows][7];  // newest first, ended by a row with year 0
};
static_assert(sizeof(IonUtcRecord) == 4320 && std::is_standard_layout_v<IonUtcRecord>);
static_assert(offsetof(IonUtcRecord, utcGlo) == 64 && offsetof(IonUtcRecord, utcGal) == 128);
static_assert(offsetof(IonUtcRecord, utcQzs) == 192 && offsetof(IonUtcRecord, utcBds) == 256);
static_assert(offsetof(IonUtcRecord, utcIrn) == 320 && offsetof(IonUtcRecord, utcSpare) == 384);
static_assert(offsetof(IonUtcRecord, ionGps) == 448 && offsetof(IonUtcRecord, ionGal) == 512);
static_assert(offsetof(IonUtcRecord, ionQzs) == 544 && offsetof(IonUtcRecord, ionBds) == 608);
static_assert(offsetof(IonUtcRecord, ionIrn) == 672 && offsetof(IonUtcRecord, leapTable) == 736);

// Navigation block of shared channel 6 and body of eph.dat (65,880 bytes).
struct NavBlock {
    Ephemeris eph[kMaxSat];       // entry n for satellite n + 1
    GloEphemeris geph[kNSatGlo];  // entry n for GLONASS slot n + 1
    IonUtcRecord ionUtc;
};
static_assert(sizeof(NavBlock) == 65880 && std::is_standard_layout_v<NavBlock>);
static_assert(offsetof(NavBlock, geph) == 57024 && offsetof(NavBlock, ionUtc) == 61560);

// ---------------------------------------------------------------------------------------------
// State-space corrections

enum SsrKind { SSR_ORBIT = 0, SSR_CLOCK, SSR_HRCLOCK, SSR_URA, SSR_CBIAS, SSR_PBIAS, SSR_NKIND };

// SSR corrections of one satellite.
struct SsrCorrection {
    GnssTime t0[SSR_NKIND];            // epochs by kind; whole seconds 0: none
    double updateInterval[SSR_NKIND];  // s
    int32_t iod[SSR_NKIND];            // IOD SSR
    int32_t iode;
    int32_t iodCrc;
    int32_t ura;                   // class word: bits 3-5 class, bits 0-2 value
    int32_t datum;                 // 0 ITRF, 1 regional
    double orbit[3];               // radial, along, cross (m)
    double orbitRate[3];           // m/s
    double clock[3];               // m, m/s, m/s^2
    double highRateClock;          // m
    float codeBias[kMaxCode];      // m, by code - 1
    double phaseBias[kMaxCode];    // m, by code - 1
    float phaseBiasStd[kMaxCode];  // m
    double yawAngle;               // deg
    double yawRate;                // deg/s
    uint8_t updated;
};
static_assert(std::is_standard_layout_v<SsrCorrection>);

// ---------------------------------------------------------------------------------------------
// Records of the product readers held in NavData (their operations live with the readers)

// Antenna phase-centre calibration.
struct AntennaPcv {
    int32_t sat;         // satellite number, 0 for a receiver antenna
    char type[64];       // antenna type and radome
    char code[64];       // serial number or satellite code
    GnssTime validFrom;  // whole seconds 0: open
    GnssTime validUntil;
    double offset[kNFreq][3];  // m; receivers E, N, U; satellites x, y, z
    double variation[kNFreq][19];
};
static_assert(std::is_standard_layout_v<AntennaPcv>);

struct AntennaPcvList {
    int32_t count;
    int32_t capacity;
    AntennaPcv* data;
};

// One precise epoch of an orbit file.
struct PreciseEphemeris {
    GnssTime time;
    int32_t index;           // number of the file it came from
    double pos[kMaxSat][4];  // X, Y, Z (m), clock (s); 0 absent
    float std[kMaxSat][4];
    double vel[kMaxSat][4];  // m/s, s/s
    float vst[kMaxSat][4];
    float cov[kMaxSat][3];
    float vco[kMaxSat][3];
};

// One precise clock epoch.
struct PreciseClock {
    GnssTime time;
    int32_t index;
    double clk[kMaxSat];  // s, 0 absent
    float std[kMaxSat];
};

// One fractional-cycle-bias interval.
struct FcbRecord {
    GnssTime ts;
    GnssTime te;
    double bias[kMaxSat][3];
    double std[kMaxSat][3];
};

// QZSS LEX ephemeris of one satellite.
struct LexEphemeris {
    GnssTime toe;
    GnssTime tof;
    int32_t sat;  // valid only when equal to the entry's own number
    uint8_t health;
    uint8_t ura;
    double pos[3];
    double vel[3];
    double acc[3];
    double jerk[3];
    double af0;
    double af1;
    double tgd;
    double isc[8];
};

// QZSS LEX ionosphere model.
struct LexIonosphere {
    GnssTime t0;
    double tspan;       // s
    double pos0[2];     // latitude, longitude (rad)
    double coef[3][2];  // E(n, m)
};

// SBAS corrections.
struct SbasFastCorrection {
    GnssTime t0;
    double prc;  // m
    double rrc;  // m/s
    double dt;   // s
    int32_t iodf;
    int16_t udre;  // UDRE indicator + 1, 0 unset
    int16_t ai;
};

struct SbasLongTermCorrection {
    GnssTime t0;
    int32_t iode;
    double dpos[3];
    double dvel[3];
    double daf0;
    double daf1;
};

struct SbasSatCorrection {
    int32_t sat;
    SbasFastCorrection fast;
    SbasLongTermCorrection longterm;
};

struct SbasSatCorrections {
    int32_t iodp;
    int32_t nsat;
    int32_t tlat;
    SbasSatCorrection sat[kMaxSat];
};

struct SbasIgp {
    GnssTime t0;
    int16_t lat;
    int16_t lon;
    int16_t give;
    float delay;
};

struct SbasIonoBand {
    int32_t iodi;
    int32_t nigp;
    SbasIgp igp[kSbasNIgp];
};

// Records of the baseband decoder state reached through NavData; defined with that decoder.
struct GloAlmanac;
struct IonoGrid;

// ---------------------------------------------------------------------------------------------
// Navigation store

struct NavData {
    // counts and capacities of the eight lists
    int32_t n, nmax;    // broadcast ephemerides
    int32_t ng, ngmax;  // GLONASS ephemerides
    int32_t ns, nsmax;  // SBAS ephemerides
    int32_t ne, nemax;  // precise ephemerides
    int32_t nc, ncmax;  // precise clocks
    int32_t na, namax;  // almanacs
    int32_t ni, nimax;  // seventh list slot (the baseband decoder's grid ionosphere)
    int32_t nf, nfmax;  // fractional-cycle biases
    Ephemeris* eph;
    GloEphemeris* geph;
    SbasEphemeris* seph;
    PreciseEphemeris* peph;
    PreciseClock* pclk;
    Almanac* alm;
    // GLONASS time parameters of strings 5 and 14
    double gloTauC;
    double gloTauGps;
    int32_t gloN4;
    int32_t gloNA;
    double gloB1;
    double gloB2;
    int32_t gloKP;
    GloAlmanac* galm;    // 27 GLONASS almanacs of the baseband decoder state
    IonoGrid* ionoGrid;  // seventh list slot
    FcbRecord* fcb;
    IonUtcRecord ionUtc;  // UTC and ionosphere sets and the leap-second table copy
    int32_t leapSeconds;  // current UTC-GPS leap count
    double wavelength[kMaxSat][kNFreq];
    AntennaPcv pcvs[kMaxSat];  // satellite antennas
    SbasSatCorrections sbasSat;
    SbasIonoBand sbasIono[kSbasNBand];
    SsrCorrection ssr[kMaxSat];
    double cbias[kMaxSat][3];  // satellite code biases (m) by DCB type 1-3
    double sfbias;             // single-frequency code bias (m), added to a lone second pseudorange
    double rbias[3][2][3];     // receiver code biases: station, GPS/GLONASS, DCB type
    LexEphemeris lexeph[kMaxSat];
    LexIonosphere lexion;
    // baseband decoder tables
    uint8_t gloFcn[kNSatGlo];  // frequency channel + 8 per GLONASS slot
    uint8_t bdsAmEpId[63];     // BeiDou AmEpID per PRN
    uint8_t bdsPageFlags[63];  // BeiDou page flags per PRN
    // RINEX observation headers
    double wlbias[kMaxSat];  // wide-lane fractional bias per satellite - 1 (cycles)
    double glocpbias[4];     // GLONASS code-phase biases C1C, C1P, C2C, C2P (m)
};
static_assert(std::is_standard_layout_v<NavData>);

// ---------------------------------------------------------------------------------------------
// Empty entries

void clearEphemeris(Ephemeris* eph);         // sat 0, system and prn 255, rest zero
void clearGloEphemeris(GloEphemeris* geph);  // sat 0, slot -1, rest zero
void clearAlmanac(Almanac* alm);             // sat 0, system 255, prn 0, health -1, rest zero
inline bool isEmptyEphemeris(const Ephemeris& e) {
    return e.sat == 0;
}
inline bool isEmptyGloEphemeris(const GloEphemeris& g) {
    return g.sat == 0;
}

// Copies the ionosphere, UTC and leap-table part of a store to or from the parameter record.
void navToIonUtc(const NavData* nav, IonUtcRecord* rec);
void ionUtcToNav(const IonUtcRecord* rec, NavData* nav);

// A store holding a navigation block: its ephemerides (entry n for satellite n + 1), GLONASS
// ephemerides, ionosphere/UTC record and the wavelengths of every satellite.  The two ephemeris
// arrays are allocated on first use and reused after; 1, or 0 when an allocation failed (nothing
// changed).  navFreeBlockArrays releases them.
int navFromBlock(const NavBlock* block, NavData* nav);
void navFreeBlockArrays(NavData* nav);

// ---------------------------------------------------------------------------------------------
// Operations

double satwavelen(int sat, int frq, int code, const NavData* nav);
void uniqnav(NavData* nav);
int cmpobs(const ObsData* a, const ObsData* b);
int sortobs(ObsSet* obs);
int screent(GnssTime time, GnssTime ts, GnssTime te, double tint);
int readnav(const char* file, NavData* nav);
int savenav(const char* file, const NavData* nav);
void freeobs(ObsSet* obs);
void freenav(NavData* nav, int opt);
