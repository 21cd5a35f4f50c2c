/*
 * Turns the arguments of the settings commands into the records their callers supply. Simple
 * commands are a static table of ArgRule rows passed to ReadLine, which opens a fresh parse and
 * returns success, a refusal with its message, or eNvtEMPTY when a leading optional word is
 * missing. Commands whose later words depend on earlier ones call Begin themselves and take the
 * words step by step. Values are stored as they are accepted, so a refused line can leave a record
 * partly filled. The frequency mask helpers and the 20-byte board information layout are here too.
 */
#include "ptl/command_settings.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ptl/command_tables.h"
#include "runtime/trace.h"

namespace {

// Factor from degrees to radians: 90 * kDeg is about 1.5708.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The row number is what gets stored, and NVTGetFIX tests it: 1 (HEIGHT) reads one value and 3
// (POSITION) reads three. Reordering the names would change which arguments are expected.
const char* const kFixType[4] = {"AUTO", "HEIGHT", "NONE", "POSITION"};
const char* const kDatum[6] = {"CGCS2000", "WGS84", "BJ54", "USER", "CSRS", "NONE"};
const char* const kIonoType[5] = {"NONE", "KLOBUCHAR", "GRID", "L1L2", "AUTO"};
const char* const kTropoType[2] = {"NONE", "AUTO"};
const char* const kGpsL2Code[4] = {"AUTO", "P", "C", "DEFAULT"};
const char* const kSignalType[25] = {"GPSL1CA",   "GPSL2Y",        "GPSL2C",     "GPSL2P",  "GPSL5",
                                     "GLOL1CA",   "GLOL2CA",       "GLOL2P",     "BDSB1D1", "BDSB1D2",
                                     "BDSB2D1",   "BDSB2D2",       "SBASL1",     "SBASL5",  "GALE1",
                                     "GALE1TEST", "GALE5A",        "GALE5ATEST", "GALE5B",  "GALE5BTEST",
                                     "GALALTBOC", "GALALTBOCTEST", "QZSSL1CA",   "QZSSL2C", "QZSSL5"};
// getAssign depends on ACTIVE being row 1, the one state that is followed by a prn.
const char* const kAssignState[3] = {"IDLE", "ACTIVE", "AUTO"};
const char* const kRtkDynamics[3] = {"AUTO", "STATIC", "DYNAMIC"};
const char* const kRtkQuality[2] = {"EXTRA_SAFE", "NORMAL"};
const char* const kCorrType[5] = {"RTCM", "RTCA", "CMR", "RTCMV3", "NOVATELX"};
const char* const kTxIdType[5] = {"RTCM", "RTCA", "CMR", "RTCMV3", "AUTO"};

// Bound sets.
constexpr uint8_t kIncl = kBoundLoIncl | kBoundHiIncl;
// No lower-bound bit is set, so a row using this ignores its `lo` and tests |value| <= hi. With hi
// 90, -45 passes and is stored as -45, because only the comparison uses the absolute value.
constexpr uint8_t kAbsIncl = kBoundAbs | kBoundHiIncl;

// `first` and `last` admit part of a shared table: with 0 and 6 a word matching row 7 is found but
// still refused. The default last of -1 accepts up to the table's end.
ArgRule Keyword(const char* const* table, int rows, const char* empty, const char* invalid, ArgStore store,
                uint16_t offset, int first = 0, int last = -1) {
    return ArgRule{.kind = kArgKeyword,
                   .table = table,
                   .rows = rows,
                   .firstRow = first,
                   .lastRow = last,
                   .store = store,
                   .offset = offset,
                   .empty = empty,
                   .invalid = invalid};
}

// A limit counts only when its bit is in `bounds`. Number(0, 0, kBoundLoIncl | kBoundInt, ...)
// therefore means "0 or more", not "exactly 0", and bounds of 0 admit whatever number ATOF
// accepts.
ArgRule Number(double lo, double hi, uint8_t bounds, const char* empty, const char* invalid, ArgStore store,
               uint16_t offset, uint8_t optional = 0) {
    return ArgRule{.kind = kArgAtof,
                   .lo = lo,
                   .hi = hi,
                   .bounds = bounds,
                   .optional = optional,
                   .store = store,
                   .offset = offset,
                   .empty = empty,
                   .invalid = invalid};
}

ArgRule Optional(ArgRule r) {
    r.optional = 1;
    return r;
}

// The parse of the line, or -2 with an empty message.
bool Begin(NvtParse* p, const char* line, int length, char* error) {
    if (NVTInit(p, line, length) == eNvtOK) return true;
    OruLogTrace(0, "ptl/command_settings", __LINE__, "NVTInit(pMal, pData, maxBytelen) == eNvtOK");
    // Empties the error text, so that an older message in the caller's buffer is not taken for the
    // reason of this failure.
    NVTSetError(error, "");
    return false;
}

// Sets the message and yields -2 in one expression, which lets a parser refuse in a single return
// statement.
int Refuse(char* error, const char* message) {
    NVTSetError(error, message);
    return eNvtERR;
}

// Rules read from a fresh parse of the line; -4 when the first rule is optional
// and its word is missing.
template <size_t N>
int ReadLine(const char* line, int length, void* record, char* error, const ArgRule (&rules)[N]) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    int read = 0;
    // NVTReadArgs has already put the failing row's message into the error text.
    if (NVTReadArgs(&p, rules, static_cast<int>(N), record, error, &read) == eNvtERR) return eNvtERR;
    // A missing word at a required first row has returned above, so reading no row means the line
    // held the command word alone. Callers get eNvtEMPTY and can tell this from a line that
    // carried values.
    if (read == 0 && N > 0 && rules[0].optional) return eNvtEMPTY;
    return eNvtOK;
}

// A word made only of digits, signs, points and exponent letters.
bool LooksNumeric(const char* w) {
    if (!*w) return false;
    for (const char* c = w; *c; ++c) {
        // This looks at characters, not at the form of the number: "E" counts as numeric, so
        // getAssign later refuses it as an invalid prn rather than as an invalid state.
        if (!std::isdigit(static_cast<unsigned char>(*c)) && !std::strchr("+-.Ee", *c)) return false;
    }
    return true;
}

// Reads up to `most` numbers; a word more gives `tooMany`, a word that is not a
// number `invalid`.  The count read, or -2.
int ReadNumbers(NvtParse* p, double* out, int most, const char* tooMany, const char* invalid, char* error) {
    char word[kNvtWord];
    int n = 0;
    while (NVTGetStr(p, word) == eNvtOK) {
        // Tested before the conversion, so the surplus word gives `tooMany` even when it is not a
        // number, and nothing is written behind the last element of `out`.
        if (n == most) return Refuse(error, tooMany);
        if (!NVTAtofWord(word, &out[n])) return Refuse(error, invalid);
        ++n;
    }
    return n;
}

}  // namespace

// ---- satellite selection and cut-offs ----

int NVTGetBDSECUTOFF(const char* line, int length, void* record, char* error) {
    // The final 1 makes the row optional: a line without an angle returns eNvtEMPTY and leaves the
    // record alone. The empty-word message is therefore not used.
    static const ArgRule r[] = {Number(0, 90, kAbsIncl, "", "Invalid elevation", kStoreF64, 0, 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSystemECUTOFF(const char* line, int length, void* record, char* error) {
    const int r = NVTGetBDSECUTOFF(line, length, record, error);
    return r == eNvtEMPTY ? eNvtOK : r;  // no angle: the mask becomes 0 degrees
}

int NVTGetELEVATIONCUTOFF(const char* line, int length, void* record, char* error) {
    // The table is searched over 12 rows, but only rows 0 to 6 are accepted. Both words are
    // required; the angle is narrowed to a 32-bit float when stored.
    static const ArgRule r[] = {Keyword(m_pSysName, 12, "Empty constellation", "Invalid constellation",
                                        kStoreI32, offsetof(ElevationCutoffRecord, system), 0, 6),
                                Number(0, 90, kAbsIncl, "Empty angle", "Invalid angle", kStoreF32,
                                       offsetof(ElevationCutoffRecord, angle))};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSNRCUTOFF(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Number(0, 50, kAbsIncl, "", "Invalid mask", kStoreF64, 0, 1)};
    return ReadLine(line, length, record, error, r);
}

// Continues a parse that the caller has opened and moved past the channel or system word. The next
// word is either a state or directly a prn: "IDLE" stores state 0 and ends, "ACTIVE 12 500" and
// "12 500" both store state 1, prn 12 and Doppler 500.
int getAssign(NvtParse* p, AssignRecord* a, char* error) {
    char word[kNvtWord];
    double v = 0;
    if (NVTGetStr(p, word) != eNvtOK) return Refuse(error, "Empty prn");
    a->state = 1;
    if (!LooksNumeric(word)) {
        const int s = CompareStr(word, kAssignState, 3);
        if (s < 0) return Refuse(error, "Invalid state");
        a->state = static_cast<uint8_t>(s);
        // IDLE and AUTO need no prn; words that follow them are not read.
        if (s != 1) return eNvtOK;
        if (NVTGetStr(p, word) != eNvtOK) return Refuse(error, "Empty prn");
    }
    // The test is made on the truncated number, so 0.5 becomes 0 and is refused like 0 itself.
    if (!NVTAtofWord(word, &v) || NVTToInteger(v) <= 0) return Refuse(error, "Invalid prn");
    a->prn = static_cast<uint8_t>(NVTToInteger(v));
    // Both rows are optional and are read in order, so a window can be given only after a Doppler
    // value. A word left out keeps what the record held, which for the window is the default set
    // by AssignLine.
    static const ArgRule tail[] = {Number(0, 100000, kAbsIncl | kBoundInt, "", "Invalid Doppler", kStoreI32,
                                          offsetof(AssignRecord, doppler), 1),
                                   Number(0, 10000, kBoundHiIncl | kBoundInt, "", "Invalid Doppler window",
                                          kStoreI32, offsetof(AssignRecord, window), 1)};
    return NVTReadArgs(p, tail, 2, a, error);
}

namespace {
// Shared body of the two assign commands: `first` says whether the leading word is a channel or a
// system, and getAssign reads the rest from the same parse.
int AssignLine(const char* line, int length, void* record, char* error, const ArgRule& first) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    auto* a = static_cast<AssignRecord*>(record);
    a->state = 1;
    // Has to be set before the reading, because a missing optional word stores nothing; this is
    // the window that remains when the line gives none.
    a->window = 4500;
    if (NVTReadArgs(&p, &first, 1, a, error) == eNvtERR) return eNvtERR;
    return getAssign(&p, a, error);
}
}  // namespace

int NVTGetASSIGNALL(const char* line, int length, void* record, char* error) {
    static const ArgRule r = Keyword(m_pSysName, 12, "Empty system", "Invalid system", kStoreU8,
                                     offsetof(AssignRecord, system), 0, 7);
    return AssignLine(line, length, record, error, r);
}

int NVTGetASSIGN(const char* line, int length, void* record, char* error) {
    static const ArgRule r = Number(0, 0, 0, "Empty channel", "Invalid channel", kStoreU8, 0);
    return AssignLine(line, length, record, error, r);
}

int NVTGetUNASSIGN(const char* line, int length, void* record, char* error) {
    // The value is truncated first and compared afterwards, so 255.9 is accepted as 255 while 256
    // is refused.
    static const ArgRule r[] = {
        Number(0, 255, kIncl | kBoundInt, "Empty channel", "Invalid channel", kStoreI32, 0)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetUNASSIGNALL(const char* line, int length, void* record, char* error) {
    // Written before the parse because the optional row stores nothing when its word is missing. A
    // bare command thus leaves 7 in the record, and the eNvtEMPTY result is turned into success
    // below.
    static_cast<WordRecord*>(record)->value = 7;
    static const ArgRule r[] = {Optional(Keyword(m_pSysName, 12, "", "Invalid system", kStoreI32, 0, 0, 7))};
    const int res = ReadLine(line, length, record, error, r);
    return res == eNvtEMPTY ? eNvtOK : res;  // no query form: ALL
}

int NVTGetLOCKOUT(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Number(0, 0, 0, "Empty prn", "Invalid prn", kStoreI32, 0)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetLOCKOUTSYSTEM(const char* line, int length, void* record, char* error) {
    // Accepts rows 0 to 5, so row 7, which NVTGetUNASSIGNALL admits in the same table, is refused
    // here.
    static const ArgRule r[] = {
        Keyword(m_pSysName, 12, "Empty system", "Invalid system", kStoreI32, 0, 0, 5)};
    return ReadLine(line, length, record, error, r);
}

// ---- position, datum and correction models ----

int NVTGetFIX(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    auto* f = static_cast<FixRecord*>(record);
    // The type is read by a table of its own because its value decides which rows follow on the
    // same parse.
    static const ArgRule type = Keyword(kFixType, 4, "Empty type", "Invalid type", kStoreU8, 0);
    if (NVTReadArgs(&p, &type, 1, f, error) == eNvtERR) return eNvtERR;
    // Byte offset of v[0]; adding 8 and 16 reaches v[1] and v[2], as the elements are 8-byte
    // doubles.
    constexpr uint16_t v0 = offsetof(FixRecord, v);
    static const ArgRule height[] = {
        Number(-1000, 20000000, kIncl, "Empty parameter 1", "Invalid MSL height", kStoreF64, v0)};
    static const ArgRule pos[] = {
        Number(0, 90, kAbsIncl, "Empty parameter 1", "Invalid Lat", kStoreF64, v0),
        Number(0, 360, kAbsIncl, "Empty parameter 2", "Invalid Lon", kStoreF64, v0 + 8),
        Number(-1000, 20000000, kIncl, "Empty parameter 3", "Invalid MSL height", kStoreF64, v0 + 16)};
    // For HEIGHT the single value goes into v[0], the slot that holds the latitude for POSITION.
    // AUTO and NONE pass both tests and end without looking at further words.
    if (f->type == 1) return NVTReadArgs(&p, height, 1, f, error);
    if (f->type == 3) {
        if (NVTReadArgs(&p, pos, 3, f, error) == eNvtERR) return eNvtERR;
        // Converted after all three rows were accepted, since the limits of 90 and 360 are in
        // degrees. The height in v[2] keeps its unit.
        f->v[0] *= kDeg;
        f->v[1] *= kDeg;
    }
    return eNvtOK;
}

int NVTGetFIXPOSDATUM(const char* line, int length, void* record, char* error) {
    constexpr uint16_t v0 = offsetof(FixRecord, v);
    // Uses the same record layout as NVTGetFIX, with the datum row in the place of the type, but
    // the angles stay in degrees here.
    static const ArgRule r[] = {
        Keyword(kDatum, 6, "Empty datum", "Invalid datum", kStoreU8, 0),
        Number(0, 90, kAbsIncl, "Empty lat", "Invalid lat", kStoreF64, v0),
        Number(0, 360, kAbsIncl, "Empty lon", "Invalid lon", kStoreF64, v0 + 8),
        Number(-1000, 20000000, kIncl, "Empty height", "Invalid height", kStoreF64, v0 + 16)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetGPSREFWEEK(const char* line, int length, void* record, char* error) {
    // Only a lower limit applies, and to the truncated week. A line without a week returns
    // eNvtEMPTY.
    static const ArgRule r[] = {Number(0, 0, kBoundLoIncl | kBoundInt, "", "Invalid Week", kStoreI32, 0, 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSETIONOARGS(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    // The numbers are read straight into the record, so it has changed even when the count or the
    // range check below refuses the line.
    double* v = static_cast<IonoArgsRecord*>(record)->v;
    const int n = ReadNumbers(&p, v, 4, "too many Args", "Invalid Args", error);
    if (n < 0) return eNvtERR;
    if (n == 0) return eNvtEMPTY;
    if (n < 4) return Refuse(error, "Not Enough Args");
    // The second value must lie strictly below the third and the other two must be positive: "1 2
    // 3 4" passes, "1 3 2 4" is refused.
    if (!(v[0] > 0 && v[1] >= 0 && v[2] > 0 && v[1] < v[2] && v[3] > 0)) return Refuse(error, "Invalid Args");
    return eNvtOK;
}

int NVTGetSETGNSSIFB(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    // Exactly 15 numbers are expected: none returns eNvtEMPTY, 1 to 14 are too few, and a 16th
    // word is refused before it is converted. As in NVTGetSETIONOARGS, they go directly into the
    // record.
    const int n =
        ReadNumbers(&p, static_cast<GnssIfbRecord*>(record)->v, 15, "too many IFB", "Invalid IFB", error);
    if (n < 0) return eNvtERR;
    if (n == 0) return eNvtEMPTY;
    return n < 15 ? Refuse(error, "Not Enough IFB") : eNvtOK;
}

int NVTGetSETGLOIFB(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    auto* e = static_cast<GloIfbEntry*>(record);
    char word[kNvtWord];
    if (NVTGetStr(&p, word) != eNvtOK) return eNvtEMPTY;
    ToUpperWord(word);
    word[63] = 0;
    // A space would end the word, so a name containing one is typed with "~": "AB~CD" is stored as
    // "AB CD". Only the first "~" is replaced.
    if (char* t = std::strchr(word, '~')) *t = ' ';
    // No terminator is copied; reading the name as a string relies on zero bytes that the record
    // held beforehand.
    std::memcpy(e->name, word, strnlen(word, sizeof e->name - 1));
    // Collected in a local array first, because the count decides where the numbers go: 4 fill
    // cpb, 60 fill the bias rows, and other counts leave both untouched.
    double v[60] = {};
    const int n = ReadNumbers(&p, v, 60, "too many IFB", "Invalid IFB", error);
    if (n < 0) return eNvtERR;
    if (n == 0) return eNvtEMPTY;  // the name alone: its entries are printed
    if (n == 4) {
        std::memcpy(e->cpb, v, sizeof e->cpb);
        e->useCpb = 1;
        return eNvtOK;
    }
    if (n != 60) return Refuse(error, "Not Enough IFB");
    // Typed as phase L1, phase L2, code L1, code L2.
    static constexpr int kRow[4] = {3, 4, 0, 1};
    // Group i begins at v[15 * i] and goes to row kRow[i]: v[0..14] to bias[3], v[15..29] to
    // bias[4], v[30..44] to bias[0] and v[45..59] to bias[1]. Row 2 is not written.
    for (int i = 0; i < 4; ++i) std::memcpy(e->bias[kRow[i]], v + 15 * i, sizeof e->bias[0]);
    return eNvtOK;
}

int NVTGetDATUM(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Keyword(kDatum, 6, "Empty datum type", "Invalid datum type", kStoreI32, 0)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSETAPPROXPOS(const char* line, int length, void* record, char* error) {
    // Offsets 0, 8 and 16 require a record that begins with three consecutive doubles. The
    // longitude limit is 180 here, against 360 in NVTGetFIX, and the angles stay in degrees.
    static const ArgRule r[] = {
        Number(0, 90, kAbsIncl, "Empty Lat", "Invalid Lat", kStoreF64, 0),
        Number(0, 180, kAbsIncl, "Empty Lon", "Invalid Lon", kStoreF64, 8),
        Number(-1000, 20000000, kIncl, "Empty Height", "Invalid Height", kStoreF64, 16)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSETAPPROXTIME(const char* line, int length, void* record, char* error) {
    // The seconds stay below 604800, the length of a week, which would already be second 0 of the
    // next one. They are a double at offset 8, behind the 32-bit week at offset 0.
    static const ArgRule r[] = {
        Number(0, 9999, kIncl | kBoundInt, "Empty week", "Invalid week", kStoreI32, 0),
        Number(0, 604800, kBoundLoIncl | kBoundHiExcl, "Empty second", "Invalid second", kStoreF64, 8)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSETBASERECEIVERTYPE(const char* line, int length, void* record, char* error) {
    // The upper limit of 31 characters matches the room of 32 with the terminator, so an accepted
    // text is stored whole. Raising one without the other would cut it or run past the field.
    static const ArgRule r[] = {ArgRule{.kind = kArgText,
                                        .lo = 1,
                                        .hi = 31,
                                        .store = kStoreText,
                                        .room = 32,
                                        .empty = "Empty base_type",
                                        .invalid = "Invalid base_type"}};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSETUTCLEAPSECONDS(const char* line, int length, void* record, char* error) {
    // Four required words go into consecutive 32-bit integers at offsets 0, 4, 8 and 12, so the
    // record's field order must follow the word order. The first and last have no upper limit of
    // their own; values beyond 32 bits are held at INT32_MAX by the store.
    static const ArgRule r[] = {
        Number(0, 0, kBoundLoIncl | kBoundInt, "Empty lead seconds", "Invalid lead seconds", kStoreI32, 0),
        Number(0, 10000, kIncl | kBoundInt, "Empty future week number", "Invalid future week number",
               kStoreI32, 4),
        Number(1, 7, kIncl | kBoundInt, "Empty future day number", "Invalid future day number", kStoreI32, 8),
        Number(0, 0, kBoundLoIncl | kBoundInt, "Empty future seconds", "Invalid future seconds", kStoreI32,
               12)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSETIONOTYPE(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Keyword(kIonoType, 5, "Empty model", "Invalid model", kStoreI32, 0)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSETTROPOMODEL(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Keyword(kTropoType, 2, "Empty model", "Invalid model", kStoreI32, 0)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetFORCEGPSL2CODE(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Keyword(kGpsL2Code, 4, "Empty L2Type", "Invalid L2Type", kStoreI32, 0)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetDLLTIMECONST(const char* line, int length, void* record, char* error) {
    // Default for the optional second word. It must be in place before the reading, as a missing
    // word leaves the integer at offset 4 untouched.
    static_cast<int32_t*>(record)[1] = 100;
    // The time constant must be above 0 after truncation: 0.5 becomes 0 and is refused, 1.9 is
    // stored as 1.
    static const ArgRule r[] = {
        Keyword(kSignalType, 25, "Empty signal type", "Invalid signal type", kStoreI32, 0),
        Number(0, 0, kBoundLoExcl | kBoundInt, "", "Invalid time const", kStoreI32, 4, 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetBITINVERSE(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Keyword(m_pONOFF, 2, "", "Invalid Para", kStoreI32, 0))};
    const int res = ReadLine(line, length, record, error, r);
    // A missing word counts as success, and the record then keeps whatever value the caller put
    // there.
    return res == eNvtEMPTY ? eNvtOK : res;
}

// ---- RTK and solution ----

namespace {
// A keyword of `min`..`max` characters, compared upper-cased with the table.
int BoundedKeyword(const char* line, int length, void* record, char* error, const char* const* table,
                   int rows, size_t min, size_t max, const char* invalid) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    char word[kNvtWord];
    if (NVTGetStr(&p, word) != eNvtOK) return eNvtEMPTY;
    const size_t n = std::strlen(word);
    // A word outside the length limits is not compared at all; the -2 stands in for CompareStr's
    // "not found", so both cases give the same message.
    const int row = (n >= min && n <= max) ? CompareStr(word, table, rows) : -2;
    if (row < 0) return Refuse(error, invalid);
    static_cast<WordRecord*>(record)->value = row;
    return eNvtOK;
}

template <size_t N>
int QueryOrKeyword(const char* line, int length, void* record, char* error, const char* const (&table)[N],
                   const char* invalid) {
    const ArgRule r[] = {Optional(Keyword(table, static_cast<int>(N), "", invalid, kStoreI32, 0))};
    return ReadLine(line, length, record, error, r);
}
}  // namespace

int NVTGetRTKTYPE(const char* line, int length, void* record, char* error) {
    // Two table rows, with a word length of 3 to 5 characters.
    return BoundedKeyword(line, length, record, error, m_pRTKType, 2, 3, 5, "Invalid Para");
}

int NVTGetPOSMODE(const char* line, int length, void* record, char* error) {
    return BoundedKeyword(line, length, record, error, m_pPosMode, 5, 3, 6, "Invalid Para");
}

int NVTGetDUALANTENNAPOWER(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Keyword(m_pONOFF, 2, "", "Invalid power field", kStoreI32, 0))};
    return ReadLine(line, length, record, error, r);
}

// The lower limit of 4 is exclusive and applies after truncation, so 4.9 becomes 4 and is refused;
// 5 is the smallest delay accepted.
int NVTGetRTKTIMEOUT(const char* line, int length, void* record, char* error) {
    // Held in 16 bits: a delay above 65,535 is refused rather than cut.
    static const ArgRule r[] = {
        Number(4, 65535, kBoundLoExcl | kBoundHiIncl | kBoundInt, "", "Invalid delay", kStoreI32, 0, 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetGLOMODEAR(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Keyword(m_pGloArMode, 3, "", "Invalid Para", kStoreI32, 0))};
    return ReadLine(line, length, record, error, r);
}

int NVTGetCHECKCLKBIAS(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Keyword(m_pONOFF, 2, "", "Invalid check field", kStoreI32, 0))};
    return ReadLine(line, length, record, error, r);
}

int NVTGetOUTPUTSOURCE(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Keyword(m_OutputSource, 4, "", "Invalid Source", kStoreI32, 0))};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSETBASELINE(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    auto* b = static_cast<BaseLineRecord*>(record);
    // Read apart from the numbers because these are required only when the state is ON; a single
    // table would refuse a plain "OFF".
    static const ArgRule state[] = {Optional(Keyword(m_pONOFF, 2, "", "Invalid state", kStoreU8, 0))};
    int read = 0;
    if (NVTReadArgs(&p, state, 1, b, error, &read) == eNvtERR) return eNvtERR;
    if (read == 0) return eNvtEMPTY;
    // With OFF the remaining words are not examined, and length and deviation keep the values of
    // the record.
    if (!b->on) return eNvtOK;
    static const ArgRule values[] = {
        Number(0.1, 100, kIncl, "Invalid len", "Invalid len", kStoreF64, offsetof(BaseLineRecord, length)),
        Number(0, 100, kBoundLoExcl | kBoundHiIncl, "Invalid std", "Invalid std", kStoreF64,
               offsetof(BaseLineRecord, deviation))};
    return NVTReadArgs(&p, values, 2, b, error);
}

int NVTGetQUALITYCHECK(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    auto* q = static_cast<QualityCheckRecord*>(record);
    // Marks "no type given". A bare command and a type without a mode both return eNvtEMPTY, and
    // the caller can tell them apart because the first leaves kind at -1.
    q->kind = -1;
    static const ArgRule r[] = {Optional(Keyword(m_pQCType, 2, "", "Invalid Type", kStoreI32, 0)),
                                Optional(Keyword(m_pONOFF, 2, "", "Invalid Mode", kStoreI32, 4))};
    int read = 0;
    if (NVTReadArgs(&p, r, 2, q, error, &read) == eNvtERR) return eNvtERR;
    // Both words are needed for a setting. With the type alone, its row is already in the record
    // when eNvtEMPTY is returned.
    return read < 2 ? eNvtEMPTY : eNvtOK;
}

int NVTGetSmoothWindows(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Number(0, 86400, kIncl, "", "Invalid Para", kStoreF64, 0, 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetHEADINGOFFSET(const char* line, int length, void* record, char* error) {
    // The two angles are 32-bit floats at offsets 0 and 4. A heading without a pitch succeeds and
    // leaves the pitch as it was, since ReadLine returns eNvtEMPTY only when the first word is
    // missing.
    static const ArgRule r[] = {Number(0, 180, kAbsIncl, "", "Invalid headingoffsetindeg", kStoreF32, 0, 1),
                                Number(0, 90, kAbsIncl, "", "Invalid pitchoffsetindeg", kStoreF32, 4, 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetHEADINGVEL(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Number(0, 360, kAbsIncl, "", "Invalid offset", kStoreF64, 0, 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetENURESETTHRESHOLD(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Number(0, 0, 0, "", "Invalid threshold", kStoreF64, 0, 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetDGPSTXID(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    auto* d = static_cast<DgpsTxIdRecord*>(record);
    char word[kNvtWord];
    if (NVTGetStr(&p, word) != eNvtOK) return Refuse(error, "Empty Type");
    ToUpperWord(word);
    const int type = CompareStr(word, kTxIdType, 5);
    if (type < 0) return Refuse(error, "Invalid Type");
    // Stored before the id is looked at, so a type without an id returns eNvtEMPTY with the type
    // already in the record.
    d->type = static_cast<uint8_t>(type);
    if (NVTGetStr(&p, word) != eNvtOK) return eNvtEMPTY;
    // An id has at most 4 characters; a longer one is refused instead of being shortened.
    if (std::strlen(word) >= 5) return Refuse(error, "Invalid base station id");
    std::snprintf(d->id, sizeof d->id, "%.*s", static_cast<int>(sizeof d->id - 1), word);
    return eNvtOK;
}

int NVTGetRTKDYNAMICS(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Keyword(kRtkDynamics, 3, "Empty mode", "Invalid mode", kStoreI32, 0)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetRTKQUALITYLEVEL(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Keyword(kRtkQuality, 2, "Empty mode", "Invalid mode", kStoreI32, 0)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetGENERATERTKCORRECTIONS(const char* line, int length, void* record, char* error) {
    // The port may be left out: one row has then been read, so the result is success, and the port
    // byte at offset 1 keeps its earlier value.
    static const ArgRule r[] = {
        Keyword(kCorrType, 5, "Empty mode", "Invalid mode", kStoreU8, 0),
        Optional(Keyword(m_EECHO_Str, kPortNameNum, "", "Invalid port", kStoreU8, 1))};
    return ReadLine(line, length, record, error, r);
}

int NVTGetCORS(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    auto* c = static_cast<CorsRecord*>(record);
    char word[kNvtWord];
    if (NVTGetStr(&p, word) != eNvtOK) return eNvtEMPTY;
    char head[8] = {};
    // Only the first six characters are compared, so "CONFIGURE" counts as CONFIG. The copy leaves
    // the word itself unchanged for ParseIP below.
    std::snprintf(head, sizeof head, "%.6s", word);
    ToUpperWord(head);
    if (std::strcmp(head, "CONFIG") == 0 || std::strcmp(head, "NORMAL") == 0) {
        c->mode = head[0] == 'C' ? 1 : 2;
        return eNvtOK;
    }
    // A word that is neither keyword must be a dotted address. ParseIP writes the bytes one by
    // one, so a refusal may leave some of them in the record.
    if (ParseIP(word, c->address) != eNvtOK) return Refuse(error, "Invalid IP");
    if (NVTGetStr(&p, word) != eNvtOK) return Refuse(error, "Empty Port");
    c->port = static_cast<uint16_t>(NVTUnsigned(word));
    // NVTUnsigned gives 0 for a word that does not start with a digit, so this refuses both such a
    // word and a typed 0.
    if (c->port == 0) return Refuse(error, "Invalid Port");
    c->mode = 3;
    // Address and port alone are a complete form, and the mode set just above stays 3.
    if (NVTGetStr(&p, word) != eNvtOK) return eNvtOK;
    static const ArgRule tail[] = {ArgRule{.kind = kArgText,
                                           .lo = 1,
                                           .hi = 31,
                                           .store = kStoreText,
                                           .offset = offsetof(CorsRecord, password),
                                           .room = 32,
                                           .empty = "Invalid PassWord",
                                           .invalid = "Invalid PassWord"},
                                   ArgRule{.kind = kArgText,
                                           .lo = 1,
                                           .hi = 31,
                                           .store = kStoreText,
                                           .offset = offsetof(CorsRecord, mount),
                                           .room = 32,
                                           .empty = "Invalid MountPoint",
                                           .invalid = "Invalid MountPoint"}};
    // The user name is checked by hand because leaving it out is allowed. Once it is given, the
    // password and the mount point become required, since neither row of `tail` is optional.
    if (std::strlen(word) < 1 || std::strlen(word) > 31) return Refuse(error, "Invalid UserName");
    std::snprintf(c->user, sizeof c->user, "%.*s", static_cast<int>(sizeof c->user - 1), word);
    c->mode = 4;
    return NVTReadArgs(&p, tail, 2, c, error);
}

// ---- frequency sets and SET ----

const char* const m_pFreqName[kFreqNameNum] = {"B1I", "B2I", "B3I", "L1", "L2C", "L2P", "L5",  "G1", "G2",
                                               "E1",  "E5B", "E5A", "I5", "B1C", "B2A", "B2B", "L1C"};

int ExtFREQ(const char* text, uint32_t* mask) {
    *mask = 0;
    const size_t len = text ? std::strlen(text) : 0;
    // 45 characters is the length of all 17 names written without separators, the longest text
    // GetFreqStr produces.
    if (len < 2 || len > 45) return eNvtERR;
    char up[64] = {};
    for (size_t i = 0; i < len && i < 63; ++i)
        up[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    // NONE succeeds with mask 0; a refused text leaves the mask 0 too, so callers must look at the
    // result to tell them apart.
    if (std::strcmp(up, "NONE") == 0) return eNvtOK;
    char out[66] = {};
    size_t o = 0;
    const size_t n = std::strlen(up);
    for (size_t i = 0; i < n && o < 64; ++i) {
        const char c = up[i];
        if (i > 0 && i + 1 < n && std::strchr("BEGIL", c) && up[i + 1] >= '1' && up[i + 1] <= '5')
            out[o++] = ',';
        if (o < 64) out[o++] = c;
    }
    out[o++] = ',';
    // Gathered in a local, so an unknown name leaves *mask at 0 instead of half built.
    uint32_t m = 0;
    char* save = nullptr;
    // strtok_r skips empty pieces, so a comma typed by the user next to an inserted one does no
    // harm: "B1I,B3I" reads like "B1IB3I".
    for (char* piece = strtok_r(out, ",", &save); piece; piece = strtok_r(nullptr, ",", &save)) {
        int bit = -1;
        for (int b = 0; b < kFreqNameNum; ++b) bit = std::strcmp(piece, m_pFreqName[b]) == 0 ? b : bit;
        if (bit < 0) return eNvtERR;
        m |= 1u << bit;
    }
    *mask = m;
    return eNvtOK;
}

// Returns 1 when the mask is acceptable and 0 with a message otherwise. The tests run in a fixed
// order and the first failure decides the message: fit with the system, presence of a first
// frequency, then conflicting pairs. A mask of 0 passes them all.
int CheckObsFreqs(uint32_t mask, int system, char* message) {
    auto fail = [&](const char* text) {
        NVTSetError(message, text);
        return 0;
    };
    // System 7 skips the comparison with a single system's bits, so its mask may mix systems; the
    // tests further down still apply.
    if (mask != 0 && system != 7) {
        uint32_t allowed = 0xFFFFFFFFu;
        switch (system) {
            case 0:
                // Bits 3 to 6 and 16: L1, L2C, L2P, L5 and L1C.
                allowed = 0x10078;
                break;
            case 1:
                allowed = 0x180;
                break;
            case 3:
                // Bits 9 to 11: E1, E5B and E5A.
                allowed = 0xE00;
                break;
            case 5:
                // The set of system 0 without bit 5, L2P.
                allowed = 0x10058;
                break;
            case 6:
                allowed = 0x1000;
                break;
            case 10:
                allowed = 0x7;
                break;  // no bit from 3 up
            case 11:
                // Bits 0, 2, 13, 14 and 15: B1I, B3I, B1C, B2A and B2B. Unlike system 10, B2I is
                // not admitted.
                allowed = 0xE005;
                break;
            default:
                break;  // SBAS: no test
        }
        if (mask & ~allowed) return fail("~~~Frequence are not compatible with System.\r\n");
    }
    const uint32_t bds = 0xE007, gps = 0x10078;
    // A group with a bit set must include its first frequency: B1I or B1C (0x2001) for the B
    // names, L1 or L1C (0x10008) for the L names, G1 for G2, and E1 for E5A or E5B. B3I alone,
    // mask 0x4, is refused; with B1I, mask 0x5, it passes.
    if (((mask & bds) && !(mask & 0x2001)) || ((mask & gps) && !(mask & 0x10008)) ||
        ((mask & 0x100) && !(mask & 0x80)) || ((mask & 0xC00) && !(mask & 0x200)))
        return fail("~~~Must Contain First Frequence.\r\n");
    if ((mask & 0x8) && (mask & 0x10000)) return fail("Conflict freqs: L1 and L1C\r\n");
    if ((mask & 0x4000) && (mask & 0x8000)) return fail("Conflict freqs: B2A and B2B\r\n");
    // B2I and B3I may stand together, but not with B2A or B2B as well. The previous test has
    // excluded having both of those, so the message can name the one that is set.
    if ((mask & 0x2) && (mask & 0x4) && (mask & 0xC000)) {
        char t[64];
        std::snprintf(t, sizeof t, "Conflict freqs: B2 and B3 and %s\r\n", (mask & 0x4000) ? "B2A" : "B2B");
        return fail(t);
    }
    if ((mask & 0x800) && (mask & 0x400)) return fail("Conflict freqs: E5A and E5B\r\n");
    return 1;
}

int GetFreqStr(uint32_t mask, char* text) {
    // Print order, which differs from bit order: B1C, B2A and B2B follow B3I, and L1C follows L1.
    // The names are joined without separators, a form ExtFREQ splits again; all 17 need 46 bytes
    // with the terminator.
    static constexpr int kOrder[kFreqNameNum] = {0, 1, 2, 13, 14, 15, 3, 16, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    int n = 0;
    text[0] = 0;
    for (int b : kOrder) {
        if (mask & (1u << b)) n += std::sprintf(text + n, "%s", m_pFreqName[b]);
    }
    return n;
}

// Names come out in the order of kSys, not of the bits, each with a leading space: 0x21 gives "
// GPS BEIDOU". All seven need 44 bytes with the terminator. The result is 0 whatever was written,
// unlike the length GetFreqStr returns.
int GetSysStr(uint32_t systems, char* text) {
    static constexpr struct {
        uint32_t bit;
        const char* name;
    } kSys[] = {{0x01, "GPS"},  {0x04, "GLONASS"}, {0x08, "GALILEO"}, {0x20, "BEIDOU"},
                {0x10, "QZSS"}, {0x02, "SBAS"},    {0x40, "IRNSS"}};
    int n = 0;
    text[0] = 0;
    for (const auto& s : kSys) {
        if (systems & s.bit) n += std::sprintf(text + n, " %s", s.name);
    }
    return 0;
}

// Packs the scattered system numbers into 0 to 6. Numbers 4 and 10 share index 4, so the mapping
// can't be reversed; the rest, 2 and 7 among them, give -1, which has to be tested before it is
// used as an index.
int novatelSysIndex(int system) {
    switch (system) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 3:
            return 2;
        case 5:
            return 3;
        case 4:
        case 10:
            return 4;
        case 6:
            return 5;
        case 11:
            return 6;
        default:
            return -1;
    }
}

int NVTGetWORKFREQS(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    auto* w = static_cast<WorkFreqsRequest*>(record);
    *w = WorkFreqsRequest{7, 0, 0};
    char list[kNvtWord], word[kNvtWord];
    // The frequency list comes first on the line but is kept aside until the words after it are
    // read, because the meaning of ALL depends on the baseband.
    if (NVTGetStr(&p, list) != eNvtOK) return eNvtEMPTY;
    if (NVTGetStr(&p, word) == eNvtOK) {
        const int s = CompareStr(word, m_pSysName, 12);
        // Rows 4, 8 and 9 exist in the table but are not accepted for this command.
        if (s < 0 || s == 4 || s == 8 || s == 9) return Refuse(error, "Invalid constellation");
        w->system = s;
        if (NVTGetStr(&p, word) == eNvtOK) {
            const int b = CompareStr(word, m_pHardwareName, 2);
            if (b < 0) return Refuse(error, "Invalid Hardware");
            w->baseband = b;
        }
    }
    ToUpperWord(list);
    if (std::strcmp(list, "ALL") == 0) {
        // ALL picks one of two ready-made masks by baseband. Otherwise ExtFREQ checks the names
        // alone; whether they suit the system is the test in CheckObsFreqs, which is not called
        // here.
        w->mask = w->baseband == 0 ? kFreqAllMaster : kFreqAllSlave;
    } else if (ExtFREQ(list, &w->mask) != eNvtOK) {
        return Refuse(error, "Invalid Type");
    }
    return eNvtOK;
}

int NVTGetSET(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    auto* s = static_cast<SetParaRequest*>(record);
    *s = SetParaRequest{};
    char word[kNvtWord];
    if (NVTGetStr(&p, word) != eNvtOK) return Refuse(error, "Empty Command");
    // The row found in m_pSet selects the case below, so the order of that table and the case
    // numbers must stay in step.
    s->sub = CompareStr(word, m_pSet, 10);
    if (s->sub < 0) return Refuse(error, "Invalid Command");
    switch (s->sub) {
        case 0: {  // PJKPARA A 1/F B0 L0 N0 E0 [SCALE [EHT|GHT]]
            // Scale used when the line stops after the six required numbers.
            s->pjk[6] = 1.0;
            for (int i = 0; i < 6; ++i) {
                if (NVTGetStr(&p, word) != eNvtOK) return Refuse(error, "Insufficient Para");
                if (!NVTAtofWord(word, &s->pjk[i])) return Refuse(error, "Invalid Para");
            }
            // From here on the words are optional but positional: a height mode can be given only
            // after a scale.
            if (NVTGetStr(&p, word) != eNvtOK) return eNvtOK;
            if (!NVTAtofWord(word, &s->pjk[6])) return Refuse(error, "Invalid Para");
            if (NVTGetStr(&p, word) != eNvtOK) return eNvtOK;
            s->value = CompareStr(word, m_pHeightMode, 2);
            if (s->value < 0) return Refuse(error, "Invalid HeightMode");
            return eNvtOK;
        }
        case 1:
        case 3:
        case 5:
        case 9: {  // one decimal integer above 0
            if (NVTGetStr(&p, word) != eNvtOK) return Refuse(error, "Empty Para");
            // A number beyond 32 bits is held as the largest one, never cut to its low bits.
            const long v = std::strtol(word, nullptr, 10);
            // strtol saturates at the range of long, and this narrows the result to 32 bits in the
            // same way: 3000000000 becomes 2147483647 where long has 64 bits.
            s->value = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
            // Refuses zero and negative numbers, and also a word without a leading number, which
            // strtol reads as 0.
            return s->value > 0 ? eNvtOK : Refuse(error, "Invalid Para");
        }
        case 4:
        case 8:
            if (NVTGetStr(&p, word) != eNvtOK) return Refuse(error, "Empty Para");
            s->onOff = ExtractOnOff(word);
            return s->onOff < 0 ? Refuse(error, "Invalid Para") : eNvtOK;
        case 6:
        case 7:
            for (double& v : s->xyz) {
                if (NVTGetStr(&p, word) != eNvtOK) return Refuse(error, "Insufficient Para");
                // strtod is used without a check, so a word that is not a number is stored as 0;
                // only a missing word is refused.
                v = std::strtod(word, nullptr);
            }
            return eNvtOK;
        case 2: {
            if (NVTGetStr(&p, word) != eNvtOK) return Refuse(error, "Insufficient Para");
            ToUpperWord(word);
            if (std::strcmp(word, "NONE") == 0) return eNvtOK;
            for (int i = 0; i < 6; ++i) {
                // The first word was already taken for the NONE test, so a new one is fetched only
                // from i = 1 on.
                if (i > 0 && NVTGetStr(&p, word) != eNvtOK) return Refuse(error, "Insufficient Para");
                s->baseline[i] = std::strtod(word, nullptr);
            }
            return eNvtOK;
        }
        default:
            return eNvtOK;
    }
}

// ---- board information ----

void BoardInfo_Encode(const BoardInfo& info, uint8_t* out) {
    // Writes the type lowest byte first by shifting, which gives the same bytes on any processor:
    // 0x0102 becomes 02 01 00 00. The batch follows at bytes 4 to 15 and the zero field at 16 to
    // 19, so `out` needs 20 bytes.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(info.type >> (8 * i));
    std::memcpy(out + 4, info.batch, 12);
    std::memcpy(out + 16, info.zero, 4);
}

void BoardInfo_Decode(const uint8_t* in, BoardInfo* info) {
    // Cleared first because the loop ORs the bytes in. The offsets must stay the mirror of
    // BoardInfo_Encode.
    info->type = 0;
    // The cast comes before the shift so that a top byte of 0x80 or more does not reach the sign
    // bit of an int.
    for (int i = 0; i < 4; ++i) info->type |= static_cast<uint32_t>(in[i]) << (8 * i);
    std::memcpy(info->batch, in + 4, 12);
    std::memcpy(info->zero, in + 16, 4);
}

int NVTGetBoardInfo(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!Begin(&p, line, length, error)) return eNvtERR;
    auto* b = static_cast<BoardInfo*>(record);
    char word[kNvtWord];
    if (NVTGetStr(&p, word) != eNvtOK) return eNvtEMPTY;
    const int type = CompareStr(word, m_pBoardHWName, 34);
    if (type < 0) return Refuse(error, "Invalid Board Hardware Type");
    b->type = static_cast<uint32_t>(type);
    // Once a type is given the batch number is required; only a bare command returns eNvtEMPTY.
    if (NVTGetStr(&p, word) != eNvtOK) return Refuse(error, "Empty Batchnum");
    // Exactly 12 characters fill the batch field, which is copied without a terminator, so it must
    // be read by length and not as a string.
    if (std::strlen(word) != 12) return Refuse(error, "Invalid Batchnum");
    std::memcpy(b->batch, word, 12);
    return eNvtOK;
}
