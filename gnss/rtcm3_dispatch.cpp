// RTCM 3 message dispatch: message number, options, station-id rule, result codes and counters, and
// the header writer of the legacy observation messages.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/rtcm3_internal.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

// Counter slot of a message number.
int counterIndex(int type) {
    // Numbers 1001 to 1299 use slots 1 to 299 and 2000 to 2099 use slots 300 to 399, so the two
    // ranges cannot collide: 1077 counts in 77, 2065 in 365. All other numbers, 63 among them,
    // share slot 0.
    if (type >= 1001 && type <= 1299) return type - 1000;
    if (type >= 2000 && type <= 2099) return type - 1700;
    return 0;
}

// The tens select the group and the last digit the MSM variant: 1077 splits into 107 and 7 and
// passes, while 1080 gives digit 0 and fails. 1104 passes too, which matters for a number whose
// table entry lacks a routine.
bool isMsm(int type) {
    int group = type / 10, n = type % 10;
    return group >= 107 && group <= 113 && n >= 1 && n <= 7;
}

bool isSsr(int type) {
    return (type >= 1057 && type <= 1068) || (type >= 1240 && type <= 1263) ||
           (type >= 2065 && type <= 2068) || type == 2070;
}

// Matching here only adds a trace line in decode_rtcm3; the result stays 0 and the message is
// still counted.
bool notSupported(int type) {
    return (type >= 1021 && type <= 1027) || (type >= 1030 && type <= 1032) || type == 1034 || type == 1035 ||
           (type >= 1037 && type <= 1039);
}

using DecodeFn = int (*)(RtcmControl*, int type);
using EncodeFn = int (*)(RtcmControl*, int type, int sync);

// Messages with a routine of their own, by number range; a missing routine leaves the number to the MSM
// and SSR ranges.
struct MessageRoutines {
    // Both ends are inclusive. The ranges in the table do not overlap, so the order of its entries
    // has no effect on the lookup.
    int first, last;
    DecodeFn decode = nullptr;
    // 1104 has no encoder in the table, so encoding it falls through to encode_msm; the BeiDou
    // message is produced only by asking for 2104.
    EncodeFn encode = nullptr;
};

// clang-format off
const MessageRoutines kMessages[] = {
    {.first = 63, .last = 63, .decode = decode_ephemeris, .encode = encode_ephemeris},
    {.first = 1019, .last = 1020, .decode = decode_ephemeris, .encode = encode_ephemeris},
    {.first = 1042, .last = 1042, .decode = decode_ephemeris, .encode = encode_ephemeris},
    {.first = 1044, .last = 1048, .decode = decode_ephemeris, .encode = encode_ephemeris},
    {.first = 1001, .last = 1004, .decode = decode_type1001_family, .encode = encode_obs_legacy},
    {.first = 1009, .last = 1012, .decode = decode_type1009_family, .encode = encode_obs_legacy},
    {.first = 1005, .last = 1006, .decode = decode_type1005, .encode = encode_type1005},
    {.first = 1007, .last = 1008, .decode = decode_type1007, .encode = encode_type1007},
    {.first = 1033, .last = 1033, .decode = decode_type1007, .encode = encode_type1007},
    {.first = 1029, .last = 1029, .decode = [](RtcmControl* r, int) { return decode_type1029(r); }},
    {.first = 1230, .last = 1230, .decode = [](RtcmControl* r, int) { return decode_type1230(r); }, .encode = [](RtcmControl* r, int, int sync) { return encode_type1230(r, sync); }},
    {.first = 1104, .last = 1104, .decode = [](RtcmControl* r, int) { return decode_type1104(r); }},
    {.first = 2104, .last = 2104, .encode = [](RtcmControl* r, int, int sync) { return encode_type1104(r, sync); }},
    // NavIC MSM1 and MSM2 are not decoded
    {.first = 1131, .last = 1132, .decode = [](RtcmControl*, int) { return 0; }},
};
// clang-format on

const MessageRoutines* routinesOf(int type) {
    for (const MessageRoutines& m : kMessages)
        if (type >= m.first && type <= m.last) return &m;
    return nullptr;
}

}  // namespace

// Finds the text anywhere in the options, even inside a longer word. On a match `where` points at
// the start of the option name, not at its value; without a match it is left untouched.
bool rtcmOption(const RtcmControl* rtcm, const char* opt, const char** where) {
    size_t len = strnlen(rtcm->options, sizeof(rtcm->options));
    size_t olen = strlen(opt);
    for (size_t i = 0; i + olen <= len; i++) {
        if (memcmp(rtcm->options + i, opt, olen) == 0) {
            if (where) *where = rtcm->options + i;
            return true;
        }
    }
    return false;
}

void rtcmDescribe(RtcmControl* rtcm, const char* format, ...) {
    if (!rtcm->describeMessages) return;
    size_t used = strnlen(rtcm->messageDescription, sizeof(rtcm->messageDescription));
    // Text is appended after what is already there; a full buffer takes no more, and vsnprintf
    // cuts a text that does not fit.
    if (used >= sizeof(rtcm->messageDescription) - 1) return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(rtcm->messageDescription + used, sizeof(rtcm->messageDescription) - used, format, ap);
    va_end(ap);
}

uint8_t rtcmCode(const char* text) {
    return static_cast<uint8_t>(obs2code(text, nullptr));
}

int test_staid(RtcmControl* rtcm, int staid) {
    const char* p = nullptr;
    if (rtcmOption(rtcm, "-STA=", &p)) {
        // the option text is bounded: copy the digits before parsing
        char num[16] = {0};
        const char* end = rtcm->options + sizeof(rtcm->options);
        // Steps over the five characters of "-STA=" to the digits.
        p += 5;
        for (int i = 0; i < 15 && p + i < end && p[i]; i++) num[i] = p[i];
        int id;
        // A different station is turned away before any state changes. If no number follows the
        // option, the filter has no effect.
        if (sscanf(num, "%d", &id) == 1 && staid != id) return 0;
    }
    // An id of 0 means no station is chosen yet. The station may change only between epochs, so
    // that one epoch never mixes observations of two stations.
    if (rtcm->stationId == 0 || rtcm->epochComplete) {
        rtcm->stationId = staid;
        return 1;
    }
    if (staid != rtcm->stationId) {
        trace(2, "rtcm3 %d staid invalid id=%d %d\n", rtcm3Type(rtcm), staid, rtcm->stationId);
        // A different station in mid-epoch discards the observations gathered so far and this
        // message as well. With the id cleared, the next message that passes the option filter
        // sets the station.
        rtcm->observations.count = 0;
        rtcm->stationId = 0;
        return 0;
    }
    return 1;
}

int decode_rtcm3(RtcmControl* rtcm) {
    // a frame too short for its message number carries no message
    if (rtcm->frameLength < 5) {
        trace(2, "rtcm3 length error: len=%d\n", rtcm->frameLength);
        return -1;
    }
    int type = rtcm3Type(rtcm);
    trace(3, "decode_rtcm3: len=%3d type=%d\n", rtcm->frameLength, type);

    // Starts the description afresh, so it must run before the decoder, whose rtcmDescribe calls
    // append to it.
    if (rtcm->describeMessages)
        snprintf(rtcm->messageDescription, sizeof(rtcm->messageDescription), "RTCM %4d (%4d):", type,
                 rtcm->frameLength);

    // Sets the epoch from the system clock before the decoder runs, cut to whole seconds: 345600.7
    // becomes 345600.
    if (rtcmOption(rtcm, "-RT_INP")) {
        int week = 0;
        double tow = time2gpst(utc2gpst(timeget()), &week);
        rtcm->epochTime = gpst2time(week, static_cast<double>(static_cast<int64_t>(tow)));
    }

    int ret = 0;
    if (type == 63 || (type >= 1001 && type <= 2070)) {
        const MessageRoutines* m = routinesOf(type);
        // A table routine takes precedence over the ranges below. That is how 1131 and 1132 return
        // 0 although isMsm accepts them.
        if (m && m->decode)
            ret = m->decode(rtcm, type);
        else if (isMsm(type))
            ret = decode_msm(rtcm, type);
        else if (isSsr(type))
            ret = decode_ssr(rtcm, type);
        else if (notSupported(type))
            trace(2, "rtcm3 %d: not supported message\n", type);
    }
    // Numbers without a decoder end with 0 and are counted too; only negative results are not.
    if (ret >= 0) rtcm->rtcm3MessageCount[counterIndex(type)]++;
    return ret;
}

int encode_rtcm3(RtcmControl* rtcm, int type, int sync) {
    trace(3, "encode_rtcm3: type=%d sync=%d\n", type, sync);
    int ret = 0;
    const MessageRoutines* m = routinesOf(type);
    if (m && m->encode)
        ret = m->encode(rtcm, type, sync);
    else if (isMsm(type))
        ret = encode_msm(rtcm, type, sync);
    else if (isSsr(type))
        ret = encode_ssr(rtcm, type, sync);
    // Only messages actually built are counted, with 2104 going to slot 0.
    if (ret >= 1) rtcm->rtcm3MessageCount[counterIndex(type == 2104 ? 0 : type)]++;
    return ret;
}

int encode_head(int type, RtcmControl* rtcm, int sys, int sync, int nsat) {
    trace(4, "encode_head: type=%d sync=%d sys=%d nsat=%d\n", type, sync, sys, nsat);
    // Writing starts at bit 24, behind the three leading frame bytes. The fields take 64 bits, or
    // 61 for GLONASS with its shorter time, so the returned position is 88 or 85 and the caller
    // continues from there.
    RtcmBitWriter w = rtcm3Writer(rtcm, 24);
    w.u(12, static_cast<uint32_t>(type));
    w.u(12, static_cast<uint32_t>(rtcm->stationId));
    if (sys == SYS_GLO) {
        // GLONASS time is UTC plus three hours, sent as time of day: 22:00:00 UTC becomes
        // 01:00:00, or 3600000 ms. A day of milliseconds fits in 27 bits; the week sent for other
        // systems needs 30.
        double tow = time2gpst(timeadd(gpst2utc(rtcm->epochTime), 10800.0), nullptr);
        w.u(27, static_cast<uint64_t>(rtcmRoundI(fmod(tow, 86400.0) / 0.001)));
    } else if (sys == SYS_CMP) {
        // BeiDou time runs 14 s behind GPS time, the offset decode_type1104 adds back.
        double tow = time2bdt(gpst2bdt(rtcm->epochTime), nullptr);
        w.u(30, static_cast<uint64_t>(rtcmRoundI(tow / 0.001)));
    } else {
        double tow = time2gpst(rtcm->epochTime, nullptr);
        w.u(30, static_cast<uint64_t>(rtcmRoundI(tow / 0.001)));
    }
    w.u(1, sync ? 1 : 0);
    // Five bits hold at most 31, so the caller must split larger epochs beforehand, as
    // encode_type1104 does.
    w.u(5, static_cast<uint32_t>(nsat));
    w.u(1, 0);  // smoothing indicator
    w.u(3, 0);  // smoothing interval
    return w.pos();
}
