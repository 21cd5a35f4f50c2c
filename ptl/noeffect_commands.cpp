/*
 * Checks the argument words of commands whose values go nowhere: a line is accepted or refused
 * with a message, and the record stays untouched. NVTGetNoEffectRow looks the command up by row
 * number in kNoEffectGrammar, then either walks that entry's list of word rules or hands the line
 * to the entry's own function where a plain list cannot describe the syntax. The rules come from
 * small builders (Kw, Num, Txt) that Opt, After and Accept refine. A walk stops at the first bad
 * word, and words beyond the last rule of a list are not read, so they cause no refusal.
 */
#include "ptl/noeffect_commands.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ptl/command_tables.h"
#include "ptl/command_words.h"

using namespace cmdw;

namespace {

// Uses the names line, length and error of the function it stands in, so a parser must keep those
// parameter names. It is a macro so that __LINE__ is the line of the call.
#define BEGIN(p) Begin(&(p), line, length, error, "ptl/noeffect_commands", __LINE__)
// Expands to two arguments, the array and its row count, so the count follows when a table grows.
// It needs a real array; on a pointer the division would give a wrong count.
#define ROWS(t) t, static_cast<int>(sizeof(t) / sizeof(t[0]))
#define WORDS(w) w, static_cast<int>(sizeof(w) / sizeof(w[0]))

const char* const kVelType[] = {"BESTPOS", "DOPPLER"};
const char* const kCnoRate[] = {"DEFAULT", "20HZ"};
const char* const kSignalType[] = {"GPSL1CA",   "GPSL2Y",        "GPSL2C",     "GPSL2P",  "GPSL5",
                                   "GLOL1CA",   "GLOL2CA",       "GLOL2P",     "BDSB1D1", "BDSB1D2",
                                   "BDSB2D1",   "BDSB2D2",       "SBASL1",     "SBASL5",  "GALE1",
                                   "GALE1TEST", "GALE5A",        "GALE5ATEST", "GALE5B",  "GALE5BTEST",
                                   "GALALTBOC", "GALALTBOCTEST", "QZSSL1CA",   "QZSSL2C", "QZSSL5"};
const char* const kDynamics[] = {"AIR", "LAND", "FOOT", "AUTO"};
const char* const kGloL2[] = {"P", "C", "DEFAULT"};
const char* const kDiffMode[] = {"RTCM", "RTCA", "CMR", "RTCMV3", "NOVATELX"};
const char* const kPin[] = {"PVOUT", "ERRORFLAG", "NRSETOUT", "USERIO2"};
const char* const kPinFunction[] = {"IN", "OUT", "EVENT"};
const char* const kIono[] = {"QUIET", "NORMAL", "DISTURBED", "AUTO"};
const char* const kLed[] = {"SATTRACK1",        "SATTRACK2",       "GNSS1",        "GNSS2",
                            "DATALOG",          "GNSS1_NOFIX",     "GNSS1_SINGLE", "GNSS1_CONVERGING",
                            "GNSS1_CONVERGED",  "GNSS1_PSRPDP",    "GNSS2_NOFIX",  "GNSS2_SINGLE",
                            "GNSS2_CONVERGING", "GNSS2_CONVERGED", "GNSS2_PSRPDP"};
const char* const kMagVar[] = {"AUTO", "CORRECTION"};
const char* const kPdpFilter[] = {"DISABLE", "ENABLE", "RESET"};
const char* const kPdpMode[] = {"NORMAL", "RELATIVE", "GLIDE"};
const char* const kPdpDynamics[] = {"AUTO", "STATIC", "DYNAMIC"};
const char* const kPdpVel[] = {"PDP", "PSR"};
const char* const kPsrDiff[] = {"RTCM", "RTCA", "CMR",  "OMNISTAR", "SBAS",
                                "RTK",  "AUTO", "NONE", "RTCMV3",   "NOVATELX"};
const char* const kRtkCommand[] = {"USER_DEFAULTS", "RESET"};
const char* const kElevMask[] = {"AUTO", "USER"};
const char* const kSbasTimeout[] = {"AUTO", "SET"};
const char* const kBestPos[] = {"POS2D", "POS3D"};
const char* const kTrackSystem[] = {"GPS", "GLONASS", "SBAS", "GALILEO", "BEIDOU", "QZSS"};
const char* const kTrackCondition[] = {"NEVER", "GOODHEALTH", "ANYHEALTH", "ALWAYS"};
// NVTGetEXTERNALCLOCK tests these rows by number (0 is DISABLE, 5 is USER) and passes the row
// count as a literal 6, so a change here must be matched there.
const char* const kClockType[] = {"DISABLE", "TCXO", "OCXO", "RUBIDIUM", "CESIUM", "USER"};
const char* const kClockFreq[] = {"0MHZ", "5MHZ", "10MHZ"};
// NVTGetPROFILE relies on CREATEELEMENT and DELETEELEMENT being rows 3 and 4 and on there being 7
// rows.
const char* const kProfileOption[] = {"RESERVED",      "CREATE",   "DELETE",    "CREATEELEMENT",
                                      "DELETEELEMENT", "ACTIVATE", "DEACTIVATE"};
// NVTGetGGAQUALITY searches these with a literal count of 21; a name added without raising that
// count would not be found.
const char* const kPosType[] = {
    "NONE",        "FIXEDPOS",   "FIXEDHEIGHT",  "DOPPLER_VELOCITY", "SINGLE",         "PSRDIFF",
    "WAAS",        "PROPAGATED", "OMNISTAR",     "L1_FLOAT",         "IONOFREE_FLOAT", "NARROW_FLOAT",
    "L1_INT",      "NARROW_INT", "OMNISTAR_HP",  "OMNISTAR_XP",      "PPP_CONVERGING", "PPP",
    "OPERATIONAL", "WARNING",    "OUT_OF_BOUNDS"};

// No bound flag at all: the 0, 0 passed as limits along with it are fillers, and the word just has
// to be a number.
constexpr uint8_t kAny = 0;
constexpr uint8_t kIntIncl = kIncl | kBoundInt;

// A keyword rule that stores nothing. With last at -1 any row of the table passes; otherwise rows
// above last are recognised but refused as invalid.
NoEffectWord Kw(const char* const* table, int rows, const char* empty, const char* invalid, int last = -1) {
    return NoEffectWord{.rule = Keyword(table, rows, empty, invalid, kStoreNone, 0, 0, last)};
}
NoEffectWord Num(double lo, double hi, uint8_t bounds, const char* empty, const char* invalid) {
    return NoEffectWord{.rule = Number(lo, hi, bounds, empty, invalid)};
}
// Marks a word that may be missing. The walk accepts the whole line when such a word is absent, so
// no required word may follow it, and its "empty" message is never used and can be "".
NoEffectWord Opt(NoEffectWord w) {
    w.rule.optional = 1;
    return w;
}
// Makes a word depend on an earlier keyword: it is read just when bit r of rows is set, r being
// the table row which word number `word` matched. A mask of 2 thus means row 1, and 1u << 3 means
// row 3. The word referred to must come earlier and be a keyword, since other kinds leave its
// value at 0.
NoEffectWord After(NoEffectWord w, int word, uint32_t rows) {
    w.after = word;
    w.rows = rows;
    return w;
}
// Adds a test for sets of values that a single range cannot express; it runs after the number has
// passed its bounds.
NoEffectWord Accept(NoEffectWord w, bool (*accept)(double)) {
    w.accept = accept;
    return w;
}
// A text rule on length alone: lo to hi characters, both included. The store is set to none
// afterwards, as this file keeps no values.
NoEffectWord Txt(size_t lo, size_t hi, const char* empty, const char* invalid) {
    NoEffectWord w{.rule = Text(lo, hi, empty, invalid, 0, 0)};
    w.rule.store = kStoreNone;
    return w;
}

// Zero or at least 120; anything between, such as 60, is refused, and so are negative values.
bool Lease(double v) {
    return v == 0.0 || v >= 120.0;
}
// Exact matches only, so 2 and 2.0 pass while 3 or 2.5 do not.
bool PosRate(double v) {
    return v == 1 || v == 2 || v == 4 || v == 5 || v == 10 || v == 20;
}

const NoEffectWord kBestVelType[] = {Kw(ROWS(kVelType), "Empty mode", "Invalid mode")};
const NoEffectWord kCnoUpdate[] = {Kw(ROWS(kCnoRate), "Empty rate", "Invalid rate")};
const NoEffectWord kDataDecode[] = {Kw(ROWS(kSignalType), "Empty signal type", "Invalid signal type"),
                                    Kw(m_pSwtich, 2, "Empty switch", "Invalid switch")};
// Spelled out instead of using Num, because Num has no argument for the unsigned kind.
const NoEffectWord kDgpsDelay[] = {
    {.rule = Number(1, 600, kIncl, "Empty delay", "Invalid delay", kStoreNone, 0, 0, kArgUnsigned)}};
const NoEffectWord kDiffCodeBias[] = {Kw(m_pSwtich, 2, "Empty switch", "Invalid switch")};
// The machine number and the lease time are looked at just when the first word matched row 1 of
// the switch table; for row 0 anything after it stays unread.
const NoEffectWord kDhcp[] = {
    Kw(m_pSwtich, 2, "Empty enable type", "Invalid enable type"),
    After(Opt(Num(0, 0, kBoundLoIncl | kBoundInt, "", "Invalid machine number")), 0, 2),
    After(Opt(Accept(Num(0, 0, kBoundInt, "", "Invalid lease time"), Lease)), 0, 2)};
// Both rates are optional and tied to row 1 of the switch; leaving out the first one ends the
// check, so the second cannot be given alone.
const NoEffectWord kDualAlign[] = {Kw(m_pSwtich, 2, "Empty switch type", "Invalid switch type"),
                                   After(Opt(Accept(Num(0, 0, kAny, "", "Invalid obsrate"), PosRate)), 0, 2),
                                   After(Opt(Accept(Num(0, 0, kAny, "", "Invalid posrate"), PosRate)), 0, 2)};
const NoEffectWord kDynamicsWords[] = {Kw(ROWS(kDynamics), "Empty dynamics field", "Invalid dynamics field")};
const NoEffectWord kForceGloL2[] = {Kw(ROWS(kGloL2), "Empty L2Type", "Invalid L2Type")};
// The last row is 1, so RTCM and RTCA pass, while CMR, RTCMV3 and NOVATELX are refused with
// "Invalid mode" although the table lists them.
const NoEffectWord kGenDiff[] = {Kw(ROWS(kDiffMode), "Empty mode", "Invalid mode", 1),
                                 Opt(Kw(m_EECHO_Str, kPortNameNum, "", "Invalid port"))};
const NoEffectWord kGlide[] = {
    Num(0, 1200, kIncl, "Empty initialization period", "Invalid initialization period")};
const NoEffectWord kHdtThresh[] = {Num(0, 180, kIncl, "Empty thresh", "Invalid thresh")};
// The function word is required for pin row 3, USERIO2, and not read for the other pins.
const NoEffectWord kIoConfig[] = {
    Kw(ROWS(kPin), "Empty pmux_pin", "Invalid pmux_pin"), Kw(m_pSwtich, 2, "Empty switch", "Invalid switch"),
    After(Kw(ROWS(kPinFunction), "Empty function", "Invalid function"), 0, 1u << 3)};
const NoEffectWord kIonoCondition[] = {Kw(ROWS(kIono), "Empty mode", "Invalid mode")};
// Mask 0x13 has bits 0, 1 and 4 set, so Param 2 is required for SATTRACK1, SATTRACK2 and DATALOG.
// The other LEDs take Param 1 alone.
const NoEffectWord kLedConfig[] = {Kw(ROWS(kLed), "Empty LEDID", "Invalid LEDID"),
                                   Num(0, 0, kAny, "Empty Param 1", "Invalid Param 1"),
                                   After(Num(0, 0, kAny, "Empty Param 2", "Invalid Param 2"), 0, 0x13)};
// AUTO takes nothing more. CORRECTION (row 1, mask 2) needs a value of magnitude up to 180, and
// may be followed by a standard deviation.
const NoEffectWord kMagVarWords[] = {
    Kw(ROWS(kMagVar), "Empty type", "Invalid type"),
    After(Num(0, 180, kAbsIncl, "Empty correction value", "Invalid correction value"), 0, 2),
    After(Opt(Num(0, 180, kAbsIncl, "", "Invalid std_dev")), 0, 2)};
const NoEffectWord kModel[] = {Txt(1, 15, "Empty model", "Invalid model")};
const NoEffectWord kMovingBase[] = {Kw(m_pSwtich, 2, "Empty switch", "Invalid switch")};
const NoEffectWord kSourceTable[] = {Txt(1, 79, "Empty endpoint", "Invalid endpoint")};
const NoEffectWord kPdpFilterWords[] = {Kw(ROWS(kPdpFilter), "Empty switch", "Invalid switch")};
const NoEffectWord kPdpModeWords[] = {Kw(ROWS(kPdpMode), "Empty mode", "Invalid mode"),
                                      Kw(ROWS(kPdpDynamics), "Empty dynamics", "Invalid dynamics")};
const NoEffectWord kPdpVelWords[] = {Kw(ROWS(kPdpVel), "Empty mode", "Invalid mode")};
const NoEffectWord kPosAve[] = {Kw(m_pONOFF, 2, "Empty state", "Invalid state"),
                                After(Opt(Num(0.01, 100, kIncl | kBoundAbs, "", "Invalid maxtime")), 0, 2),
                                After(Opt(Num(0, 100, kAbsIncl, "", "Invalid maxhstd")), 0, 2),
                                After(Opt(Num(0, 100, kAbsIncl, "", "Invalid maxvstd")), 0, 2)};
const NoEffectWord kPosTimeout[] = {Num(0, 86400, kIntIncl, "Empty sec", "Invalid sec")};
// The station id is checked as text of 1 to 4 characters, so it need not be a number.
const NoEffectWord kPsrDiffWords[] = {Kw(ROWS(kPsrDiff), "Empty type", "Invalid type"),
                                      Opt(Txt(1, 4, "", "Invalid base station id"))};
const NoEffectWord kRtkCommandWords[] = {Kw(ROWS(kRtkCommand), "Empty action", "Invalid action")};
// The angle belongs to USER (row 1) and may be left out even there.
const NoEffectWord kRtkElevMask[] = {Kw(ROWS(kElevMask), "Empty mask type", "Invalid mask type"),
                                     After(Opt(Num(0, 90, kIncl, "", "Invalid angle")), 0, 2)};
const NoEffectWord kSbasTimeoutWords[] = {Kw(ROWS(kSbasTimeout), "Empty mode", "Invalid mode"),
                                          After(Opt(Num(2, 1000, kIncl, "", "Invalid delay")), 0, 2)};
const NoEffectWord kSelectChan[] = {
    Num(0, 0, kBoundLoExcl | kBoundInt, "Empty chanconfigsetting", "Invalid chanconfigsetting")};
const NoEffectWord kBestPosCriteria[] = {Kw(ROWS(kBestPos), "Empty type", "Invalid type"),
                                         Opt(Num(0, 100, kIntIncl, "", "Invalid delay"))};
const NoEffectWord kRoverId[] = {Txt(1, 4, "Empty ID", "Invalid ID")};
// The svid is held to a whole number from 0 upwards; it is not compared with the range of the
// chosen system.
const NoEffectWord kTrackSv[] = {Kw(ROWS(kTrackSystem), "Empty system", "Invalid system"),
                                 Num(0, 0, kBoundLoIncl | kBoundInt, "Empty svid", "Invalid svid"),
                                 Kw(ROWS(kTrackCondition), "Empty condition", "Invalid condition")};
// The nine leading parameters common to USERDATUM and USEREXPDATUM, kept in one place so both
// commands apply the same limits and messages. The order is the order of the words on the line.
#define DATUM9                                                                                              \
    Num(6300000, 6400000, kIncl, "Empty semimajor", "Invalid semimajor"),                                   \
        Num(290, 305, kIncl, "Empty flattening", "Invalid flattening"),                                     \
        Num(0, 2000, kAbsIncl, "Empty dx", "Invalid dx"), Num(0, 2000, kAbsIncl, "Empty dy", "Invalid dy"), \
        Num(0, 2000, kAbsIncl, "Empty dz", "Invalid dz"), Num(0, 10, kAbsIncl, "Empty rx", "Invalid rx"),   \
        Num(0, 10, kAbsIncl, "Empty ry", "Invalid ry"), Num(0, 10, kAbsIncl, "Empty rz", "Invalid rz"),     \
        Num(0, 10, kAbsIncl, "Empty scale", "Invalid scale")
const NoEffectWord kUserDatum[] = {DATUM9};
// The nine shared words plus eight more make 17, within the 24 that NVTGetNoEffectRow can walk.
const NoEffectWord kUserExpDatum[] = {DATUM9,
                                      Num(0, 2000, kAbsIncl, "Empty xvel", "Invalid xvel"),
                                      Num(0, 2000, kAbsIncl, "Empty yvel", "Invalid yvel"),
                                      Num(0, 2000, kAbsIncl, "Empty zvel", "Invalid zvel"),
                                      Num(0, 10, kAbsIncl, "Empty xrvel", "Invalid xrvel"),
                                      Num(0, 10, kAbsIncl, "Empty yrvel", "Invalid yrvel"),
                                      Num(0, 10, kAbsIncl, "Empty zrvel", "Invalid zrvel"),
                                      Num(0, 10, kAbsIncl, "Empty scalev", "Invalid scalev"),
                                      Num(0, 0, kAny, "Empty refdate", "Invalid refdate")};
#undef DATUM9

// An h value of a clock model: a number whose magnitude lies in 1e-35 .. 1e-18.
bool HValue(const char* word) {
    double v = 0;
    if (!NVTAtofWord(word, &v)) return false;
    const double a = std::fabs(v);
    // The sign is ignored, but zero is refused because it lies below the lower limit.
    return a >= 1e-35 && a <= 1e-18;
}

}  // namespace

// The first number is the key that NVTGetNoEffectRow searches for; the numbers have gaps, so it is
// not an index into this array. An entry has either a word list with its count or a function of
// its own, in which case the list is null and the count 0.
const NoEffectGrammar kNoEffectGrammar[kNoEffectNum] = {
    {11, "BESTVELTYPE", WORDS(kBestVelType), nullptr},
    {13, "CNOUPDATE", WORDS(kCnoUpdate), nullptr},
    {15, "DATADECODESIGNAL", WORDS(kDataDecode), nullptr},
    {17, "DGPSEPHEMDELAY", WORDS(kDgpsDelay), nullptr},
    {19, "DIFFCODEBIASCONTROL", WORDS(kDiffCodeBias), nullptr},
    {20, "DHCPCONFIG", WORDS(kDhcp), nullptr},
    {23, "DUALANTENNAALIGN", WORDS(kDualAlign), nullptr},
    {25, "DYNAMICS", WORDS(kDynamicsWords), nullptr},
    {26, "ECHO", nullptr, 0, NVTGetECHO},
    {30, "EXTERNALCLOCK", nullptr, 0, NVTGetEXTERNALCLOCK},
    {33, "FORCEGLOL2CODE", WORDS(kForceGloL2), nullptr},
    {36, "GENERATEDIFFCORRECTIONS", WORDS(kGenDiff), nullptr},
    {38, "GGAQUALITY", nullptr, 0, NVTGetGGAQUALITY},
    {39, "GLIDEINITIALIZATIONPERIOD", WORDS(kGlide), nullptr},
    {43, "HDTOUTTHRESHOLD", WORDS(kHdtThresh), nullptr},
    {48, "IOCONFIG", WORDS(kIoConfig), nullptr},
    {49, "IONOCONDITION", WORDS(kIonoCondition), nullptr},
    {51, "LEDCONFIG", WORDS(kLedConfig), nullptr},
    {54, "MAGVAR", WORDS(kMagVarWords), nullptr},
    {55, "MODEL", WORDS(kModel), nullptr},
    {56, "MOVINGBASESTATION", WORDS(kMovingBase), nullptr},
    {62, "NTRIPSOURCETABLE", WORDS(kSourceTable), nullptr},
    {66, "PDPFILTER", WORDS(kPdpFilterWords), nullptr},
    {67, "PDPMODE", WORDS(kPdpModeWords), nullptr},
    {68, "PDPVELOCITYOUT", WORDS(kPdpVelWords), nullptr},
    {69, "POSAVE", WORDS(kPosAve), nullptr},
    {72, "POSTIMEOUT", WORDS(kPosTimeout), nullptr},
    {75, "PROFILE", nullptr, 0, NVTGetPROFILE},
    {76, "PSRDIFFSOURCE", WORDS(kPsrDiffWords), nullptr},
    {82, "RTKCOMMAND", WORDS(kRtkCommandWords), nullptr},
    {84, "RTKELEVMASK", WORDS(kRtkElevMask), nullptr},
    {92, "SBASTIMEOUT", WORDS(kSbasTimeoutWords), nullptr},
    {93, "SELECTCHANCONFIG", WORDS(kSelectChan), nullptr},
    {101, "SETBESTPOSCRITERIA", WORDS(kBestPosCriteria), nullptr},
    {106, "SETROVERID", WORDS(kRoverId), nullptr},
    {114, "TRACKSV", WORDS(kTrackSv), nullptr},
    {121, "USERDATUM", WORDS(kUserDatum), nullptr},
    {122, "USEREXPDATUM", WORDS(kUserExpDatum), nullptr},
};

// Returns eNvtOK when the line satisfies the grammar of the given row. Otherwise the result is
// eNvtERR if parsing cannot begin, or what Refuse gives for the message of the first failing word.
int NVTGetNoEffectRow(int row, const char* line, int length, void* record, char* error) {
    const NoEffectGrammar* g = nullptr;
    for (const NoEffectGrammar& e : kNoEffectGrammar) {
        if (e.row == row) g = &e;
    }
    // A row number without an entry is refused with an empty message.
    if (!g) return Refuse(error, "");
    // Checked before parsing begins, since these functions start their own parse of the line.
    if (g->custom) return g->custom(line, length, record, error);
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    char word[kNvtWord];
    // Matched table rows by word position, for the `after` tests further on. Words that are
    // skipped or are not keywords keep 0.
    int value[24] = {};
    for (int i = 0; i < g->count && i < 24; ++i) {
        const NoEffectWord& w = g->words[i];
        // Must come before Next: a word that does not apply may not consume one from the line.
        // With MAGVAR AUTO 5 both later rules are skipped and the 5 is never read.
        if (w.after >= 0 && !(w.rows & (1u << value[w.after]))) continue;
        if (!Next(&p, word)) {
            // The first missing optional word ends the check successfully, whatever rules are
            // left.
            if (w.rule.optional) return eNvtOK;
            return Refuse(error, w.rule.empty);
        }
        bool ok = false;
        double v = 0;
        switch (w.rule.kind) {
            case kArgKeyword: {
                const int r = CompareStr(word, w.rule.table, w.rule.rows);
                // A word not in the table gives a negative row and fails the lower test; a
                // negative lastRow means no upper limit.
                ok = r >= w.rule.firstRow && (w.rule.lastRow < 0 || r <= w.rule.lastRow);
                value[i] = r;
                break;
            }
            case kArgText: {
                const size_t n = strnlen(word, kNvtWord);
                ok = n >= w.rule.lo && n <= w.rule.hi;
                break;
            }
            default:
                // The accept test comes second, so it sees a number only once the rule itself has
                // passed.
                ok = NVTArgNumber(w.rule, word, &v) == 1 && (!w.accept || w.accept(v));
                break;
        }
        if (!ok) return Refuse(error, w.rule.invalid);
    }
    return eNvtOK;
}

// Has its own function because the first word may be of two kinds: a port, which then needs an
// on/off word, or the on/off word itself.
int NVTGetECHO(const char* line, int length, void*, char* error) {
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    char word[kNvtWord];
    if (!Next(&p, word)) return Refuse(error, "Empty port");
    // With no port named, the on/off word is the whole argument and the line is complete.
    if (CompareStr(word, m_pONOFF, 2) >= 0) return eNvtOK;
    if (CompareStr(word, m_EECHO_Str, kPortNameNum) < 0) return Refuse(error, "Invalid port");
    if (!Next(&p, word)) return Refuse(error, "Empty echo");
    if (CompareStr(word, m_pONOFF, 2) < 0) return Refuse(error, "Invalid echo");
    return eNvtOK;
}

// After the clock type comes an optional frequency, then, for USER alone, three h values. As the
// frequency may be left out, the word after the type has to be tried as both.
int NVTGetEXTERNALCLOCK(const char* line, int length, void*, char* error) {
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    char word[kNvtWord];
    if (!Next(&p, word)) return Refuse(error, "Empty clock type");
    const int type = CompareStr(word, kClockType, 6);
    if (type < 0) return Refuse(error, "Invalid clock type");
    // Whatever follows DISABLE is not read.
    if (type == 0) return eNvtOK;  // DISABLE
    const bool user = type == 5;
    bool haveWord = Next(&p, word);
    bool frequency = false;
    if (haveWord) {
        frequency = CompareStr(word, kClockFreq, 3) >= 0;
        // A word that is neither a known frequency nor an h value is reported as a bad frequency,
        // even where h0 was meant: USER 5 gives "Invalid clock freq".
        if (!frequency && !HValue(word)) return Refuse(error, "Invalid clock freq");
    }
    if (!user) {
        // TCXO 1e-20 ends here: the word got through the test above as an h value, but only USER
        // may have those.
        if (haveWord && !frequency) return Refuse(error, "You can't input h values for this clockType");
        // For the fixed types any second word is refused, whether or not it is a number.
        if (haveWord && Next(&p, word)) return Refuse(error, "You can't input h values for this clockType");
        return eNvtOK;
    }
    static const char* const kInvalid[3] = {"Invalid h0 value", "Invalid h_1 value", "Invalid h_2 value"};
    int first = 0;
    // USER 10MHZ still needs three values, so the loop starts at 0; USER 1e-20 has already used up
    // h0, so it starts at 1 and asks for two more.
    if (haveWord && !frequency) first = 1;  // the word was h0 already
    for (int i = first; i < 3; ++i) {
        if (!Next(&p, word)) return Refuse(error, "Empty h value");
        if (!HValue(word)) return Refuse(error, kInvalid[i]);
    }
    return eNvtOK;
}

// Needs an option and a name; the two element options also need a command in double quotes. The
// quotes are looked for in the raw line, apart from the word parser, and the text between them is
// measured but not otherwise checked.
int NVTGetPROFILE(const char* line, int length, void*, char* error) {
    // Comes first, so that an overlong line is refused before any parsing.
    if (length > kNvtFrameMax) return Refuse(error, "Invalid command");
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    int quotes = 0;
    int open = -1, close = -1;
    for (int i = 0; i < length; ++i) {
        if (line[i] != '"') continue;
        ++quotes;
        if (open < 0) {
            open = i;
        } else if (close < 0) {
            close = i;
        }
    }
    // Either no quotes or exactly one pair, whatever the option; past this point a count of 2
    // means both open and close are set.
    if (quotes != 0 && quotes != 2) return Refuse(error, "Invalid command");
    char word[kNvtWord];
    if (!Next(&p, word)) return Refuse(error, "Empty option");
    const int option = CompareStr(word, kProfileOption, 7);
    if (option < 0) return Refuse(error, "Invalid option");
    if (!Next(&p, word)) return Refuse(error, "Empty name");
    // At most 19 characters.
    if (std::strlen(word) > 19) return Refuse(error, "Invalid name");
    // Rows 3 and 4 of kProfileOption, CREATEELEMENT and DELETEELEMENT.
    if (option == 3 || option == 4) {
        if (quotes == 0) return Refuse(error, "Empty command");
        // Counts the characters between the quotes: open 30 and close 230 give 199, which passes,
        // while close 231 gives 200 and is refused.
        if (close - open - 1 >= 200) return Refuse(error, "Invalid command");
    }
    return eNvtOK;
}

// The line states how many pairs follow, then gives a position type and an indicator for each. The
// length depends on that count, which a fixed word list cannot express.
int NVTGetGGAQUALITY(const char* line, int length, void*, char* error) {
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    char word[kNvtWord];
    if (!Next(&p, word)) return Refuse(error, "Empty entry");
    double v = 0;
    // A count from 0 to 20 is accepted; 0 means no pairs, and the loop is then skipped.
    if (!NVTAtofWord(word, &v) || NVTToInteger(v) < 0 || NVTToInteger(v) > 20)
        return Refuse(error, "Invalid entry");
    // Copied out of v because the indicators below are read into the same variable.
    const int count = static_cast<int>(NVTToInteger(v));
    char message[kNvtErrorText];
    // Counts from 1, as n goes into the messages: GGAQUALITY 2 SINGLE 1 PPP fails with "Empty 2th
    // indicator".
    for (unsigned short n = 1; n <= count; ++n) {
        if (!Next(&p, word)) {
            std::snprintf(message, sizeof message, "%s%hu%s", "Empty ", n, "th pos type");
            return Refuse(error, message);
        }
        if (CompareStr(word, kPosType, 21) < 0) {
            std::snprintf(message, sizeof message, "%s%hu%s", "Invalid ", n, "th pos type");
            return Refuse(error, message);
        }
        if (!Next(&p, word)) {
            std::snprintf(message, sizeof message, "%s%hu%s", "Empty ", n, "th indicator");
            return Refuse(error, message);
        }
        // Any number will do as an indicator; its range is not tested.
        if (!NVTAtofWord(word, &v)) {
            std::snprintf(message, sizeof message, "%s%hu%s", "Invalid ", n, "th indicator");
            return Refuse(error, message);
        }
    }
    return eNvtOK;
}
