// The INS status logs: INSCALSTATUS (body-to-vehicle rotation calibration),
// INSUPDATESTATUS (the measurement updates the INS uses) and INSCONFIG (the INS
// configuration with its lever arms and rotations), in the abbreviated, ASCII and
// binary forms, with their binary decoders.  Results as the INS logs.  No state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ptl/ins_commands.h"
#include "ptl/log_frame.h"

constexpr int kInsCalStatusNum = 10;
extern const char* const m_insCalStatus[kInsCalStatusNum];

// The calibration status as the log carries it (offset type already the log code).
struct InsCalStatusLog {
    uint32_t offsetType;  // 0 ANT1, 1 ALIGN, 2 RBV
    float offset[3];      // degrees
    float deviation[3];
    uint32_t status;  // row of m_insCalStatus
    uint32_t updates;
};
static_assert(sizeof(InsCalStatusLog) == 36 && std::is_standard_layout_v<InsCalStatusLog>);

// INSUPDATESTATUS record (ten words).
struct InsUpdateStatusRecord {
    int32_t solutionType;  // INS position-type index 11-17
    int32_t zero0[3];
    int32_t dmiStatus;      // row of pDMIUptStr
    int32_t headingStatus;  // row of pHeadingUptStr
    uint32_t usedUpdates;   // extended-status layout
    uint32_t updateOptions;
    int32_t zero1[2];
};
static_assert(sizeof(InsUpdateStatusRecord) == 40 && std::is_standard_layout_v<InsUpdateStatusRecord>);

int PtlNovatelOut_SetInsCalStatusa(char* out, int size, const LogHeaderInfo* hd, const InsCalStatusLog* rec,
                                   int form);
int PtlNovatelOut_SetInsCalStatusb(uint8_t* out, int size, const LogHeaderInfo* hd,
                                   const InsCalStatusLog* rec);
int PtlNovatelOut_GetInsCalStatusb(const uint8_t* frame, int length, LogHeaderInfo* hd, InsCalStatusLog* rec);

int PtlNovatelOut_SetInsUpdateStatusa(char* out, int size, const LogHeaderInfo* hd,
                                      const InsUpdateStatusRecord* rec, int form);
int PtlNovatelOut_SetInsUpdateStatusb(uint8_t* out, int size, const LogHeaderInfo* hd,
                                      const InsUpdateStatusRecord* rec);
int PtlNovatelOut_GetInsUpdateStatusb(const uint8_t* frame, int length, LogHeaderInfo* hd,
                                      InsUpdateStatusRecord* rec);

int PtlNovatelOut_SetInsConfiga(char* out, int size, const LogHeaderInfo* hd, const InsConfigReport* rec,
                                int form);
int PtlNovatelOut_SetInsConfigb(uint8_t* out, int size, const LogHeaderInfo* hd, const InsConfigReport* rec);
int PtlNovatelOut_GetInsConfigb(const uint8_t* frame, int length, LogHeaderInfo* hd, InsConfigReport* rec);

// INS self-check report (464 bytes), filled by the self-check service.
struct InsSelfCheckReport {
    int32_t ant1Good, ant2Good;  // above 0: good
    int32_t ant1Sats, ant2Sats;
    int32_t rtkQuality, dualAntQuality;  // GNSS solution quality codes
    int32_t leverArmSet, leverArmConsistent;
    double leverArm[6];
    double leverArmSd[6];
    char diagram[128];  // the lever-arm check diagram, with its own line ends
    int32_t rbvCalibrated;
    int32_t rbvStatus;  // row of m_insCalStatus
    double rbv[3];      // degrees
    double rbvSd[3];
    int32_t checkCount;
    int32_t checkTranslation[7];
    int32_t checkRotation[2];
    int32_t checkWords[5];
    uint8_t unprinted[40];
    int32_t status2[5];
    int32_t status1[8];
};
static_assert(sizeof(InsSelfCheckReport) == 464 && std::is_standard_layout_v<InsSelfCheckReport>);
static_assert(offsetof(InsSelfCheckReport, leverArm) == 32 && offsetof(InsSelfCheckReport, diagram) == 128 &&
              offsetof(InsSelfCheckReport, rbvCalibrated) == 256 &&
              offsetof(InsSelfCheckReport, rbv) == 264 && offsetof(InsSelfCheckReport, checkCount) == 312 &&
              offsetof(InsSelfCheckReport, checkWords) == 352 &&
              offsetof(InsSelfCheckReport, status2) == 412 && offsetof(InsSelfCheckReport, status1) == 432);

// ASCII (form 1) or abbreviated (form 0) only; the header's week and seconds lead
// the ASCII body.
int PtlNovatelOut_SetInsSelfChecka(char* out, int size, const LogHeaderInfo* hd,
                                   const InsSelfCheckReport* rec, int form);
