/*
 * Turns the text of INS commands into request records, one parser per command. A parser either
 * pulls words one at a time from an NvtParse cursor and checks them in place, or hands a static
 * table of argument rules to ReadLine, which is given the byte offset for each value;
 * NVTGetInsRotation does both. The record arrives as void*, so the caller must pass the type that
 * the parser casts to or that its offsets assume. A refused line can leave a partly filled record,
 * so the result code has to be checked before the record is used.
 */
#include "ptl/ins_commands.h"

#include <cmath>
#include <cstdlib>

#include "ptl/command_settings.h"
#include "ptl/command_tables.h"
#include "ptl/command_words.h"

using namespace cmdw;

namespace {

// A macro so that __LINE__ is the line of the calling parser. It picks up line, length and error
// by name, so a parser using it must keep those parameter names.
#define BEGIN(p) Begin(&(p), line, length, error, "ptl/ins_commands", __LINE__)

// The C library's decimal reading: a word that is no number reads 0.
double CNumber(const char* word) {
    // strtod stops at the first character it cannot use, so "2.5m" reads 2.5, and it also accepts
    // "nan" and "inf".
    return std::strtod(word, nullptr);
}

}  // namespace

int NVTGetInsTranslation(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    auto* t = static_cast<InsTranslationRequest*>(record);
    char word[kNvtWord];
    if (!Next(&p, word)) return eNvtEMPTY;
    t->type = CompareStr(word, m_pTransType, 10);
    if (t->type < 0) return Refuse(error, "Invalid Command");
    for (int i = 0; i < 3; ++i) {
        if (!Next(&p, word)) return Refuse(error, "Empty Para");
        t->offset[i] = CNumber(word);
        // The test is negated so that NaN, for which the comparison is false, is refused together
        // with offsets beyond 100 in either direction.
        if (!(std::fabs(t->offset[i]) <= 100.0)) return Refuse(error, "Invalid Para");
        // The default deviation is a tenth of the offset's size: -2.5 gives 0.25 and the limit of
        // 100 gives 10. It is set here because the words that would replace it are optional.
        t->sd[i] = std::fmin(std::fabs(t->offset[i]) / 10.0, 10.0);
    }
    t->frame = 1;  // VEHICLE
    // The line may end before any of these words. Offsets 1 2 3 followed by the single deviation
    // 0.05 leave 0.05, 0.2 and 0.3, with the frame still 1.
    for (int i = 0; i < 3; ++i) {
        if (!Next(&p, word)) return eNvtOK;
        const double v = CNumber(word);
        if (!(v >= 0.0 && v <= 10.0)) return Refuse(error, "Invalid Para");
        t->sd[i] = v;
    }
    if (!Next(&p, word)) return eNvtOK;
    const int frame = CompareStr(word, m_pTransFrame, 2);
    if (frame < 0) return Refuse(error, "Invalid Command");
    t->frame = frame;
    return eNvtOK;
}

int NVTGetInsRotation(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    auto* r = static_cast<InsRotationRequest*>(record);
    char word[kNvtWord];
    if (!Next(&p, word)) return eNvtEMPTY;
    r->type = CompareStr(word, m_pRotationType, 2);
    if (r->type < 0) return Refuse(error, "Invalid Command");
    // Offsets count in bytes, 8 per double, so they must follow any change to the type of angle or
    // sd. Unlike the translation parser, this one derives no deviation from the angle.
    static const ArgRule angles[] = {
        Number(0, 180, kAbsIncl, "Empty Para", "Invalid Para", kStoreF64,
               offsetof(InsRotationRequest, angle)),
        Number(0, 180, kAbsIncl, "Empty Para", "Invalid Para", kStoreF64,
               offsetof(InsRotationRequest, angle) + 8),
        Number(0, 180, kAbsIncl, "Empty Para", "Invalid Para", kStoreF64,
               offsetof(InsRotationRequest, angle) + 16),
        Number(0, 45, kIncl, "", "Invalid Para", kStoreF64, offsetof(InsRotationRequest, sd), 1),
        Number(0, 45, kIncl, "", "Invalid Para", kStoreF64, offsetof(InsRotationRequest, sd) + 8, 1),
        Number(0, 45, kIncl, "", "Invalid Para", kStoreF64, offsetof(InsRotationRequest, sd) + 16, 1)};
    // The cursor already stands behind the type word, so the first rule applies to the second
    // argument.
    return NVTReadArgs(&p, angles, 6, r, error);
}

int NVTGetALIGNMENTVEL(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Number(0.2, 0, kBoundLoIncl, "", "Invalid Para", kStoreF64, 0, 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetCALIBRATIONVEL(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Number(0.5, 0, kBoundLoIncl, "", "Invalid Para", kStoreF64, 0, 1)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetINSCALIBRATE(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    auto* c = static_cast<InsCalibrateRequest*>(record);
    char word[kNvtWord];
    // The defaults go in before the first word is read, so a line that ends after the type still
    // returns a trigger row of 0 and a value of 0.5.
    c->trigger = 0;
    c->value = 0.5;
    if (!Next(&p, word)) return Refuse(error, "Empty Offset");
    c->type = CompareStr(word, m_pCalibType, 3);
    // The lookup covers three rows but only row 2 passes; the other rows and an unknown word get
    // the same message.
    if (c->type != 2) return Refuse(error, "Invalid Command");  // RBV only
    if (!Next(&p, word)) return eNvtOK;
    c->trigger = CompareStr(word, m_pCalibTrig, 5);
    if (c->trigger < 0) return Refuse(error, "Invalid Trigger");
    if (Next(&p, word)) c->value = CNumber(word);
    return eNvtOK;
}

int NVTGetINSPROFILE(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Keyword(m_pProfile, 10, "", "Invalid Command"))};
    return ReadLine(line, length, record, error, r);
}

int NVTGetParamOnOff(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Keyword(m_pONOFF, 2, "", "Invalid Para"))};
    return ReadLine(line, length, record, error, r);
}

int NVTGetINSSELFCHECK(const char* line, int length, void* record, char* error) {
    return NVTGetParamOnOff(line, length, record, error);
}

int NVTGetINSAUTOMEASURE(const char* line, int length, void* record, char* error) {
    // The rules follow the order of the words: the first fills `which`, the second `on`, each as a
    // table row number.
    static const ArgRule r[] = {
        Optional(Keyword(m_pAutoMeasure, 2, "", "Invalid Measure Type", kStoreI32,
                         offsetof(InsSwitchRequest, which))),
        Keyword(m_pONOFF, 2, "Invalid Mode", "Invalid Mode", kStoreI32, offsetof(InsSwitchRequest, on))};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSETINSUPDATE(const char* line, int length, void* record, char* error) {
    // The second word is looked up in m_pSwtich, not in m_pONOFF as for INSAUTOMEASURE, so `on` is
    // a row of that table.
    static const ArgRule r[] = {
        Optional(Keyword(m_pInsUpdate, 8, "", "Invalid Update Type", kStoreI32,
                         offsetof(InsSwitchRequest, which))),
        Keyword(m_pSwtich, 2, "Invalid Mode", "Invalid Mode", kStoreI32, offsetof(InsSwitchRequest, on))};
    return ReadLine(line, length, record, error, r);
}

int NVTGetSETINSTYPE(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Keyword(m_pImuName, 16, "", "Invalid Imu Type"))};
    const int res = ReadLine(line, length, record, error, r);
    // Done only after a successful read, so other results leave the value alone. Row 5 becomes
    // type 4, and row 0 becomes -1.
    if (res == eNvtOK) static_cast<WordRecord*>(record)->value -= 1;  // the type is the row less one
    return res;
}

int NVTGetALIGNMENTMODE(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Keyword(m_pAlignMode, 6, "", "Invalid Para"))};
    return ReadLine(line, length, record, error, r);
}

int NVTGetINSAXIS(const char* line, int length, void* record, char* error) {
    // Offsets 0, 4 and 8 are the three int32_t elements of InsAxisRequest::axis.
    static const ArgRule r[] = {
        Optional(Number(0, 0, kBoundInt, "Invalid para", "Invalid para", kStoreI32, 0)),
        Number(0, 0, kBoundInt, "Invalid para", "Invalid para", kStoreI32, 4),
        Number(0, 0, kBoundInt, "Invalid para", "Invalid para", kStoreI32, 8)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetINSCENTER(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Number(0, 0, 0, "Invalid para", "Invalid para", kStoreF64, 0)),
                                Number(0, 0, 0, "Invalid para", "Invalid para", kStoreF64, 8),
                                Number(0, 0, 0, "Invalid para", "Invalid para", kStoreF64, 16)};
    return ReadLine(line, length, record, error, r);
}

int NVTGetINSTHRESHOLDS(const char* line, int length, void* record, char* error) {
    static const ArgRule r[] = {Optional(Keyword(m_pInsThresholds, 2, "", "Invalid Command"))};
    return ReadLine(line, length, record, error, r);
}

int NVTGetINSCALIREADY(const char* line, int length, void* record, char* error) {
    NvtParse p;
    if (!BEGIN(p)) return eNvtERR;
    auto* s = static_cast<InsSwitchRequest*>(record);
    char word[kNvtWord];
    if (!Next(&p, word)) return Refuse(error, "Empty Type");
    s->which = CompareStr(word, m_pCalibType, 3);
    if (s->which != 2) return Refuse(error, "Invalid Command");  // RBV
    // A missing mode gives eNvtEMPTY without a message, whereas a missing type word above is
    // refused with one.
    if (!Next(&p, word)) return eNvtEMPTY;
    s->on = CompareStr(word, m_pONOFF, 2);
    if (s->on < 0) return Refuse(error, "Invalid Mode");
    return eNvtOK;
}
