// The packing side of the output: the two packing tasks (tPack, tPackNoDelay), the
// dispatcher of their wake-up values, the per-port log loops, the choice of
// packager by log index, the solution step and the header facts of each log.
//
// Wake-up values: below 1000 MainApp's (1 trace text, 5 solution, 999 end), 1000
// decoded epoch, 1002 navigation message, 1004 one record dropped, 1005 timed INS
// epoch, 1009 IMU-rate outputs, 1014 CAN probe, 1015 odometer, 1016 event mark,
// 1017 RTCM bytes, 1101-1298 new ephemeris, 1299 new ionosphere/UTC, 1301-1498 new
// almanac; 1499 and above traced as wrong; everything else ignored.
//
// Every action works in buffers on the calling task's stack and allocates nothing.
// The INS output that the solution step takes for its epoch is kept by the packing
// task (thread-local) and read by the position packagers, which never take it off
// the queue a second time.
#pragma once

#include <cstdint>

#include "gnss/gnss_types.h"
#include "gnss/solution.h"
#include "ptl/log_frame.h"
#include "ptl/position_logs.h"

struct HalState;
struct HalOutputState;
struct LogSubscription;
struct ins_output;
using InsOutputRecord = ins_output;  // the INS output of queue 1013

constexpr int kPackOutSize = 16384;  // output buffer of one log
// What a packager gives when its log has nothing at this epoch but will have at a
// later one (a position log or sentence at an epoch without a position): no record,
// and a subscription asked ONCE (or ONNEXT) stays for a later epoch.  The sensor
// records' loop gives it for the rows of other records.
constexpr int kPackWaits = -2;
constexpr int kProtoNovatel = 24;  // protocol classes asked of the scheduler
constexpr int kProtoIns = 26;
constexpr int kProtoRtcm = 11;

// Header facts of a log of `logIndex` for port `port` at time `t`.
void SetLogHead(int port, LogHeaderInfo* hd, int logIndex, GnssTime t);

// Tasks and dispatch.
void ProcPackDist_Main(HalState* state);
void ProcPackDist_NoDelay(HalState* state);
// sigCode: the siginfo code (SI_MESGQ: drain "/myMSGQ"; SI_QUEUE: `value` acts).
void ProcPackDist(HalState* state, int sigCode, int value);
void ProcPackDist_App(HalState* state, int value);
void ProcPackDist_Protocol_Novatel(HalState* state, int slot, const SolutionRecord* solution);
void ProcPackDist_Protocol_Rtcm(HalState* state, int slot, const SolutionRecord* solution);
int ProcPackDist_Pack(const SolutionRecord* solution, const LogSubscription* sub, uint8_t* out);
// INS epochs: one record from queue 1005 (timed 1) or 1006 (0) to the INS
// subscriptions of every port; the packager of one INS log (0: none built yet).
struct InsPvaRecord;
void ProcPackDist_Rcv_Pva(HalState* state, int timed);
int ProcPackDist_Ins(const InsPvaRecord* record, const LogSubscription* sub, uint8_t* out);
// A port takes logs (and with `frames` raw-data frames instead).
bool ProcPackDist_PortTakesLogs(HalState* state, int slot);
bool ProcPackDist_PortTakesFrames(HalState* state, int slot);

// Presence queries of the output state: any port subscribes to a log of the INS
// group (0-5; group 3 is 261-273), to the odometer logs.  The first argument (a
// port the callers pass) is not used.  Built with the scheduler.
int ProcOutCtl_GetInsOutputState(int port, int group);
int ProcOutCtl_GetRawDMIOutputState(int port);

// Puts the sentence builders' context provider in place (done with the packing
// tasks' start, before any sentence is built).
void ProcPackDist_SentenceContext();

// The "log" form packager (solution, subscription, output, header facts) of the
// packer a row names (log_packers.h); null for a row no packer of the solution
// epoch builds.
using LogPackager = int (*)(const SolutionRecord*, const LogSubscription*, uint8_t*, LogHeaderInfo*);
LogPackager ProcPackDist_Packager(int logIndex);
// Puts a packager in the packer a row names (tests), for every row naming it; the
// previous one (null, and nothing put, for a row naming no packer).
LogPackager ProcPackDist_SetPackager(int logIndex, LogPackager packager);
// Whether a packer builds the log of a row of the log class (rows below the INS
// outputs) in a form (0 plain, 1 ASCII, 2 binary): a solution-epoch packager, a
// navigation-data packager, a sensor packager or a stored file.  Rows of the INS
// and RTCM classes are not judged here and count as built.
bool ProcPackDist_RowBuilt(int logIndex, int format);

// Position logs.
int PtlNovatelPackage_BESTPOS(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd);
int PtlNovatelPackage_BESTGNSSPOS(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                                  LogHeaderInfo* hd);
int PtlNovatelPackage_BESTUTM(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd);
int PtlNovatelPackage_BESTXYZ(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd);
// A base with its position fixed in hal's configuration (RTK type BASE, a base
// position more than 1,000 m from the Earth's centre): true, and that ECEF
// position in ecef unless null.  Every position log and sentence of an epoch
// then reports it.
bool ProcPackDist_FixedBase(const HalState* hal, double* ecef);
// Whether an epoch has a position to report: the chosen solution block (the
// post-filter's choice) has a quality other than none and dead reckoning, or, with
// `fixedBase`, the receiver is a base with its position fixed.
bool ProcPackDist_HasPosition(const SolutionRecord* sol, bool fixedBase);
// Whether a solution is relative to a base (fixed or float): only such a solution
// has a baseline, 0 in the logs otherwise.
bool ProcPackDist_Differential(const Solution& sol);
void GetBestGNSSInfo(const SolutionRecord* sol, BestPosition* best);
void GetBestInfo(const SolutionRecord* sol, const LogHeaderInfo* hd, BestPosition* best);
// The INS output the solution step took for its epoch (the packing task's own), or
// none; GetBestInfo uses it when it lies within 0.001 s of the header time.
void ProcPackDist_SetEpochInsOutput(const InsOutputRecord* output);

// ---- navigation-data logs ----
struct Ephemeris;
struct GloEphemeris;
struct NavData;
struct RtcmControl;
// The "record" and "list" form packager (subscription, output, header facts, record
// or records, count) of the packer a row names: the ephemeris, almanac and
// ionosphere/UTC logs; null for any other row.
using RecordPackager = int (*)(const LogSubscription*, uint8_t*, LogHeaderInfo*, const void*, int);
RecordPackager ProcPackDist_RecordPackager(int logIndex);
// Puts one in the packer a row names (tests); the previous one.
RecordPackager ProcPackDist_SetRecordPackager(int logIndex, RecordPackager packager);
// The built packager of a navigation-data row (the packer table's own, whatever was
// put in), null for any other row.
RecordPackager ProcPackDist_NavDataRow(int logIndex);
// Packagers of the navigation-data logs (format byte 2 binary, else the text form);
// the length built, 0 or less for nothing to send.  The ephemeris and IONUTC
// packagers write at most 8,192 bytes (IONUTC nothing while the record holds no GPS
// UTC set: none has come yet); the almanac packager (all five almanac logs,
// named by the header's message id; time status set to SATTIME, nothing for the
// binary form) writes the whole list within kPackOutSize bytes.
struct IonUtcRecord;
struct Almanac;
int PtlNovatelPackage_GPSEPHEM(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                               const Ephemeris* eph);
int PtlNovatelPackage_QZSSEPHEM(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                                const Ephemeris* eph);
int PtlNovatelPackage_BDSEPHEM(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                               const Ephemeris* eph);
int PtlNovatelPackage_GALEPHEM(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                               const Ephemeris* eph);
int PtlNovatelPackage_GALINAVEPHEM(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                                   const Ephemeris* eph);
int PtlNovatelPackage_GLOEPHEM(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                               const GloEphemeris* eph);
int PtlNovatelPackage_IONUTC(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                             const IonUtcRecord* record);
int PtlNovatelPackage_ALMANAC(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                              const Almanac* list, int count);
// BDSALMANAC's own one-satellite form (nothing calls it): 0 unless the subscription
// is to the BDS almanac's row; SATTIME; binary for format byte 2.
int PtlNovatelPackage_BDSALMANAC(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                                 const Almanac* alm);
// QZSSALMANAC's own list form (nothing calls it): 0 unless the subscription is to the
// QZSS almanac's row; SATTIME; binary for format byte 2.
int PtlNovatelPackage_QZSSALMANAC(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd,
                                  const Almanac* list, int count);
// The raw GPS subframe packager: writes nothing.
void PtlNovatelPackage_RAWGPSSUBFRAME();
// New ephemeris, ionosphere/UTC or almanac (values 1101-1498) to the subscribing ports.
void ProcPackDist_Changed(HalState* state, int value);
void ProcPackDist_SendEph(HalState* state, int logIndex, const Ephemeris* eph, const GloEphemeris* geph,
                          uint8_t* out);
// The next satellite of the system's round robin with a usable ephemeris (toe within
// 7,200 s of t): 1 with the record copied, 0 when none.
int ProcPackDist_GetNewEph(int sys, Ephemeris* eph, GloEphemeris* geph, GnssTime t);
void ProcPackDist_ResetRoundRobin();  // every system back to its start (tests)
// -1 no ephemeris, 0 toe more than 7,200 s away, 1 usable, 2 usable but unhealthy.
int ProcPackDist_CheckEphValid(const NavData* nav, int sat, GnssTime t);
int ProcPackDist_Protocol_GetNextSat(RtcmControl* rtcm, int sys);
// The navigation-data rows of ProcPackDist_Pack (almanacs from hal); the length
// built, 0 for none.
int ProcPackDist_PackNavData(const HalOutputState* hal, const SolutionRecord* sol, const LogSubscription* sub,
                             uint8_t* out);
