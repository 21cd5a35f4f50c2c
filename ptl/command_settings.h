// Parsers of the receiver-settings commands (satellite selection and cut-offs,
// base position and correction models, RTK and solution settings, rates and
// frequency sets, the SET command, board information) and the records they
// fill.  Each parser takes the line, its length, the record (cleared by the
// dispatcher) and the error text; -1 read, -2 refused with the message, -4 no
// argument (the setting is to be printed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "rcv/glo_bias.h"

#include "ptl/command_args.h"

// ---- records ----
struct AssignRecord {
    uint8_t channel;
    uint8_t system;  // row of m_pSysName
    uint8_t state;   // 0 IDLE, 1 ACTIVE, 2 AUTO
    uint8_t prn;
    int32_t doppler;  // Hz
    int32_t window;   // Hz
};
struct NumberRecord {  // one double: angles, masks, windows, thresholds
    double value;
};
struct WordRecord {  // one row number or integer
    int32_t value;
};
struct ElevationCutoffRecord {
    int32_t system;
    float angle;
};
struct FixRecord {
    uint8_t type;  // FIX: 0 AUTO 1 HEIGHT 2 NONE 3 POSITION; FIXPOSDATUM: 0 CGCS2000 .. 5 NONE
    double v[3];   // latitude, longitude (FIX: radians), height; HEIGHT: the height first
};
struct IonoArgsRecord {
    double v[4];
};
struct GnssIfbRecord {
    double v[15];
};
// One named row set of the GLONASS bias table (the raw decoder's record: rows 0-2
// code biases L1, L2, third; rows 3-5 phase biases; 15 channels each).
using GloIfbEntry = GloIfbRow;
constexpr int kGloIfbEntries = kGloIfbRows;
struct HeadingOffsetRecord {
    float heading;
    float pitch;
};
struct BaseLineRecord {
    uint8_t on;
    double length;
    double deviation;
};
struct QualityCheckRecord {
    int32_t kind;  // 0 POS, 1 ORI, -1 none
    int32_t state;
};
struct DgpsTxIdRecord {
    uint8_t type;  // 0 RTCM 1 RTCA 2 CMR 3 RTCMV3 4 AUTO
    char id[5];
};
struct RtkCorrectionsRecord {
    uint8_t type;
    uint8_t port;
};
struct CorsRecord {
    int32_t mode;  // 1 CONFIG, 2 NORMAL, 3 address and port, 4 with user, password and mount point
    uint8_t address[4];
    uint16_t port;
    char user[32];
    char password[32];
    char mount[32];
};
struct WorkFreqsRequest {
    int32_t system;  // row of m_pSysName, 7 ALL by default
    uint32_t mask;
    int32_t baseband;  // 0 MASTER, 1 SLAVE
};
struct SetParaRequest {
    int32_t sub;    // row of m_pSet
    double pjk[7];  // A, 1/F, B0, L0, N0, E0, SCALE
    int32_t value;  // height mode (PJKPARA), or the number
    int32_t onOff;
    double xyz[3];  // SHIFTDATUM, POSOFFSET
    double baseline[6];
};
// The 20-byte board record of the SPI flash (little-endian on the wire).
struct BoardInfo {
    uint32_t type;
    char batch[12];
    uint8_t zero[4];
};
static_assert(sizeof(BoardInfo) == 20 && std::is_standard_layout_v<BoardInfo>);
constexpr int kBoardInfoSize = 20;
void BoardInfo_Encode(const BoardInfo& info, uint8_t* out);  // 20 bytes
void BoardInfo_Decode(const uint8_t* in, BoardInfo* info);

// The Gauss-Krueger projection parameters (SET PJKPARA).
struct ProjectionSetting {
    double a;     // semi-major axis, m
    double invF;  // inverse flattening
    double b0;    // origin latitude, degrees
    double l0;    // central meridian, degrees (0: the zone's)
    double n0;    // false northing, m
    double e0;    // false easting, m
    double scale;
    int32_t heightMode;  // 0 EHT, 1 GHT
};
static_assert(std::is_standard_layout_v<ProjectionSetting>);

// ---- the frequency masks ----
constexpr int kFreqNameNum = 17;
extern const char* const m_pFreqName[kFreqNameNum];
constexpr uint32_t kFreqAllMaster = 0x57FB;
constexpr uint32_t kFreqAllSlave = 0x0A05;
// -1 with the mask of a signal list, or -2 (mask 0).
int ExtFREQ(const char* text, uint32_t* mask);
// 1 when the mask may be used for the constellation, 0 with the message.
int CheckObsFreqs(uint32_t mask, int system, char* message);
int GetFreqStr(uint32_t mask, char* text);
int GetSysStr(uint32_t systems, char* text);
int novatelSysIndex(int system);

// ---- parsers ----
int NVTGetBDSECUTOFF(const char* line, int length, void* record, char* error);     // ECUTOFF family
int NVTGetSystemECUTOFF(const char* line, int length, void* record, char* error);  // its system variants
int NVTGetELEVATIONCUTOFF(const char* line, int length, void* record, char* error);
int NVTGetSNRCUTOFF(const char* line, int length, void* record, char* error);
int NVTGetASSIGNALL(const char* line, int length, void* record, char* error);
int NVTGetASSIGN(const char* line, int length, void* record, char* error);
int NVTGetUNASSIGN(const char* line, int length, void* record, char* error);
int NVTGetUNASSIGNALL(const char* line, int length, void* record, char* error);
int NVTGetLOCKOUT(const char* line, int length, void* record, char* error);
int NVTGetLOCKOUTSYSTEM(const char* line, int length, void* record, char* error);
// The assignment after the channel or the system: -1, or -2 with the message.
int getAssign(NvtParse* parse, AssignRecord* record, char* error);

int NVTGetFIX(const char* line, int length, void* record, char* error);
int NVTGetFIXPOSDATUM(const char* line, int length, void* record, char* error);
int NVTGetGPSREFWEEK(const char* line, int length, void* record, char* error);
int NVTGetSETIONOARGS(const char* line, int length, void* record, char* error);
int NVTGetSETGNSSIFB(const char* line, int length, void* record, char* error);
int NVTGetSETGLOIFB(const char* line, int length, void* record, char* error);
int NVTGetDATUM(const char* line, int length, void* record, char* error);
int NVTGetSETAPPROXPOS(const char* line, int length, void* record, char* error);
int NVTGetSETAPPROXTIME(const char* line, int length, void* record, char* error);
int NVTGetSETBASERECEIVERTYPE(const char* line, int length, void* record, char* error);
int NVTGetSETUTCLEAPSECONDS(const char* line, int length, void* record, char* error);
int NVTGetSETIONOTYPE(const char* line, int length, void* record, char* error);
int NVTGetSETTROPOMODEL(const char* line, int length, void* record, char* error);
int NVTGetFORCEGPSL2CODE(const char* line, int length, void* record, char* error);
int NVTGetDLLTIMECONST(const char* line, int length, void* record, char* error);
int NVTGetBITINVERSE(const char* line, int length, void* record, char* error);

int NVTGetRTKTYPE(const char* line, int length, void* record, char* error);
int NVTGetDUALANTENNAPOWER(const char* line, int length, void* record, char* error);
int NVTGetRTKTIMEOUT(const char* line, int length, void* record, char* error);
int NVTGetGLOMODEAR(const char* line, int length, void* record, char* error);
int NVTGetSETBASELINE(const char* line, int length, void* record, char* error);
int NVTGetQUALITYCHECK(const char* line, int length, void* record, char* error);
int NVTGetCHECKCLKBIAS(const char* line, int length, void* record, char* error);
int NVTGetPOSMODE(const char* line, int length, void* record, char* error);
int NVTGetSmoothWindows(const char* line, int length, void* record, char* error);
int NVTGetOUTPUTSOURCE(const char* line, int length, void* record, char* error);
int NVTGetHEADINGOFFSET(const char* line, int length, void* record, char* error);
int NVTGetHEADINGVEL(const char* line, int length, void* record, char* error);
int NVTGetENURESETTHRESHOLD(const char* line, int length, void* record, char* error);
int NVTGetDGPSTXID(const char* line, int length, void* record, char* error);
int NVTGetRTKDYNAMICS(const char* line, int length, void* record, char* error);
int NVTGetRTKQUALITYLEVEL(const char* line, int length, void* record, char* error);
int NVTGetGENERATERTKCORRECTIONS(const char* line, int length, void* record, char* error);
int NVTGetCORS(const char* line, int length, void* record, char* error);

int NVTGetWORKFREQS(const char* line, int length, void* record, char* error);
int NVTGetSET(const char* line, int length, void* record, char* error);
int NVTGetBoardInfo(const char* line, int length, void* record, char* error);
