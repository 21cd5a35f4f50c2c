/*
 * Turns the argument text of maintenance and diagnostic commands into request records, converts
 * the stored-data request to and from its 44-byte wire form, and writes a reference-station text
 * line with its CRC. Commands with a simple argument list are described by an ArgRule table and
 * run through ReadLine. Commands where one argument decides what may follow walk the line with
 * BEGIN and Next, storing fields as they go, so a refused line can leave the record partly filled.
 * An omitted optional word often leaves its field unwritten, so these parsers depend on the caller
 * having cleared the record.
 */
#include "ptl/maint_commands.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ptl/command_settings.h"
#include "ptl/command_tables.h"
#include "ptl/command_words.h"
#include "ptl/port_commands.h"
#include "ptl/wire.h"
#include "runtime/checksum.h"

using namespace cmdw;

// The row order carries meaning: the FResetTarget values in the header are positions in this
// table, such as 9 for GLOALMANAC and 26 for TOLVAN. A word inserted in the middle would shift
// every later target.
const char* const m_pFResetTarget[kFResetTargetNum] = {
    "STANDARD",       "COMMAND",       "GPSALMANAC",    "GPSEPHEM",   "GLOEPHEM",      "MODEL",
    "CLKCALIBRATION", "SBASALMANAC",   "LAST_POSITION", "GLOALMANAC", "GALFNAV_EPH",   "GALINAV_EPH",
    "GALFNAV_ALM",    "GALINAV_ALM",   "PROFILEINFO",   "QZSSALMANC", "QZSSEPHEMERIS", "BDSALMANAC",
    "BDSEPHEMERIS",   "USET_ACCOUNTS", "ETHERNET",      "EPHALM",     "IONUTC",        "GLOK",
    "GLOIFB",         "BATCHTEST",     "TOLVAN"};

namespace {

// A macro and not a function, so that __LINE__ is the line of the parser using it. It expects
// variables called line, length and error in scope.
#define BEGIN(p) Begin(&(p), line, length, error, "ptl/maint_commands", __LINE__)

constexpr const char* kTimeMessage =
    "Invalid file num or time, should be number or time str yyyy/mm/dd-hh:mm:ss";

// For commands that may be given bare: a missing argument becomes success, and other results pass
// through unchanged.
int OkOnEmpty(int r) {
    return r == eNvtEMPTY ? eNvtOK : r;
}

// "yyyy/mm/dd-hh:mm:ss".
bool IsTime(const char* w) {
    // The exact length is tested first, so the loop can index 0 to 18 without meeting the end of
    // the word and longer text is refused. Only the shape is tested, not the range of a month or
    // an hour.
    if (std::strlen(w) != 19) return false;
    for (int i = 0; i < 19; ++i) {
        const char c = w[i];
        switch (i) {
            case 4:
            case 7:
                if (c != '/') return false;
                break;
            case 10:
                if (c != '-') return false;
                break;
            case 13:
            case 16:
                if (c != ':') return false;
                break;
            default:
                // The cast is needed because isdigit is undefined for negative values, which a
                // plain char of 0x80 or above may be.
                if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        }
    }
    return true;
}

}  // namespace

bool DataOptRequest_Encode(const DataOptRequest& r, uint8_t* out, int room) {
    if (!out) return false;
    WireWriter w{out, room};
    // The order of the calls is the wire layout, 4 + 4 + 4 + 32 = 44 bytes, and
    // DataOptRequest_Decode must read in the same order.
    w.u32(r.operation).i32(r.number).u32(r.fileType).bytes(r.time, sizeof r.time);
    return w.ok && w.n == kDataOptRequestSize;
}

// The fields are assigned before the reader's ok flag is returned, so on false the record has
// already been overwritten and must not be used.
bool DataOptRequest_Decode(const uint8_t* in, int size, DataOptRequest* r) {
    if (!in || !r) return false;
    WireReader rd{in, size};
    r->operation = rd.u32();
    r->number = rd.i32();
    r->fileType = rd.u32();
    rd.take(r->time, sizeof r->time);
    // The 32 bytes read may hold no zero, so the last one is forced to end the string.
    r->time[sizeof r->time - 1] = 0;
    return rd.ok;
}

// A missing delay is not an error here, unlike in NVTGetIntValue, which hands the no-argument
// result to its caller.
int NVTGetReSet(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Number(0, 60, kIncl | kBoundInt, "", "Invalid delay", kStoreU8, 0, 1)};
    return OkOnEmpty(ReadLine(line, length, record, error, r));
}

int NVTGetFReset(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {
        Optional(Keyword(m_pFResetTarget, kFResetTargetNum, "", "Invalid target", kStoreU8))};
    return OkOnEmpty(ReadLine(line, length, record, error, r));
}

int NVTGetIntValue(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Number(0, 0, kBoundInt, "", "Invalid Args", kStoreI32, 0, 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetQualityLevel(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Number(0, 4, kIncl | kBoundInt, "", "Invalid Level", kStoreI32, 0, 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetTraceLevel(const char* line, int length, void* record, char* error) {
    // The default goes in before ReadLine, since setting it afterwards would overwrite a level
    // given on the line.
    static_cast<TraceLevelRequest*>(record)->app = 1;
    static const ArgRule r[] = {
        Number(0, 5, kIncl | kBoundInt, "", "Invalid Level", kStoreI32, offsetof(TraceLevelRequest, own), 1),
        Number(0, 5, kIncl | kBoundInt, "", "Invalid Level", kStoreI32, offsetof(TraceLevelRequest, app), 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSetTestMode(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    auto* t = static_cast<SwitchPortRequest*>(record);
    char word[kNvtWord];
    if (!Next(&p, word)) return eNvtEMPTY;
    // The row is stored before it is checked, so a refusal leaves -1 in the record.
    t->on = CompareStr(word, m_pONOFF, 2);
    if (t->on < 0) return Refuse(error, "Invalid Switch, Should be ON/OFF");
    // Set before the optional word is looked for, so both early returns below leave 0, no port.
    t->port = 0;
    if (!Next(&p, word)) return eNvtOK;
    const int port = CompareStr(word, m_EECHO_Str, kPortNameNum);
    if (port < 0) return eNvtOK;  // a name not in the table: no port
    if (port > 4) return Refuse(error, "Invalid Port, Only COM1-COM3 Supported");
    t->port = port;
    return eNvtOK;
}

int NVTGetONOFF(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Keyword(m_pONOFF, 2, "", "Invalid Para"))};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSetCheckMode(const char* line, int length, void* record, char* error) {
    return NVTGetONOFF(line, length, record, error);
}

int NVTGetSetAutoSelfCheck(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    auto* s = static_cast<SwitchLevelRequest*>(record);
    char word[kNvtWord];
    if (!Next(&p, word)) return eNvtEMPTY;
    s->on = CompareStr(word, m_pONOFF, 2);
    if (s->on < 0) return Refuse(error, "Invalid Switch");
    s->level = 0;
    // Row 0 of the switch table ends the command with level 0; the other row makes the level
    // mandatory.
    if (s->on == 0) return eNvtOK;
    if (!Next(&p, word)) return Refuse(error, "Empty Error Level");
    double v = 0;
    // The level is kept in 8 bits: a level above 255 is refused, never cut.
    if (!NVTAtofWord(word, &v) || !(v >= 0.0) || NVTToInteger(v) > 255)
        return Refuse(error, "Invalid Error Level");
    s->level = static_cast<int32_t>(NVTToInteger(v));
    return eNvtOK;
}

// The rules reach their fields through offsetof because the compiler may pad between the 32-bit
// switch and the double.
int NVTGetSHIFT2MID(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {
        Optional(Keyword(m_pONOFF, 2, "", "Invalid Switch, Should be ON/OFF", kStoreI32,
                         offsetof(SwitchOffsetRequest, on))),
        Number(0, 0, 0, "", "Invalid Para", kStoreF64, offsetof(SwitchOffsetRequest, offset), 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSETSTORAGEDEV(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Keyword(m_pStoreDevName, 3, "", "Invalid Storage Device Name"))};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSwitch(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Keyword(m_pSwtich, 2, "", "Invalid Switch"))};
    return ReadLine(line, length, record, error, r);
}

// The operation decides how much must follow: query, refresh and terminate end at the first word,
// while the others need a directory number or a time and may add a file type. The word 3 gives
// number 3 and leaves time empty; a time word gives number -1 and fills time.
int NVTGetDATAOPT(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    auto* d = static_cast<DataOptRequest*>(record);
    char word[kNvtWord];
    if (!Next(&p, word)) return Refuse(error, "Empty Operation");
    const int op = CompareStr(word, m_pDataOpt, 6);
    if (op < 0) return Refuse(error, "Invalid Operation");
    d->operation = static_cast<uint32_t>(op);
    if (op == kDataOptQuery || op == kDataOptRefresh || op == kDataOptTerminate) return eNvtOK;
    if (!Next(&p, word)) return Refuse(error, "Empty file num or time");
    double v = 0;
    // The number is tried first, which needs NVTAtofWord to refuse a time string: if it accepted
    // the leading digits, the year would be stored as a directory number.
    if (NVTAtofWord(word, &v) && v >= 0.0) {
        // A number beyond 32 bits would name another directory: refused.
        if (NVTToInteger(v) > INT32_MAX) return Refuse(error, kTimeMessage);
        d->number = static_cast<int32_t>(NVTToInteger(v));
    } else if (IsTime(word)) {
        // Copies 19 characters without a terminator; the zero after them comes from the cleared
        // record. The '-' at index 10 then becomes the space the record's form has.
        std::memcpy(d->time, word, 19);
        d->time[10] = ' ';
        d->number = -1;
    } else {
        return Refuse(error, kTimeMessage);
    }
    if (!Next(&p, word)) return eNvtOK;
    const int type = CompareStr(word, m_pRawDataType, 9);
    if (type < 0) return Refuse(error, "Invalid File Type");
    d->fileType = static_cast<uint32_t>(type);
    return eNvtOK;
}

int NVTGetFTPC(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    auto* f = static_cast<FtpcRequest*>(record);
    char word[kNvtWord];
    // Set before any return, so a request without a port word carries 21.
    f->port = 21;
    if (!Next(&p, word)) return Refuse(error, "Empty Operation");
    f->operation = CompareStr(word, m_pFTPC, 2);
    if (f->operation < 0) return Refuse(error, "Invalid Operation");
    if (f->operation == 1) return eNvtOK;
    if (!Next(&p, word)) return Refuse(error, "Empty IP address");
    if (ParseIP(word, f->address) != eNvtOK) return Refuse(error, "Invalid IP address");
    if (!Next(&p, word)) return eNvtOK;
    // The port is tested both as a double and as an integer: a fraction such as 0.2 is above 0 yet
    // can become integer 0, which the last test refuses.
    double v = 0;
    // The setting keeps 16 bits: a port above 65,535 is refused.
    if (!NVTAtofWord(word, &v) || !(v > 0.0) || NVTToInteger(v) > 65535 || NVTToInteger(v) < 1)
        return Refuse(error, "Invalid Port");
    f->port = static_cast<int32_t>(NVTToInteger(v));
    return eNvtOK;
}

int NVTGetBIST(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Keyword(m_pBIST, 3, "Empty Operation", "Invalid Operation")};
    return ReadLine(line, length, record, error, r);
}

int NVTGetBoardTest(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    auto* b = static_cast<BoardTestRequest*>(record);
    // Cleared here and not left to the caller, so choice and server are zero for the tests that
    // take no second word.
    std::memset(b, 0, sizeof *b);
    char word[kNvtWord];
    if (!Next(&p, word)) return Refuse(error, "Empty BoardTest Type");
    b->test = CompareStr(word, m_pBoardTestType, 16);
    if (b->test < 0) return Refuse(error, "Invalid BoardTest Type");
    // The case numbers are rows of m_pBoardTestType, so a change to that table's order must be
    // made here too.
    switch (b->test) {
        case 1: {  // SERIAL
            // Placed so that the row is the port number: COM2 gives 2, and ALL gives 0.
            static const char* const kPorts[4] = {"ALL", "COM1", "COM2", "COM3"};
            if (!Next(&p, word)) return Refuse(error, "Empty serial port");
            b->choice = CompareStr(word, kPorts, 4);
            if (b->choice < 0) return Refuse(error, "Invalid serial port, should be COM1 - COM3");
            break;
        }
        case 12:  // CLKOUT
            if (!Next(&p, word)) return Refuse(error, "Empty clk out source");
            b->choice = CompareStr(word, m_pClkOutSrc, 3);
            if (b->choice < 0) return Refuse(error, "Invalid clk out source");
            break;
        case 13:  // NORMALTEST
            if (!Next(&p, word)) return Refuse(error, "Empty server config");
            if (std::strlen(word) > 80) return Refuse(error, "Server config str over length");
            if (!EndPointPortsFit(word)) return Refuse(error, "Invalid server config");
            std::snprintf(b->server, sizeof b->server, "%.*s", static_cast<int>(sizeof b->server - 1), word);
            break;
        case 14:  // IMUTEST
            if (!Next(&p, word)) return Refuse(error, "Empty imutest process");
            b->choice = CompareStr(word, m_pIMUTest, 3);
            if (b->choice < 0) return Refuse(error, "Invalid imutest processe");
            break;
        default:
            break;
    }
    return eNvtOK;
}

int NVTSetRefStation(char* text, int, double x, double y, double z, uint32_t status, uint32_t type) {
    if (!text) return eNvtOK;
    int n = std::snprintf(text, 256, "#REFSTATIONA,00000000,%.3lf,%.3lf,%.3lf,%u,%u,", x, y, z, status, type);
    // snprintf gives the length it wanted, so a line too long for the buffer shows up here and
    // becomes an empty text, not a cut one. The trailer takes 1 + 8 + 2 characters and a zero, and
    // 240 + 12 = 252 stays within 256.
    if (n < 1 || n > 240) {
        text[0] = 0;
        return eNvtOK;
    }
    // The CRC starts after the '#' and runs through the last comma, hence text + 1 and n - 1. The
    // '*' is appended afterwards and is not covered.
    const uint32_t crc =
        CalculateBlockCRC32(static_cast<uint32_t>(n - 1), reinterpret_cast<const uint8_t*>(text + 1));
    std::snprintf(text + n, 256 - static_cast<size_t>(n), "*%08X\r\n", crc);
    return eNvtOK;
}
