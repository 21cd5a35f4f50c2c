/*
 * Parses the arguments of the LOG, UNLOG and UNLOGALL commands into numbers for the caller. Words
 * are taken from the line one at a time and looked up in the port, group and log-name tables, and
 * what a word may be depends on the words before it. The first broken rule ends the parse through
 * one shared refusal path. LOG and UNLOG apply the same A/B rule, so a log started in one form is
 * found under the same row when it is removed. The name indexes are built on first use and shared
 * by later calls.
 */
#include "ptl/log_command.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ptl/command_parse.h"
#include "ptl/command_tables.h"
#include "runtime/trace.h"

namespace {

// A row number of the log table, compared with the row left by the A/B rule. It must be changed
// along with the table if rows move.
constexpr int kSatvis2B = 108;

int LogName(const char* word) {
    // Matched against the log-name copy, rows of 512 bytes (filled once).
    static const NameIndex index = [] {
        NVTFillCOMType();
        // Static, so the pointer array outlives the lambda that hands it to the index.
        static const char* p[kLogTableNum];
        for (int i = 0; i < kLogTableNum; ++i) p[i] = m_pCOMType[i];
        return NameIndex(p, kLogTableNum);
    }();
    return index.Find(word);
}

// The port and group names, read on every LOG and UNLOG line.
int PortName(const char* word) {
    static const NameIndex index(m_EECHO_Str, kPortNameNum);
    return index.Find(word);
}

int GroupName(const char* word) {
    static const NameIndex index(m_pMsg, kMsgGroupNum);
    return index.Find(word);
}

// A negative row stands for a refusal with an empty message. Returning the error code lets callers
// refuse in a single return statement.
int Refuse(char* error, int row) {
    NVTSetError(error, row >= 0 ? m_pNvtErrorType[row] : "");
    return eNvtERR;
}

// Also reached when the caller passes a null output pointer, not just when NVTInit fails.
int InitFailed(char* error) {
    OruLogTrace(0, "ptl/log_command", __LINE__, "NVTInit(pMal, pData, maxBytelen) == eNvtOK");
    return Refuse(error, -1);
}

// The standard C-library reading of a real number.
double ReadReal(const char* word) {
    // Gives 0 for a word that does not start with a number, and stops at the first character that
    // does not fit, so "5X" reads as 5.
    return std::strtod(word, nullptr);
}

}  // namespace

uint16_t NVTSecondsToMs(double seconds) {
    // Written as a negation so that NaN also gives 0.
    if (!(seconds > 0.0)) return 0;
    const double ms = std::nearbyint(seconds * 1000.0);
    // The limit is tested before the cast, because converting a double too large for uint16_t is
    // undefined. 70 seconds gives 70,000 and is held at 65,535.
    return ms >= 65535.0 ? 65535 : static_cast<uint16_t>(ms);
}

// If rows 10, 11 and 12 held BESTPOS, BESTPOSA and BESTPOSB with formats 0, 1 and 2, rows 11 and
// 12 would both give 10. The format column picks the distance; the last letter itself is not
// tested. A base row before the start of the table is rejected by isBase.
int NVTApplyABRule(int row, int minRowForB) {
    if (row < 0 || row >= kLogTableNum) return row;
    const char* name = m_pCom[row].name;
    const size_t len = std::strlen(name);
    auto isBase = [&](int base) {
        if (base < 0) return false;
        const char* b = m_pCom[base].name;
        return len > 1 && std::strlen(b) == len - 1 && std::strncmp(b, name, len - 1) == 0;
    };
    if (m_pCom[row].format == 1 && isBase(row - 1)) return row - 1;
    if (m_pCom[row].format == 2 && row >= minRowForB && isBase(row - 2)) return row - 2;
    return row;
}

int NVTGetLOG(const char* line, int length, LogRequest* request, char* error) {
    NvtParse parse;
    if (!request || NVTInit(&parse, line, length) != eNvtOK) return InitFailed(error);
    *request = LogRequest{};
    char word[kNvtWord];
    if (NVTGetStr(&parse, word) != eNvtOK) return Refuse(error, kErrMissingField);

    int row = -1;
    // Ports are tried before groups and groups before logs, so a word found in two tables takes
    // the earlier meaning.
    const int port = PortName(word);
    if (port >= 0) {
        request->kind = kLogKindPort;
        request->port = port;
    } else {
        const int group = GroupName(word);
        if (group >= 0) {
            request->kind = group;
            // These groups take no further arguments; the rest of the line is ignored.
            if (group >= 1 && group <= 26) return eNvtOK;
        } else {
            row = LogName(word);
            if (row < 0) return Refuse(error, kErrInvalidField);
            request->kind = kLogKindLog;
        }
    }

    // Past this switch row must be a real log row. It is still -1 for a group word, so a group
    // outside 1 to 26 needs a case here that returns.
    switch (request->kind) {
        case kGroupRefStation:
        case kGroupRefStationInfo:
            if (NVTGetStr(&parse, word) != eNvtOK) {
                request->trigger = -1;
                return eNvtOK;
            }
            request->trigger = ExtractTrigger(word);
            if (request->trigger != kTrigOnChanged && request->trigger != kTrigOnce) return Refuse(error, -1);
            return eNvtOK;
        case kGroupRtcmPtlOut:
            // The port is optional; without one it stays 0, and kind keeps the group either way.
            if (NVTGetStr(&parse, word) == eNvtOK) {
                const int p = PortName(word);
                if (p < 0) return Refuse(error, kErrInvalidComNumber);
                request->port = p;
            }
            return eNvtOK;
        case kLogKindPort:
            if (NVTGetStr(&parse, word) != eNvtOK) return Refuse(error, -1);
            row = LogName(word);
            if (row < 0) return Refuse(error, kErrInvalidField);
            break;
        case kGroupNull:
            return Refuse(error, -1);
        default:
            break;
    }

    // Read before the A/B rule, which replaces the row by its base row and would lose the A or B
    // format.
    request->format = m_pCom[row].format;
    row = NVTApplyABRule(row, 2);
    request->logIndex = row;
    const int trigClass = m_pCom[row].trigClass;

    if (NVTGetStr(&parse, word) != eNvtOK) {
        request->trigger = kTrigOnce;
        return eNvtOK;
    }
    const int trigger = ExtractTrigger(word);
    if (trigger < 0) return Refuse(error, kErrInvalidTrigger);
    request->trigger = trigger;
    // Class 0 refuses ONNEW and ONCHANGED, class 1 refuses ONNEXT, and class 2 refuses all three.
    const bool onChangeRefused =
        (trigger == kTrigOnNew || trigger == kTrigOnChanged) && (trigClass == 0 || trigClass == 2);
    const bool onNextRefused = trigger == kTrigOnNext && (trigClass == 1 || trigClass == 2);
    if (onChangeRefused || onNextRefused) {
        char message[kNvtErrorText];
        std::snprintf(message, sizeof message, "Trigger %s not valid for this log", m_pTrigger[trigger]);
        NVTSetError(error, message);
        return eNvtERR;
    }
    if (trigger != kTrigOnTime) return eNvtOK;

    if (NVTGetStr(&parse, word) != eNvtOK) return Refuse(error, kErrMissingPeriod);
    const double period = ReadReal(word);
    // Tested first because NaN and infinity can be spelled in the word. Zero and negative periods
    // then get their own message before the general range check.
    if (!std::isfinite(period)) return Refuse(error, kErrInvalidPeriod);
    if (!(period > 0.0)) return Refuse(error, kErrPeriodPositive);
    if (period < kLogPeriodMin || period > kLogPeriodMax) return Refuse(error, kErrInvalidPeriod);
    if (trigClass == 2 && period < 1.0) return Refuse(error, kErrPeriodPolled);
    if (row == kSatvis2B && period < 10.0) return Refuse(error, kErrPeriodSatvis);
    request->period = period;

    if (NVTGetStr(&parse, word) != eNvtOK) return eNvtOK;
    const double offset = ReadReal(word);
    // An offset of 70 with a period of 10 is reported as invalid here, not as larger than the
    // period, because this test comes first.
    if (!std::isfinite(offset) || offset > kLogPeriodMax) return Refuse(error, kErrInvalidOffset);
    if (offset < 0.0) return Refuse(error, kErrOffsetPositive);
    if (offset >= period) return Refuse(error, kErrOffsetSmaller);
    // Class 2 logs need an offset in whole seconds: 2.5 leaves 0.5 and is refused. The tolerance
    // absorbs a tiny excess from the decimal reading.
    if (trigClass == 2 && offset - std::floor(offset) >= 1e-6) return Refuse(error, kErrOffsetPolled);
    request->offset = offset;

    if (NVTGetStr(&parse, word) != eNvtOK) return eNvtOK;
    // The position of the word in m_param is itself the flag value, so the order of those two
    // entries matters.
    const int hold = CompareStr(word, m_param, 2);
    if (hold < 0) return Refuse(error, kErrInvalidHold);
    request->hold = static_cast<uint8_t>(hold);
    return eNvtOK;
}

int NVTGetUNLOG(const char* line, int length, LogRequest* request, char* error) {
    NvtParse parse;
    if (!request || NVTInit(&parse, line, length) != eNvtOK) return InitFailed(error);
    *request = LogRequest{};
    char word[kNvtWord];
    if (NVTGetStr(&parse, word) != eNvtOK) return Refuse(error, kErrMissingField);
    request->kind = kLogKindLog;
    const int port = PortName(word);
    if (port >= 0) {
        request->kind = kLogKindPort;
        request->port = port;
        // Once a port is named, the log name must follow as a second word.
        if (NVTGetStr(&parse, word) != eNvtOK) return Refuse(error, kErrMissingField);
    }
    int row = LogName(word);
    if (row < 0) return Refuse(error, kErrInvalidField);
    request->format = m_pCom[row].format;
    request->logIndex = NVTApplyABRule(row, 2);
    return eNvtOK;
}

int NVTGetUNLOGALL(const char* line, int length, int* port, int* removeHeld, char* error, int* portNamed) {
    NvtParse parse;
    if (!port || !removeHeld || NVTInit(&parse, line, length) != eNvtOK) return InitFailed(error);
    *port = 0;
    *removeHeld = 0;
    if (portNamed) *portNamed = 0;
    char word[kNvtWord];
    if (NVTGetStr(&parse, word) != eNvtOK) return eNvtOK;
    // The first word may be the port or already the flag; if it is no port, the same word goes on
    // to the TRUE/FALSE test.
    const int p = PortName(word);
    if (p >= 0) {
        *port = p;
        if (portNamed) *portNamed = 1;
        if (NVTGetStr(&parse, word) != eNvtOK) return eNvtOK;
    }
    ToUpperWord(word);
    if (std::strcmp(word, "FALSE") == 0) return eNvtOK;
    if (std::strcmp(word, "TRUE") == 0) {
        *removeHeld = 1;
        return eNvtOK;
    }
    return Refuse(error, kErrInvalidHold);
}
