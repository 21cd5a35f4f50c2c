// The sensor logs: raw and corrected IMU samples (RAWIMU, RAWIMUS, RAWIMUX,
// RAWIMUSX, CORRIMUDATA, CORRIMUDATAS), the receiver's own raw IMU record
// (KXRAWIMU, sync AA 22 AA 55 or the binary header with id 10086), the $GPIMU
// sentence and its reader, the odometer counts (RAWDMI, KXRAWDMI) and the event
// time marks (MARKTIME, MARK2TIME).  Field tables of the log codec where the log
// is a flat list.  Results as the INS logs: text 0 / binary -97 when refused,
// decoders 0 or -97.  No state.
#pragma once

#include "ptl/solution_logs.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ptl/log_frame.h"
#include "ptl/sensor_records.h"
#include "source/imu_sample.h"

// KXRAWIMU record (body 74 bytes on the wire, packed).
struct KxRawImuRecord {
    int32_t imuType;
    uint32_t status;  // the IMU status word
    int16_t week;
    uint8_t zero0[6];
    double sow;
    int32_t words[14];  // six axis words, three zeros, temperature, counter, zero, PPS flag, INS flags
};
static_assert(sizeof(KxRawImuRecord) == 80 && std::is_standard_layout_v<KxRawImuRecord>);
constexpr int kKxRawImuBody = 74;

// Mark-time record (48 bytes).
struct MarkTimeRecord {
    int32_t week;
    uint8_t zero0[4];
    double sow;
    double clockOffset;    // s
    double clockOffsetSd;  // s
    double utcOffset;      // s
    int32_t clockStatus;   // index of m_ClkModelStatus
    int32_t mark2;         // 1 for MARK2TIME
};
static_assert(sizeof(MarkTimeRecord) == 48 && std::is_standard_layout_v<MarkTimeRecord>);
static_assert(offsetof(MarkTimeRecord, sow) == 8 && offsetof(MarkTimeRecord, clockStatus) == 40);

constexpr int kClkModelStatusNum = 5;
// m_ClkModelStatus: ptl/solution_logs.h

// RAWIMU / RAWIMUS (short flag), RAWIMUX / RAWIMUSX, CORRIMUDATA / CORRIMUDATAS.
int PtlNovatelOut_SetRAWIMUA(char* out, int size, const LogHeaderInfo* hd, const RawImuRecord* rec, int form);
int PtlNovatelOut_SetRAWIMUB(uint8_t* out, int size, const LogHeaderInfo* hd, const RawImuRecord* rec);
int PtlNovatelOut_GetRAWIMUB(const uint8_t* frame, int length, LogHeaderInfo* hd, RawImuRecord* rec);
int PtlNovatelOut_SetRAWIMUXA(char* out, int size, const LogHeaderInfo* hd, const RawImuRecord* rec,
                              int form);
int PtlNovatelOut_SetRAWIMUXB(uint8_t* out, int size, const LogHeaderInfo* hd, const RawImuRecord* rec);
int PtlNovatelOut_GetRAWIMUXB(const uint8_t* frame, int length, LogHeaderInfo* hd, RawImuRecord* rec);
int PtlNovatelOut_SetCORRIMUDATAA(char* out, int size, const LogHeaderInfo* hd, const CorrImuRecord* rec,
                                  int form);
int PtlNovatelOut_SetCORRIMUDATAB(uint8_t* out, int size, const LogHeaderInfo* hd, const CorrImuRecord* rec);
int PtlNovatelOut_GetCORRIMUDATAB(const uint8_t* frame, int length, LogHeaderInfo* hd, CorrImuRecord* rec);

// KXRAWIMU: the first encoder writes only for form 0 (sync, body, CRC: 82 bytes;
// without the sync for the short flag); the binary one the 28-byte header form (106).
int GetKXRawImuInfo(const ImuSample* sample, KxRawImuRecord* rec);
int PtlKavexOut_SetKXRAWIMUA(uint8_t* out, int size, const LogHeaderInfo* hd, const KxRawImuRecord* rec,
                             int form);
int PtlKavexOut_SetKXRAWIMUB(uint8_t* out, int size, const LogHeaderInfo* hd, const KxRawImuRecord* rec);

// $GPIMU: the sentence of a sample into `out` (8,192 bytes): its length, 0 when the
// sample or buffer is missing.  The reader: -1 read into the sample, -2 refused
// (the sample untouched).
int PtlKavexPackage_GPIMU(const ImuSample* sample, char* out);
int PtlKavexDepack_GPIMU(ImuSample* sample, const char* line, int length);

// RAWDMI (inputs 1-4) and KXRAWDMI (inputs 1-6).
int PtlNovatelOut_SetRAWDMIA(char* out, int size, const LogHeaderInfo* hd, const DmiRecord* rec, int form);
int PtlNovatelOut_SetRAWDMIB(uint8_t* out, int size, const LogHeaderInfo* hd, const DmiRecord* rec);
int PtlNovatelOut_GetRAWDMIB(const uint8_t* frame, int length, LogHeaderInfo* hd, DmiRecord* rec);
int PtlNovatelOut_SetKXRAWDMIA(char* out, int size, const LogHeaderInfo* hd, const DmiRecord* rec, int form);
int PtlNovatelOut_SetKXRAWDMIB(uint8_t* out, int size, const LogHeaderInfo* hd, const DmiRecord* rec);
int PtlNovatelOut_GetKXRAWDMIB(const uint8_t* frame, int length, LogHeaderInfo* hd, DmiRecord* rec);

// MARKTIME / MARK2TIME (by the record's MARK2 flag).
int PtlNovatelOut_SetMarkTimea(char* out, int size, const LogHeaderInfo* hd, const MarkTimeRecord* rec,
                               int form);
int PtlNovatelOut_SetMarkTimeb(uint8_t* out, int size, const LogHeaderInfo* hd, const MarkTimeRecord* rec);
int PtlNovatelOut_GetMarkTimeb(const uint8_t* frame, int length, LogHeaderInfo* hd, MarkTimeRecord* rec);
