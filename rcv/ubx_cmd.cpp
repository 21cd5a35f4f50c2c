// UBX command builder: a "CFG-<name> v1 v2 ..." text into a CFG frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnss/paths.h"  // traceb
#include "rcv/ubx.h"
#include "runtime/trace.h"

namespace {

// Numbering starts at 1 because 0 in a field list marks its end. The signed codes share the write
// cases of the unsigned ones of equal width.
enum : uint8_t { U1 = 1, U2, U4, I1, I2, I4, R4, R8, S32 };

struct UbxCfgMsg {
    const char* name;
    uint8_t id;
    // Entries left out of an initializer are zero, which supplies the end mark, so a list must
    // stay below 32 entries.
    uint8_t fields[32];  // type codes, ended by 0
};

// clang-format off
constexpr UbxCfgMsg kUbxCfg[] = {
    {.name = "PRT", .id = 0x00, .fields = {U1, U1, U2, U4, U4, U2, U2, U2, U2}},
    {.name = "USB", .id = 0x1B, .fields = {U2, U2, U2, U2, U2, U2, S32, S32, S32}},
    {.name = "MSG", .id = 0x01, .fields = {U1, U1, U1, U1, U1, U1, U1, U1}},
    {.name = "NMEA", .id = 0x17, .fields = {U1, U1, U1, U1}},
    {.name = "RATE", .id = 0x08, .fields = {U2, U2, U2}},
    {.name = "CFG", .id = 0x09, .fields = {U4, U4, U4, U1}},
    {.name = "TP", .id = 0x07, .fields = {U4, U4, I1, U1, U2, I2, I2, I4}},
    {.name = "NAV2", .id = 0x1A, .fields = {U1, U1, U2, U1, U1, U1, U1, I4, U1, U1, U1, U1, U1, U1, U2, U2, U2, U2, U2, U1, U1, U2, U4, U4}},
    {.name = "DAT", .id = 0x06, .fields = {R8, R8, R4, R4, R4, R4, R4, R4, R4}},
    {.name = "INF", .id = 0x02, .fields = {U1, U1, U1, U1, U1, U1, U1, U1, U1, U1}},
    {.name = "RST", .id = 0x04, .fields = {U2, U1, U1}},
    {.name = "RXM", .id = 0x11, .fields = {U1, U1}},
    {.name = "ANT", .id = 0x13, .fields = {U2, U2}},
    {.name = "FXN", .id = 0x0E, .fields = {U4, U4, U4, U4, U4, U4, U4, U4}},
    {.name = "SBAS", .id = 0x16, .fields = {U1, U1, U1, U1, U4}},
    {.name = "LIC", .id = 0x80, .fields = {U2, U2, U2, U2, U2, U2}},
    {.name = "TM", .id = 0x10, .fields = {U4, U4, U4}},
    {.name = "TM2", .id = 0x19, .fields = {U1, U1, U2, U4, U4}},
    {.name = "TMODE", .id = 0x1D, .fields = {U4, I4, I4, I4, U4, U4, U4}},
    {.name = "EKF", .id = 0x12, .fields = {U1, U1, U1, U1, U4, U2, U2, U1, U1, U2}},
    {.name = "GNSS", .id = 0x3E, .fields = {U1, U1, U1, U1, U1, U1, U1, U1, U4}},
    {.name = "ITFM", .id = 0x39, .fields = {U4, U4}},
    {.name = "LOGFILTER", .id = 0x47, .fields = {U1, U1, U2, U2, U2, U4}},
    {.name = "NAV5", .id = 0x24, .fields = {U2, U1, U1, I4, U4, I1, U1, U2, U2, U2, U2, U1, U1, U1, U1, U1, U1, U2, U1, U1, U1, U1, U1, U1}},
    {.name = "NAVX5", .id = 0x23, .fields = {U2, U2, U4, U1, U1, U1, U1, U1, U1, U1, U1, U1, U1, U2, U1, U1, U1, U1, U1, U1, U1, U1, U1, U1, U2}},
    {.name = "ODO", .id = 0x1E, .fields = {U1, U1, U1, U1, U1, U1, U1, U1, U1}},
    {.name = "PM2", .id = 0x3B, .fields = {U1, U1, U1, U1, U4, U4, U4, U4, U2, U2}},
    {.name = "PWR", .id = 0x57, .fields = {U1, U1, U1, U1, U4}},
    {.name = "RINV", .id = 0x34, .fields = {U1, U1}},
    {.name = "SMGR", .id = 0x62, .fields = {U1, U1, U2, U2, U1, U1, U2, U2, U2, U2, U4}},
    {.name = "TMODE2", .id = 0x36, .fields = {U1, U1, U2, I4, I4, I4, U4, U4, U4}},
    {.name = "TMODE3", .id = 0x71, .fields = {U1, U1, U2, I4, I4, I4, U4, U4, U4}},
    {.name = "TPS", .id = 0x31, .fields = {U1, U1, U1, U1, I2, I2, U4, U4, U4, U4, I4, U4}},
    {.name = "TXSLOT", .id = 0x53, .fields = {U1, U1, U1, U1, U4, U4, U4, U4, U4}},
};
// clang-format on

constexpr int kMaxTokens = 32;
// Bounds the copied text and also the writer on buff, so callers of gen_ubx must provide at least
// this many bytes. Text past 1023 characters is cut off.
constexpr int kCmdBytes = 1024;

// strtoul accepts a minus sign and wraps, so "-1" becomes 0xFFFFFFFF and, after the masks in
// gen_ubx, 0xFFFF or 0xFF: the two's complement that I1, I2 and I4 need. Text that is not a number
// gives 0.
uint32_t UnsignedOf(const char* s) {
    return static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
}

}  // namespace

int gen_ubx(const char* msg, uint8_t* buff) {
    trace(4, "gen_ubxf: msg=%s\n", msg);
    char work[kCmdBytes];
    // strtok_r overwrites separators in its input and args keeps pointers into it, so the const
    // message is copied first.
    std::snprintf(work, sizeof work, "%s", msg);
    char* args[kMaxTokens];
    int narg = 0;
    char* save = nullptr;
    for (char* p = strtok_r(work, " ", &save); p && narg < kMaxTokens; p = strtok_r(nullptr, " ", &save))
        args[narg++] = p;
    if (narg < 1 || std::strncmp(args[0], "CFG-", 4) != 0) return 0;
    const UbxCfgMsg* m = nullptr;
    for (const UbxCfgMsg& c : kUbxCfg) {
        if (std::strcmp(args[0] + 4, c.name) == 0) {
            m = &c;
            break;
        }
    }
    if (!m) return 0;
    RawFieldWriter w(buff, kCmdBytes);
    w.u1(0, 0xB5);
    w.u1(1, 0x62);
    w.u1(2, 0x06);
    w.u1(3, m->id);
    int q = 6;
    // Runs until both the tokens and the field list are used up, so omitted values go out as zeros
    // and the payload keeps its full length. "CFG-RATE 1000" writes 1000, 0 and 0 as U2: q goes
    // from 6 to 12, the length field is 6 and the frame 14 bytes.
    for (int i = 1; i < narg || (i - 1 < kMaxTokens && m->fields[i - 1]); i++) {
        const char* tok = i < narg ? args[i] : nullptr;
        // kMaxTokens doubles as the bound of fields here, so the two sizes must change together.
        uint8_t type = i - 1 < kMaxTokens ? m->fields[i - 1] : 0;
        switch (type) {
            case U1:
            case I1:
                w.u1(q, tok ? UnsignedOf(tok) & 0xFF : 0);
                q += 1;
                break;
            case U2:
            case I2:
                w.u2(q, tok ? UnsignedOf(tok) & 0xFFFF : 0);
                q += 2;
                break;
            case U4:
            case I4:
                w.u4(q, tok ? UnsignedOf(tok) : 0);
                q += 4;
                break;
            case R4:
                w.r4(q, tok ? static_cast<float>(std::atof(tok)) : 0.0f);
                q += 4;
                break;
            case R8:
                w.r8(q, tok ? std::atof(tok) : 0.0);
                q += 8;
                break;
            case S32: {
                char s[33];
                // Pads with blanks to 32 characters and cuts longer text; the terminator in s[32]
                // is not sent. As tokens end at a space, the value cannot contain one.
                std::snprintf(s, sizeof s, "%-32.32s", tok ? tok : "");
                for (int k = 0; k < 32; k++) w.u1(q + k, static_cast<uint8_t>(s[k]));
                q += 32;
                break;
            }
            // Code 0 means the token lies beyond the field list; each such surplus value is
            // appended as one byte.
            default:
                w.u1(q, tok ? UnsignedOf(tok) & 0xFF : 0);
                q += 1;
                break;
        }
    }
    w.u2(4, static_cast<uint32_t>(q - 6));
    // The sums start after the sync bytes and include the length, which must be stored before this
    // loop. Both wrap modulo 256: bytes 6 and 8 give a = 6, 14 and b = 6, 20.
    uint8_t a = 0, b = 0;
    for (int i = 2; i < q; i++) {
        a = static_cast<uint8_t>(a + buff[i]);
        b = static_cast<uint8_t>(b + a);
    }
    w.u1(q, a);
    w.u1(q + 1, b);
    if (!w.ok()) return 0;
    trace(5, "gen_ubx: buff=\n");
    traceb(5, buff, q + 2);
    return q + 2;
}
