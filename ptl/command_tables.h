// The fixed vocabulary of the command language and of the log protocol: the
// command names, the log table, the reply texts, the port, trigger, hold,
// configuration-group and interface-mode names, the keyword tables of single
// commands, and the lookups between row numbers and names in both directions.
//
// Everything here is constant data, except the log-name copy m_pCOMType, which
// is filled once (NVTFillCOMType, thread-safe, also run by the first parse) and
// only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr int kCommandNum = 167;   // rows of m_pCommandName (row 8 reserved)
constexpr int kLogTableNum = 338;  // rows of m_pCom (337 is ALL)
constexpr int kNameRow = 512;      // bytes of a name row
constexpr int kLogIndexAll = 337;

// Command rows the dispatcher treats itself.
enum CommandRow : int {
    kCmdLog = 0,
    kCmdUnlog = 1,
    kCmdUnlogAll = 2,
    kCmdInterfaceMode = 47,
    kCmdSaveConfig = 88,
    kCmdKavex = 149,
};

// The packer of a log row: an entry of the packing side's packer table, which
// gives each entry its functions (what the log is built from, its header form).
// A row nothing builds names kNone.  Rows of one log (its A and B rows, and logs
// built alike) may name one entry.
// clang-format off
enum class LogPacker : uint8_t {
    kNone = 0,
    // sentences of the solution epoch
    kGga, kGsv, kRmc, kZda, kGsa, kDop, kOri, kAvr, kDhv, kVtg, kGsi, kFpd, kHpd, kNtr, kTra, kAtr, kHdt, kGst,
    kEnu, kSpi, kBas, kPsatHpr, kPtnlAvr, kPtnlPjk, kKsxt,
    // logs of the solution epoch
    kHeading, kHeading2, kRangeCmp, kRangeCmpB1, kTrackStat, kTrackStat1, kTrackStat2, kTime, kSatVis2, kBestPos,
    kBestVel, kBestXyz, kPsrVel, kEnuAvr, kBestGnssPos, kBestGnssVel, kBestUtm, kRtkDop, kPsrDop, kAgric,
    // receiver status, lists and configuration
    kIoStats, kLogStats, kVersion, kLogList, kBConfig, kKxConfig, kKxCheck, kKxStatus, kRefStation, kHwMonitor,
    kIpStatus, kComConfig, kIComConfig, kCComConfig, kDataOptList, kRawDataList,
    // stored files, sent by the LOG command itself
    kKxFileCfg, kKxFileEph, kKxFileAlm, kKxFileSumInfo,
    // navigation data
    kBdsEph, kGpsEph, kGloEph, kQzssEph, kGalEph, kGalInavEph, kIonUtc, kBdsAlmanac, kGpsAlmanac, kGloAlmanac,
    kQzssAlmanac, kGalAlmanac,
    // logs of the INS epoch
    kInsPos, kInsPosShort, kInsPosX, kInsPva, kInsPvaShort, kInsPvaX, kInsVel, kInsVelShort, kInsVelX, kInsSpd,
    kInsSpdShort, kInsAtt, kInsAttShort, kInsAttX, kInsStdev, kInsStdevShort, kInsCalStatus, kInsUpdateStatus,
    kInsConfig, kInsSelfCheck, kPashr, kYbm, kInsPtnlPjkShort, kInsCan10, kInsCanTest, kImuRatePva,
    kImuRatePvaShort, kImuRatePvaX, kInsCanAsensing, kKxIns,
    // logs of the sensor records
    kRawDmi, kKxRawDmi, kMark2Time, kCorrImu, kCorrImuShort, kRawImu, kRawImuShort, kRawImuX, kRawImuXShort,
    kRawImuCanAsensing, kGpImu, kKxRawImu, kMarkTime,
    kCount
};
// clang-format on
constexpr int kLogPackerNum = static_cast<int>(LogPacker::kCount);

// The output pass that serves a row: the solution epoch's log pass, an INS output
// group (the values are the groups: 1 INS epoch, 2 corrected IMU, 3 raw IMU, 4 IMU
// samples, 5 INS at the IMU rate; the marks answer only the whole INS class), the
// RTCM pass; none for ALL.
enum class LogOutput : uint8_t {
    kLog = 0,
    kInsEpoch = 1,
    kCorrImu = 2,
    kRawImu = 3,
    kImuSample = 4,
    kImuRate = 5,
    kInsMark,
    kRtcm,
    kNone,
};

// One row of the log table.
struct LogTableEntry {
    char name[kNameRow];
    uint16_t logIndex;                    // the row's own number (the A row of ICOMCONFIG carries 182)
    uint8_t format;                       // 0 none, 1 A, 2 B
    uint8_t trigClass;                    // 0 synchronous, 1 on change, 2 polled
    uint16_t messageId;                   // 0 where the log has none
    LogPacker packer = LogPacker::kNone;  // kNone where nothing builds the log
    LogOutput output = LogOutput::kLog;
    uint16_t rtcm = 0;  // the RTCM message of an RTCM row, 0 for none
};
static_assert(std::is_standard_layout_v<LogTableEntry>);

extern const char* const m_pCommandName[kCommandNum];
extern const LogTableEntry m_pCom[kLogTableNum];
extern char m_pCOMType[kLogTableNum][kNameRow];
// Fills m_pCOMType from the names of m_pCom; the first call does it, later calls
// wait for it and return (start-up calls it before the tasks start).
void NVTFillCOMType();

constexpr int kNvtErrorNum = 17;
extern const char* const m_pNvtErrorType[kNvtErrorNum];
enum NvtErrorRow : int {
    kErrInvalidMessageId = 0,
    kErrInvalidComNumber = 1,
    kErrMissingField = 2,
    kErrInvalidField = 3,
    kErrInvalidTrigger = 4,
    kErrMissingPeriod = 5,
    kErrInvalidPeriod = 6,
    kErrPeriodPositive = 7,
    kErrPeriodMultiple = 8,
    kErrPeriodPolled = 9,
    kErrPeriodSatvis = 10,
    kErrInvalidOffset = 11,
    kErrOffsetPositive = 12,
    kErrOffsetSmaller = 13,
    kErrOffsetPolled = 14,
    kErrOffsetMultiple = 15,
    kErrInvalidHold = 16,
};

constexpr int kTriggerNum = 8;
enum LogTrigger : int {
    kTrigOnNew = 0,
    kTrigOnChanged,
    kTrigOnTime,
    kTrigOnNext,
    kTrigOnce,
    kTrigOnMark,
    kTrigPosition,
    kTrigAuto
};
extern const char* const m_pTrigger[kTriggerNum];
extern const char* const m_param[2];

constexpr int kPortNameNum = 25;
extern const char* const m_EECHO_Str[kPortNameNum];
extern const uint16_t m_EECHO_Hex[kPortNameNum];

constexpr int kMsgGroupNum = 31;
extern const char* const m_pMsg[kMsgGroupNum];
enum MsgGroup : int {
    kGroupNull = 0,
    kGroupBaseline = 3,
    kGroupDiffAge = 6,
    kGroupCom = 27,
    kGroupRtcmPtlOut = 28,
    kGroupRefStation = 29,
    kGroupRefStationInfo = 30,
};

constexpr int kInterfaceModeNum = 25;
extern const char* const m_pINTERFACEMODE[kInterfaceModeNum];
enum InterfaceMode : int { kModeNone = 0, kModeNovatel = 1, kModeRtcm = 2, kModeRtcmV3 = 11, kModeAuto = 15 };

// Tables served by the lookups.
extern const char* const m_pTransType[10];
extern const uint16_t m_pTransTypeB[10];
extern const char* const m_pTransFrame[2];
extern const char* const m_pRotationType[2];
extern const uint16_t m_pRotationTypeB[2];
extern const char* const m_NetProtocol[3];
extern const char* const m_pCalibType[3];
extern const char* const m_pProfile[10];
extern const char* const m_pONOFF[2];
extern const char* const m_pGloArMode[3];
extern const char* const m_pAutoMeasure[2];
extern const char* const m_pInsUpdate[8];
extern const char* const m_pImuName[16];
extern const char* const m_pAlignMode[6];
extern const char* const m_pPosMode[5];
extern const char* const m_OutputSource[4];
extern const char* const m_pInsThresholds[2];
extern const char* const m_pHeightMode[2];
extern const char* const m_pSwtich[2];
extern const char* const m_pStoreDevName[3];
extern const char* const m_pRTKType[2];
extern const char* const m_CANProtocol[19];
extern const char* const m_pBoardHWName[34];
extern const char* const m_pDMISource[65];

// Keyword tables of single commands.
extern const char* const m_pNMEATalkerID[7];
extern const char* const m_pCalibTrig[5];
extern const char* const m_pQCType[2];
extern const char* const m_pBoardTestType[16];
extern const char* const m_pClkOutSrc[3];
extern const char* const m_pIMUTest[3];
extern const char* const m_pDataOpt[6];
extern const char* const m_pRawDataType[9];
extern const char* const m_pFTPC[2];
extern const char* const m_pBIST[3];
extern const char* const m_pSet[10];
extern const char* const m_pEC20CMD[4];
extern const char* const m_pHardwareName[2];
extern const char* const m_pSysName[12];

// Lookups from a number to a name; an index out of range gives the fallback.
const char* GetCOMTrigger(int index);
const char* GetCOMHold(int index);
const char* GetEECHOStr(int index);
const char* NVTGetRTKTypeStr(int index);
const char* GetTransType(int index);
const char* GetTransFrame(int index);
const char* GetRotationType(int index);
const char* GetNetProtocol(int index);
const char* GetCalibType(int index);
const char* GetInsProfile(int index);
const char* GetONOFF(int index);
const char* GetArMode(int index);
const char* GetMeasureType(int index);
const char* GetInsUpdate(int index);
const char* GetImuName(int index);
const char* GetAlignMode(int index);
const char* GetPosModeStr(int index);
const char* GetOutputSourceStr(int index);
const char* GetInsThresholdsStr(int index);
const char* GetBoardHWName(int index);
const char* GetHeightModeStr(int index);
const char* GetCANPtlName(int index);
const char* GetSwitchStr(int index);
const char* GetDMISrcStr(int index);
const char* GetStorageDevName(int index);

int GetTransTypeNovatelB(int index);
int GetRotationTypeNovatelB(int index);
int GetEECHOHex(int portId);
int GetEECHOType(int headerPort);
int GetCANPtlExt(int protocol);
// The name under which a subscription (row, format) is listed: the row's name, or
// for a base row the name `format` rows further on; "eNvtERR" outside 0-337.
const char* GetCOMType(int logIndex, int format);
int getComID(int logIndex);      // message id; 0 outside 0-337
int getComStyle(int logIndex);   // trigger class; -1 outside 0-337
int getComIndex(int messageId);  // first row carrying the id, or -2
// The packer a row names; kNone outside 0-337.
LogPacker GetLogPacker(int logIndex);
// The first row naming a packer, -1 when none does.
int GetPackerRow(LogPacker packer);
// The output pass of a row; kNone outside 0-337.
LogOutput GetLogOutput(int logIndex);
// The RTCM message of a row; 0 for none and outside 0-337.
int GetLogRtcm(int logIndex);
