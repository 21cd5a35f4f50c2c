/*
 * Holds the constant tables that turn small integer codes into command, log, port and setting
 * names, with range-checked functions that read them. A table position is the code itself, so
 * entries cannot be moved or dropped without changing what callers get. The log table m_pCom
 * carries more than names: lookups by row give a message number, trigger class, packer, output
 * group and RTCM number, and two searches go back from a message number or a packer to a row.
 * NVTFillCOMType fills the one writable array, a flat copy of the log names.
 */
#include "ptl/command_tables.h"

#include <cstring>
#include <mutex>

// The position is the command number: LOG is 0 and AVRSMOOTH is 9. The empty text at 8 holds its
// place so that the entries after it keep their numbers. The order is not alphabetical, since
// DIFFCODEBIASCONTROL precedes DHCPCONFIG, so a binary search by name would fail. Some names begin
// with another, such as UNLOG and UNLOGALL or PPSCONTROL and PPSCONTROL2, so a match has to
// compare the full length. A list longer than kCommandNum does not compile, while a shorter one
// leaves null pointers at the end.
const char* const m_pCommandName[kCommandNum] = {
    "LOG",
    "UNLOG",
    "UNLOGALL",
    "RESET",
    "FRESET",
    "ADJUST1PPS",
    "ASSIGN",
    "ASSIGNALL",
    "",  // 8 reserved
    "AVRSMOOTH",
    "BDSECUTOFF",
    "BESTVELTYPE",
    "CHECKCLKBIAS",
    "CNOUPDATE",
    "COM",
    "DATADECODESIGNAL",
    "DATUM",
    "DGPSEPHEMDELAY",
    "DGPSTXID",
    "DIFFCODEBIASCONTROL",
    "DHCPCONFIG",
    "DLLTIMECONST",
    "DNSCONFIG",
    "DUALANTENNAALIGN",
    "DUALANTENNAPOWER",
    "DYNAMICS",
    "ECHO",
    "ECUTOFF",
    "ELEVATIONCUTOFF",
    "ENURESETTHRESHOLD",
    "EXTERNALCLOCK",
    "FIX",
    "FIXPOSDATUM",
    "FORCEGLOL2CODE",
    "FORCEGPSL2CODE",
    "FREQUENCYOUT",
    "GENERATEDIFFCORRECTIONS",
    "GENERATERTKCORRECTIONS",
    "GGAQUALITY",
    "GLIDEINITIALIZATIONPERIOD",
    "GLOECUTOFF",
    "GLOMODEAR",
    "GPSREFWEEK",
    "HDTOUTTHRESHOLD",
    "HEADINGOFFSET",
    "HEADINGVEL",
    "ICOMCONFIG",
    "INTERFACEMODE",
    "IOCONFIG",
    "IONOCONDITION",
    "IPCONFIG",
    "LEDCONFIG",
    "LOCKOUT",
    "LOCKOUTSYSTEM",
    "MAGVAR",
    "MODEL",
    "MOVINGBASESTATION",
    "NFSCONFIG",
    "FTPCONFIG",
    "NMEATALKER",
    "NMEAVERSION",
    "NTRIPCONFIG",
    "NTRIPSOURCETABLE",
    "NVMRESTORE",
    "OUTPUTFIXDELAY",
    "OUTPUTSOURCE",
    "PDPFILTER",
    "PDPMODE",
    "PDPVELOCITYOUT",
    "POSAVE",
    "POSMODE",
    "POSSMOOTH",
    "POSTIMEOUT",
    "PPSCONTROL",
    "PPSCONTROL2",
    "PROFILE",
    "PSRDIFFSOURCE",
    "QUALITYCHECK",
    "QUALITYLEVEL",
    "QZSSECUTOFF",
    "REBOOT",
    "REDIRECTCONSOLE",
    "RTKCOMMAND",
    "RTKDYNAMICS",
    "RTKELEVMASK",
    "RTKQUALITYLEVEL",
    "RTKTIMEOUT",
    "RTKTYPE",
    "SAVECONFIG",
    "SAVEETHERNETDATA",
    "SAVEEPHDATA",
    "SBASECUTOFF",
    "SBASTIMEOUT",
    "SELECTCHANCONFIG",
    "SEND",
    "SENDHEX",
    "SERIALCONFIG",
    "SETAPPROXPOS",
    "SETAPPROXTIME",
    "SETBASERECEIVERTYPE",
    "SETBASELINE",
    "SETBESTPOSCRITERIA",
    "SETGLOIFB",
    "SETGNSSIFB",
    "SETIONOARGS",
    "SETIONOTYPE",
    "SETROVERID",
    "SETTESTMODE",
    "SETCHECKMODE",
    "SETPROBEOUT",
    "SETAUTOSELFCHECK",
    "SETTROPOMODEL",
    "SETUTCLEAPSECONDS",
    "SNRCUTOFF",
    "TRACKSV",
    "TRACELEVEL",
    "UNASSIGN",
    "UNASSIGNALL",
    "UNLOCKOUT",
    "UNLOCKOUTALL",
    "UNLOCKOUTSYSTEM",
    "USERDATUM",
    "USEREXPDATUM",
    "VELSMOOTH",
    "WORKFREQS",
    "CANCONFIG",
    "J1939CONFIG",
    "CCOMCONFIG",
    "DMICONFIG",
    "RAWDMI",
    "SETINSTRANSLATION",
    "SETINSROTATION",
    "SETALIGNMENTVEL",
    "INSCALIBRATE",
    "SETINSPROFILE",
    "INSSELFCHECK",
    "INSAUTOMEASURE",
    "SETINSUPDATE",
    "SETINSTYPE",
    "SETALIGNMENTMODE",
    "SETINSAXIS",
    "SETINSCENTER",
    "SETCALIBRATIONVEL",
    "INSTHRESHOLDS",
    "RAWIMUOUT",
    "INSIGNOREGNSS",
    "INSZUPT",
    "INSCALIREADY",
    "INSRESET",
    "KAVEX",
    "BITINVERSE",
    "CORS",
    "TRANS",
    "SET",
    "SETSTORAGEDEV",
    "GETNFSFILE",
    "WIND",
    "SETBOARDINFO",
    "BOARDTEST",
    "PING",
    "SHIFT2MID",
    "DATAOPT",
    "FTPC",
    "BIST",
    "SETIMUFILTER",
    "EC20",
    "CANCOM",
};

// Rows 0-25 sentences, 26-291 logs and INS/IMU outputs, 292-336 RTCM messages,
// 337 ALL; rows 21, 175 and 176 reserved (empty names).
namespace {
using P = LogPacker;
using O = LogOutput;
}  // namespace

// clang-format off
const LogTableEntry m_pCom[kLogTableNum] = {
    {.name = "GPGGA", .logIndex = 0, .format = 0, .trigClass = 0, .messageId = 218, .packer = P::kGga},
    {.name = "GPGGALONG", .logIndex = 1, .format = 0, .trigClass = 0, .messageId = 521},
    {.name = "GPGSV", .logIndex = 2, .format = 0, .trigClass = 0, .messageId = 223, .packer = P::kGsv},
    {.name = "GPRMC", .logIndex = 3, .format = 0, .trigClass = 0, .messageId = 225, .packer = P::kRmc},
    {.name = "GPZDA", .logIndex = 4, .format = 0, .trigClass = 0, .messageId = 227, .packer = P::kZda},
    {.name = "GPGSA", .logIndex = 5, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kGsa},
    {.name = "GPDOP", .logIndex = 6, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kDop},
    {.name = "GPORI", .logIndex = 7, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kOri},
    {.name = "GPAVR", .logIndex = 8, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kAvr},
    {.name = "GPDHV", .logIndex = 9, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kDhv},
    {.name = "GPVTG", .logIndex = 10, .format = 0, .trigClass = 0, .messageId = 226, .packer = P::kVtg},
    {.name = "GPGSI", .logIndex = 11, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kGsi},
    {.name = "GPFPD", .logIndex = 12, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kFpd},
    {.name = "GPHPD", .logIndex = 13, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kHpd},
    {.name = "GPNTR", .logIndex = 14, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kNtr},
    {.name = "GPTRA", .logIndex = 15, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kTra},
    {.name = "GPATR", .logIndex = 16, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kAtr},
    {.name = "GPHDT", .logIndex = 17, .format = 0, .trigClass = 0, .messageId = 1045, .packer = P::kHdt},
    {.name = "GPGST", .logIndex = 18, .format = 0, .trigClass = 0, .messageId = 222, .packer = P::kGst},
    {.name = "GPENU", .logIndex = 19, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kEnu},
    {.name = "GPSPI", .logIndex = 20, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kSpi},
    {.name = "", .logIndex = 21, .format = 0, .trigClass = 0, .messageId = 0},
    {.name = "GPBAS", .logIndex = 22, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kBas},
    {.name = "PSATHPR", .logIndex = 23, .format = 0, .trigClass = 1, .messageId = 1342, .packer = P::kPsatHpr},
    {.name = "PTNLAVR", .logIndex = 24, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kPtnlAvr},
    {.name = "PTNLPJK", .logIndex = 25, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kPtnlPjk},
    {.name = "HEADING", .logIndex = 26, .format = 0, .trigClass = 1, .messageId = 971, .packer = P::kHeading},
    {.name = "HEADINGA", .logIndex = 27, .format = 1, .trigClass = 1, .messageId = 971},
    {.name = "HEADINGB", .logIndex = 28, .format = 2, .trigClass = 1, .messageId = 971},
    {.name = "HEADING2", .logIndex = 29, .format = 0, .trigClass = 1, .messageId = 1335, .packer = P::kHeading2},
    {.name = "HEADING2A", .logIndex = 30, .format = 1, .trigClass = 1, .messageId = 1335},
    {.name = "HEADING2B", .logIndex = 31, .format = 2, .trigClass = 1, .messageId = 1335},
    {.name = "BDSEPHEMERIS", .logIndex = 32, .format = 0, .trigClass = 1, .messageId = 1696, .packer = P::kBdsEph},
    {.name = "BDSEPHEMERISA", .logIndex = 33, .format = 1, .trigClass = 1, .messageId = 1696},
    {.name = "BDSEPHEMERISB", .logIndex = 34, .format = 2, .trigClass = 1, .messageId = 1696},
    {.name = "BD2RAWEPHEMA", .logIndex = 35, .format = 1, .trigClass = 1, .messageId = 0},
    {.name = "BD2RAWEPHEMB", .logIndex = 36, .format = 2, .trigClass = 1, .messageId = 0},
    {.name = "BDSRAWNAVSUBFRAMEB", .logIndex = 37, .format = 2, .trigClass = 1, .messageId = 1695},
    {.name = "BDSALMANAC", .logIndex = 38, .format = 0, .trigClass = 1, .messageId = 1584, .packer = P::kBdsAlmanac},
    {.name = "BDSALMANACA", .logIndex = 39, .format = 1, .trigClass = 1, .messageId = 1584},
    {.name = "BDSALMANACB", .logIndex = 40, .format = 2, .trigClass = 1, .messageId = 1584},
    {.name = "BDSIONO", .logIndex = 41, .format = 0, .trigClass = 1, .messageId = 1590},
    {.name = "BDSIONOA", .logIndex = 42, .format = 1, .trigClass = 1, .messageId = 1590},
    {.name = "BDSIONOB", .logIndex = 43, .format = 2, .trigClass = 1, .messageId = 1590},
    {.name = "GPSEPHEM", .logIndex = 44, .format = 0, .trigClass = 1, .messageId = 7, .packer = P::kGpsEph},
    {.name = "GPSEPHEMA", .logIndex = 45, .format = 1, .trigClass = 1, .messageId = 7},
    {.name = "GPSEPHEMB", .logIndex = 46, .format = 2, .trigClass = 1, .messageId = 7},
    {.name = "RAWEPHEM", .logIndex = 47, .format = 0, .trigClass = 1, .messageId = 41},
    {.name = "RAWEPHEMA", .logIndex = 48, .format = 1, .trigClass = 1, .messageId = 41},
    {.name = "RAWEPHEMB", .logIndex = 49, .format = 2, .trigClass = 1, .messageId = 41},
    {.name = "RAWGPSSUBFRAMEB", .logIndex = 50, .format = 2, .trigClass = 1, .messageId = 25},
    {.name = "ALMANAC", .logIndex = 51, .format = 0, .trigClass = 1, .messageId = 73, .packer = P::kGpsAlmanac},
    {.name = "ALMANACA", .logIndex = 52, .format = 1, .trigClass = 1, .messageId = 73},
    {.name = "ALMANACB", .logIndex = 53, .format = 2, .trigClass = 1, .messageId = 73},
    {.name = "GLOEPHEMERIS", .logIndex = 54, .format = 0, .trigClass = 1, .messageId = 723, .packer = P::kGloEph},
    {.name = "GLOEPHEMERISA", .logIndex = 55, .format = 1, .trigClass = 1, .messageId = 723},
    {.name = "GLOEPHEMERISB", .logIndex = 56, .format = 2, .trigClass = 1, .messageId = 723},
    {.name = "GLOALMANAC", .logIndex = 57, .format = 0, .trigClass = 1, .messageId = 718, .packer = P::kGloAlmanac},
    {.name = "GLOALMANACA", .logIndex = 58, .format = 1, .trigClass = 1, .messageId = 718},
    {.name = "GLOALMANACB", .logIndex = 59, .format = 2, .trigClass = 1, .messageId = 718},
    {.name = "QZSSEPHEMERIS", .logIndex = 60, .format = 0, .trigClass = 1, .messageId = 1336, .packer = P::kQzssEph},
    {.name = "QZSSEPHEMERISA", .logIndex = 61, .format = 1, .trigClass = 1, .messageId = 1336},
    {.name = "QZSSEPHEMERISB", .logIndex = 62, .format = 2, .trigClass = 1, .messageId = 1336},
    {.name = "QZSSALMANAC", .logIndex = 63, .format = 0, .trigClass = 1, .messageId = 1346, .packer = P::kQzssAlmanac},
    {.name = "QZSSALMANACA", .logIndex = 64, .format = 1, .trigClass = 1, .messageId = 1346},
    {.name = "QZSSALMANACB", .logIndex = 65, .format = 2, .trigClass = 1, .messageId = 1346},
    {.name = "GALEPHEMERIS", .logIndex = 66, .format = 0, .trigClass = 1, .messageId = 1122, .packer = P::kGalEph},
    {.name = "GALEPHEMERISA", .logIndex = 67, .format = 1, .trigClass = 1, .messageId = 1122},
    {.name = "GALEPHEMERISB", .logIndex = 68, .format = 2, .trigClass = 1, .messageId = 1122},
    {.name = "GALINAVEPHEMERIS", .logIndex = 69, .format = 0, .trigClass = 1, .messageId = 1309, .packer = P::kGalInavEph},
    {.name = "GALINAVEPHEMERISA", .logIndex = 70, .format = 1, .trigClass = 1, .messageId = 1309},
    {.name = "GALINAVEPHEMERISB", .logIndex = 71, .format = 2, .trigClass = 1, .messageId = 1309},
    {.name = "GALALMANAC", .logIndex = 72, .format = 0, .trigClass = 1, .messageId = 1120, .packer = P::kGalAlmanac},
    {.name = "GALALMANACA", .logIndex = 73, .format = 1, .trigClass = 1, .messageId = 1120},
    {.name = "GALALMANACB", .logIndex = 74, .format = 2, .trigClass = 1, .messageId = 1120},
    {.name = "RANGE", .logIndex = 75, .format = 0, .trigClass = 0, .messageId = 43},
    {.name = "RANGEA", .logIndex = 76, .format = 1, .trigClass = 0, .messageId = 43},
    {.name = "RANGEB", .logIndex = 77, .format = 2, .trigClass = 0, .messageId = 43},
    {.name = "RANGEB_1", .logIndex = 78, .format = 2, .trigClass = 0, .messageId = 43},
    {.name = "RANGECMP", .logIndex = 79, .format = 0, .trigClass = 0, .messageId = 140, .packer = P::kRangeCmp},
    {.name = "RANGECMPA", .logIndex = 80, .format = 1, .trigClass = 0, .messageId = 140},
    {.name = "RANGECMPB", .logIndex = 81, .format = 2, .trigClass = 0, .messageId = 140},
    {.name = "RANGECMPB_1", .logIndex = 82, .format = 2, .trigClass = 0, .messageId = 140, .packer = P::kRangeCmpB1},
    {.name = "TRACKSTATA", .logIndex = 83, .format = 1, .trigClass = 0, .messageId = 83, .packer = P::kTrackStat},
    {.name = "TRACKSTATB", .logIndex = 84, .format = 2, .trigClass = 0, .messageId = 83, .packer = P::kTrackStat},
    {.name = "TRACKSTATA_1", .logIndex = 85, .format = 1, .trigClass = 0, .messageId = 83, .packer = P::kTrackStat1},
    {.name = "TRACKSTATB_1", .logIndex = 86, .format = 2, .trigClass = 0, .messageId = 83, .packer = P::kTrackStat1},
    {.name = "TRACKSTATA_2", .logIndex = 87, .format = 1, .trigClass = 0, .messageId = 83, .packer = P::kTrackStat2},
    {.name = "TRACKSTATB_2", .logIndex = 88, .format = 2, .trigClass = 0, .messageId = 83, .packer = P::kTrackStat2},
    {.name = "IONUTC", .logIndex = 89, .format = 0, .trigClass = 1, .messageId = 8, .packer = P::kIonUtc},
    {.name = "IONUTCA", .logIndex = 90, .format = 1, .trigClass = 1, .messageId = 8},
    {.name = "IONUTCB", .logIndex = 91, .format = 2, .trigClass = 1, .messageId = 8},
    {.name = "TIME", .logIndex = 92, .format = 0, .trigClass = 0, .messageId = 101, .packer = P::kTime},
    {.name = "TIMEA", .logIndex = 93, .format = 1, .trigClass = 0, .messageId = 101},
    {.name = "TIMEB", .logIndex = 94, .format = 2, .trigClass = 0, .messageId = 101},
    {.name = "IOSTATS", .logIndex = 95, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kIoStats},
    {.name = "IOSTATSA", .logIndex = 96, .format = 1, .trigClass = 0, .messageId = 0, .packer = P::kIoStats},
    {.name = "LOGSTATS", .logIndex = 97, .format = 0, .trigClass = 0, .messageId = 0, .packer = P::kLogStats},
    {.name = "LOGSTATSA", .logIndex = 98, .format = 1, .trigClass = 0, .messageId = 0, .packer = P::kLogStats},
    {.name = "VERSION", .logIndex = 99, .format = 0, .trigClass = 2, .messageId = 37, .packer = P::kVersion},
    {.name = "VERSIONA", .logIndex = 100, .format = 1, .trigClass = 2, .messageId = 37},
    {.name = "VERSIONB", .logIndex = 101, .format = 2, .trigClass = 2, .messageId = 37},
    {.name = "RTCMRETB", .logIndex = 102, .format = 2, .trigClass = 1, .messageId = 0},
    {.name = "NMEAB", .logIndex = 103, .format = 2, .trigClass = 1, .messageId = 0},
    {.name = "BESTPOS", .logIndex = 104, .format = 0, .trigClass = 0, .messageId = 42, .packer = P::kBestPos},
    {.name = "BESTPOSA", .logIndex = 105, .format = 1, .trigClass = 0, .messageId = 42},
    {.name = "BESTPOSB", .logIndex = 106, .format = 2, .trigClass = 0, .messageId = 42},
    {.name = "SATVIS2A", .logIndex = 107, .format = 1, .trigClass = 0, .messageId = 1043, .packer = P::kSatVis2},
    {.name = "SATVIS2B", .logIndex = 108, .format = 2, .trigClass = 0, .messageId = 1043, .packer = P::kSatVis2},
    {.name = "ANTSTATUS", .logIndex = 109, .format = 0, .trigClass = 0, .messageId = 0},
    {.name = "ANTSTATUSA", .logIndex = 110, .format = 1, .trigClass = 0, .messageId = 0},
    {.name = "ANTSTATUSB", .logIndex = 111, .format = 2, .trigClass = 0, .messageId = 0},
    {.name = "BDSGRID", .logIndex = 112, .format = 0, .trigClass = 1, .messageId = 0},
    {.name = "BESTVEL", .logIndex = 113, .format = 0, .trigClass = 0, .messageId = 99, .packer = P::kBestVel},
    {.name = "BESTVELA", .logIndex = 114, .format = 1, .trigClass = 0, .messageId = 99},
    {.name = "BESTVELB", .logIndex = 115, .format = 2, .trigClass = 0, .messageId = 99},
    {.name = "BESTXYZ", .logIndex = 116, .format = 0, .trigClass = 0, .messageId = 241, .packer = P::kBestXyz},
    {.name = "BESTXYZA", .logIndex = 117, .format = 1, .trigClass = 0, .messageId = 241},
    {.name = "BESTXYZB", .logIndex = 118, .format = 2, .trigClass = 0, .messageId = 241},
    {.name = "BESTENU", .logIndex = 119, .format = 0, .trigClass = 0, .messageId = 241},
    {.name = "BESTENUA", .logIndex = 120, .format = 1, .trigClass = 0, .messageId = 241},
    {.name = "BESTENUB", .logIndex = 121, .format = 2, .trigClass = 0, .messageId = 241},
    {.name = "LOGLIST", .logIndex = 122, .format = 0, .trigClass = 2, .messageId = 5, .packer = P::kLogList},
    {.name = "LOGLISTA", .logIndex = 123, .format = 1, .trigClass = 2, .messageId = 5},
    {.name = "LOGLISTB", .logIndex = 124, .format = 2, .trigClass = 2, .messageId = 5},
    {.name = "MIRDALPOS", .logIndex = 125, .format = 0, .trigClass = 0, .messageId = 0},
    {.name = "MIRDALORI", .logIndex = 126, .format = 0, .trigClass = 0, .messageId = 0},
    {.name = "MIRDALSATINFO", .logIndex = 127, .format = 0, .trigClass = 0, .messageId = 0},
    {.name = "GPSNAVB", .logIndex = 128, .format = 2, .trigClass = 1, .messageId = 0},
    {.name = "PSRVEL", .logIndex = 129, .format = 0, .trigClass = 0, .messageId = 100, .packer = P::kPsrVel},
    {.name = "PSRVELA", .logIndex = 130, .format = 1, .trigClass = 0, .messageId = 100},
    {.name = "PSRVELB", .logIndex = 131, .format = 2, .trigClass = 0, .messageId = 100},
    {.name = "KSXT", .logIndex = 132, .format = 1, .trigClass = 0, .messageId = 0, .packer = P::kKsxt},
    {.name = "RUDOMA", .logIndex = 133, .format = 1, .trigClass = 0, .messageId = 0},
    {.name = "BCONFIG", .logIndex = 134, .format = 1, .trigClass = 0, .messageId = 0, .packer = P::kBConfig},
    {.name = "BESTPVYA", .logIndex = 135, .format = 1, .trigClass = 0, .messageId = 0},
    {.name = "ENUAVR", .logIndex = 136, .format = 1, .trigClass = 0, .messageId = 0, .packer = P::kEnuAvr},
    {.name = "KXCONFIGA", .logIndex = 137, .format = 1, .trigClass = 0, .messageId = 0, .packer = P::kKxConfig},
    {.name = "KXCHECKA", .logIndex = 138, .format = 1, .trigClass = 0, .messageId = 0, .packer = P::kKxCheck},
    {.name = "KXSTATUSA", .logIndex = 139, .format = 1, .trigClass = 0, .messageId = 0, .packer = P::kKxStatus},
    {.name = "KXFILECFG", .logIndex = 140, .format = 1, .trigClass = 1, .messageId = 4000, .packer = P::kKxFileCfg},
    {.name = "KXFILEEPH", .logIndex = 141, .format = 1, .trigClass = 1, .messageId = 4001, .packer = P::kKxFileEph},
    {.name = "KXFILEALM", .logIndex = 142, .format = 1, .trigClass = 1, .messageId = 4002, .packer = P::kKxFileAlm},
    {.name = "KXFILESUMINFO", .logIndex = 143, .format = 1, .trigClass = 1, .messageId = 4003, .packer = P::kKxFileSumInfo},
    {.name = "REFSTATIONA", .logIndex = 144, .format = 1, .trigClass = 1, .messageId = 0, .packer = P::kRefStation},
    {.name = "BESTGNSSPOS", .logIndex = 145, .format = 0, .trigClass = 0, .messageId = 1429, .packer = P::kBestGnssPos},
    {.name = "BESTGNSSPOSA", .logIndex = 146, .format = 1, .trigClass = 0, .messageId = 1429},
    {.name = "BESTGNSSPOSB", .logIndex = 147, .format = 2, .trigClass = 0, .messageId = 1429},
    {.name = "BESTGNSSVEL", .logIndex = 148, .format = 0, .trigClass = 0, .messageId = 1430, .packer = P::kBestGnssVel},
    {.name = "BESTGNSSVELA", .logIndex = 149, .format = 1, .trigClass = 0, .messageId = 1430},
    {.name = "BESTGNSSVELB", .logIndex = 150, .format = 2, .trigClass = 0, .messageId = 1430},
    {.name = "BESTUTM", .logIndex = 151, .format = 0, .trigClass = 0, .messageId = 726, .packer = P::kBestUtm},
    {.name = "BESTUTMA", .logIndex = 152, .format = 1, .trigClass = 0, .messageId = 726},
    {.name = "BESTUTMN", .logIndex = 153, .format = 2, .trigClass = 0, .messageId = 726},
    {.name = "RTKDOP", .logIndex = 154, .format = 0, .trigClass = 0, .messageId = 952, .packer = P::kRtkDop},
    {.name = "RTKDOPA", .logIndex = 155, .format = 1, .trigClass = 0, .messageId = 952},
    {.name = "RTKDOPB", .logIndex = 156, .format = 2, .trigClass = 0, .messageId = 952},
    {.name = "PSRDOP", .logIndex = 157, .format = 0, .trigClass = 0, .messageId = 174, .packer = P::kPsrDop},
    {.name = "PSRDOPA", .logIndex = 158, .format = 1, .trigClass = 0, .messageId = 174},
    {.name = "PSRDOPB", .logIndex = 159, .format = 2, .trigClass = 0, .messageId = 174},
    {.name = "RAWDMI", .logIndex = 160, .format = 0, .trigClass = 1, .messageId = 2269, .packer = P::kRawDmi},
    {.name = "RAWDMIA", .logIndex = 161, .format = 1, .trigClass = 1, .messageId = 2269, .packer = P::kRawDmi},
    {.name = "RAWDMIB", .logIndex = 162, .format = 2, .trigClass = 1, .messageId = 2269, .packer = P::kRawDmi},
    {.name = "KXRAWDMI", .logIndex = 163, .format = 0, .trigClass = 1, .messageId = 42269, .packer = P::kKxRawDmi},
    {.name = "KXRAWDMIA", .logIndex = 164, .format = 1, .trigClass = 1, .messageId = 42269, .packer = P::kKxRawDmi},
    {.name = "KXRAWDMIB", .logIndex = 165, .format = 2, .trigClass = 1, .messageId = 42269, .packer = P::kKxRawDmi},
    {.name = "AGRIC", .logIndex = 166, .format = 0, .trigClass = 0, .messageId = 11276, .packer = P::kAgric},
    {.name = "AGRICA", .logIndex = 167, .format = 1, .trigClass = 0, .messageId = 11276},
    {.name = "AGRICB", .logIndex = 168, .format = 2, .trigClass = 0, .messageId = 11276},
    {.name = "MARK2TIME", .logIndex = 169, .format = 0, .trigClass = 1, .messageId = 616, .packer = P::kMark2Time},
    {.name = "MARK2TIMEA", .logIndex = 170, .format = 1, .trigClass = 1, .messageId = 616, .packer = P::kMark2Time},
    {.name = "MARK2TIMEB", .logIndex = 171, .format = 2, .trigClass = 1, .messageId = 616, .packer = P::kMark2Time},
    {.name = "HWMONITOR", .logIndex = 172, .format = 0, .trigClass = 0, .messageId = 963, .packer = P::kHwMonitor},
    {.name = "HWMONITORA", .logIndex = 173, .format = 1, .trigClass = 0, .messageId = 963},
    {.name = "HWMONITORB", .logIndex = 174, .format = 2, .trigClass = 0, .messageId = 963},
    {.name = "", .logIndex = 175, .format = 0, .trigClass = 0, .messageId = 0},
    {.name = "", .logIndex = 176, .format = 0, .trigClass = 0, .messageId = 0},
    {.name = "IPSTATUS", .logIndex = 177, .format = 0, .trigClass = 1, .messageId = 1289, .packer = P::kIpStatus},
    {.name = "IPSTATUSA", .logIndex = 178, .format = 1, .trigClass = 1, .messageId = 1289},
    {.name = "IPSTATUSB", .logIndex = 179, .format = 2, .trigClass = 1, .messageId = 1289},
    {.name = "COMCONFIG", .logIndex = 180, .format = 0, .trigClass = 1, .messageId = 1902, .packer = P::kComConfig},
    {.name = "COMCONFIGA", .logIndex = 181, .format = 1, .trigClass = 1, .messageId = 1902},
    {.name = "ICOMCONFIG", .logIndex = 182, .format = 0, .trigClass = 1, .messageId = 1248, .packer = P::kIComConfig},
    {.name = "ICOMCONFIGA", .logIndex = 182, .format = 1, .trigClass = 1, .messageId = 1248},
    {.name = "CCOMCONFIG", .logIndex = 184, .format = 0, .trigClass = 1, .messageId = 1902, .packer = P::kCComConfig},
    {.name = "CCOMCONFIGA", .logIndex = 185, .format = 1, .trigClass = 1, .messageId = 1902},
    {.name = "DATAOPTLIST", .logIndex = 186, .format = 0, .trigClass = 1, .messageId = 0, .packer = P::kDataOptList},
    {.name = "DATAOPTLISTA", .logIndex = 187, .format = 1, .trigClass = 1, .messageId = 0},
    {.name = "RAWDATALIST", .logIndex = 188, .format = 0, .trigClass = 1, .messageId = 0, .packer = P::kRawDataList},
    {.name = "RAWDATALISTA", .logIndex = 189, .format = 1, .trigClass = 1, .messageId = 0},
    {.name = "INSPOS", .logIndex = 190, .format = 0, .trigClass = 1, .messageId = 265, .packer = P::kInsPos, .output = O::kInsEpoch},
    {.name = "INSPOSA", .logIndex = 191, .format = 1, .trigClass = 1, .messageId = 265, .packer = P::kInsPos, .output = O::kInsEpoch},
    {.name = "INSPOSB", .logIndex = 192, .format = 2, .trigClass = 1, .messageId = 265, .packer = P::kInsPos, .output = O::kInsEpoch},
    {.name = "INSPOSS", .logIndex = 193, .format = 0, .trigClass = 1, .messageId = 321, .packer = P::kInsPosShort, .output = O::kInsEpoch},
    {.name = "INSPOSSA", .logIndex = 194, .format = 1, .trigClass = 1, .messageId = 321, .packer = P::kInsPosShort, .output = O::kInsEpoch},
    {.name = "INSPOSSB", .logIndex = 195, .format = 2, .trigClass = 1, .messageId = 321, .packer = P::kInsPosShort, .output = O::kInsEpoch},
    {.name = "INSPOSX", .logIndex = 196, .format = 0, .trigClass = 1, .messageId = 1459, .packer = P::kInsPosX, .output = O::kInsEpoch},
    {.name = "INSPOSXA", .logIndex = 197, .format = 1, .trigClass = 1, .messageId = 1459, .packer = P::kInsPosX, .output = O::kInsEpoch},
    {.name = "INSPOSXB", .logIndex = 198, .format = 2, .trigClass = 1, .messageId = 1459, .packer = P::kInsPosX, .output = O::kInsEpoch},
    {.name = "INSPVA", .logIndex = 199, .format = 0, .trigClass = 1, .messageId = 507, .packer = P::kInsPva, .output = O::kInsEpoch},
    {.name = "INSPVAA", .logIndex = 200, .format = 1, .trigClass = 1, .messageId = 507, .packer = P::kInsPva, .output = O::kInsEpoch},
    {.name = "INSPVAB", .logIndex = 201, .format = 2, .trigClass = 1, .messageId = 507, .packer = P::kInsPva, .output = O::kInsEpoch},
    {.name = "INSPVAS", .logIndex = 202, .format = 0, .trigClass = 1, .messageId = 508, .packer = P::kInsPvaShort, .output = O::kInsEpoch},
    {.name = "INSPVASA", .logIndex = 203, .format = 1, .trigClass = 1, .messageId = 508, .packer = P::kInsPvaShort, .output = O::kInsEpoch},
    {.name = "INSPVASB", .logIndex = 204, .format = 2, .trigClass = 1, .messageId = 508, .packer = P::kInsPvaShort, .output = O::kInsEpoch},
    {.name = "INSPVAX", .logIndex = 205, .format = 0, .trigClass = 1, .messageId = 1465, .packer = P::kInsPvaX, .output = O::kInsEpoch},
    {.name = "INSPVAXA", .logIndex = 206, .format = 1, .trigClass = 1, .messageId = 1465, .packer = P::kInsPvaX, .output = O::kInsEpoch},
    {.name = "INSPVAXB", .logIndex = 207, .format = 2, .trigClass = 1, .messageId = 1465, .packer = P::kInsPvaX, .output = O::kInsEpoch},
    {.name = "INSVEL", .logIndex = 208, .format = 0, .trigClass = 1, .messageId = 267, .packer = P::kInsVel, .output = O::kInsEpoch},
    {.name = "INSVELA", .logIndex = 209, .format = 1, .trigClass = 1, .messageId = 267, .packer = P::kInsVel, .output = O::kInsEpoch},
    {.name = "INSVELB", .logIndex = 210, .format = 2, .trigClass = 1, .messageId = 267, .packer = P::kInsVel, .output = O::kInsEpoch},
    {.name = "INSVELS", .logIndex = 211, .format = 0, .trigClass = 1, .messageId = 324, .packer = P::kInsVelShort, .output = O::kInsEpoch},
    {.name = "INSVELSA", .logIndex = 212, .format = 1, .trigClass = 1, .messageId = 324, .packer = P::kInsVelShort, .output = O::kInsEpoch},
    {.name = "INSVELSB", .logIndex = 213, .format = 2, .trigClass = 1, .messageId = 324, .packer = P::kInsVelShort, .output = O::kInsEpoch},
    {.name = "INSVELX", .logIndex = 214, .format = 0, .trigClass = 1, .messageId = 1458, .packer = P::kInsVelX, .output = O::kInsEpoch},
    {.name = "INSVELXA", .logIndex = 215, .format = 1, .trigClass = 1, .messageId = 1458, .packer = P::kInsVelX, .output = O::kInsEpoch},
    {.name = "INSVELXB", .logIndex = 216, .format = 2, .trigClass = 1, .messageId = 1458, .packer = P::kInsVelX, .output = O::kInsEpoch},
    {.name = "INSSPD", .logIndex = 217, .format = 0, .trigClass = 1, .messageId = 266, .packer = P::kInsSpd, .output = O::kInsEpoch},
    {.name = "INSSPDA", .logIndex = 218, .format = 1, .trigClass = 1, .messageId = 266, .packer = P::kInsSpd, .output = O::kInsEpoch},
    {.name = "INSSPDB", .logIndex = 219, .format = 2, .trigClass = 1, .messageId = 266, .packer = P::kInsSpd, .output = O::kInsEpoch},
    {.name = "INSSPDS", .logIndex = 220, .format = 0, .trigClass = 1, .messageId = 323, .packer = P::kInsSpdShort, .output = O::kInsEpoch},
    {.name = "INSSPDSA", .logIndex = 221, .format = 1, .trigClass = 1, .messageId = 323, .packer = P::kInsSpdShort, .output = O::kInsEpoch},
    {.name = "INSSPDSB", .logIndex = 222, .format = 2, .trigClass = 1, .messageId = 323, .packer = P::kInsSpdShort, .output = O::kInsEpoch},
    {.name = "INSATT", .logIndex = 223, .format = 0, .trigClass = 1, .messageId = 263, .packer = P::kInsAtt, .output = O::kInsEpoch},
    {.name = "INSATTA", .logIndex = 224, .format = 1, .trigClass = 1, .messageId = 263, .packer = P::kInsAtt, .output = O::kInsEpoch},
    {.name = "INSATTB", .logIndex = 225, .format = 2, .trigClass = 1, .messageId = 263, .packer = P::kInsAtt, .output = O::kInsEpoch},
    {.name = "INSATTS", .logIndex = 226, .format = 0, .trigClass = 1, .messageId = 319, .packer = P::kInsAttShort, .output = O::kInsEpoch},
    {.name = "INSATTSA", .logIndex = 227, .format = 1, .trigClass = 1, .messageId = 319, .packer = P::kInsAttShort, .output = O::kInsEpoch},
    {.name = "INSATTSB", .logIndex = 228, .format = 2, .trigClass = 1, .messageId = 319, .packer = P::kInsAttShort, .output = O::kInsEpoch},
    {.name = "INSATTX", .logIndex = 229, .format = 0, .trigClass = 1, .messageId = 1457, .packer = P::kInsAttX, .output = O::kInsEpoch},
    {.name = "INSATTXA", .logIndex = 230, .format = 1, .trigClass = 1, .messageId = 1457, .packer = P::kInsAttX, .output = O::kInsEpoch},
    {.name = "INSATTXB", .logIndex = 231, .format = 2, .trigClass = 1, .messageId = 1457, .packer = P::kInsAttX, .output = O::kInsEpoch},
    {.name = "INSSTDEV", .logIndex = 232, .format = 0, .trigClass = 1, .messageId = 2051, .packer = P::kInsStdev, .output = O::kInsEpoch},
    {.name = "INSSTDEVA", .logIndex = 233, .format = 1, .trigClass = 1, .messageId = 2051, .packer = P::kInsStdev, .output = O::kInsEpoch},
    {.name = "INSSTDEVB", .logIndex = 234, .format = 2, .trigClass = 1, .messageId = 2051, .packer = P::kInsStdev, .output = O::kInsEpoch},
    {.name = "INSSTDEVS", .logIndex = 235, .format = 0, .trigClass = 1, .messageId = 2052, .packer = P::kInsStdevShort, .output = O::kInsEpoch},
    {.name = "INSSTDEVSA", .logIndex = 236, .format = 1, .trigClass = 1, .messageId = 2052, .packer = P::kInsStdevShort, .output = O::kInsEpoch},
    {.name = "INSSTDEVSB", .logIndex = 237, .format = 2, .trigClass = 1, .messageId = 2052, .packer = P::kInsStdevShort, .output = O::kInsEpoch},
    {.name = "INSCALSTATUS", .logIndex = 238, .format = 0, .trigClass = 1, .messageId = 1961, .packer = P::kInsCalStatus, .output = O::kInsEpoch},
    {.name = "INSCALSTATUSA", .logIndex = 239, .format = 1, .trigClass = 1, .messageId = 1961, .packer = P::kInsCalStatus, .output = O::kInsEpoch},
    {.name = "INSCALSTATUSB", .logIndex = 240, .format = 2, .trigClass = 1, .messageId = 1961, .packer = P::kInsCalStatus, .output = O::kInsEpoch},
    {.name = "INSUPDATESTATUS", .logIndex = 241, .format = 0, .trigClass = 1, .messageId = 1825, .packer = P::kInsUpdateStatus, .output = O::kInsEpoch},
    {.name = "INSUPDATESTATUSA", .logIndex = 242, .format = 1, .trigClass = 1, .messageId = 1825, .packer = P::kInsUpdateStatus, .output = O::kInsEpoch},
    {.name = "INSUPDATESTATUSB", .logIndex = 243, .format = 2, .trigClass = 1, .messageId = 1825, .packer = P::kInsUpdateStatus, .output = O::kInsEpoch},
    {.name = "INSCONFIG", .logIndex = 244, .format = 0, .trigClass = 1, .messageId = 1945, .packer = P::kInsConfig, .output = O::kInsEpoch},
    {.name = "INSCONFIGA", .logIndex = 245, .format = 1, .trigClass = 1, .messageId = 1945, .packer = P::kInsConfig, .output = O::kInsEpoch},
    {.name = "INSCONFIGB", .logIndex = 246, .format = 2, .trigClass = 1, .messageId = 1945, .packer = P::kInsConfig, .output = O::kInsEpoch},
    {.name = "INSSELFCHECK", .logIndex = 247, .format = 0, .trigClass = 1, .messageId = 0, .packer = P::kInsSelfCheck, .output = O::kInsEpoch},
    {.name = "INSSELFCHECKA", .logIndex = 248, .format = 1, .trigClass = 1, .messageId = 0, .packer = P::kInsSelfCheck, .output = O::kInsEpoch},
    {.name = "PASHR", .logIndex = 249, .format = 0, .trigClass = 1, .messageId = 0, .packer = P::kPashr, .output = O::kInsEpoch},
    {.name = "GPYBM", .logIndex = 250, .format = 1, .trigClass = 1, .messageId = 0, .packer = P::kYbm, .output = O::kInsEpoch},
    {.name = "INSPTNLPJKS", .logIndex = 251, .format = 0, .trigClass = 1, .messageId = 0, .packer = P::kInsPtnlPjkShort, .output = O::kInsEpoch},
    {.name = "INSPTNLPJKSA", .logIndex = 252, .format = 1, .trigClass = 1, .messageId = 0, .packer = P::kInsPtnlPjkShort, .output = O::kInsEpoch},
    {.name = "INSCAN10", .logIndex = 253, .format = 0, .trigClass = 1, .messageId = 0, .packer = P::kInsCan10, .output = O::kInsEpoch},
    {.name = "INSCANTEST", .logIndex = 254, .format = 0, .trigClass = 1, .messageId = 0, .packer = P::kInsCanTest, .output = O::kInsEpoch},
    {.name = "CORRIMUDATA", .logIndex = 255, .format = 0, .trigClass = 1, .messageId = 812, .packer = P::kCorrImu, .output = O::kCorrImu},
    {.name = "CORRIMUDATAA", .logIndex = 256, .format = 1, .trigClass = 1, .messageId = 812, .packer = P::kCorrImu, .output = O::kCorrImu},
    {.name = "CORRIMUDATAB", .logIndex = 257, .format = 2, .trigClass = 1, .messageId = 812, .packer = P::kCorrImu, .output = O::kCorrImu},
    {.name = "CORRIMUDATAS", .logIndex = 258, .format = 0, .trigClass = 1, .messageId = 813, .packer = P::kCorrImuShort, .output = O::kCorrImu},
    {.name = "CORRIMUDATASA", .logIndex = 259, .format = 1, .trigClass = 1, .messageId = 813, .packer = P::kCorrImuShort, .output = O::kCorrImu},
    {.name = "CORRIMUDATASB", .logIndex = 260, .format = 2, .trigClass = 1, .messageId = 813, .packer = P::kCorrImuShort, .output = O::kCorrImu},
    {.name = "RAWIMU", .logIndex = 261, .format = 0, .trigClass = 1, .messageId = 268, .packer = P::kRawImu, .output = O::kRawImu},
    {.name = "RAWIMUA", .logIndex = 262, .format = 1, .trigClass = 1, .messageId = 268, .packer = P::kRawImu, .output = O::kRawImu},
    {.name = "RAWIMUB", .logIndex = 263, .format = 2, .trigClass = 1, .messageId = 268, .packer = P::kRawImu, .output = O::kRawImu},
    {.name = "RAWIMUS", .logIndex = 264, .format = 0, .trigClass = 1, .messageId = 325, .packer = P::kRawImuShort, .output = O::kRawImu},
    {.name = "RAWIMUSA", .logIndex = 265, .format = 1, .trigClass = 1, .messageId = 325, .packer = P::kRawImuShort, .output = O::kRawImu},
    {.name = "RAWIMUSB", .logIndex = 266, .format = 2, .trigClass = 1, .messageId = 325, .packer = P::kRawImuShort, .output = O::kRawImu},
    {.name = "RAWIMUX", .logIndex = 267, .format = 0, .trigClass = 1, .messageId = 1461, .packer = P::kRawImuX, .output = O::kRawImu},
    {.name = "RAWIMUXA", .logIndex = 268, .format = 1, .trigClass = 1, .messageId = 1461, .packer = P::kRawImuX, .output = O::kRawImu},
    {.name = "RAWIMUXB", .logIndex = 269, .format = 2, .trigClass = 1, .messageId = 1461, .packer = P::kRawImuX, .output = O::kRawImu},
    {.name = "RAWIMUSX", .logIndex = 270, .format = 0, .trigClass = 1, .messageId = 1462, .packer = P::kRawImuXShort, .output = O::kRawImu},
    {.name = "RAWIMUSXA", .logIndex = 271, .format = 1, .trigClass = 1, .messageId = 1462, .packer = P::kRawImuXShort, .output = O::kRawImu},
    {.name = "RAWIMUSXB", .logIndex = 272, .format = 2, .trigClass = 1, .messageId = 1462, .packer = P::kRawImuXShort, .output = O::kRawImu},
    {.name = "RAWIMUCANASENSING", .logIndex = 273, .format = 0, .trigClass = 1, .messageId = 0, .packer = P::kRawImuCanAsensing, .output = O::kRawImu},
    {.name = "GPIMU", .logIndex = 274, .format = 0, .trigClass = 1, .messageId = 0, .packer = P::kGpImu, .output = O::kImuSample},
    {.name = "KXRAWIMU", .logIndex = 275, .format = 0, .trigClass = 1, .messageId = 10086, .packer = P::kKxRawImu, .output = O::kImuSample},
    {.name = "KXRAWIMUA", .logIndex = 276, .format = 1, .trigClass = 1, .messageId = 10086, .packer = P::kKxRawImu, .output = O::kImuSample},
    {.name = "KXRAWIMUB", .logIndex = 277, .format = 2, .trigClass = 1, .messageId = 10086, .packer = P::kKxRawImu, .output = O::kImuSample},
    {.name = "IMURATEPVA", .logIndex = 278, .format = 0, .trigClass = 1, .messageId = 1778, .packer = P::kImuRatePva, .output = O::kImuRate},
    {.name = "IMURATEPVAA", .logIndex = 279, .format = 1, .trigClass = 1, .messageId = 1778, .packer = P::kImuRatePva, .output = O::kImuRate},
    {.name = "IMURATEPVAB", .logIndex = 280, .format = 2, .trigClass = 1, .messageId = 1778, .packer = P::kImuRatePva, .output = O::kImuRate},
    {.name = "IMURATEPVAS", .logIndex = 281, .format = 0, .trigClass = 1, .messageId = 1305, .packer = P::kImuRatePvaShort, .output = O::kImuRate},
    {.name = "IMURATEPVASA", .logIndex = 282, .format = 1, .trigClass = 1, .messageId = 1305, .packer = P::kImuRatePvaShort, .output = O::kImuRate},
    {.name = "IMURATEPVASB", .logIndex = 283, .format = 2, .trigClass = 1, .messageId = 1305, .packer = P::kImuRatePvaShort, .output = O::kImuRate},
    {.name = "IMURATEPVAX", .logIndex = 284, .format = 0, .trigClass = 1, .messageId = 1779, .packer = P::kImuRatePvaX, .output = O::kImuRate},
    {.name = "IMURATEPVAXA", .logIndex = 285, .format = 1, .trigClass = 1, .messageId = 1779, .packer = P::kImuRatePvaX, .output = O::kImuRate},
    {.name = "IMURATEPVAXB", .logIndex = 286, .format = 2, .trigClass = 1, .messageId = 1779, .packer = P::kImuRatePvaX, .output = O::kImuRate},
    {.name = "INSCANASENSING", .logIndex = 287, .format = 0, .trigClass = 1, .messageId = 0, .packer = P::kInsCanAsensing, .output = O::kImuRate},
    {.name = "KXINS", .logIndex = 288, .format = 1, .trigClass = 1, .messageId = 0, .packer = P::kKxIns, .output = O::kImuRate},
    {.name = "MARKTIME", .logIndex = 289, .format = 0, .trigClass = 1, .messageId = 231, .packer = P::kMarkTime, .output = O::kInsMark},
    {.name = "MARKTIMEA", .logIndex = 290, .format = 1, .trigClass = 1, .messageId = 231, .packer = P::kMarkTime, .output = O::kInsMark},
    {.name = "MARKTIMEB", .logIndex = 291, .format = 2, .trigClass = 1, .messageId = 231, .packer = P::kMarkTime, .output = O::kInsMark},
    {.name = "RTCM1005", .logIndex = 292, .format = 1, .trigClass = 1, .messageId = 765, .output = O::kRtcm, .rtcm = 1005},
    {.name = "RTCM1006", .logIndex = 293, .format = 1, .trigClass = 1, .messageId = 768, .output = O::kRtcm, .rtcm = 1006},
    {.name = "RTCM1074", .logIndex = 294, .format = 1, .trigClass = 1, .messageId = 1475, .output = O::kRtcm, .rtcm = 1074},
    {.name = "RTCM1075", .logIndex = 295, .format = 1, .trigClass = 1, .messageId = 1476, .output = O::kRtcm, .rtcm = 1075},
    {.name = "RTCM1076", .logIndex = 296, .format = 1, .trigClass = 1, .messageId = 1477, .output = O::kRtcm, .rtcm = 1076},
    {.name = "RTCM1077", .logIndex = 297, .format = 1, .trigClass = 1, .messageId = 1478, .output = O::kRtcm, .rtcm = 1077},
    {.name = "RTCM1084", .logIndex = 298, .format = 1, .trigClass = 1, .messageId = 1482, .output = O::kRtcm, .rtcm = 1084},
    {.name = "RTCM1085", .logIndex = 299, .format = 1, .trigClass = 1, .messageId = 1483, .output = O::kRtcm, .rtcm = 1085},
    {.name = "RTCM1086", .logIndex = 300, .format = 1, .trigClass = 1, .messageId = 1484, .output = O::kRtcm, .rtcm = 1086},
    {.name = "RTCM1087", .logIndex = 301, .format = 1, .trigClass = 1, .messageId = 1485, .output = O::kRtcm, .rtcm = 1087},
    {.name = "RTCM1094", .logIndex = 302, .format = 1, .trigClass = 1, .messageId = 1489, .output = O::kRtcm, .rtcm = 1094},
    {.name = "RTCM1095", .logIndex = 303, .format = 1, .trigClass = 1, .messageId = 1490, .output = O::kRtcm, .rtcm = 1095},
    {.name = "RTCM1096", .logIndex = 304, .format = 1, .trigClass = 1, .messageId = 1491, .output = O::kRtcm, .rtcm = 1096},
    {.name = "RTCM1097", .logIndex = 305, .format = 1, .trigClass = 1, .messageId = 1492, .output = O::kRtcm, .rtcm = 1097},
    {.name = "RTCM1104", .logIndex = 306, .format = 1, .trigClass = 1, .messageId = 1496, .output = O::kRtcm, .rtcm = 2104},
    {.name = "RTCM1105", .logIndex = 307, .format = 1, .trigClass = 1, .messageId = 1497, .output = O::kRtcm},
    {.name = "RTCM1106", .logIndex = 308, .format = 1, .trigClass = 1, .messageId = 1498, .output = O::kRtcm},
    {.name = "RTCM1107", .logIndex = 309, .format = 1, .trigClass = 1, .messageId = 1499, .output = O::kRtcm},
    {.name = "RTCM1114", .logIndex = 310, .format = 1, .trigClass = 1, .messageId = 1651, .output = O::kRtcm, .rtcm = 1114},
    {.name = "RTCM1115", .logIndex = 311, .format = 1, .trigClass = 1, .messageId = 1652, .output = O::kRtcm, .rtcm = 1115},
    {.name = "RTCM1116", .logIndex = 312, .format = 1, .trigClass = 1, .messageId = 1653, .output = O::kRtcm, .rtcm = 1116},
    {.name = "RTCM1117", .logIndex = 313, .format = 1, .trigClass = 1, .messageId = 1654, .output = O::kRtcm, .rtcm = 1117},
    {.name = "RTCM1124", .logIndex = 314, .format = 1, .trigClass = 1, .messageId = 1595, .output = O::kRtcm, .rtcm = 1124},
    {.name = "RTCM1125", .logIndex = 315, .format = 1, .trigClass = 1, .messageId = 1596, .output = O::kRtcm, .rtcm = 1125},
    {.name = "RTCM1126", .logIndex = 316, .format = 1, .trigClass = 1, .messageId = 1597, .output = O::kRtcm, .rtcm = 1126},
    {.name = "RTCM1127", .logIndex = 317, .format = 1, .trigClass = 1, .messageId = 1598, .output = O::kRtcm, .rtcm = 1127},
    {.name = "RTCM1134", .logIndex = 318, .format = 1, .trigClass = 1, .messageId = 1602, .output = O::kRtcm, .rtcm = 1134},
    {.name = "RTCM1135", .logIndex = 319, .format = 1, .trigClass = 1, .messageId = 1603, .output = O::kRtcm, .rtcm = 1135},
    {.name = "RTCM1136", .logIndex = 320, .format = 1, .trigClass = 1, .messageId = 1604, .output = O::kRtcm, .rtcm = 1136},
    {.name = "RTCM1137", .logIndex = 321, .format = 1, .trigClass = 1, .messageId = 1605, .output = O::kRtcm, .rtcm = 1137},
    {.name = "RTCM1003", .logIndex = 322, .format = 1, .trigClass = 1, .messageId = 776, .output = O::kRtcm, .rtcm = 1003},
    {.name = "RTCM1004", .logIndex = 323, .format = 1, .trigClass = 1, .messageId = 770, .output = O::kRtcm, .rtcm = 1004},
    {.name = "RTCM1011", .logIndex = 324, .format = 1, .trigClass = 1, .messageId = 889, .output = O::kRtcm, .rtcm = 1011},
    {.name = "RTCM1012", .logIndex = 325, .format = 1, .trigClass = 1, .messageId = 891, .output = O::kRtcm, .rtcm = 1012},
    {.name = "RTCM1019", .logIndex = 326, .format = 1, .trigClass = 1, .messageId = 893, .output = O::kRtcm, .rtcm = 1019},
    {.name = "RTCM1020", .logIndex = 327, .format = 1, .trigClass = 1, .messageId = 895, .output = O::kRtcm, .rtcm = 1020},
    {.name = "RTCM1042", .logIndex = 328, .format = 1, .trigClass = 1, .messageId = 2171, .output = O::kRtcm, .rtcm = 1042},
    {.name = "RTCM1044", .logIndex = 329, .format = 1, .trigClass = 1, .messageId = 2177, .output = O::kRtcm, .rtcm = 1044},
    {.name = "RTCM1046", .logIndex = 330, .format = 1, .trigClass = 1, .messageId = 2175, .output = O::kRtcm, .rtcm = 1046},
    {.name = "RTCM1048", .logIndex = 331, .format = 1, .trigClass = 1, .messageId = 2178, .output = O::kRtcm, .rtcm = 1048},
    {.name = "RTCM1033", .logIndex = 332, .format = 1, .trigClass = 1, .messageId = 1097, .output = O::kRtcm, .rtcm = 1033},
    {.name = "RTCM1230", .logIndex = 333, .format = 1, .trigClass = 1, .messageId = 1098, .output = O::kRtcm, .rtcm = 1230},
    {.name = "RTCM1074_1", .logIndex = 334, .format = 1, .trigClass = 1, .messageId = 1475, .output = O::kRtcm},
    {.name = "RTCM4011", .logIndex = 335, .format = 1, .trigClass = 1, .messageId = 0, .output = O::kRtcm},
    {.name = "RTCM4012", .logIndex = 336, .format = 1, .trigClass = 1, .messageId = 0, .output = O::kRtcm},
    {.name = "ALL", .logIndex = 337, .format = 1, .trigClass = 1, .messageId = 0, .output = O::kNone},
};
// clang-format on

char m_pCOMType[kLogTableNum][kNameRow];

// Copies the names of m_pCom into m_pCOMType. Until the first call has finished, that array holds
// the zero bytes of static storage, so code that reads it directly has to call this first.
// GetCOMType reads m_pCom itself and does not depend on this step.
void NVTFillCOMType() {
    static std::once_flag once;
    // The flag is a function-local static, so one run serves callers on different threads: a
    // second caller that arrives during the copy waits until it is complete, and later calls
    // return without copying. A later change to m_pCOMType is therefore not undone by calling
    // again.
    std::call_once(once, [] {
        // The copy takes a block of kNameRow bytes per row and does not stop at the terminator, so
        // a name must have that many readable bytes, and its terminator must lie within them for
        // the copied row to be a usable C string. Row i has the same position in both tables.
        for (int i = 0; i < kLogTableNum; ++i) std::memcpy(m_pCOMType[i], m_pCom[i].name, kNameRow);
    });
}

// The position is the error code. Codes 5 to 10 concern the log period, 11 to 15 the log offset
// and 16 the hold; 13, for example, reports an offset that is not smaller than the period. A
// message inserted in the middle would make the codes after it report the wrong reason, so a new
// one belongs at the end, together with a larger kNvtErrorNum.
const char* const m_pNvtErrorType[kNvtErrorNum] = {
    "Invalid Message ID",
    "Invalid Com Number",
    "Missing Message Field",
    "Invalid Message Field",
    "Invalid Log Trigger",
    "Missing Log Period",
    "Invalid Log Period",
    "Invalid Log Period,it should be positive",
    "Invalid Log Period,it should be a multiple of min log period",
    "Invalid Log Period,period>=1 for polled message",
    "Invalid Log Period,min period is 10s in SATVIS2B",
    "Invalid Log Offset",
    "Invalid Log Offset,it should be positive",
    "Invalid Log Offset,it should be smaller than period",
    "Invalid Log Offset,it should be an integer for polled message",
    "Invalid Log Offset,it should be a multiple of min log period",
    "Invalid Log Hold",
};

// The position is the trigger code that GetCOMTrigger takes. The two source lines form one run of
// eight, so ONTIME is 2, ONCE at the start of the second line is 4, and AUTO is 7.
const char* const m_pTrigger[kTriggerNum] = {"ONNEW", "ONCHANGED", "ONTIME",   "ONNEXT",
                                             "ONCE",  "ONMARK",    "POSITION", "AUTO"};
// Code 0 is NOHOLD, so a zeroed hold setting reads as no hold.
const char* const m_param[2] = {"NOHOLD", "HOLD"};

// Port names by port number, parallel to m_EECHO_Hex: row 1 is COM1 here and 32 there. Both have
// kPortNameNum rows and must be edited together, or a port's name and code drift apart. NOPORT has
// to stay in row 24, because GetEECHOType returns the literal 24 when no code matches.
const char* const m_EECHO_Str[kPortNameNum] = {
    "THISPORT", "COM1",  "COM2",    "COM3",   "COM4",  "ICOM1", "ICOM2",  "ICOM3", "ICOM4",
    "NCOM1",    "NCOM2", "FPGACOM", "IMUCOM", "CCOM1", "CCOM2", "CCOM3",  "CCOM4", "MCOM1",
    "MCOM2",    "MCOM3", "MCOM4",   "MCOM5",  "MCOM6", "LOG1",  "NOPORT",
};
// Numeric port codes in the row order of m_EECHO_Str. GetEECHOHex returns the full value, while
// GetEECHOType compares just the low byte, and low bytes are not unique: 2976 is 11 * 256 + 160
// and 4000 is 15 * 256 + 160. Rows 4 to 10 and row 12 all end in 160, which is why that value has
// its own branch in GetEECHOType. Rows 22 to 24 hold 0, the same number that GetEECHOHex gives for
// a bad port.
const uint16_t m_EECHO_Hex[kPortNameNum] = {192,  32,   64,   96,   2976, 4000, 4256, 4512, 5536,
                                            4768, 5024, 224,  3488, 5831, 5832, 5833, 5834, 5842,
                                            5843, 5844, 5845, 5846, 0,    0,    0};

// The position is the group number. Rows 4, 5 and 10 are empty and keep the later numbers in
// place, so DIFFAGE stays 6 and PARACHECK stays 11. Row 0 is the text "NULL", a real string and
// not a null pointer, so a pointer test does not detect it.
const char* const m_pMsg[kMsgGroupNum] = {
    "NULL",
    "PJKPARA",
    "COMCONFIG",
    "BASELINE",
    "",
    "",
    "DIFFAGE",
    "SHIFTDATUM",
    "POSOFFSET",
    "DATUM",
    "",
    "PARACHECK",
    "INERTIAL",
    "IPCONFIG",
    "IPSTATUS",
    "ICOMCONFIG",
    "NTRIPCONFIG",
    "CANCONFIG",
    "J1939CONFIG",
    "CCOMCONFIG",
    "MCOMCONFIG",
    "DNSCONFIG",
    "NFSCONFIG",
    "FTPCONFIG",
    "NAVSYS",
    "RTKCONFIG",
    "NMEATALKER",
    "COM",
    "RTCMPTLOUT",
    "REFSTATION",
    "REFSTATIONINFO",
};

// The position is the interface mode number, counted across the source lines: NONE is 0, TCOM3 is
// 9, LOG is 18 and KAVEX is 24. Several names begin with another, such as RTCM, RTCMNOCR and
// RTCMV3, so a lookup by text has to compare whole names and not prefixes.
const char* const m_pINTERFACEMODE[kInterfaceModeNum] = {
    "NONE",  "NOVATEL", "RTCM",   "RTCA",          "CMR",     "OMNISTAR", "RTCMNOCR", "TCOM1",    "TCOM2",
    "TCOM3", "TAUX",    "RTCMV3", "NOVATELBINARY", "GENERIC", "MRTCA",    "AUTO",     "NOVATELX", "FPGA",
    "LOG",   "NMEA",    "IMP",    "SLIP",          "BGG",     "RUDOMA",   "KAVEX",
};

// Row numbers here also index m_pTransTypeB, so a new name needs its code in the same row of that
// table, and the literal 10 in GetTransTypeNovatelB has to follow the new size.
const char* const m_pTransType[10] = {"ANT1", "ANT2", "USER", "NHC",  "DMI1",
                                      "DMI2", "DMI3", "DMI4", "DMI5", "DMI6"};
// Numeric codes for the rows of m_pTransType. They need a table because they do not follow the row
// number: ANT1, ANT2 and USER are 1, 2 and 4, then NHC is 1000 and DMI1 to DMI6 are 1001 to 1006.
// Row 4, DMI1, thus gives 1001.
const uint16_t m_pTransTypeB[10] = {1, 2, 4, 1000, 1001, 1002, 1003, 1004, 1005, 1006};
const char* const m_pTransFrame[2] = {"IMUBODY", "VEHICLE"};
// USER is row 1 here but row 2 in m_pTransType, so a rotation index and a translation index cannot
// be exchanged even where the text is the same.
const char* const m_pRotationType[2] = {"RBV", "USER"};
// Codes for the rows of m_pRotationType: RBV is 11 and USER is 4. USER has the same code 4 in
// m_pTransTypeB although its row differs there.
const uint16_t m_pRotationTypeB[2] = {11, 4};
// DISABLED is row 0, so a zeroed protocol field names no transport, and TCP and UDP start at 1.
const char* const m_NetProtocol[3] = {"DISABLED", "TCP", "UDP"};
// RBV is row 2 here, but row 0 in both m_pRotationType and m_pAutoMeasure. An index is meaningful
// just with the table it was made for.
const char* const m_pCalibType[3] = {"ANT1", "ALIGN", "RBV"};
// The PLUS profiles are not next to their plain forms: LAND is 1 and LAND_PLUS is 7, MARINE is 2
// and MARINE_PLUS is 8. Code that wants the PLUS form has to name the row and cannot step to the
// next one.
const char* const m_pProfile[10] = {"DEFAULT", "LAND", "MARINE",    "FIXEDWING",   "FOOT",
                                    "VTOL",    "RAIL", "LAND_PLUS", "MARINE_PLUS", "MOWER"};
// The rows follow the integer values of false and true, so a bool converts directly to the right
// index.
const char* const m_pONOFF[2] = {"OFF", "ON"};
// A three-state setting in which AUTO sits between OFF and ON. ON is therefore 2, not 1 as in
// m_pONOFF, and a bool passed here would turn true into AUTO.
const char* const m_pGloArMode[3] = {"OFF", "AUTO", "ON"};
const char* const m_pAutoMeasure[2] = {"RBV", "ANT"};
// The position is the update source number, from POS at 0 to VEL at 7. ALIGN at 5 and DMI at 6 are
// separate rows from the calibration and translation names that use similar words.
const char* const m_pInsUpdate[8] = {"POS", "ZUPT", "PSR", "ADR", "DOPPLER", "ALIGN", "DMI", "VEL"};
// The position is the IMU type number. The digit in the IMU-n texts is not that number: IMU-4 is
// row 5. Rows 4 and 12 carry the same text, IMU-3, so the name alone does not identify the type
// and a search by text would stop at row 4.
const char* const m_pImuName[16] = {
    "DISABLE", "UNKNOWN",    "ADIS16467",  "ADIS16495", "IMU-3", "IMU-4",    "IMU-5",         "IMU-6",
    "IMU-7",   "EPSON_G320", "EPSON_G325", "ADIS16465", "IMU-3", "STASM330", "MURATASCHA634", "EPSONSGPM02"};
// Row 1 is empty and keeps AIDED_TRANSFER at 2 and the later modes in place. The row is in range,
// so GetAlignMode(1) returns an empty string and not the error text.
const char* const m_pAlignMode[6] = {"UNAIDED", "", "AIDED_TRANSFER", "AUTOMATIC", "STATIC", "KINEMATIC"};
// STATIC is 3 here but 4 in m_pAlignMode, so a position mode must not be printed through the
// alignment table.
const char* const m_pPosMode[5] = {"SINGLE", "DGPS", "RTK", "STATIC", "MOVEB"};
// Row 0 is RAW, so a zeroed output source prints as a valid name and is not reported as unset.
const char* const m_OutputSource[4] = {"RAW", "KF", "INS", "VESK"};
const char* const m_pInsThresholds[2] = {"NORMAL", "LOW"};
// Both rows are real height modes with no "none" entry, so a zeroed setting means EHT.
const char* const m_pHeightMode[2] = {"EHT", "GHT"};
// Uses the same numbers as m_pONOFF, 0 for off and 1 for on, but with different words. The two
// tables also differ in their accessors: GetSwitchStr falls back to UNKNOWN and GetONOFF to
// eNvtERR.
const char* const m_pSwtich[2] = {"DISABLE", "ENABLE"};
// NONE at row 0 makes a zeroed device setting mean that no storage is selected.
const char* const m_pStoreDevName[3] = {"NONE", "NFS", "SDCARD"};
// ROVER is row 0 and BASE is row 1, so a zeroed type reads as a rover.
const char* const m_pRTKType[2] = {"ROVER", "BASE"};
// The position is the CAN protocol number, and GetCANPtlExt tests the number 2, J1939, directly.
// Moving that row without changing the test would make the function pick another protocol. Three
// names start with J1939, at rows 2, 7 and 8, and are separate protocols for that test.
const char* const m_CANProtocol[19] = {"NONE",  "CAN10",   "J1939",     "NMEA2000",          "ISO15765",
                                       "BENZ",  "BYD",     "J1939WSPD", "J1939WSPD_PRECISE", "HUAWEI",
                                       "BAIDU", "NEOLIX",  "GEELY",     "WESTWELL",          "MALIBU",
                                       "GOLF",  "MEITUAN", "HONGQI_H9", "HONGQI_EHS3"};
// The position is the board type number, from 0 to 33. Row 0 has the same text that GetBoardHWName
// gives for an index out of range, so the printed name does not tell board 0 from a bad number.
// Boards that differ in a suffix such as 25MHZ or 26MHZ have rows of their own, so the whole text
// matters when comparing.
const char* const m_pBoardHWName[34] = {
    "UNKNOWN",
    "KX440",
    "Q7_V1.3",
    "Q7_V1.4",
    "Q7_V2.0",
    "Q8",
    "N6",
    "W9_1_V1.0",
    "W9_1_V1.1",
    "W9_2_V1.0",
    "W9_3_V1.0",
    "Q7_V2.1",
    "Q7_V2.2_25MHZ",
    "Q7_V2.2_26MHZ",
    "Q7_V2.3_25MHZ",
    "Q7_V2.3_26MHZ",
    "N6_3_V1.0_S_25MHZ",
    "N6_3_V1.0_D_25MHZ",
    "W9_2367_V1.0_AD_S_25MHZ",
    "W9_2367_V1.0_AD_D_25MHZ",
    "W9_2367_V1.0_AD_S_26MHZ_TKD",
    "W9_2367_V1.0_AD_D_26MHZ_TKD",
    "W9_2367_V1.0_AD_S_26MHZ_KDS",
    "Q7_V2.5_25MHZ",
    "Q7_V2.5_26MHZ_TKD",
    "Q7_V2.5_26MHZ_DAPU",
    "Q7_V2.5_26MHZ_KDS",
    "W9_2367_V1.0_AS_S_25MHZ",
    "W9_2367_V1.0_AS_S_26MHZ_TKD",
    "W9_2367_V1.0_AS_S_26MHZ_KDS",
    "W9_2_V1.1_AS_S_26MHZ_TKD_146",
    "W9_2_V1.1_AS_S_26MHZ_KDS_146",
    "W9_2_V1.1_AS_S_26MHZ_TKD_148",
    "W9_2_V1.1_AS_S_26MHZ_KDS_148",
};

// Expands to four comma-separated array elements for one name, in the order front left, front
// right, rear left, rear right. The argument must be a string literal, since adjacent literals are
// joined at compile time: WHEELS4("J1939_PRECISE") starts with EXT_VEL_J1939_PRECISE_FRONT_LEFT.
// One use fills four rows, which must be counted when the array size is changed. The macro is
// undefined again after the table.
#define WHEELS4(make)                                                                            \
    "EXT_VEL_" make "_FRONT_LEFT", "EXT_VEL_" make "_FRONT_RIGHT", "EXT_VEL_" make "_REAR_LEFT", \
        "EXT_VEL_" make "_REAR_RIGHT"
// The position is the wheel or distance source number, and each WHEELS4 line advances it by four.
// Rows 0 to 5 are general sources, 10 to 13 come from the first macro use, 14 to 19 are the six
// J1939 wheels, 20 to 23 the J1939_PRECISE ones, and the last use ends at 64. Rows 6 to 9 are
// written out because they put rear left before front right, unlike the macro; replacing them with
// it would swap the meaning of rows 7 and 8.
const char* const m_pDMISource[65] = {
    "EXT_COUNT",
    "EXT_VEL",
    "IMU",
    "ENCLOSURE",
    "EXT_VEL_OBD1",
    "EXT_VEL_OBD2",
    "EXT_VEL_BENZ_FRONT_LEFT",
    "EXT_VEL_BENZ_REAR_LEFT",
    "EXT_VEL_BENZ_FRONT_RIGHT",
    "EXT_VEL_BENZ_REAR_RIGHT",
    WHEELS4("BYD"),
    "EXT_VEL_J1939_FRONT_LEFT",
    "EXT_VEL_J1939_FRONT_RIGHT",
    "EXT_VEL_J1939_REAR_LEFT1",
    "EXT_VEL_J1939_REAR_RIGHT1",
    "EXT_VEL_J1939_REAR_LEFT2",
    "EXT_VEL_J1939_REAR_RIGHT2",
    WHEELS4("J1939_PRECISE"),
    WHEELS4("HUAWEI"),
    WHEELS4("BAIDU"),
    WHEELS4("NEOLIX"),
    "EXT_VEL_GEELY_FRONT",
    WHEELS4("WESTWELL"),
    WHEELS4("MALIBU"),
    WHEELS4("GOLF"),
    WHEELS4("MEITUAN"),
    WHEELS4("HAOMO"),
    WHEELS4("HONGQI_H9"),
    WHEELS4("HONGQI_EHS3"),
};
#undef WHEELS4

// AUTO takes row 0, so the two-letter talker prefixes start at 1: GP is 1 and BD is 2.
const char* const m_pNMEATalkerID[7] = {"AUTO", "GP", "BD", "GL", "GA", "GQ", "GI"};
// AUTO is the last row, 4, whereas it is 0 in m_pNMEATalkerID and 1 in m_pGloArMode. Row 0 is
// STOP, so a zeroed trigger does not start a calibration by name.
const char* const m_pCalibTrig[5] = {"STOP", "NEW", "ADD", "RESET", "AUTO"};
const char* const m_pQCType[2] = {"POS", "ORI"};
// The position is the test number, counted through four source lines: LOCATIONINFO is 0, ZERVARAM
// is 4, BOARDUNLOCK is 8, CLKOUT is 12 and CAN is 15. BOARDLOCK and BOARDUNLOCK are neighbours
// with opposite names, so an index that is off by one selects the reverse action.
const char* const m_pBoardTestType[16] = {"LOCATIONINFO", "SERIAL",         "PPS",       "PWRFEEDBACK",
                                          "ZERVARAM",     "SYSHALT",        "SYSRESUME", "BOARDLOCK",
                                          "BOARDUNLOCK",  "CORVELLOCKSTAT", "SELFTEST",  "SELFCHECK",
                                          "CLKOUT",       "NORMALTEST",     "IMUTEST",   "CAN"};
// OFF is row 2 and not 0. A zeroed source means SYSTEM, so switching the output off has to be
// stated explicitly.
const char* const m_pClkOutSrc[3] = {"SYSTEM", "SAMPLE", "OFF"};
// The rows follow the order of a test run, with the middle step at 1 and STOP at 2.
const char* const m_pIMUTest[3] = {"START", "MID", "STOP"};
// QUERY is row 0, so a zeroed option names the operation that asks for information, while DELETE
// at 4 and TERMINATE at 5 have to be chosen by number.
const char* const m_pDataOpt[6] = {"QUERY", "REFRESH", "NFSUPLOAD", "FTPUPLOAD", "DELETE", "TERMINATE"};
// ALL is row 0 and the single types run from 1 to 8. LOG at 4 is also the tail of ERRLOG at 8, so
// a substring search would confuse the two.
const char* const m_pRawDataType[9] = {"ALL", "CNF", "EPH", "ALM", "LOG", "FPGA", "ASC", "BIN", "ERRLOG"};
const char* const m_pFTPC[2] = {"CONFIG", "UPDATEFIRMWARE"};
const char* const m_pBIST[3] = {"SHOW", "CLEAR", "DISABLE"};
// Shares several names with m_pMsg at other positions: PJKPARA is 0 here and 1 there, BASELINE is
// 2 against 3, and INERTIAL is 8 against 12. The shift is not constant, so one index cannot be
// computed from the other by adding a fixed number.
const char* const m_pSet[10] = {"PJKPARA", "PVTFREQ",    "BASELINE",  "OBSFREQ",  "SINGLEFRQENABLE",
                                "DIFFAGE", "SHIFTDATUM", "POSOFFSET", "INERTIAL", "FPGARAWFREQ"};
const char* const m_pEC20CMD[4] = {"COMCONFIG", "TCPCONFIG", "GPRS", "LTE"};
const char* const m_pHardwareName[2] = {"MASTER", "SLAVE"};
// ALL at 7 and NONE at 9 are choices and not satellite systems, and they lie between real entries.
// A loop over this table that wants systems has to skip them. BEIDOU is 4, while BEIDOU2 and
// BEIDOU3 are separate rows 10 and 11.
const char* const m_pSysName[12] = {"GPS",   "GLONASS", "SBAS",  "GALILEO", "BEIDOU",  "QZSS",
                                    "IRNSS", "ALL",     "LBAND", "NONE",    "BEIDOU2", "BEIDOU3"};

namespace {

// Common bounds check behind the text accessors. The table is taken by reference to an array, so N
// comes from its declared size and a resized table needs no change here; a plain pointer would not
// compile. The result points into the table or to the fallback literal, both of which last for the
// whole run, so the caller must not free or write to it.
template <size_t N>
const char* Row(const char* const (&table)[N], int index, const char* fallback) {
    // The test for a negative index comes before the upper bound, and N is cast to int so that the
    // comparison stays signed. Without the cast, a negative index would be converted to a large
    // unsigned value. For a table of 3 rows, 2 gives the last row, while 3 and -1 give the
    // fallback. An empty row is in range and is returned as it is.
    return index >= 0 && index < static_cast<int>(N) ? table[index] : fallback;
}

// Text returned for an index out of range by the first group of accessors and by GetCOMType.
// Callers get a printable string and not a null pointer, so a bad index shows up as this word in
// the output.
constexpr const char* kErr = "eNvtERR";
// Fallback for the second group, from GetBoardHWName to GetStorageDevName. It is an ordinary word
// that can also be a table entry, as in row 0 of m_pBoardHWName, so it does not prove that the
// index was bad.
constexpr const char* kUnknown = "UNKNOWN";

}  // namespace

// Takes the trigger code and not the row of a log: 2 gives ONTIME and -1 gives eNvtERR.
const char* GetCOMTrigger(int i) {
    return Row(m_pTrigger, i, kErr);
}
const char* GetCOMHold(int i) {
    return Row(m_param, i, kErr);
}
// Takes the port number as used by GetEECHOHex, not the numeric port code. Port 1 gives COM1;
// passing its code 32 instead would be out of range and give eNvtERR.
const char* GetEECHOStr(int i) {
    return Row(m_EECHO_Str, i, kErr);
}
const char* NVTGetRTKTypeStr(int i) {
    return Row(m_pRTKType, i, kErr);
}
// Gives the text form of the same index that GetTransTypeNovatelB turns into a number: 3 is NHC
// here and 1000 there.
const char* GetTransType(int i) {
    return Row(m_pTransType, i, kErr);
}
const char* GetTransFrame(int i) {
    return Row(m_pTransFrame, i, kErr);
}
// Counterpart of GetRotationTypeNovatelB for text output: 0 is RBV here and 11 there.
const char* GetRotationType(int i) {
    return Row(m_pRotationType, i, kErr);
}
const char* GetNetProtocol(int i) {
    return Row(m_NetProtocol, i, kErr);
}
const char* GetCalibType(int i) {
    return Row(m_pCalibType, i, kErr);
}
const char* GetInsProfile(int i) {
    return Row(m_pProfile, i, kErr);
}
const char* GetONOFF(int i) {
    return Row(m_pONOFF, i, kErr);
}
// Takes the three-state value, so 1 gives AUTO and 2 gives ON. GetONOFF would answer ON for 1 and
// eNvtERR for 2.
const char* GetArMode(int i) {
    return Row(m_pGloArMode, i, kErr);
}
const char* GetMeasureType(int i) {
    return Row(m_pAutoMeasure, i, kErr);
}
const char* GetInsUpdate(int i) {
    return Row(m_pInsUpdate, i, kErr);
}
// Types 4 and 12 both yield IMU-3, so a caller that needs to tell them apart has to keep the
// number. Type 1 is the table text UNKNOWN, whereas a bad number yields eNvtERR.
const char* GetImuName(int i) {
    return Row(m_pImuName, i, kErr);
}
// Mode 1 yields an empty string, which is a table row and not an error, so a caller that prints
// the result has to cope with empty text.
const char* GetAlignMode(int i) {
    return Row(m_pAlignMode, i, kErr);
}
const char* GetPosModeStr(int i) {
    return Row(m_pPosMode, i, kErr);
}
const char* GetOutputSourceStr(int i) {
    return Row(m_OutputSource, i, kErr);
}
const char* GetInsThresholdsStr(int i) {
    return Row(m_pInsThresholds, i, kErr);
}
// From this accessor to GetStorageDevName the fallback is UNKNOWN instead of eNvtERR, so code that
// detects a bad index by comparing with eNvtERR does not notice one here.
const char* GetBoardHWName(int i) {
    return Row(m_pBoardHWName, i, kUnknown);
}
const char* GetHeightModeStr(int i) {
    return Row(m_pHeightMode, i, kUnknown);
}
// Takes the same protocol number as GetCANPtlExt, so 2 gives J1939 here and 1 there.
const char* GetCANPtlName(int i) {
    return Row(m_CANProtocol, i, kUnknown);
}
const char* GetSwitchStr(int i) {
    return Row(m_pSwtich, i, kUnknown);
}
// The index counts the rows after the macros are expanded: 20 gives
// EXT_VEL_J1939_PRECISE_FRONT_LEFT, and 64 is the last valid one.
const char* GetDMISrcStr(int i) {
    return Row(m_pDMISource, i, kUnknown);
}
const char* GetStorageDevName(int i) {
    return Row(m_pStoreDevName, i, kUnknown);
}

// Gives the numeric code for a row of m_pTransType. A row out of range gives 0, which is not among
// the codes, so 0 marks a bad index: 4 gives 1001 and 10 gives 0. The limit 10 is written out and
// must match the size of m_pTransTypeB.
int GetTransTypeNovatelB(int i) {
    return i >= 0 && i < 10 ? m_pTransTypeB[i] : 0;
}
// Gives 11 for row 0 and 4 for row 1. As with translations, 0 is not a code in the table and
// stands for an index out of range. The limit 2 must match the size of m_pRotationTypeB.
int GetRotationTypeNovatelB(int i) {
    return i >= 0 && i < 2 ? m_pRotationTypeB[i] : 0;
}
// Gives the full numeric code of a port: 1 yields 32 and 4 yields 2976. A result of 0 has two
// sources, a port out of range and ports 22 to 24, whose rows hold 0, so it does not by itself
// show that the port number was bad.
int GetEECHOHex(int portId) {
    return portId >= 0 && portId < kPortNameNum ? m_EECHO_Hex[portId] : 0;
}

// Goes back from a port value in a message header to a port number by comparing it with the low
// byte of each code. A header value of 32 gives 1, COM1, and 224 gives 11, FPGACOM. This is not a
// full inverse of GetEECHOHex: port 4 has code 2976 with low byte 160, and 160 gives 0.
int GetEECHOType(int headerPort) {
    // The low byte 160 is shared by rows 4 to 10 and row 12, so it cannot identify one port and is
    // answered with 0, THISPORT. Without this early return the loop would run through those rows
    // and end with 12, the last of them.
    if (headerPort == 160) return 0;
    // 24 is the NOPORT row, kept as the answer when no code matches.
    int result = 24;
    const int rem = headerPort % 255;
    for (int i = 0; i < kPortNameNum; ++i) {
        // The loop does not stop at a match, so the last matching row wins. This matters for a
        // value of 0, which matches rows 22, 23 and 24 and ends at 24, the same NOPORT answer as
        // for no match. Low bytes such as 199, from code 5831 in row 13, occur once, and there the
        // order makes no difference.
        if (rem == (m_EECHO_Hex[i] & 0xFF)) result = i;
    }
    return result;
}

// Gives 1 for protocol 2, the J1939 row of m_CANProtocol, and 0 for other numbers. The other J1939
// rows, 7 and 8, give 0 as well. No table is read, so a number out of range needs no check and
// also gives 0.
int GetCANPtlExt(int protocol) {
    return protocol == 2 ? 1 : 0;
}

// Finds the name of a log in the requested format. A row whose own format is 0 serves as the base
// of its group, and the format argument is added to its index: (104, 0) is BESTPOS, (104, 1) is
// BESTPOSA and (104, 2) is BESTPOSB. This relies on the rows of m_pCom standing in the order base,
// A, B without gaps, so a row must not be inserted inside such a group.
const char* GetCOMType(int logIndex, int format) {
    // Rejects a bad row before m_pCom is read. The not-found result -2 of getComIndex also ends
    // here, so the two functions can be chained without a test between them.
    if (logIndex < 0 || logIndex >= kLogTableNum) return kErr;
    if (m_pCom[logIndex].format == 0) {
        // The step is plain addition and does not check that the new row belongs to the same log.
        // A base row without variants must be asked for with format 0: row 4 is GPZDA, and (4, 1)
        // would give row 5, GPGSA.
        const int row = logIndex + format;
        // A second check is needed because the format argument is not checked by itself: (0, -1)
        // would otherwise read row -1.
        if (row < 0 || row >= kLogTableNum) return kErr;
        return m_pCom[row].name;
    }
    // A row that already has a fixed format gives its own name, and the format argument is
    // ignored: (105, 2) is still BESTPOSA.
    return m_pCom[logIndex].name;
}

// Gives the message number of a row. Variants of one log share it, so rows 104, 105 and 106 all
// give 42. A result of 0 can mean a row out of range or a row without a number, such as 5, GPGSA,
// so it is no proof of a bad index.
int getComID(int logIndex) {
    return logIndex >= 0 && logIndex < kLogTableNum ? m_pCom[logIndex].messageId : 0;
}
// Gives the trigger class of a row, which is 0, 1 or 2 in the table: BESTPOS has 0, HEADING has 1
// and VERSION has 2. The result for a bad row is -1, because 0 is a real class here.
int getComStyle(int logIndex) {
    return logIndex >= 0 && logIndex < kLogTableNum ? m_pCom[logIndex].trigClass : -1;
}

// Searches from row 0 for a message number and returns the first row that has it. Since the base
// row usually precedes its variants, 42 leads to 104, BESTPOS, whatever format was meant, and
// getComIndex(getComID(105)) gives 104 and not 105. The format has to be carried separately and
// can then be passed to GetCOMType with this row.
int getComIndex(int messageId) {
    for (int i = 0; i < kLogTableNum; ++i) {
        // Row order decides between logs that share a number: 241 gives 116, BESTXYZ, and not 119,
        // BESTENU, and 1902 gives 180, COMCONFIG, and not 184. Many rows have number 0, so a
        // search for 0 gives row 5, the first of them, and not the not-found result.
        if (m_pCom[i].messageId == messageId) return i;
    }
    // The value for no match is -2, not the -1 that GetPackerRow uses, so a caller should test for
    // a negative result. Passed on unchecked, it gives 0 from getComID and -1 from getComStyle.
    return -2;
}

// Gives the packer stored in this very row and does not look at the base row of the group. Some
// groups name it once, as BESTPOS does in row 104 while 105 and 106 leave the field at its
// default; others, such as INSPOS in rows 190 to 192, repeat it. A caller holding a variant row
// may need the base row to find the packer.
LogPacker GetLogPacker(int logIndex) {
    return logIndex >= 0 && logIndex < kLogTableNum ? m_pCom[logIndex].packer : LogPacker::kNone;
}

// Reverse of GetLogPacker: finds the first row that names the given packer. kBestPos gives 104,
// and kInsPos gives 190 although rows 191 and 192 name it too. The result is not necessarily a
// base row: kTrackStat gives 83, TRACKSTATA, whose format is 1.
int GetPackerRow(LogPacker packer) {
    // kNone means that there is no packer and is answered before the search, so a row that holds
    // kNone is not reported as a match.
    if (packer == LogPacker::kNone) return -1;
    for (int i = 0; i < kLogTableNum; ++i)
        if (m_pCom[i].packer == packer) return i;
    // Reached when no row names the packer. It is the same -1 as for kNone, so a caller cannot
    // tell the two cases apart.
    return -1;
}

// Gives the output group of a row, which the table sets per range of INS, IMU and RTCM rows: 190
// gives kInsEpoch, 255 gives kCorrImu and 292 gives kRtcm. A row out of range gives kNone, the
// same as row 337, ALL, so kNone does not show that the index was bad.
LogOutput GetLogOutput(int logIndex) {
    return logIndex >= 0 && logIndex < kLogTableNum ? m_pCom[logIndex].output : LogOutput::kNone;
}

// Gives the RTCM message number, which is a different field from the number returned by getComID:
// row 292, RTCM1005, has 1005 here and 765 there. A row out of range gives 0. Being in the kRtcm
// group does not mean that a row states this number, as rows 335 and 336 show, so GetLogOutput and
// this function answer separate questions.
int GetLogRtcm(int logIndex) {
    return logIndex >= 0 && logIndex < kLogTableNum ? m_pCom[logIndex].rtcm : 0;
}
