// Command and log tables, word readers and lookups, checked against a second
// transcription of the tables kept here in another form.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ptl/command_parse.h"
#include "ptl/command_tables.h"

namespace {

// The command names, in row order ("-" the reserved row 8).
const char* const kCommands =
    "LOG UNLOG UNLOGALL RESET FRESET ADJUST1PPS ASSIGN ASSIGNALL - AVRSMOOTH BDSECUTOFF BESTVELTYPE "
    "CHECKCLKBIAS CNOUPDATE COM DATADECODESIGNAL DATUM DGPSEPHEMDELAY DGPSTXID DIFFCODEBIASCONTROL "
    "DHCPCONFIG "
    "DLLTIMECONST DNSCONFIG DUALANTENNAALIGN DUALANTENNAPOWER DYNAMICS ECHO ECUTOFF ELEVATIONCUTOFF "
    "ENURESETTHRESHOLD EXTERNALCLOCK FIX FIXPOSDATUM FORCEGLOL2CODE FORCEGPSL2CODE FREQUENCYOUT "
    "GENERATEDIFFCORRECTIONS GENERATERTKCORRECTIONS GGAQUALITY GLIDEINITIALIZATIONPERIOD GLOECUTOFF "
    "GLOMODEAR "
    "GPSREFWEEK HDTOUTTHRESHOLD HEADINGOFFSET HEADINGVEL ICOMCONFIG INTERFACEMODE IOCONFIG IONOCONDITION "
    "IPCONFIG LEDCONFIG LOCKOUT LOCKOUTSYSTEM MAGVAR MODEL MOVINGBASESTATION NFSCONFIG FTPCONFIG NMEATALKER "
    "NMEAVERSION NTRIPCONFIG NTRIPSOURCETABLE NVMRESTORE OUTPUTFIXDELAY OUTPUTSOURCE PDPFILTER PDPMODE "
    "PDPVELOCITYOUT POSAVE POSMODE POSSMOOTH POSTIMEOUT PPSCONTROL PPSCONTROL2 PROFILE PSRDIFFSOURCE "
    "QUALITYCHECK QUALITYLEVEL QZSSECUTOFF REBOOT REDIRECTCONSOLE RTKCOMMAND RTKDYNAMICS RTKELEVMASK "
    "RTKQUALITYLEVEL RTKTIMEOUT RTKTYPE SAVECONFIG SAVEETHERNETDATA SAVEEPHDATA SBASECUTOFF SBASTIMEOUT "
    "SELECTCHANCONFIG SEND SENDHEX SERIALCONFIG SETAPPROXPOS SETAPPROXTIME SETBASERECEIVERTYPE SETBASELINE "
    "SETBESTPOSCRITERIA SETGLOIFB SETGNSSIFB SETIONOARGS SETIONOTYPE SETROVERID SETTESTMODE SETCHECKMODE "
    "SETPROBEOUT SETAUTOSELFCHECK SETTROPOMODEL SETUTCLEAPSECONDS SNRCUTOFF TRACKSV TRACELEVEL UNASSIGN "
    "UNASSIGNALL UNLOCKOUT UNLOCKOUTALL UNLOCKOUTSYSTEM USERDATUM USEREXPDATUM VELSMOOTH WORKFREQS CANCONFIG "
    "J1939CONFIG CCOMCONFIG DMICONFIG RAWDMI SETINSTRANSLATION SETINSROTATION SETALIGNMENTVEL INSCALIBRATE "
    "SETINSPROFILE INSSELFCHECK INSAUTOMEASURE SETINSUPDATE SETINSTYPE SETALIGNMENTMODE SETINSAXIS "
    "SETINSCENTER SETCALIBRATIONVEL INSTHRESHOLDS RAWIMUOUT INSIGNOREGNSS INSZUPT INSCALIREADY INSRESET "
    "KAVEX "
    "BITINVERSE CORS TRANS SET SETSTORAGEDEV GETNFSFILE WIND SETBOARDINFO BOARDTEST PING SHIFT2MID DATAOPT "
    "FTPC BIST SETIMUFILTER EC20 CANCOM";

// The log table as groups: "BASE forms class id", where each form letter makes
// a row ("-" the base name, "A"/"B" the name with that letter; "a"/"b" the
// base name itself with format A/B); a group whose names do not follow the
// base-and-suffix pattern lists them after "=" as NAME:format.
const char* const kLogGroups = R"(
GPGGA - 0 218
GPGGALONG - 0 521
GPGSV - 0 223
GPRMC - 0 225
GPZDA - 0 227
GPGSA - 0 0
GPDOP - 0 0
GPORI - 0 0
GPAVR - 0 0
GPDHV - 0 0
GPVTG - 0 226
GPGSI - 0 0
GPFPD - 0 0
GPHPD - 0 0
GPNTR - 0 0
GPTRA - 0 0
GPATR - 0 0
GPHDT - 0 1045
GPGST - 0 222
GPENU - 0 0
GPSPI - 0 0
@ - 0 0
GPBAS - 0 0
PSATHPR - 1 1342
PTNLAVR - 0 0
PTNLPJK - 0 0
HEADING -AB 1 971
HEADING2 -AB 1 1335
BDSEPHEMERIS -AB 1 1696
= 1 0 BD2RAWEPHEMA:1 BD2RAWEPHEMB:2
BDSRAWNAVSUBFRAMEB b 1 1695
BDSALMANAC -AB 1 1584
BDSIONO -AB 1 1590
GPSEPHEM -AB 1 7
RAWEPHEM -AB 1 41
RAWGPSSUBFRAMEB b 1 25
ALMANAC -AB 1 73
GLOEPHEMERIS -AB 1 723
GLOALMANAC -AB 1 718
QZSSEPHEMERIS -AB 1 1336
QZSSALMANAC -AB 1 1346
GALEPHEMERIS -AB 1 1122
GALINAVEPHEMERIS -AB 1 1309
GALALMANAC -AB 1 1120
= 0 43 RANGE:0 RANGEA:1 RANGEB:2 RANGEB_1:2
= 0 140 RANGECMP:0 RANGECMPA:1 RANGECMPB:2 RANGECMPB_1:2
= 0 83 TRACKSTATA:1 TRACKSTATB:2 TRACKSTATA_1:1 TRACKSTATB_1:2 TRACKSTATA_2:1 TRACKSTATB_2:2
IONUTC -AB 1 8
TIME -AB 0 101
IOSTATS -A 0 0
LOGSTATS -A 0 0
VERSION -AB 2 37
RTCMRETB b 1 0
NMEAB b 1 0
BESTPOS -AB 0 42
= 0 1043 SATVIS2A:1 SATVIS2B:2
ANTSTATUS -AB 0 0
BDSGRID - 1 0
BESTVEL -AB 0 99
BESTXYZ -AB 0 241
BESTENU -AB 0 241
LOGLIST -AB 2 5
MIRDALPOS - 0 0
MIRDALORI - 0 0
MIRDALSATINFO - 0 0
GPSNAVB b 1 0
PSRVEL -AB 0 100
KSXT a 0 0
RUDOMA a 0 0
BCONFIG a 0 0
BESTPVYA a 0 0
ENUAVR a 0 0
KXCONFIGA a 0 0
KXCHECKA a 0 0
KXSTATUSA a 0 0
KXFILECFG a 1 4000
KXFILEEPH a 1 4001
KXFILEALM a 1 4002
KXFILESUMINFO a 1 4003
REFSTATIONA a 1 0
BESTGNSSPOS -AB 0 1429
BESTGNSSVEL -AB 0 1430
= 0 726 BESTUTM:0 BESTUTMA:1 BESTUTMN:2
RTKDOP -AB 0 952
PSRDOP -AB 0 174
RAWDMI -AB 1 2269
KXRAWDMI -AB 1 42269
AGRIC -AB 0 11276
MARK2TIME -AB 1 616
HWMONITOR -AB 0 963
@ - 0 0
@ - 0 0
IPSTATUS -AB 1 1289
COMCONFIG -A 1 1902
ICOMCONFIG -A 1 1248
CCOMCONFIG -A 1 1902
DATAOPTLIST -A 1 0
RAWDATALIST -A 1 0
INSPOS -AB 1 265
INSPOSS -AB 1 321
INSPOSX -AB 1 1459
INSPVA -AB 1 507
INSPVAS -AB 1 508
INSPVAX -AB 1 1465
INSVEL -AB 1 267
INSVELS -AB 1 324
INSVELX -AB 1 1458
INSSPD -AB 1 266
INSSPDS -AB 1 323
INSATT -AB 1 263
INSATTS -AB 1 319
INSATTX -AB 1 1457
INSSTDEV -AB 1 2051
INSSTDEVS -AB 1 2052
INSCALSTATUS -AB 1 1961
INSUPDATESTATUS -AB 1 1825
INSCONFIG -AB 1 1945
INSSELFCHECK -A 1 0
PASHR - 1 0
GPYBM a 1 0
INSPTNLPJKS -A 1 0
INSCAN10 - 1 0
INSCANTEST - 1 0
CORRIMUDATA -AB 1 812
CORRIMUDATAS -AB 1 813
RAWIMU -AB 1 268
RAWIMUS -AB 1 325
RAWIMUX -AB 1 1461
RAWIMUSX -AB 1 1462
RAWIMUCANASENSING - 1 0
GPIMU - 1 0
KXRAWIMU -AB 1 10086
IMURATEPVA -AB 1 1778
IMURATEPVAS -AB 1 1305
IMURATEPVAX -AB 1 1779
INSCANASENSING - 1 0
KXINS a 1 0
MARKTIME -AB 1 231
RTCM1005 a 1 765
RTCM1006 a 1 768
RTCM1074 a 1 1475
RTCM1075 a 1 1476
RTCM1076 a 1 1477
RTCM1077 a 1 1478
RTCM1084 a 1 1482
RTCM1085 a 1 1483
RTCM1086 a 1 1484
RTCM1087 a 1 1485
RTCM1094 a 1 1489
RTCM1095 a 1 1490
RTCM1096 a 1 1491
RTCM1097 a 1 1492
RTCM1104 a 1 1496
RTCM1105 a 1 1497
RTCM1106 a 1 1498
RTCM1107 a 1 1499
RTCM1114 a 1 1651
RTCM1115 a 1 1652
RTCM1116 a 1 1653
RTCM1117 a 1 1654
RTCM1124 a 1 1595
RTCM1125 a 1 1596
RTCM1126 a 1 1597
RTCM1127 a 1 1598
RTCM1134 a 1 1602
RTCM1135 a 1 1603
RTCM1136 a 1 1604
RTCM1137 a 1 1605
RTCM1003 a 1 776
RTCM1004 a 1 770
RTCM1011 a 1 889
RTCM1012 a 1 891
RTCM1019 a 1 893
RTCM1020 a 1 895
RTCM1042 a 1 2171
RTCM1044 a 1 2177
RTCM1046 a 1 2175
RTCM1048 a 1 2178
RTCM1033 a 1 1097
RTCM1230 a 1 1098
RTCM1074_1 a 1 1475
RTCM4011 a 1 0
RTCM4012 a 1 0
ALL a 1 0
)";

// One expected row of the log table. format is 0 for the plain name, 1 for the A form and 2 for
// the B form.
struct Row {
    std::string name;
    int format, trigClass, id;
};

// Rebuilds the flat table from the groups, keeping their order, because the position of a row is
// its number. "HEADING -AB 1 971" becomes HEADING, HEADINGA and HEADINGB with formats 0, 1 and 2,
// each with class 1 and id 971.
std::vector<Row> ExpandLogGroups() {
    std::vector<Row> rows;
    std::istringstream in(kLogGroups);
    std::string line;
    while (std::getline(in, line)) {
        // The raw string opens with a line break, so its first line is empty and must not become a
        // row.
        if (line.empty()) continue;
        std::istringstream f(line);
        std::string base, forms;
        int cls = 0, id = 0;
        f >> base;
        // In these lines the class and id come before the names, as the list of NAME:format items
        // has no fixed length.
        if (base == "=") {
            f >> cls >> id;
            std::string item;
            while (f >> item) {
                // The text after the colon is the format: "RANGEB_1:2" gives the name RANGEB_1
                // with format 2, which no suffix letter could express.
                auto colon = item.find(':');
                rows.push_back({item.substr(0, colon), std::stoi(item.substr(colon + 1)), cls, id});
            }
            continue;
        }
        f >> forms >> cls >> id;
        // A stream cannot read an empty word, so "@" stands in for a row without a name.
        if (base == "@") base.clear();
        // The order of the letters is the order of the rows. Lower-case letters set the format
        // without adding a suffix, so "RTCMRETB b" stays RTCMRETB with format 2.
        for (char c : forms) {
            if (c == '-') rows.push_back({base, 0, cls, id});
            if (c == 'A') rows.push_back({base + "A", 1, cls, id});
            if (c == 'B') rows.push_back({base + "B", 2, cls, id});
            if (c == 'a') rows.push_back({base, 1, cls, id});
            if (c == 'b') rows.push_back({base, 2, cls, id});
        }
    }
    return rows;
}

// Holding the tables against a differently written copy catches a row that was dropped, doubled or
// swapped. Such a slip would shift the numbers of the rows after it, and callers use those
// numbers.
TEST(CommandTables, SecondTranscriptionAgreesRowByRow) {
    std::istringstream names(kCommands);
    std::string name;
    int row = 0;
    for (; names >> name; ++row) {
        // Stops before the table is read past its end if the list here has more names than the
        // table.
        ASSERT_LT(row, kCommandNum);
        EXPECT_STREQ(m_pCommandName[row], name == "-" ? "" : name.c_str()) << "command row " << row;
    }
    // The loop ends with the list, so only this check notices a table that is longer than the
    // list.
    EXPECT_EQ(row, kCommandNum);
    // These tie the named constants to their rows. A row inserted above them would move the name
    // but not the constant.
    EXPECT_STREQ(m_pCommandName[kCmdKavex], "KAVEX");
    EXPECT_STREQ(m_pCommandName[kCmdInterfaceMode], "INTERFACEMODE");
    EXPECT_STREQ(m_pCommandName[kCmdSaveConfig], "SAVECONFIG");

    const std::vector<Row> logs = ExpandLogGroups();
    // Must hold before the loop, which uses one index for both tables.
    ASSERT_EQ(logs.size(), static_cast<size_t>(kLogTableNum));
    for (int i = 0; i < kLogTableNum; ++i) {
        SCOPED_TRACE("log row " + std::to_string(i));
        EXPECT_STREQ(m_pCom[i].name, logs[i].name.c_str());
        EXPECT_EQ(m_pCom[i].format, logs[i].format);
        EXPECT_EQ(m_pCom[i].messageId, logs[i].id);
        // The class is compared for named rows only; a reserved row still has its format and id
        // checked.
        if (!logs[i].name.empty()) {
            EXPECT_EQ(m_pCom[i].trigClass, logs[i].trigClass);
        }
        // A row normally carries its own number. The exception is ICOMCONFIGA, which sits in row
        // 183 and refers to 182, the row of its base name ICOMCONFIG.
        EXPECT_EQ(m_pCom[i].logIndex, logs[i].name == "ICOMCONFIGA" ? 182 : i);
    }
    // m_pCOMType is filled at run time from m_pCom, so it has to be built before its names can be
    // compared.
    NVTFillCOMType();
    for (int i = 0; i < kLogTableNum; ++i) EXPECT_STREQ(m_pCOMType[i], m_pCom[i].name);
}

TEST(CommandTables, NameTablesAndFallbacks) {
    EXPECT_STREQ(m_pNvtErrorType[0], "Invalid Message ID");
    EXPECT_STREQ(m_pNvtErrorType[16], "Invalid Log Hold");
    EXPECT_STREQ(m_pNvtErrorType[10], "Invalid Log Period,min period is 10s in SATVIS2B");
    EXPECT_STREQ(m_pMsg[30], "REFSTATIONINFO");
    EXPECT_STREQ(m_pMsg[4], "");
    EXPECT_STREQ(m_pINTERFACEMODE[24], "KAVEX");
    EXPECT_STREQ(m_pINTERFACEMODE[15], "AUTO");
    // The rows of this table are the source numbers the CAN decoders put into their lists: 6 is
    // the first Benz wheel, 10 the first BYD wheel and 53 the first wheel of the 64-byte frame.
    // Moving a row would relabel the speeds.
    EXPECT_STREQ(m_pDMISource[6], "EXT_VEL_BENZ_FRONT_LEFT");
    EXPECT_STREQ(m_pDMISource[10], "EXT_VEL_BYD_FRONT_LEFT");
    EXPECT_STREQ(m_pDMISource[11], "EXT_VEL_BYD_FRONT_RIGHT");
    EXPECT_STREQ(m_pDMISource[19], "EXT_VEL_J1939_REAR_RIGHT2");
    EXPECT_STREQ(m_pDMISource[36], "EXT_VEL_GEELY_FRONT");
    EXPECT_STREQ(m_pDMISource[53], "EXT_VEL_HAOMO_FRONT_LEFT");
    EXPECT_STREQ(m_pDMISource[64], "EXT_VEL_HONGQI_EHS3_REAR_RIGHT");

    // The name lookups answer with a fixed text for a number outside their table, "eNvtERR" or
    // "UNKNOWN" depending on the function, so their result can be printed directly. GetCOMType
    // also takes a format: row 104 is BESTPOS, and format 1 or 2 leads to its A or B form. Row 83
    // with format 1 gives TRACKSTATA itself, because that group has no plain name in front.
    struct Case {
        const char* got;
        const char* want;
    } cases[] = {
        {GetCOMType(338, 0), "eNvtERR"},  {GetCOMType(104, 1), "BESTPOSA"},
        {GetCOMType(104, 2), "BESTPOSB"}, {GetCOMType(83, 1), "TRACKSTATA"},
        {GetCOMType(104, 0), "BESTPOS"},  {GetEECHOStr(25), "eNvtERR"},
        {GetEECHOStr(-1), "eNvtERR"},     {GetEECHOStr(5), "ICOM1"},
        {GetDMISrcStr(65), "UNKNOWN"},    {GetCOMTrigger(8), "eNvtERR"},
        {GetCOMTrigger(2), "ONTIME"},     {GetCOMHold(1), "HOLD"},
        {GetBoardHWName(34), "UNKNOWN"},  {GetBoardHWName(33), "W9_2_V1.1_AS_S_26MHZ_KDS_148"},
        {GetCANPtlName(19), "UNKNOWN"},   {GetCANPtlName(18), "HONGQI_EHS3"},
        {GetImuName(12), "IMU-3"},        {GetAlignMode(1), ""},
        {GetPosModeStr(4), "MOVEB"},      {GetStorageDevName(-3), "UNKNOWN"},
        {NVTGetRTKTypeStr(2), "eNvtERR"}, {NVTGetFrameStr(166), "CANCOM"},
        {NVTGetFrameStr(167), "eNvtERR"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.got, c.want);

    // Finds the row from the message id and returns the first match: 42 belongs to BESTPOS and its
    // two forms and gives row 104.
    EXPECT_EQ(getComIndex(42), 104);
    // Many logs have id 0, so the answer is only the first of them, GPGSA in row 5. An id of 0
    // therefore cannot identify a log.
    EXPECT_EQ(getComIndex(0), 5);
    EXPECT_EQ(getComIndex(65535), -2);
    EXPECT_EQ(getComID(104), 42);
    EXPECT_EQ(getComStyle(99), 2);
    // The port codes do not map to rows by a simple division: 32 gives 1 and 64 gives 2, but 160
    // and 192 both give 0, and 0 itself gives row 24.
    EXPECT_EQ(GetEECHOType(64), 2);
    EXPECT_EQ(GetEECHOType(160), 0);
    EXPECT_EQ(GetEECHOType(0), 24);
    EXPECT_EQ(GetEECHOType(32), 1);
    EXPECT_EQ(GetEECHOType(192), 0);
    EXPECT_EQ(GetEECHOType(224), 11);
    EXPECT_EQ(GetEECHOType(199), 13);
    EXPECT_EQ(GetEECHOType(214), 21);
    EXPECT_EQ(GetEECHOHex(16), 5834);
    // 25 is one past the last port row, as in the name lookup above, and here the fallback is 0.
    EXPECT_EQ(GetEECHOHex(25), 0);
    EXPECT_EQ(GetTransTypeNovatelB(3), 1000);
    EXPECT_EQ(GetRotationTypeNovatelB(0), 11);
    EXPECT_EQ(GetCANPtlExt(2), 1);
    EXPECT_EQ(GetCANPtlExt(7), 0);
}

TEST(CommandWords, TokenizerMatchingAndExtractors) {
    char err[kNvtErrorText] = "";
    // The result is the row of the first word, and LOG is row 0. Zero is therefore a valid
    // command, and a caller must test for -2 to detect a failure.
    EXPECT_EQ(NVTGetFrameID("log bestposa\r\n", 14, err), 0);
    EXPECT_EQ(NVTGetFrameID("LOG BESTPOSA\r\n", 14, err), 0);
    // Only spaces are skipped in front of a word. The tab becomes its first character, and the
    // word then matches no command.
    EXPECT_EQ(NVTGetFrameID("  \tKAVEX\r\n", 10, err), -2) << "a tab is part of the word";
    EXPECT_STREQ(err, "Invalid Message ID");
    // Cleared because the text of the failure before would otherwise still be there in the checks
    // for an empty text below.
    err[0] = 0;
    EXPECT_EQ(NVTGetFrameID("  kavex\r\n", 9, err), kCmdKavex);
    std::string longLine(8193, 'A');
    EXPECT_EQ(NVTGetFrameID(longLine.c_str(), 8193, err), -2);
    EXPECT_STREQ(err, "") << "a line over 8,192 bytes leaves the text empty";
    // A line without any word is refused like an unknown command but leaves no message, so the
    // text alone does not tell whether a line failed.
    EXPECT_EQ(NVTGetFrameID(" \r\n", 3, err), -2);
    EXPECT_STREQ(err, "");

    NvtParse p;
    char w[kNvtWord];
    // NVTInit has already used up LOG, so the first NVTGetStr returns the word after it. The comma
    // does not split words; taking COM1 and BESTPOSA apart is left to the caller.
    ASSERT_EQ(NVTInit(&p, "LOG COM1,BESTPOSA\r\n", 19), eNvtOK);
    ASSERT_EQ(NVTGetStr(&p, w), eNvtOK);
    EXPECT_STREQ(w, "COM1,BESTPOSA");
    EXPECT_EQ(NVTGetStr(&p, w), eNvtERR);
    std::string big = "X " + std::string(600, 'b');
    ASSERT_EQ(NVTInit(&p, big.c_str(), static_cast<int>(big.size())), eNvtOK);
    ASSERT_EQ(NVTGetStr(&p, w), eNvtOK);
    // A long word is cut, not refused. The 511 characters and the terminating zero are what the
    // word buffer has to hold.
    EXPECT_EQ(std::strlen(w), 511u);
    // Spaces and line ends alone contain no command word, so there is nothing to start from.
    EXPECT_EQ(NVTInit(&p, "\r\n \r\n", 5), eNvtERR);
    EXPECT_EQ(NVTInit(nullptr, "LOG", 3), eNvtERR);

    // With a count of 0 no row may be read, and the answer is the same -2 as for a word that is
    // not found.
    EXPECT_EQ(CompareStr("bestposa", m_pTrigger, 0), -2);
    EXPECT_EQ(CompareStr("", m_pTrigger, kTriggerNum), -2);
    EXPECT_EQ(CompareStr("onTime", m_pTrigger, kTriggerNum), 2);
    EXPECT_EQ(ExtractTrigger("auto"), 7);
    // These are writable arrays because the extractors turn the word into upper case in place, as
    // the check of a shows; a string literal must not be passed to them.
    char a[] = "e", b[] = "xon", c[] = "on", d[] = "maybe";
    EXPECT_EQ(ExtractParity(a), 1);
    EXPECT_STREQ(a, "E");
    EXPECT_EQ(ExtractHandshake(b), 1);
    EXPECT_EQ(ExtractOnOff(c), 1);
    EXPECT_EQ(ExtractOnOff(d), -2);
    EXPECT_EQ(CheckFreq(), 1);
}

// The per-line lookups go through an index of the table: for every name of the
// command, log, port and log-group tables, each of its prefixes, its lower-case form and the name
// with a letter more, the index answers what the walk of the table answers; so
// does the command lookup of a line.  A small table adds what the real ones
// lack: repeated names (the first row wins), empty and missing rows, a row in
// lower case (never equal to an upper-cased word) and a word past 511 bytes.
TEST(CommandWords, NameIndexAnswersAsTheTableWalk) {
    // The log names are one of the tables below and exist only after this call.
    NVTFillCOMType();
    // The index and the table walk both take an array of pointers, so pointers to the names in
    // m_pCOMType are collected first.
    std::vector<const char*> logs;
    for (const auto& row : m_pCOMType) logs.push_back(row);
    // As long as a cut word can be, so a longer run of the same letter must match it after the
    // cut.
    const std::string longName = std::string(511, 'Q');
    const char* const small[] = {"ON", nullptr, "", "OFF", "ON", "off", "O", longName.c_str()};
    struct Table {
        const char* const* rows;
        int count;
    } tables[] = {{m_pCommandName, kCommandNum},
                  {logs.data(), kLogTableNum},
                  {m_EECHO_Str, kPortNameNum},
                  {m_pMsg, kMsgGroupNum},
                  {small, 8}};
    for (const Table& t : tables) {
        // Built once per table and then asked for many words. CompareStr walks the table and
        // serves as the reference, so the expected answers do not have to be listed.
        const NameIndex index(t.rows, t.count);
        // Cases that no table name produces: an empty word, an unknown one, and two that only
        // equal the long name after upper-casing or cutting.
        std::vector<std::string> words = {"", "X", std::string(600, 'q'), longName + "Q"};
        for (int i = 0; i < t.count; ++i) {
            const std::string name = t.rows[i] ? t.rows[i] : "";
            // A prefix can be a full name in its own right, such as LOG in LOGLIST, or no name at
            // all. An index that compared only the start of a word would fail on one of the two.
            for (size_t n = 1; n <= name.size(); ++n) {
                std::string w = name.substr(0, n);
                words.push_back(w);
                // The cast is needed because tolower is undefined for a negative char value.
                for (char& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                words.push_back(w);
            }
            // One letter more is again either a miss or another row, as BESTPOS plus A is
            // BESTPOSA.
            words.push_back(name + "A");
        }
        for (const std::string& w : words) {
            const int walked = CompareStr(w.c_str(), t.rows, t.count);
            ASSERT_EQ(index.Find(w.c_str()), walked) << w;
            // Only command names can go through the line parser. An empty word would make the 1
            // that follows the command, and the very long words are left out.
            if (t.rows != m_pCommandName || w.empty() || w.size() > 100) continue;
            char err[kNvtErrorText] = "";
            const std::string line = w + " 1\r\n";
            // The parser must give the same row as the walk. Any negative result of the walk is
            // expected as -2.
            ASSERT_EQ(NVTGetFrameID(line.c_str(), static_cast<int>(line.size()), err),
                      walked < 0 ? -2 : walked)
                << line;
        }
    }
    const NameIndex index(small, 8);
    // ON is in rows 0 and 4, and the first one has to win, as it does when walking the table from
    // the top.
    EXPECT_EQ(index.Find("on"), 0);
    EXPECT_EQ(index.Find("OFF"), 3);
    EXPECT_EQ(index.Find(std::string(600, 'q').c_str()), 7) << "a word is cut to 511 bytes";
    EXPECT_EQ(index.Find(nullptr), -2);
}

// Returns 1 for an accepted number, 0 for a refused text and -1 for a null pointer. An empty text
// counts as 0.0, and so does a lone point, while a lone sign or a signed zero is refused. Without
// an exponent, reading stops at the first character that no longer fits, so "1.2.3" gives 1.2 and
// "1-2" gives 1; with an exponent the same slip, "1.2.3e1", is refused.
TEST(CommandWords, Atof) {
    struct Case {
        const char* text;
        int result;
        double value;
    } cases[] = {
        {"", 1, 0.0},
        {"0", 1, 0.0},
        {"00.00", 1, 0.0},
        {".", 1, 0.0},
        {"-0", 0, 0},
        {"+0", 0, 0},
        {"+", 0, 0},
        {"-", 0, 0},
        {"1.5e2", 1, 150},
        {"2E-3", 1, 0.002},
        {"1e2e3", 0, 0},
        {"e5", 0, 0},
        {"5e", 0, 0},
        {"1e1.5", 0, 0},
        {"1.2.3e1", 0, 0},
        {"0x10", 0, 0},
        {"1,5", 0, 0},
        {".5", 1, 0.5},
        {"1.2.3", 1, 1.2},
        {"1-2", 1, 1},
        {"0e5", 1, 0.0},
        {"-2.5", 1, -2.5},
        {"1e127", 1, 1e127},
        {"1e128", 0, 0},
        {"1e-128", 1, 1e-128},
        {"1e-129", 0, 0},
        {"1234567890.12345e1", 0, 0},
        {"123456789.12345e1", 1, 1234567891.2345},
        {"1e+0000012", 0, 0},
        {"1e+000012", 1, 1e12},
    };
    for (const Case& c : cases) {
        // The whole zeroed buffer is passed with its full size, so the terminating zero has to end
        // the number and not the length.
        char field[kNvtWord] = {};
        std::strcpy(field, c.text);
        // No case has this value, so it shows whether a refused text was written to the result.
        double v = -99.0;
        EXPECT_EQ(ATOF(field, kNvtWord, &v), c.result) << c.text;
        if (c.result == 1) {
            // A relative tolerance, as the values run from 1e-128 to 1e127; the tiny constant
            // keeps it above zero for the rows that expect 0.
            EXPECT_NEAR(v, c.value, std::abs(c.value) * 1e-12 + 1e-300) << c.text;
        } else {
            EXPECT_EQ(v, -99.0) << c.text << ": a refused text leaves the value";
        }
    }
    double v = 7;
    // With length 0 the characters are not looked at, and the field counts as empty: accepted,
    // with the value 0.0.
    EXPECT_EQ(ATOF("12", 0, &v), 1);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(ATOF(nullptr, 3, &v), -1);
    EXPECT_EQ(ATOF("1", 1, nullptr), -1);
    EXPECT_EQ(ATOF("12x", 2, &v), 1) << "only `length` bytes are examined";
    EXPECT_EQ(v, 12.0);
}

// Here -1 means success and -2 refusal. Each field is read as a number and cut to an integer, so
// "1e2" gives 100 and "25e-1" gives 2. An empty field in the middle counts as 0, but a missing
// fourth field is refused, and anything after the fourth is ignored.
TEST(CommandWords, ParseIP) {
    struct Case {
        const char* text;
        int result;
        uint8_t bytes[4];
    } cases[] = {
        {"10.1.2.3", -1, {10, 1, 2, 3}},
        {"10.0.0.256", -2, {}},
        {"1.2.3", -2, {}},
        {"1.2.3.", -2, {}},
        {"1.2.3.4.5", -1, {1, 2, 3, 4}},
        {"1..2.3", -1, {1, 0, 2, 3}},
        {"1e2.0.0.1", -1, {100, 0, 0, 1}},
        {"25e-1.0.0.1", -1, {2, 0, 0, 1}},
        {"", -2, {}},
        {"a.b.c.d", -2, {}},
        {"-1.0.0.0", -2, {}},
    };
    for (const Case& c : cases) {
        // ParseIP takes a writable char pointer, so it gets a copy and not the literal itself.
        char text[64];
        std::strcpy(text, c.text);
        uint8_t out[4] = {9, 9, 9, 9};
        EXPECT_EQ(ParseIP(text, out), c.result) << c.text;
        // After a refusal the output may be partly written, so it is compared only for accepted
        // texts.
        if (c.result == -1) {
            EXPECT_EQ(0, std::memcmp(out, c.bytes, 4)) << c.text;
        }
    }
    std::string field32 = std::string(32, '1') + ".0.0.1";
    // A vector gives a writable copy of the long text; the terminating zero has to be added by
    // hand because the string's range does not include it.
    std::vector<char> t(field32.begin(), field32.end());
    t.push_back(0);
    uint8_t out[4];
    EXPECT_EQ(ParseIP(t.data(), out), -2);
    // The third field is over 255, so the address is refused after 7 and 8 have been stored. A
    // caller that must keep its old address on failure has to parse into a temporary and copy it
    // only on -1.
    char partial[] = "7.8.300.1";
    uint8_t keep[4] = {0, 0, 0, 0};
    EXPECT_EQ(ParseIP(partial, keep), -2);
    EXPECT_EQ(keep[0], 7);
    EXPECT_EQ(keep[1], 8) << "bytes before the refused field stay written";
}

}  // namespace
