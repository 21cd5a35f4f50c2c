// Parsers of the maintenance and diagnostic commands and the records they
// fill: the stored-data request of DATAOPT (44 bytes, little-endian, also the
// record of the upload queue), the FTPC request, the board-test request (144
// bytes, also read by the production board test), and the reference-station
// line writer.  Parsers: (line, length, record cleared by the caller, error
// text); -1 read, -2 refused with the message, -4 no argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr int kFResetTargetNum = 27;
extern const char* const m_pFResetTarget[kFResetTargetNum];
enum FResetTarget : int {
    kFResetStandard = 0,
    kFResetCommand = 1,
    kFResetGpsAlmanac = 2,
    kFResetGpsEphem = 3,
    kFResetGloEphem = 4,
    kFResetGloAlmanac = 9,
    kFResetQzssAlmanac = 15,
    kFResetQzssEphem = 16,
    kFResetBdsAlmanac = 17,
    kFResetBdsEphem = 18,
    kFResetEphAlm = 21,
    kFResetIonUtc = 22,
    kFResetGloIfb = 24,
    kFResetBatchTest = 25,
    kFResetTolvan = 26,
};

enum DataOptOperation : uint32_t {
    kDataOptQuery = 0,
    kDataOptRefresh,
    kDataOptNfsUpload,
    kDataOptFtpUpload,
    kDataOptDelete,
    kDataOptTerminate
};

struct DataOptRequest {
    uint32_t operation;  // row of m_pDataOpt
    int32_t number;      // directory "/sd0a/sd~%d"; -1 chosen by time
    uint32_t fileType;   // row of m_pRawDataType
    char time[32];       // "yyyy/mm/dd hh:mm:ss", zero-filled; empty with a number
};
static_assert(sizeof(DataOptRequest) == 44 && std::is_standard_layout_v<DataOptRequest>);
static_assert(offsetof(DataOptRequest, number) == 4 && offsetof(DataOptRequest, fileType) == 8 &&
              offsetof(DataOptRequest, time) == 12);
constexpr int kDataOptRequestSize = 44;
// Field by field, little-endian: 44 bytes written or read; false when the
// room is short.
bool DataOptRequest_Encode(const DataOptRequest& request, uint8_t* out, int room);
bool DataOptRequest_Decode(const uint8_t* in, int size, DataOptRequest* request);

struct FtpcRequest {
    int32_t operation;  // 0 CONFIG, 1 UPDATEFIRMWARE
    uint8_t address[4];
    int32_t port;  // 21 by default
};

struct BoardTestRequest {
    int32_t test;      // row of m_pBoardTestType
    int32_t choice;    // serial port 1-3 (0 ALL), clock-out source or IMU-test step
    char server[136];  // NORMALTEST: up to 80 characters and a zero byte
};
static_assert(sizeof(BoardTestRequest) == 144 && std::is_standard_layout_v<BoardTestRequest>);
static_assert(offsetof(BoardTestRequest, choice) == 4 && offsetof(BoardTestRequest, server) == 8);

struct TraceLevelRequest {
    int32_t own;
    int32_t app;  // 1 by default
};
struct SwitchPortRequest {  // SETTESTMODE
    int32_t on;
    int32_t port;  // 0 none, 1-4 COM1-COM4
};
struct SwitchLevelRequest {  // SETAUTOSELFCHECK
    int32_t on;
    int32_t level;  // 0-255
};
struct SwitchOffsetRequest {  // SHIFT2MID
    int32_t on;
    double offset;  // m
};

int NVTGetReSet(const char* line, int length, void* record, char* error);         // uint8_t delay
int NVTGetFReset(const char* line, int length, void* record, char* error);        // uint8_t target
int NVTGetIntValue(const char* line, int length, void* record, char* error);      // int32_t
int NVTGetQualityLevel(const char* line, int length, void* record, char* error);  // int32_t
int NVTGetTraceLevel(const char* line, int length, void* record, char* error);
int NVTGetSetTestMode(const char* line, int length, void* record, char* error);
int NVTGetSetCheckMode(const char* line, int length, void* record, char* error);  // int32_t
int NVTGetONOFF(const char* line, int length, void* record, char* error);         // int32_t
int NVTGetSetAutoSelfCheck(const char* line, int length, void* record, char* error);
int NVTGetSHIFT2MID(const char* line, int length, void* record, char* error);
int NVTGetSETSTORAGEDEV(const char* line, int length, void* record, char* error);  // int32_t
int NVTGetSwitch(const char* line, int length, void* record, char* error);         // int32_t
int NVTGetDATAOPT(const char* line, int length, void* record, char* error);
int NVTGetFTPC(const char* line, int length, void* record, char* error);
int NVTGetBIST(const char* line, int length, void* record, char* error);  // int32_t
int NVTGetBoardTest(const char* line, int length, void* record, char* error);

// Writes "#REFSTATIONA,00000000,x,y,z,status,type,*CRC\r\n" into text (at
// least 256 bytes); the second argument is not used.  -1.
int NVTSetRefStation(char* text, int unused, double x, double y, double z, uint32_t status, uint32_t type);
