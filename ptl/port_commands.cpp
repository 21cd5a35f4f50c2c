/*
 * Turns the text of port, network, CAN, odometer and timing-output commands into configuration
 * records. A reader splits the line with Words, usually resets the record to its defaults, then
 * takes the words in a fixed order, turning names into table rows and numbers into range-checked
 * fields. A missing optional word ends the line as accepted and leaves the defaults standing; a
 * wrong word or a missing required one goes through Refuse, which sets the message and gives the
 * error code. Fields are written while words are read, so after a refusal the record may be half
 * filled and must not be applied.
 */
#include "ptl/port_commands.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ptl/command_args.h"
#include "ptl/command_parse.h"
#include "ptl/command_tables.h"
#include "ptl/sensor_records.h"
#include "runtime/checksum.h"
#include "runtime/trace.h"

// NVTCom accepts a rate only if it is listed here, even when the word is a valid number.
const int kCommandBaudRates[kSerialBaudNum] = {300,   600,   900,   1200,   2400,   4800,   9600,
                                               19200, 38400, 57600, 115200, 230400, 460800, 921600};
// The row is stored as the type, and NVTGetNTRIPConfig ends the line at row 0, so DISABLED must
// stay first.
const char* const kNtripTypeName[3] = {"DISABLED", "CLIENT", "SERVER"};
// Runs row for row with kCanBitRate: the name found here picks the rate there, so both lists must
// change together. "500K" is row 11, which gives 500000.
const char* const kCanBitRateName[15] = {"5K",   "10K",  "20K",  "40K",  "50K",  "80K",  "100K", "125K",
                                         "200K", "250K", "400K", "500K", "666K", "800K", "1000K"};
const int32_t kCanBitRate[15] = {5000,   10000,  20000,  40000,  50000,  80000,  100000, 125000,
                                 200000, 250000, 400000, 500000, 666000, 800000, 1000000};
// MANUAL must stay row 1: NVTGetADJUST1PPS tests for that number to decide whether a period word
// comes before the offset.
const char* const kAdjust1PpsMode[5] = {"OFF", "MANUAL", "MARK", "MARKWITHTIME", "TIME"};

namespace {

// The row is what the record stores: V1 is 0 and V2 is 1.
const char* const kNtripVersion[2] = {"V1", "V2"};
const char* const kNmeaVersion[2] = {"V31", "V41"};
const char* const kAdjustPeriod[2] = {"ONCE", "CONTINUOUS"};
// DISABLE must stay row 0, since NVTGetPPS stops reading there.
const char* const kPpsSwitch[4] = {"DISABLE", "ENABLE", "ENABLE_FINE_TIME", "ENABLE_FINE_TIME_MINUTE_ALIGN"};
// POSITIVE must stay row 1, the polarity NVTGetFreqOut presets for a line that leaves the word
// out.
const char* const kPolarity[2] = {"NEGATIVE", "POSITIVE"};
const char* const kCanPortName[2] = {"CAN1", "CAN2"};
const char* const kOnOff[2] = {"OFF", "ON"};

// The words of one command line after the command word.
struct Words {
    NvtParse p;
    // Holds only the latest word. next() reuses the buffer, so a reader must convert or copy a
    // word before asking for another.
    char w[kNvtWord];
    // Tells whether the line could be opened for reading; readers test it before their first
    // next().
    bool ok = false;
    // On failure the message is already set, to an empty one, so readers just return eNvtERR
    // without calling Refuse.
    Words(const char* line, int length, char* error) {
        ok = NVTInit(&p, line, length) == eNvtOK;
        if (!ok) {
            OruLogTrace(0, "ptl/port_commands", __LINE__, "NVTInit(pMal, pData, maxBytelen) == eNvtOK");
            NVTSetError(error, "");
        }
    }
    // Readers take false as a missing word: the accepted end of the line where the word is
    // optional, a refusal where it is required.
    bool next() { return NVTGetStr(&p, w) == eNvtOK; }
};

// Lets a reader set the message and leave in one statement.
int Refuse(char* error, const char* message) {
    NVTSetError(error, message);
    return eNvtERR;
}

// The row doubles as the port number kept in the records, and a negative result means the word is
// no port name, which is how readers make the port optional. Going by the range checks and
// messages below, COM1 to COM4 are rows 1 to 4, ICOM1 to ICOM4 rows 5 to 8 and CCOM1 to CCOM4 rows
// 13 to 16.
int PortRow(const char* word) {
    return CompareStr(word, m_EECHO_Str, kPortNameNum);
}

// A strict number (ATOF) of the word: true with the value.
bool Num(const char* word, double* v) {
    return NVTAtofWord(word, v) == 1;
}

// A run of decimal digits, held at 2^32 - 1: digits up to the first other
// character; `rest` tells whether anything follows them, `digits` how many.
uint64_t Decimal(const char* w, bool* rest, int* digits) {
    uint64_t v = 0;
    int n = 0;
    while (w[n] >= '0' && w[n] <= '9') {
        v = v * 10 + static_cast<uint64_t>(w[n] - '0');
        // Clamping after each digit keeps the next multiplication by 10 well inside 64 bits,
        // however long the word is. 4294967296 and anything larger all come out as 0x100000000, so
        // the range tests of the callers still refuse them.
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull + 1;  // saturated: too large for any field
        ++n;
    }
    // Either output pointer may be null. A word that does not start with a digit gives 0 with
    // `digits` 0, which is how a caller tells it from a real zero.
    if (rest) *rest = w[n] != 0;
    if (digits) *digits = n;
    return v;
}

// Reads hexadecimal digits of either case up to the first other character, with the same ceiling
// as Decimal. "1F" gives 1 * 16 + 15 = 31, while "0x1F" stops at the x with value 0 and `rest`
// true.
uint64_t Hex(const char* w, bool* rest) {
    uint64_t v = 0;
    int n = 0;
    for (;; ++n) {
        const char c = w[n];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull + 1;
    }
    *rest = w[n] != 0;
    return v;
}

// The terminating zero is copied too, so the longest text that fits has room - 1 characters. A
// longer one returns false and leaves the target untouched instead of being cut short.
bool CopyText(char* to, size_t room, const char* from) {
    const size_t n = std::strlen(from);
    if (n >= room) return false;
    std::memcpy(to, from, n + 1);
    return true;
}

// A port number above 0 and at most 65,535 (a 16-bit field): true with the port.
bool NetPort(const char* w, uint16_t* port) {
    double v;
    // Written as !(v > 0) rather than v <= 0 so that a NaN would be refused as well.
    if (!Num(w, &v) || !(v > 0)) return false;
    const int64_t n = NVTToInteger(v);
    // A fraction above 0 may still convert to 0, so the integer is tested again. The upper bound
    // keeps the cast from wrapping: 65537 would otherwise become port 1.
    if (n <= 0 || n > 65535) return false;
    *port = static_cast<uint16_t>(n);
    return true;
}

}  // namespace

// Checks the port part of "host:port" or "host:port:local". Null or text without a colon passes,
// as there is no port to judge. The port must be 1 to 65535, while the local port may be 0. So
// "host:5000" and "host:5000:0" pass, and "host:0", "host:5000x" and "host:5000:" fail.
bool EndPointPortsFit(const char* endPoint) {
    const char* colon = endPoint ? std::strchr(endPoint, ':') : nullptr;
    if (!colon) return true;
    bool rest = false;
    int digits = 0;
    const uint64_t port = Decimal(colon + 1, &rest, &digits);
    if (digits == 0 || port < 1 || port > 65535) return false;
    // Steps over the digits just read, so that only the end of the text or a second colon is
    // allowed next.
    const char* after = colon + 1 + digits;
    if (!*after) return true;
    if (*after != ':') return false;
    const uint64_t local = Decimal(after + 1, &rest, &digits);
    // Nothing may follow the local port, hence the test of `rest`, which the first port does not
    // need because the character after it is examined directly.
    return digits > 0 && !rest && local <= 65535;
}

// Packs the settings into one number, a byte each from the lowest up: port, rxMode, txMode,
// responses. Port 1, rx 2, tx 3 and responses 1 give 0x01030201. A value above 255 would spill
// into the byte above it.
uint32_t PackInterfaceMode(const InterfaceModeConfig& c) {
    return static_cast<uint32_t>(c.port) | static_cast<uint32_t>(c.rxMode) << 8 |
           static_cast<uint32_t>(c.txMode) << 16 | static_cast<uint32_t>(c.responses) << 24;
}

// Holds one flag per interface mode row, so the table must keep the order and length of the mode
// list. A mode outside the range gives 0. NVTGetInterfaceMode does not consult it: recognising a
// mode's name and accepting the mode are separate tests.
int InterfaceModeAccepted(int mode) {
    static const uint8_t accepted[kInterfaceModeNum] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                                        0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    return mode >= 0 && mode < kInterfaceModeNum ? accepted[mode] : 0;
}

// An index outside the table yields "NONE" instead of a read past its end.
const char* GetInterfaceFormatStr(int index) {
    return index >= 0 && index < kInterfaceModeNum ? m_pINTERFACEMODE[index] : "NONE";
}
// The inverse of GetInterfaceFormatStr: the row of a mode name, negative for an unknown one.
int ExtractInterfaceMode(const char* word) {
    return CompareStr(word, m_pINTERFACEMODE, kInterfaceModeNum);
}
int ExtractIPPtl(const char* word) {
    return CompareStr(word, m_NetProtocol, 3);
}

// ---- serial and network ports ----

int NVTCom(const char* line, int length, SerialPortConfig* r, char* error, int withEcho) {
    Words a(line, length, error);
    // The record is tested before the reset that follows, which would otherwise write through a
    // null pointer.
    if (!a.ok || !r) return eNvtERR;
    *r = SerialPortConfig{};
    // Set before any word is read, because the line may stop right after the baud rate: 8 data
    // bits, 1 stop bit and break on then stand.
    r->dataBits = 8;
    r->stopBits = 1;
    r->brk = 1;
    if (!a.next()) return Refuse(error, "Empty port");
    const int port = PortRow(a.w);
    // The port may be left out. A first word that is no port name is tried as the baud rate
    // instead, and if that fails too the message blames the port, since the word could have been
    // meant as either.
    const bool named = port >= 0;
    if (named) {
        r->port = static_cast<uint8_t>(port);
        if (!a.next()) return Refuse(error, "Empty baud rate");
    }
    double v = 0;
    bool rate = Num(a.w, &v);
    if (rate) {
        rate = false;
        // The comparison is exact, so 9600.5 is refused and the later cast to an integer loses
        // nothing.
        for (int b : kCommandBaudRates) rate = rate || v == b;
    }
    if (!rate) return Refuse(error, named ? "Invalid baud rate" : "Invalid port");
    r->baud = static_cast<uint32_t>(v);
    if (!a.next()) return eNvtOK;
    const int parity = ExtractParity(a.w);
    if (parity < 0) return Refuse(error, "Invalid parity");
    r->parity = static_cast<uint8_t>(parity);
    if (!a.next()) return eNvtOK;
    if (!Num(a.w, &v) || (v != 7 && v != 8)) return Refuse(error, "Invalid databits");
    r->dataBits = static_cast<uint8_t>(v);
    if (!a.next()) return eNvtOK;
    if (!Num(a.w, &v) || (v != 1 && v != 2)) return Refuse(error, "Invalid stopbits");
    r->stopBits = static_cast<uint8_t>(v);
    if (!a.next()) return eNvtOK;
    const int hs = ExtractHandshake(a.w);
    if (hs < 0) return Refuse(error, "Invalid handshake");
    r->handshake = static_cast<uint8_t>(hs);
    // The echo word exists only in one of the two commands, and it shifts the break word by one
    // place. After the handshake, "OFF ON" sets echo from OFF and break from ON when echo is read;
    // without it, OFF is the break word and ON is not read.
    if (withEcho) {
        if (!a.next()) return eNvtOK;
        const int e = ExtractOnOff(a.w);
        if (e < 0) return Refuse(error, "Invalid echo");
        r->echo = static_cast<uint8_t>(e);
    }
    if (!a.next()) return eNvtOK;
    const int b = ExtractOnOff(a.w);
    if (b < 0) return Refuse(error, "Invalid break");
    r->brk = static_cast<uint8_t>(b);
    return eNvtOK;
}

// Shares NVTCom with NVTGetSerialConfig; this form has the echo word between handshake and break.
int NVTGetCom(const char* line, int length, void* record, char* error) {
    return NVTCom(line, length, static_cast<SerialPortConfig*>(record), error, 1);
}
// The form without an echo word: the word after the handshake is the break switch.
int NVTGetSerialConfig(const char* line, int length, void* record, char* error) {
    return NVTCom(line, length, static_cast<SerialPortConfig*>(record), error, 0);
}

int NVTGetICOMConfig(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<NetPortConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = NetPortConfig{};
    // Preset so that a line without the last word means the same as one ending in ALL, the only
    // value that word may have.
    r->bindAll = 1;
    if (!a.next()) return Refuse(error, "Empty protocol");
    const int port = PortRow(a.w);
    const bool named = port >= 0;
    if (named) {
        // Only row 0 and the four ICOM ports can carry a network protocol; other known port names
        // are refused here.
        if (port != 0 && (port < 5 || port > 8)) return Refuse(error, "Invalid port");
        r->port = static_cast<uint8_t>(port);
        if (!a.next()) return Refuse(error, "Empty protocol");
    }
    const int proto = ExtractIPPtl(a.w);
    if (proto < 0) return Refuse(error, named ? "Invalid protocol" : "Invalid port");
    r->protocol = static_cast<uint8_t>(proto);
    // Protocol row 0 needs no endpoint, so whatever follows it is not read.
    if (proto == 0) return eNvtOK;
    if (!a.next()) return Refuse(error, "Empty endpoint");
    // A port the socket cannot take (0, above 65,535) is refused, not wrapped or left to the kernel.
    if (!CopyText(r->endPoint, sizeof r->endPoint, a.w) || !EndPointPortsFit(r->endPoint))
        return Refuse(error, "Invalid endpoint");
    if (!a.next()) return eNvtOK;
    // strcmp is case-sensitive, so the word is raised first to let "all" match.
    ToUpperWord(a.w);
    if (std::strcmp(a.w, "ALL") != 0) return Refuse(error, "Invalid bindInterface");
    return eNvtOK;
}

int NVTGetNTRIPConfig(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<NtripConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = NtripConfig{};
    r->bindAll = 1;
    if (!a.next()) return Refuse(error, "Empty NTRIP type");
    const int port = PortRow(a.w);
    const bool named = port >= 0;
    if (named) {
        r->port = static_cast<uint8_t>(port);
        if (!a.next()) return Refuse(error, "Empty NTRIP type");
    }
    // Reached with either the word after the port or the first word itself, which is why the
    // refusal below picks its message by `named`.
    const int type = CompareStr(a.w, kNtripTypeName, 3);
    if (type < 0) return Refuse(error, named ? "Invalid NTRIP type" : "Invalid port");
    r->type = static_cast<uint8_t>(type);
    // DISABLED takes no further words; the other two types must give version, endpoint and
    // mountpoint.
    if (type == 0) return eNvtOK;
    if (!a.next()) return Refuse(error, "Empty protocol");
    const int version = CompareStr(a.w, kNtripVersion, 2);
    if (version < 0) return Refuse(error, "Invalid protocol");
    r->protocol = static_cast<uint8_t>(version);
    if (!a.next()) return Refuse(error, "Empty endpoint");
    // Length is checked before the ports, so that EndPointPortsFit sees the complete text held in
    // the record.
    if (!CopyText(r->endPoint, sizeof r->endPoint, a.w)) return Refuse(error, "strlen(Endpoint) >= 80");
    if (!EndPointPortsFit(r->endPoint)) return Refuse(error, "Invalid endpoint");
    if (!a.next()) return Refuse(error, "Empty mountpoint");
    if (!CopyText(r->mountPoint, sizeof r->mountPoint, a.w)) return Refuse(error, "strlen(Mountpoint) >= 80");
    // User and password are optional but positional: a line cannot give a password without a user
    // word before it, nor the bind word without both.
    if (!a.next()) return eNvtOK;
    if (!CopyText(r->user, sizeof r->user, a.w)) return Refuse(error, "strlen(UserName) >= 30");
    if (!a.next()) return eNvtOK;
    if (!CopyText(r->password, sizeof r->password, a.w)) return Refuse(error, "strlen(PassWord) >= 30");
    if (!a.next()) return eNvtOK;
    ToUpperWord(a.w);
    if (std::strcmp(a.w, "ALL") != 0) return Refuse(error, "Invalid bindinterface");
    return eNvtOK;
}

int NVTGetInterfaceMode(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<InterfaceModeConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = InterfaceModeConfig{};
    r->responses = 1;
    if (!a.next()) return Refuse(error, "Empty rxtype");
    const int port = PortRow(a.w);
    const bool named = port >= 0;
    if (named) {
        r->port = static_cast<uint8_t>(port);
        if (!a.next()) return Refuse(error, "Empty rxtype");
    }
    // Both directions are looked up in the same mode list. The txtype is required, unlike the port
    // before the rxtype, so a line with a single mode is refused.
    const int rx = ExtractInterfaceMode(a.w);
    if (rx < 0) return Refuse(error, named ? "Invalid rxtype" : "Invalid port");
    r->rxMode = static_cast<uint8_t>(rx);
    if (!a.next()) return Refuse(error, "Empty txtype");
    const int tx = ExtractInterfaceMode(a.w);
    if (tx < 0) return Refuse(error, "Invalid txtype");
    r->txMode = static_cast<uint8_t>(tx);
    if (!a.next()) return eNvtOK;
    if (ExtractOnOff(a.w) < 0) return Refuse(error, "Invalid responses");
    return eNvtOK;
}

int NVTGetSend(const char* line, int length, void* record, char* error) {
    auto* r = static_cast<SendRequest*>(record);
    // Tested before the line is split, so an overlong line gets its own message.
    if (line && length > 128) return Refuse(error, "Input is too long");
    Words a(line, length, error);
    if (!a.ok || !r) return eNvtERR;
    *r = SendRequest{};
    const char* end = line + length;
    // The message is cut from the raw line between the quotes, not taken word by word, so its
    // spaces survive. The searches are bounded by the length and do not rely on a terminating
    // zero.
    const char* q1 = static_cast<const char*>(std::memchr(line, '"', static_cast<size_t>(length)));
    if (!q1) return Refuse(error, "Empty message");
    const char* q2 = static_cast<const char*>(std::memchr(q1 + 1, '"', static_cast<size_t>(end - q1 - 1)));
    // Exactly two quotes are allowed: a missing closing quote or a third one anywhere later
    // refuses the line.
    if (!q2 || std::memchr(q2 + 1, '"', static_cast<size_t>(end - q2 - 1)))
        return Refuse(error, "Invalid message");
    const size_t n = static_cast<size_t>(q2 - q1 - 1);
    // At most 98 characters are taken, which leaves room for the terminating zero. A zero byte
    // inside the text is refused, as it would end the stored string early.
    if (n >= 99 || std::memchr(q1 + 1, 0, n)) return Refuse(error, "Invalid message");
    std::memcpy(r->message, q1 + 1, n);
    r->message[n] = 0;
    // The word reader still stands at the first word. If that word opens with a quote, the port
    // was left out; otherwise it must be a port name. In COM2 "abc" the port is row 2 and the
    // message is 3 characters.
    if (a.next() && a.w[0] != '"') {
        const int port = PortRow(a.w);
        if (port < 0) return Refuse(error, "Invalid port");
        r->port = static_cast<uint8_t>(port);
    }
    return eNvtOK;
}

int NVTGetSendHex(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<SendHexRequest*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = SendHexRequest{};
    if (!a.next()) return Refuse(error, "Empty length");
    const int port = PortRow(a.w);
    const bool named = port >= 0;
    if (named) {
        r->port = static_cast<uint8_t>(port);
        if (!a.next()) return Refuse(error, "Empty length");
    }
    double v;
    if (!Num(a.w, &v)) return Refuse(error, named ? "Invalid length" : "Invalid port");
    // The bounds are written so that the cast below always yields 1 to 700; a fraction is dropped,
    // 3.7 becoming 3.
    if (!(v >= 1 && v <= 700)) return Refuse(error, "Invalid length");
    r->length = static_cast<uint16_t>(v);
    if (!a.next()) return Refuse(error, "Empty message");
    const int chars = static_cast<int>(std::strlen(a.w));
    // Two hex digits make one byte, so an odd count cannot be a whole message.
    if (chars % 2 != 0) return Refuse(error, "Invalid message");
    // The converted count must equal the announced length: for length 3, "0A0B0C" has 6 characters
    // and fits, while "0A0B" does not.
    if (ORUHexStr2Byte(a.w, r->data, chars) != r->length) return Refuse(error, "Invalid message");
    return eNvtOK;
}

int NVTGetTRANS(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<TransConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = TransConfig{};
    // A line without words is reported as eNvtEMPTY, not refused with a message, so the caller can
    // tell the two apart.
    if (!a.next()) return eNvtEMPTY;
    const int on = CompareStr(a.w, m_pONOFF, 2);
    if (on < 0) return Refuse(error, "Invalid Switch");
    r->on = on;
    // Switching off needs no ports; switching on needs both.
    if (on == 0) return eNvtOK;
    // The -2 makes a missing word fail the same test as an unknown port name, so both get one
    // message.
    int p = a.next() ? PortRow(a.w) : -2;
    if (p < 0) return Refuse(error, "Invalid Port1");
    r->port1 = p;
    p = a.next() ? PortRow(a.w) : -2;
    if (p < 0) return Refuse(error, "Invalid Port2");
    r->port2 = p;
    return eNvtOK;
}

int NVTGetWind(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<WindConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = WindConfig{};
    if (!a.next()) return eNvtEMPTY;
    // The first word may be the port or already the switch; only after a port name is a second
    // word required.
    const int port = PortRow(a.w);
    if (port >= 0) {
        r->port = port;
        if (!a.next()) return Refuse(error, "Empty Switch");
    }
    const int on = CompareStr(a.w, kOnOff, 2);
    if (on < 0) return Refuse(error, "Invalid Switch");
    r->on = on;
    return eNvtOK;
}

// The record here is a single byte that receives the row of the talker, and it is left untouched
// when the line is refused.
int NVTGetNMEATalker(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    if (!a.ok || !record) return eNvtERR;
    if (!a.next()) return Refuse(error, "Empty talker");
    ToUpperWord(a.w);
    const int row = CompareStr(a.w, m_pNMEATalkerID, 7);
    if (row < 0) return Refuse(error, "Invalid talker");
    *static_cast<uint8_t*>(record) = static_cast<uint8_t>(row);
    return eNvtOK;
}

// Works like NVTGetNMEATalker: the record is one byte, 0 for V31 and 1 for V41.
int NVTGetNMEAVersion(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    if (!a.ok || !record) return eNvtERR;
    if (!a.next()) return Refuse(error, "Empty version number");
    const int row = CompareStr(a.w, kNmeaVersion, 2);
    if (row < 0) return Refuse(error, "Invalid version number");
    *static_cast<uint8_t*>(record) = static_cast<uint8_t>(row);
    return eNvtOK;
}

// ---- Ethernet and network services ----

namespace {
// The next word as an address: -1, or -2 with the empty or invalid message.
int Address(Words& a, uint8_t* to, const char* empty, const char* invalid, char* error) {
    if (!a.next()) return Refuse(error, empty);
    if (ParseIP(a.w, to) != eNvtOK) return Refuse(error, invalid);
    return eNvtOK;
}
}  // namespace

int NVTGetIPConfig(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<IpConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = IpConfig{};
    if (!a.next()) return Refuse(error, "Empty address mode");
    ToUpperWord(a.w);
    // The interface name may be left out, so the first word is tested for it and then, failing
    // that, as the address mode.
    const bool named = std::strcmp(a.w, "ETHA") == 0;
    if (named) {
        if (!a.next()) return Refuse(error, "Empty address mode");
        ToUpperWord(a.w);
    }
    if (std::strcmp(a.w, "DHCP") == 0) {
        // DHCP ends the line at once; address, netmask and gateway keep their defaults.
        r->mode = 1;
        return eNvtOK;
    }
    if (std::strcmp(a.w, "STATIC") != 0)
        return Refuse(error, named ? "Invalid address mode" : "Invalid interface name");
    r->mode = 2;
    // STATIC requires all three addresses in this order. Address has already set the message when
    // it fails, so the code is simply passed on.
    if (Address(a, r->address, "Empty IP address", "Invalid IP address", error) != eNvtOK) return eNvtERR;
    if (Address(a, r->netmask, "Empty netmask", "Invalid netmask", error) != eNvtOK) return eNvtERR;
    return Address(a, r->gateway, "Empty gateway", "Invalid gateway", error);
}

int NVTGetDnsConfig(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<DnsConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = DnsConfig{};
    if (!a.next()) return Refuse(error, "Empty number of DNS servers");
    // The count is compared as text, so "01" or "1.0" is refused, and only one server can be
    // given.
    if (std::strcmp(a.w, "0") == 0) return eNvtOK;
    if (std::strcmp(a.w, "1") != 0) return Refuse(error, "Invalid number of DNS servers");
    r->count = 1;
    return Address(a, r->address, "Empty IP address", "Invalid IP address", error);
}

int NVTGetNFSConfig(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<NfsConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = NfsConfig{};
    return Address(a, r->address, "Empty IP address", "Invalid IP address", error);
}

int NVTGetFTPConfig(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<FtpServerConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = FtpServerConfig{};
    // The standard FTP control port, used when the line ends after the address.
    r->port = 21;
    if (Address(a, r->address, "Empty IP address", "Invalid IP address", error) != eNvtOK) return eNvtERR;
    if (!a.next()) return eNvtOK;
    // A port above 65,535 does not fit the 16-bit setting: refused, not wrapped.
    if (!NetPort(a.w, &r->port)) return Refuse(error, "Invalid Port");
    return eNvtOK;
}

int NVTGetPing(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<PingConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = PingConfig{};
    return Address(a, r->address, "Empty IP address", "Invalid IP address", error);
}

int NVTGetEC20(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<Ec20Request*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = Ec20Request{};
    if (!a.next()) return eNvtEMPTY;
    const int op = CompareStr(a.w, m_pEC20CMD, 4);
    if (op < 0) return Refuse(error, "Invalid Operation");
    // The row is used as the operation code in the switch below, so the order of m_pEC20CMD must
    // agree with the EC20_ constants.
    r->type = op;
    // Read ahead of the switch because all four operations need at least one parameter.
    if (!a.next()) return Refuse(error, "Empty Para");
    switch (op) {
        case EC20_COMCONFIG: {
            const int port = PortRow(a.w);
            // The lower bound refuses both an unknown name, which is negative, and row 0.
            if (port < 1 || port > 4) return Refuse(error, "Invalid com, should be com1 - com4");
            r->value = port;
            return eNvtOK;
        }
        case EC20_TCPCONFIG:
            if (ParseIP(a.w, r->address) != eNvtOK) return Refuse(error, "Invalid IP address");
            if (!a.next()) return Refuse(error, "Empty port");
            if (!NetPort(a.w, &r->port)) return Refuse(error, "Invalid Port");
            return eNvtOK;
        // The operations without a case of their own take a plain ON or OFF.
        default: {
            ToUpperWord(a.w);
            const int on = CompareStr(a.w, kOnOff, 2);
            if (on < 0) return Refuse(error, "Invalid switch, should be ON/OFF");
            r->value = on;
            return eNvtOK;
        }
    }
}

// ---- CAN and odometer ----

int NVTGetCANPortConfig(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<CanPortConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = CanPortConfig{};
    if (!a.next()) return Refuse(error, "Empty can port");
    ToUpperWord(a.w);
    const int port = CompareStr(a.w, kCanPortName, 2);
    if (port < 0) return Refuse(error, "Invalid can port");
    r->port = static_cast<uint8_t>(port);
    if (!a.next()) return Refuse(error, "Empty can state");
    const int on = CompareStr(a.w, kOnOff, 2);
    if (on < 0) return Refuse(error, "Invalid can state");
    r->enabled = on;
    if (!a.next()) return Refuse(error, "Empty can bitrate");
    const int rate = CompareStr(a.w, kCanBitRateName, 15);
    if (rate < 0) return Refuse(error, "Invalid can bitrate");
    // The record keeps the rate in bits per second, not the row, which is what
    // NVTCheckCANPortConfig later measures.
    r->bitRate = kCanBitRate[rate];
    return eNvtOK;
}

int NVTGetCANNodeConfig(const char* line, int length, void* record, char* error) {
    static const char* const kNodes[4] = {"NODE1", "NODE2", "NODE3", "NODE4"};
    Words a(line, length, error);
    auto* r = static_cast<CanNodeConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = CanNodeConfig{};
    if (!a.next()) return Refuse(error, "Empty can node");
    const int node = CompareStr(a.w, kNodes, 4);
    if (node < 0) return Refuse(error, "Invalid can node");
    // Nodes are stored from 0, so NODE1 is 0 and NODE4 is 3.
    r->node = static_cast<uint8_t>(node);
    if (!a.next()) return Refuse(error, "Empty can port");
    ToUpperWord(a.w);
    // NONE releases the node: the line is accepted with `bound` and `port` left at their defaults
    // and only the node recorded.
    if (std::strcmp(a.w, "NONE") == 0) return eNvtOK;
    const int port = CompareStr(a.w, kCanPortName, 2);
    if (port < 0) return Refuse(error, "Invalid can port");
    r->bound = 1;
    r->port = port;
    return eNvtOK;
}

int NVTGetCANCOMConfig(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<CanComConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = CanComConfig{};
    // -1 stands for no node, because 0 already means NODE1.
    r->node = -1;
    r->j1939 = 1;
    if (!a.next()) return Refuse(error, "Empty port");
    const int port = PortRow(a.w);
    const bool named = port >= 0;
    if (named) {
        // Only row 0 and the four CCOM ports are allowed.
        if (port != 0 && (port < 13 || port > 16)) return Refuse(error, "Invalid port");
        r->port = static_cast<uint8_t>(port);
        if (!a.next()) return Refuse(error, "Empty node");
    }
    ToUpperWord(a.w);
    if (std::strncmp(a.w, "NONE", 4) == 0) return eNvtOK;  // protocol NONE, PGN, priority, address 0
    if (std::strncmp(a.w, "NODE", 4) == 0) {
        bool rest = false;
        int digits = 0;
        const uint64_t n = Decimal(a.w + 4, &rest, &digits);
        // The digits after NODE must be a number from 1 to 4 with nothing behind it. "NODE3" is
        // stored as 2; "NODE", "NODE5" and "NODE3X" are refused.
        if (digits == 0 || rest || n < 1 || n > 4) return Refuse(error, "Invalid node");
        r->node = static_cast<int32_t>(n) - 1;
    } else {
        return Refuse(error, named ? "Invalid node" : "Invalid port");
    }
    if (!a.next()) return Refuse(error, "Invalid protocol");
    const int proto = CompareStr(a.w, m_CANProtocol, 19);
    if (proto < 0) return Refuse(error, "Invalid protocol");
    r->protocol = static_cast<uint8_t>(proto);
    // The flag is preset to 1, so a new protocol row counts as J1939 unless its number is added
    // here.
    if (proto == 0 || proto == 1 || proto == 4) r->j1939 = 0;  // NONE, CAN10, ISO15765
    if (!a.next()) return Refuse(error, "Invalid pgn");
    int digits = 0;
    bool rest = false;
    const uint64_t pgn = Decimal(a.w, &rest, &digits);
    // Decimal also gives 0 for a word without digits, so zero is accepted only when the word is
    // exactly "0". The upper limit keeps the number within 18 bits, at most 262143.
    if ((pgn == 0 && std::strcmp(a.w, "0") != 0) || pgn >= 0x40000) return Refuse(error, "Invalid pgn");
    r->pgn = static_cast<uint32_t>(pgn);
    if (!a.next()) return Refuse(error, "Invalid priority");
    // The priority and the address are bytes: a larger number is refused, not wrapped.
    const uint64_t prio = Decimal(a.w, &rest, &digits);
    // Priorities run from 0 to 7, the three bits a J1939 identifier has for them. "7" passes; "8",
    // "7a" and "00" are refused.
    if (rest || digits == 0 || (prio == 0 && std::strcmp(a.w, "0") != 0) || prio >= 8)
        return Refuse(error, "Invalid priority");
    r->priority = static_cast<uint8_t>(prio);
    if (!a.next()) return Refuse(error, "Invalid source addr");
    // The source address is read as hexadecimal, unlike the numbers before it: "10" means 16 and
    // "FF" 255, while "100" is 256 and refused.
    const uint64_t sa = Hex(a.w, &rest);
    if (rest || a.w[0] == 0 || (sa == 0 && std::strcmp(a.w, "0") != 0) || sa > 0xFF)
        return Refuse(error, "Invalid source addr");
    r->sourceAddress = static_cast<uint8_t>(sa);
    return eNvtOK;
}

int NVTGetDMIConfig(const char* line, int length, void* record, char* error) {
    static const char* const kDmi[6] = {"DMI1", "DMI2", "DMI3", "DMI4", "DMI5", "DMI6"};
    Words a(line, length, error);
    auto* r = static_cast<DmiConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = DmiConfig{};
    if (!a.next()) return eNvtEMPTY;
    ToUpperWord(a.w);
    const int dmi = CompareStr(a.w, kDmi, 6);
    if (dmi < 0) return Refuse(error, "Invalid DMI port");
    r->dmi = dmi;
    if (!a.next()) return Refuse(error, "Empty switch");
    const int on = CompareStr(a.w, m_pSwtich, 2);
    if (on < 0) return Refuse(error, "Invalid switch");
    r->on = on;
    // A disabled input needs neither source nor port, so its line ends here.
    if (on == 0) return eNvtOK;
    if (!a.next()) return Refuse(error, "Empty DMI source");
    const int src = CompareStr(a.w, m_pDMISource, 65);
    if (src < 0) return Refuse(error, "Invalid DMI source");
    r->source = src;
    if (!a.next()) return Refuse(error, "Empty DMI Input Port");
    const int port = PortRow(a.w);
    // Row 4, COM4, and rows 9 to 12 are left out on purpose of the test, as the message lists.
    if (!((port >= 1 && port <= 3) || (port >= 5 && port <= 8) || (port >= 13 && port <= 16)))
        return Refuse(error, "Invalid DMI Input Port. Support COM1 - COM3 / ICOM1 - ICOM4 / CCOM1 - CCOM4");
    r->port = port;
    return eNvtOK;
}

int NVTGetRAWDMI(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<DmiRecord*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = DmiRecord{};
    // All six values are required, even for inputs not in use, because the mask is found only by
    // its place after them.
    for (int k = 0; k < 6; ++k) {
        if (!a.next()) {
            char m[40];
            std::snprintf(m, sizeof m, "Empty DMI%d input", k + 1);
            return Refuse(error, m);
        }
        double v = 0;
        // A word that is not a number counts as 0 instead of refusing the line; only a missing
        // word is an error here.
        if (!Num(a.w, &v)) v = 0;
        // Values beyond 32 bits stick at the limit: 3000000000 is stored as 2147483647, not as a
        // negative number.
        r->value[k] = static_cast<int32_t>(std::clamp<int64_t>(NVTToInteger(v), INT32_MIN, INT32_MAX));
    }
    if (!a.next()) return Refuse(error, "Empty DMI mask");
    double v = 0;
    if (!Num(a.w, &v)) v = 0;
    r->present = static_cast<uint32_t>(NVTToInteger(v));
    return eNvtOK;
}

// The record is a bare 32-bit integer that receives the port row, 1 to 4.
int NVTGetCANCOM(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    if (!a.ok || !record) return eNvtERR;
    if (!a.next()) return eNvtEMPTY;
    const int port = PortRow(a.w);
    if (port < 1 || port > 4) return Refuse(error, "Invalid port, should be COM1 - COM4");
    *static_cast<int32_t*>(record) = port;
    return eNvtOK;
}

// Checks a record however it was filled. The rate is tested as a range, not against kCanBitRate,
// so 60000 passes here although no command word can produce it.
int NVTCheckCANPortConfig(const CanPortConfig& c) {
    const bool ok =
        c.bitRate >= 5000 && c.bitRate <= 1000000 && c.port <= 1 && (c.enabled == 0 || c.enabled == 1);
    return ok ? eNvtOK : eNvtERR;
}

int NVTCheckCANCOMConfig(const CanComConfig& c) {
    // Node -1 is valid and means none. The limits for node, PGN and priority are the ones
    // NVTGetCANCOMConfig applies to the words.
    const bool ok = c.node >= -1 && c.node <= 3 && c.port <= 3 && c.pgn < 0x40000 && c.priority <= 7;
    return ok ? eNvtOK : eNvtERR;
}

// ---- timing outputs ----

int NVTGetADJUST1PPS(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<Adjust1PpsConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = Adjust1PpsConfig{};
    if (!a.next()) return eNvtEMPTY;
    const int mode = CompareStr(a.w, kAdjust1PpsMode, 5);
    if (mode < 0) return Refuse(error, "Invalid mode");
    r->mode = static_cast<uint8_t>(mode);
    // MANUAL goes straight to the offset, as in "MANUAL 100". The other modes may stop after the
    // mode word, but once they give a period the offset is required too.
    if (mode != 1) {
        if (!a.next()) return eNvtOK;
        const int period = CompareStr(a.w, kAdjustPeriod, 2);
        if (period < 0) return Refuse(error, "Invalid period");
        r->period = static_cast<uint8_t>(period);
    }
    double v;
    // The limit of a billion either way fits the 32-bit field, whose maximum is 2147483647.
    if (!a.next() || !Num(a.w, &v) || !(v >= -1e9 && v <= 1e9)) return Refuse(error, "Invalid offset");
    r->offset = static_cast<int32_t>(NVTToInteger(v));
    return eNvtOK;
}

int NVTGetPPS(const char* line, int length, PpsControlConfig* r, char* error, int withLimit) {
    static const double kPeriods[25] = {0.05, 0.1, 0.2, 0.25, 0.5, 1,  2,  3,  4,  5,  6,  7, 8,
                                        9,    10,  11,  12,   13,  14, 15, 16, 17, 18, 19, 20};
    Words a(line, length, error);
    if (!a.ok || !r) return eNvtERR;
    *r = PpsControlConfig{};
    // Defaults for a line that stops early: period 1 and pulse width 1000.
    r->period = 1.0f;
    r->pulseWidth = 1000;
    if (!a.next()) return Refuse(error, "Empty switch");
    const int sw = CompareStr(a.w, kPpsSwitch, 4);
    if (sw < 0) return Refuse(error, "Invalid switch");
    r->sw = static_cast<uint8_t>(sw);
    // DISABLE ends the line before another word is read.
    if (sw == 0 || !a.next()) return eNvtOK;
    const int pol = CompareStr(a.w, kPolarity, 2);
    if (pol < 0) return Refuse(error, "Invalid polarity");
    r->polarity = static_cast<uint8_t>(pol);
    if (!a.next()) return eNvtOK;
    double v;
    int row = -1;
    if (Num(a.w, &v)) {
        for (int i = 0; i < 25 && row < 0; ++i) {
            // A period within 0.01 of a listed one is taken as that one, and the table value is
            // stored: 0.995 becomes 1. The rows lie at least 0.05 apart, so no input can match
            // two.
            if (std::fabs(v - kPeriods[i]) <= 0.01) row = i;
        }
    }
    if (row < 0) return Refuse(error, "Invalid period");
    r->period = static_cast<float>(kPeriods[row]);
    if (!a.next()) return eNvtOK;
    // The width must be whole and at most 500000 per unit of period: up to 25000 for period 0.05
    // and 500000 for period 1. The largest, 10000000 for period 20, still fits the field.
    if (!Num(a.w, &v) || v != std::trunc(v) || v < 1 || v > kPeriods[row] * 500000.0)
        return Refuse(error, "Invalid pulse width");
    r->pulseWidth = static_cast<int32_t>(v);
    // Only PPSCTRL2 reads the error limit; for PPSCTRL the line ends at the pulse width.
    if (!withLimit || !a.next()) return eNvtOK;
    if (!Num(a.w, &v) || v != std::trunc(v) || v < 0 || v > INT32_MAX)
        return Refuse(error, "Invalid estimated error limit");
    r->errorLimit = static_cast<int32_t>(v);
    return eNvtOK;
}

int NVTGetPPSCTRL(const char* line, int length, void* record, char* error) {
    return NVTGetPPS(line, length, static_cast<PpsControlConfig*>(record), error, 0);
}
int NVTGetPPSCTRL2(const char* line, int length, void* record, char* error) {
    return NVTGetPPS(line, length, static_cast<PpsControlConfig*>(record), error, 1);
}

int NVTGetFreqOut(const char* line, int length, void* record, char* error) {
    Words a(line, length, error);
    auto* r = static_cast<FreqOutConfig*>(record);
    if (!a.ok || !r) return eNvtERR;
    *r = FreqOutConfig{};
    if (!a.next()) return eNvtEMPTY;
    ToUpperWord(a.w);
    const int sw = CompareStr(a.w, m_pSwtich, 2);
    if (sw < 0) return Refuse(error, "Invalid switch");
    r->sw = static_cast<uint8_t>(sw);
    if (sw == 0) {
        if (a.next()) {
            const uint32_t n = NVTUnsigned(a.w);
            // When switching off, an instance above 1 falls back to 0, whereas the same word on a
            // switch-on line is refused.
            r->instance = n > 1 ? 0 : static_cast<int32_t>(n);
        }
        return eNvtOK;
    }
    double width, period;
    if (!a.next()) return Refuse(error, "Empty pulsewidth");
    if (!Num(a.w, &width)) return Refuse(error, "Invalid pulsewidth");
    // The limit also protects the scaling by 10 below: 100000000 becomes 1000000000, which fits 32
    // bits.
    if (width < 0 || width > 1e8) return Refuse(error, "");
    if (!a.next()) return Refuse(error, "Empty period");
    if (!Num(a.w, &period)) return Refuse(error, "Invalid period");
    if (period < 0 || period > 1e8) return Refuse(error, "");
    const int64_t w = NVTToInteger(width), p = NVTToInteger(period);
    // Both values must be even and the width smaller than the period. As the width is not
    // negative, this rules out a period of 0 as well.
    if (w >= p || w % 2 != 0 || p % 2 != 0) return Refuse(error, "");
    // Both are stored at ten times the number given, so "1000 2000" becomes 10000 and 20000.
    r->width = static_cast<uint32_t>(w * 10);
    r->period = static_cast<uint32_t>(p * 10);
    r->polarity = 1;
    if (!a.next()) return eNvtOK;
    const int pol = CompareStr(a.w, kPolarity, 2);
    if (pol < 0) return Refuse(error, "");
    r->polarity = pol;
    if (!a.next()) return eNvtOK;
    const uint32_t inst = NVTUnsigned(a.w);
    if (inst > 1) return Refuse(error, "");
    r->instance = static_cast<int32_t>(inst);
    return eNvtOK;
}
