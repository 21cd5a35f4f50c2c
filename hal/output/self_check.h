// Self-check reports: the GNSS checks (KXCHECK log and the automatic self
// check) and the INS checks (INSSELFCHECK log and the automatic self check),
// each writing numbered entries of one error table (E001-E036) into a text.
//
// The checks themselves (SelfCheck_Gnss, SelfCheck_Ins) work on explicit facts;
// the two entries gather those facts from the receiver state.  The INS entry keeps
// the previous engine record and a call counter (under a lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/gnss_types.h"
#include "gnss/records.h"
#include "ins/ins_assist.h"
#include "ptl/ins_status_logs.h"

// ---- the error table ----
struct SelfCheckError {
    char code[9];
    char title[512];
    char description[1024];
    char recommendation[2048];
};
constexpr int kSelfCheckErrors = 36;
extern const SelfCheckError m_pErrInfo[kSelfCheckErrors];

// ---- GNSS ----
// The GNSS result (64 bytes).
struct SelfCheckReport {
    uint32_t upTime;         // s since system start
    int32_t week;            // GPS week of the current epoch
    double seconds;          // GPS seconds of week
    int32_t firstFreqOk;     // E001 passed
    int32_t antennaFeedOk;   // E002
    int32_t gloBiasOk;       // E003
    int32_t freqMatch;       // E004
    int32_t basePosition;    // E005
    int32_t baseSkyOk;       // E006
    int32_t correctionLink;  // corrections present (E011 passed)
    int32_t linkStable;      // E007
    int32_t singleBase;      // E008
    int32_t temperatureOk;   // E009
    int32_t skyOk;           // E010
    int32_t baseCoordOk;     // E036
};
static_assert(sizeof(SelfCheckReport) == 64 && std::is_standard_layout_v<SelfCheckReport>);
static_assert(offsetof(SelfCheckReport, seconds) == 8 && offsetof(SelfCheckReport, baseCoordOk) == 60);

// The output packager's observations of the current epoch.
struct SelfCheckPackager {
    int32_t nMaster, nSlave, nBase;
    const ObsData* master;
    const ObsData* slave;
    const ObsData* base;
};

// The correction-link facts the data path keeps for the checks (set by the
// subsystems that receive the corrections; no link until then).
struct SelfCheckLink {
    double diffAge;            // current differential age (s)
    double ageHistory[31];     // recorded ages, first to last; a negative value ends them
    double basePos[3];         // base position from the corrections (ECEF)
    int32_t baseSats;          // satellites of the last base epoch
    int32_t multipleBase;      // several base stations seen
    int32_t baseMismatch;      // base coordinates differ from the actual position
    int32_t gloBiasCorrected;  // GLONASS biases corrected
};
void ProcSelfCheck_SetLink(const SelfCheckLink* link);
void ProcSelfCheck_GetLink(SelfCheckLink* link);

// Every fact the GNSS checks read.
struct SelfCheckFacts {
    int32_t level;  // 0 reports nothing, 1-3 more and more
    uint32_t upTime;
    GnssTime epoch;  // current epoch (GPS)
    int32_t boardType;
    double antennaVolt[2];  // V
    int32_t haveState;      // 0: no receiver state (the feed check passes)
    double maxAge;          // maxtdiff (s)
    int32_t lastStatus;     // status of the last solution
    double temperature;     // filtered processor temperature (deg C)
    SelfCheckLink link;
};

// The GNSS checks: fills the report, writes the due entries into text (size bytes;
// text may be null); 1 when nothing was reported, 0 otherwise.
int SelfCheck_Gnss(const SelfCheckFacts* facts, const SelfCheckPackager* packager, SelfCheckReport* report,
                   char* text, int size);
// The entry: facts from the receiver state; 1 also when report, packager or the
// receiver state is missing.
int ProcSelfCheck_GetKXCHECK(SelfCheckReport* report, const SelfCheckPackager* packager, char* text,
                             int size);
// The antenna voltage limits of a board type.
void SelfCheck_VoltLimits(int boardType, double* min, double* max);

// ---- INS ----
// The INS report of the INSSELFCHECK log (464 bytes).
// InsSelfCheckReport (464 bytes): ptl/ins_status_logs.h

// What the INS checks read besides the engine's record.
struct InsCheckFacts {
    int32_t level;
    int32_t headingStatus;   // status of the latest heading solution
    double antennaDistance;  // between the two antenna positions of the state (m)
};
// The INS check state kept between calls.
struct InsCheckHistory {
    InsSelfCheckRecord previous;
    int32_t calls;
};
// The INS checks on one engine record: 1 when nothing was reported, 0 otherwise;
// the record then becomes the previous one and the call counter grows.
int SelfCheck_Ins(const InsCheckFacts* facts, const InsSelfCheckRecord* record, InsCheckHistory* history,
                  InsSelfCheckReport* report, char* text, int size);
// The entry: -1 without receiver state or report, without an IMU (GetInsType -1)
// or with the engine's self check off.
int ProcSelfCheck_GetInsSelfCheck(InsSelfCheckReport* report, char* text, int size);
void ProcSelfCheck_ResetIns();  // the history back to the start (tests)
// Test hook: a report the entry gives (1) instead of running the checks; null: off.
void ProcSelfCheck_SetInsSelfCheckForTest(const InsSelfCheckReport* report);
