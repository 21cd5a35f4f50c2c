/*
 * Maps the numeric keys of the configuration file to fields of HalStorageState and to a few
 * library settings, by tables of rows that pair a key with its accessors, print form and limits.
 * On loading, LoadNumKey reads a row's numbers from the tree, tests them, and calls the row's set
 * with either those numbers or the fallback. On saving, FormatNumKey calls get and turns the
 * numbers into text through FormatNumbers. Both directions take the conversion letters from the
 * same form string, so one edit to a form changes what is accepted and what is written. The
 * closing functions map board paths to host files and read or write the tree.
 */
#include "hal/storage/config_tables.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "hal/storage/state.h"
#include "hal/vehicle/can_converter.h"
#include "ptl/can_vehicle.h"
#include "ptl/rnss_sentence.h"
#include "ptl/mcu_frames.h"
#include "hal/storage/config_file.h"
#include "ipc/kxipc.h"
#include "platform/settings.h"
#include "rcv/bias_corr.h"
#include "runtime/ini.h"
#include "runtime/trace.h"
#include "source/board_state.h"

namespace cnf {
namespace {

// Angles kept in radians are written to the file in degrees. These two factors are used as a pair,
// one in a row's get and the other in its set, so that saving and reloading gives the same value
// apart from print rounding.
constexpr double kD2R = 0.017453292519943295;
constexpr double kR2D = 57.29577951308232;

// Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. The value must already lie in
// the 32-bit range, since converting a larger double is undefined; LoadNumKey runs Fits first for
// that reason.
int32_t T(double v) {
    return static_cast<int32_t>(v);
}
// Rounds to nearest with halves away from zero, so 2.5 gives 3 where T gives 2. Which of the two a
// row uses decides how a fractional number in the file is stored.
int32_t R(double v) {
    return static_cast<int32_t>(std::lround(v));
}
// Turns a number into a switch: 0 and 0.0005 are off, while 1, 2 and -1 are on. Rows using it save
// back 0 or 1, whatever non-zero number was read.
bool Flag(double v) {
    return std::fabs(v) > 0.001;
}

// The conversion letters of a form, in order.
int Conversions(const char* form, char* letters, int max) {
    int n = 0;
    for (const char* p = form; *p && n < max; ++p) {
        // Flags, width and precision between the percent sign and the letter are skipped, so "%d
        // %.3f" yields d then f. There is no case for a doubled percent sign, so a form must not
        // contain one.
        if (*p != '%') continue;
        ++p;
        while (*p && !std::strchr("duXf", *p)) ++p;
        // Leaves the loop while p is still on the terminator; the loop's own increment would
        // otherwise step past the end of the string.
        if (!*p) break;
        letters[n++] = *p;
    }
    return n;
}

// Tells whether a number can be converted to the type its letter stands for. NaN and infinity are
// refused for every letter, f included, so they cannot reach a row's check or set through a loaded
// value.
bool Fits(char letter, double v) {
    if (!std::isfinite(v)) return false;
    switch (letter) {
        case 'd':
            // The limits are open and one past the int range because the fraction is cut off
            // later: 2147483647.5 passes and truncates to 2147483647, while 2147483648 is refused.
            return v > -2147483649.0 && v < 2147483648.0;
        case 'u':
        case 'X':
            // Anything above -1 truncates to 0 or more, so -0.5 passes as 0 and -1 is refused. The
            // top accepted whole number is 4294967295.
            return v > -1.0 && v < 4294967296.0;
        default:
            return true;
    }
}

// NumKey holds plain function pointers, which cannot carry an index. Making the index a template
// argument gives each array element its own function to point to; the slave and FreqOut accessors
// work the same way.
template <int I>
bool GetMaster(const HalStorageState* h, double* v) {
    v[0] = h->config.freq.master[I];
    return true;
}
template <int I>
void SetMaster(HalStorageState* h, const double* v) {
    h->config.freq.master[I] = static_cast<uint32_t>(R(v[0]));
}
template <int I>
bool GetSlave(const HalStorageState* h, double* v) {
    v[0] = h->config.freq.slave[I];
    return true;
}
template <int I>
void SetSlave(HalStorageState* h, const double* v) {
    h->config.freq.slave[I] = static_cast<uint32_t>(R(v[0]));
}

// Expands to two complete rows for one index, the master key and then the slave key, with no comma
// after the second because the place of use supplies it. The index is both pasted into the key
// text and used as the template argument, so POSFREQ(3) ties posfreqs_3 to master[3] and
// posfreqs_s_3 to slave[3].
#define POSFREQ(I)                                                                                          \
    NumKey{.key = "posfreqs_" #I, .n = 1, .form = "%d", .get = GetMaster<I>, .set = SetMaster<I>}, NumKey { \
        .key = "posfreqs_s_" #I, .n = 1, .form = "%d", .get = GetSlave<I>, .set = SetSlave<I>               \
    }

template <int I>
bool GetFreqOut(const HalStorageState* h, double* v) {
    // The board pointer is followed without a test, here and in the other rows that use it, so it
    // must be set before those rows are loaded or saved.
    const FreqOutSetting& f = h->board->freqOut[I];
    v[0] = f.enable, v[1] = f.polarity, v[2] = f.period, v[3] = f.width;
    return true;
}
template <int I>
void SetFreqOut(HalStorageState* h, const double* v) {
    FreqOutSetting& f = h->board->freqOut[I];
    f.enable = static_cast<uint8_t>(T(v[0]));
    f.polarity = static_cast<uint8_t>(T(v[1]));
    // Period and width are cast straight to unsigned instead of going through T: the %u form
    // admits values up to 4294967295, and 3000000000 would not fit the int32_t that T returns.
    f.period = static_cast<uint32_t>(v[2]);
    f.width = static_cast<uint32_t>(v[3]);
}
// Covers only the first two numbers, which SetFreqOut narrows to uint8_t, where 256 would turn
// into 0. The other two are already held to the unsigned 32-bit range by Fits.
bool ByteRange(const double* v) {
    return v[0] >= 0 && v[0] <= 255 && v[1] >= 0 && v[1] <= 255;
}

}  // namespace

// The lambdas capture nothing, which is what lets them convert to the function pointers of NumKey.
// A row without a fallback leaves its field as it was when the key is missing or refused, so
// whatever was set up before loading stays in force.
const NumKey kRtkKeys[] = {
    {.key = "obsfreq",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             // The file holds a rate and the record an interval, so the fallback 2 is stored as
             // 0.5. Rounding undoes the inexact reciprocal: 3 is stored as 0.333... and is written
             // as 3 again. An interval of zero or below is written as 0 instead of being divided
             // by.
             v[0] = h->config.obsInterval > 0 ? std::lround(1.0 / h->config.obsInterval) : 0;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->config.obsInterval = 1.0 / T(v[0]); },
     .check = [](const double* v) { return ProcIni_CheckObsFreq(T(v[0])) == 0; },
     .hasFallback = true,
     .fallback = {2}},
    {.key = "pvtfreq",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             // Same reciprocal as for obsfreq; the fallback 1 gives an interval of 1.0.
             v[0] = h->config.posInterval > 0 ? std::lround(1.0 / h->config.posInterval) : 0;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->config.posInterval = 1.0 / T(v[0]); },
     .check = [](const double* v) { return ProcIni_CheckPvtFreq(T(v[0])) == 0; },
     .hasFallback = true,
     .fallback = {1}},
    {.key = "gpsrefweek",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             // Both ends are open, so 1 to 4095 are the whole numbers accepted; 0 and 4096 are
             // replaced by 2048.
             v[0] = h->config.gpsRefWeek;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->config.gpsRefWeek = T(v[0]); },
     .lo = 0,
     .hi = 4096,
     .loOpen = true,
     .hiOpen = true,
     .hasFallback = true,
     .fallback = {2048}},
    {.key = "haltrace",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState*, double* v) {
             // The level lives in the trace library and not in the record, so get and set ignore
             // the state pointer. The open upper end makes 4 the highest whole level a file can
             // set.
             v[0] = gettracelevel();
             return true;
         },
     .set = [](HalStorageState*, const double* v) { tracelevel(T(v[0])); },
     .lo = 0,
     .hi = 5,
     .hiOpen = true},
    {.key = "apptrace",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState*, double* v) {
             // The local level is only a starting value: l is handed over by address, and what it
             // holds after the call is what gets saved.
             int l = gettracelevelapp();
             ProcSHM_LoadTraceLevel(&l);
             v[0] = l;
             return true;
         },
     .set =
         [](HalStorageState* h, const double* v) {
             // The level is applied to the tracer at once and also kept in the config record, so
             // the two must be changed together.
             tracelevelapp(T(v[0]));
             h->config.appTraceLevel = T(v[0]);
         },
     .lo = 0,
     .hi = 5,
     .hiOpen = true},
    {.key = "last_pos",
     .n = 7,
     .form = "%d %d %d %.7f %.7f %.3f %.3f",
     .get =
         [](const HalStorageState* h, double* v) {
             const LastPosition& p = h->lastPos;
             // Status 0 means there is no position to save, and returning false leaves the key
             // out. The row's check mirrors this by refusing a status of 0 or below on loading,
             // which keeps the position already held.
             if (p.status == 0) return false;
             double pos[3];
             // The record keeps earth-centred coordinates while the file has latitude and
             // longitude in degrees, then height. Seven decimals of a degree are about one
             // centimetre on the ground, so a save and reload can move the position by that order.
             ecef2pos(p.ecef, pos);
             v[0] = p.week, v[1] = p.seconds, v[2] = p.status, v[3] = pos[0] * kR2D, v[4] = pos[1] * kR2D;
             v[5] = pos[2], v[6] = p.drift;
             return true;
         },
     .set =
         [](HalStorageState* h, const double* v) {
             LastPosition& p = h->lastPos;
             p.week = T(v[0]), p.seconds = T(v[1]), p.status = T(v[2]), p.drift = v[6];
             // Back to radians before the conversion, in the order latitude, longitude, height
             // that pos2ecef expects.
             const double pos[3] = {v[3] * kD2R, v[4] * kD2R, v[5]};
             pos2ecef(pos, p.ecef);
         },
     .check = [](const double* v) { return v[2] > 0; }},
    {.key = "nmeatalker",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState*, double* v) {
             v[0] = PtkRnssPackage_GetNMEATALKERID();
             return true;
         },
     .set = [](HalStorageState*, const double* v) { PtlRnssPackage_SetNMEATALKERID(T(v[0])); },
     .lo = 0,
     .hi = 6},
    {.key = "fpgarawfreq",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->rawRate;
             return true;
         },
     .set =
         [](HalStorageState* h, const double* v) {
             // Rate and interval are two views of one setting and are stored together; a rate of
             // 10 gives an interval of 0.1. The lower limit of 1 also keeps the division away from
             // zero.
             h->rawRate = static_cast<uint8_t>(T(v[0]));
             h->rawInterval = 1.0 / T(v[0]);
         },
     .lo = 1,
     .hi = 20,
     .hasFallback = true,
     .fallback = {10}},
    {.key = "navsys",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             // The lower end is open, so 0 is refused and the fallback 255, which is also the
             // highest value allowed, is stored in its place.
             v[0] = h->config.navSys;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->config.navSys = T(v[0]); },
     .lo = 0,
     .hi = 255,
     .loOpen = true,
     .hasFallback = true,
     .fallback = {255}},
    {.key = "posmode",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             // The key covers element 0 of posMode only; loading it leaves the other elements
             // alone.
             v[0] = h->config.posMode[0];
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->config.posMode[0] = T(v[0]); },
     .lo = 0,
     .hi = 4,
     .hasFallback = true,
     .fallback = {2}},
    {.key = "elmin",
     .n = 1,
     .form = "%.3f",
     .get =
         [](const HalStorageState* h, double* v) {
             // Both ends are closed, so 0 and 90 are accepted; 90.5 or a missing key stores 5.
             v[0] = h->config.elevationMask;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->config.elevationMask = v[0]; },
     .lo = 0,
     .hi = 90,
     .hasFallback = true,
     .fallback = {5}},
    {.key = "snrmask",
     .n = 1,
     .form = "%.3f",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->config.snrMask;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->config.snrMask = v[0]; },
     .lo = 0,
     .hi = 50,
     .hasFallback = true,
     .fallback = {20}},
    {.key = "maxtdiff",
     .n = 1,
     .form = "%.3f",
     .get =
         [](const HalStorageState* h, double* v) {
             // No upper limit is given, so hi keeps its default of 1e300 and in practice only
             // negative numbers are refused.
             v[0] = h->config.rtkTimeout;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->config.rtkTimeout = v[0]; },
     .lo = 0,
     .hasFallback = true,
     .fallback = {30}},
    {.key = "bDistConstraint",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->config.baselineFlag;
             return true;
         },
     .set = [](HalStorageState* h,
               const double* v) { h->config.baselineFlag = static_cast<uint8_t>(T(v[0])); },
     .lo = 0,
     .hi = 1,
     .hasFallback = true,
     .fallback = {0}},
    {.key = "distConstraint",
     .n = 2,
     .form = "%.3f %.3f",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->config.baseline[0], v[1] = h->config.baseline[1];
             return true;
         },
     .set = [](HalStorageState* h,
               const double* v) { h->config.baseline[0] = v[0], h->config.baseline[1] = v[1]; }},
    {.key = "glomodear",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->config.gloAmbMode;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->config.gloAmbMode = T(v[0]); },
     .lo = 0,
     .hi = 2,
     .hasFallback = true,
     .fallback = {0}},
    {.key = "qualitycheck",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->config.qualityCheck;
             return true;
         },
     .set = [](HalStorageState* h,
               const double* v) { h->config.qualityCheck = static_cast<uint8_t>(T(v[0])); },
     .lo = 0,
     .hi = 3,
     .hasFallback = true,
     .fallback = {1}},
    {.key = "qualitylevel",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->config.qualityLevel;
             return true;
         },
     .set = [](HalStorageState* h,
               const double* v) { h->config.qualityLevel = static_cast<uint8_t>(T(v[0])); },
     .lo = 0,
     .hi = 4,
     .hasFallback = true,
     .fallback = {1}},
    {.key = "checkclkbias",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->config.clkBiasCheck;
             return true;
         },
     .set = [](HalStorageState* h,
               const double* v) { h->config.clkBiasCheck = static_cast<uint8_t>(T(v[0])); },
     .lo = 0,
     .hi = 1},
    {.key = "rtkrb",
     .n = 3,
     .form = "%.3f %.3f %.3f",
     .get =
         [](const HalStorageState* h, double* v) {
             // The 24 bytes are three doubles and must agree with the row's n of 3; changing one
             // without the other would save or store a partial position.
             std::memcpy(v, h->config.basePos, 24);
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { std::memcpy(h->config.basePos, v, 24); }},
    {.key = "rtktype",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->config.rtkMode;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->config.rtkMode = T(v[0]); },
     .lo = 0,
     .hi = 1},
    POSFREQ(0),
    POSFREQ(1),
    POSFREQ(2),
    POSFREQ(3),
    POSFREQ(4),
    POSFREQ(5),
    POSFREQ(6),
    {.key = nullptr,
     .n = 0,
     .form = "",
     .get = nullptr,
     .set = nullptr,
     .hook =
         [](HalStorageState* h) {
             // This row has no key, so LoadNumKey runs the hook and returns, and FormatNumKey
             // writes nothing for it. It stands after the POSFREQ rows so that a walk in table
             // order has stored the master and slave frequencies before ComposeAllSys is given the
             // config. A frequency row added below it would come too late.
             ComposeAllSys(&h->config, 0);
             ComposeAllSys(&h->config, 1);
         }},
    {.key = "possmooth",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->config.posSmooth;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->config.posSmooth = T(v[0]); },
     .lo = 0,
     .hi = 86400},
    {.key = "avrsmooth",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->config.avrSmooth;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->config.avrSmooth = T(v[0]); },
     .lo = 0,
     .hi = 86400},
    {.key = "velsmooth",
     .n = 1,
     .form = "%.3f",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->config.velSmooth;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->config.velSmooth = v[0]; },
     .lo = 0,
     .hi = 86400},
    {.key = "ionoArgs",
     .n = 4,
     .form = "%.3f %.3f %.3f %.3f",
     .get =
         [](const HalStorageState* h, double* v) {
             // Four doubles, matching the row's n of 4.
             std::memcpy(v, h->config.ionoArgs, 32);
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { std::memcpy(h->config.ionoArgs, v, 32); }},
};
// The count follows the array by itself when rows are added. A namespace-level const is local to
// its source file by default; the extern declarations in the included header are what make the
// tables and counts visible to others.
const int kRtkKeyCount = static_cast<int>(std::size(kRtkKeys));

// Rows here are taken in this order for saving, while loading follows kHalLoadOrder, so moving a
// row changes the written file but not the sequence in which settings are applied.
const NumKey kHalKeys[] = {
    {.key = "singleant",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->board->antennaMode;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->board->antennaMode = Flag(v[0]); },
     .hasFallback = true,
     .fallback = {0}},
    {.key = "gauss",
     .n = 8,
     .form = "%.9f %.9f %.9f %.9f %.9f %.9f %.9f %d",
     .get =
         [](const HalStorageState* h, double* v) {
             const ProjectionSetting& p = h->projection;
             // The order of the eight numbers is the file format: get, set and the form must agree
             // on it. The last is an integer, written with %d and rounded on loading, unlike the
             // seven before it.
             v[0] = p.a, v[1] = p.invF, v[2] = p.b0, v[3] = p.l0, v[4] = p.n0, v[5] = p.e0;
             v[6] = p.scale, v[7] = p.heightMode;
             return true;
         },
     .set =
         [](HalStorageState* h, const double* v) {
             ProjectionSetting& p = h->projection;
             p.a = v[0], p.invF = v[1], p.b0 = v[2], p.l0 = v[3], p.n0 = v[4], p.e0 = v[5];
             p.scale = v[6], p.heightMode = R(v[7]);
         }},
    {.key = "datum_offset",
     .n = 3,
     .form = "%.9f %.9f %.9f",
     .get =
         [](const HalStorageState* h, double* v) {
             std::memcpy(v, h->datumShift, 24);
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { std::memcpy(h->datumShift, v, 24); }},
    {.key = "staid",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->diffStationId;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->diffStationId = R(v[0]); }},
    {.key = "HeadingOffset",
     .n = 1,
     .form = "%.9f",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->headingOffset;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->headingOffset = v[0]; }},
    {.key = "PitchOffset",
     .n = 1,
     .form = "%.9f",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->pitchOffset;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->pitchOffset = v[0]; }},
    {.key = "HeadingVel",
     .n = 1,
     .form = "%.9f",
     .get =
         [](const HalStorageState* h, double* v) {
             // Kept in radians and written in degrees: 180 in the file is stored as about 3.14159.
             // HeadingOffset and PitchOffset are passed through without conversion.
             v[0] = h->headingVel * kR2D;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->headingVel = v[0] * kD2R; }},
    {.key = "OutSource",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->outputSource;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->outputSource = R(v[0]); }},
    {.key = "OutputFixDelay",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->fixDelay;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->fixDelay = R(v[0]); }},
    {.key = "TestMode",
     .n = 2,
     .form = "%d %d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->testMode, v[1] = h->testModePort;
             return true;
         },
     .set =
         [](HalStorageState* h, const double* v) {
             h->testMode = T(v[0]);
             // A port above 3 is replaced by 0 while the mode is still stored, so "1 5" loads as
             // mode 1 on port 0.
             h->testModePort = T(v[1]) > 3 ? 0 : T(v[1]);
         }},
    {.key = "FreqOut0",
     .n = 4,
     .form = "%u %u %u %u",
     .get = GetFreqOut<0>,
     .set = SetFreqOut<0>,
     .check = ByteRange},
    {.key = "FreqOut1",
     .n = 4,
     .form = "%u %u %u %u",
     .get = GetFreqOut<1>,
     .set = SetFreqOut<1>,
     .check = ByteRange},
    {.key = "PPSZeroBias",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->board->ppsOffsetNs;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->board->ppsOffsetNs = R(v[0]); }},
    {.key = "GNSSIFB",
     .n = 15,
     .form = " %.1f",
     .get =
         [](const HalStorageState*, double* v) {
             // Fills fifteen numbers, close to the limit of 16 set by the buffers in LoadNumKey
             // and FormatNumKey. The form has a leading space and is repeated, so the saved text
             // has a space before each number, the first included.
             kavex_getgnssifb(v);
             return true;
         },
     .set = [](HalStorageState*, const double* v) { kavex_setgnssifb(v); },
     .repeat = true},
    {.key = "RawImuOut",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->rawImuOut;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->rawImuOut = Flag(v[0]); },
     .hasFallback = true,
     .fallback = {0}},
    {.key = "ProbeOut",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->probeOutput;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->probeOutput = Flag(v[0]); },
     .hasFallback = true,
     .fallback = {0}},
    {.key = "AutoSelfCheck",
     .n = 2,
     .form = "%d %d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->autoSelfCheck, v[1] = h->autoSelfCheckLevel;
             return true;
         },
     .set =
         [](HalStorageState* h, const double* v) {
             h->autoSelfCheck = static_cast<uint8_t>(R(v[0]));
             h->autoSelfCheckLevel = R(v[1]);
         },
     .hasFallback = true,
     .fallback = {0, 0}},
    {.key = "StorageDev",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->storageDevice;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->storageDevice = T(v[0]); },
     .hasFallback = true,
     .fallback = {1}},
    {.key = "Shift2Mid",
     .n = 2,
     .form = "%d %.3f",
     .get =
         [](const HalStorageState* h, double* v) {
             // The range test sees only the switch in v[0], and this row sets no limits of its
             // own, so any finite offset is accepted. If either number is missing, both go back to
             // 0.
             v[0] = h->shift2Mid, v[1] = h->shift2MidOffset;
             return true;
         },
     .set =
         [](HalStorageState* h, const double* v) {
             h->shift2Mid = static_cast<uint8_t>(T(v[0]));
             h->shift2MidOffset = v[1];
         },
     .hasFallback = true,
     .fallback = {0, 0}},
    {.key = "EnuResetThreshold",
     .n = 1,
     .form = "%.9f",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->enuResetThreshold;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->enuResetThreshold = v[0]; }},
    {.key = "ImuFilter",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->imuFilterOn;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->imuFilterOn = Flag(v[0]); },
     .hasFallback = true,
     .fallback = {0}},
    {.key = "EC20",
     .n = 6,
     .form = "%d %u %u %u %u %u",
     .get =
         [](const HalStorageState* h, double* v) {
             v[0] = h->ec20Mode;
             for (int i = 0; i < 4; ++i) v[1 + i] = h->lte.ec20ServerAddr[i];
             v[5] = h->lte.ec20ServerPort;
             return true;
         },
     .set =
         [](HalStorageState* h, const double* v) {
             // A mode outside 0 to 3 becomes 0 here rather than being refused by the check, so a
             // line with mode 7 still has its address and port stored.
             h->ec20Mode = (T(v[0]) < 0 || T(v[0]) > 3) ? 0 : T(v[0]);
             for (int i = 0; i < 4; ++i) h->lte.ec20ServerAddr[i] = static_cast<uint8_t>(T(v[1 + i]));
             h->lte.ec20ServerPort = static_cast<uint16_t>(T(v[5]));
         },
     .check =
         [](const double* v) {
             // Starts at 1 because v[0] is the mode. Only the upper limit is tested, as the %u
             // conversions make Fits refuse -1 and below beforehand. A single part over 255
             // refuses the whole line and leaves all six settings unchanged.
             for (int i = 1; i < 5; ++i)
                 if (v[i] > 255) return false;
             return v[5] <= 65535;
         }},
    {.key = "CANCOM",
     .n = 1,
     .form = "%d",
     .get =
         [](const HalStorageState* h, double* v) {
             // In the file 24 stands for no port from 1 to 4, and the record holds 0 for it.
             // Loading 24 fails the range of 1 to 4, so it arrives at set through the fallback,
             // which is also 24, and is stored as 0. A port of 7 or a missing key ends the same
             // way.
             v[0] = (h->canComPort >= 1 && h->canComPort <= 4) ? h->canComPort : 24;
             return true;
         },
     .set = [](HalStorageState* h, const double* v) { h->canComPort = T(v[0]) == 24 ? 0 : T(v[0]); },
     .lo = 1,
     .hi = 4,
     .hasFallback = true,
     .fallback = {24}},
};
const int kHalKeyCount = static_cast<int>(std::size(kHalKeys));

// Lists the same 23 keys as kHalKeys in another sequence. A new key has to be added here as well
// as there, with identical spelling, or it would be saved without being part of the load order.
const char* const kHalLoadOrder[] = {"gauss",         "datum_offset",   "staid",     "HeadingOffset",
                                     "PitchOffset",   "TestMode",       "FreqOut0",  "FreqOut1",
                                     "PPSZeroBias",   "OutputFixDelay", "RawImuOut", "ProbeOut",
                                     "AutoSelfCheck", "StorageDev",     "Shift2Mid", "EnuResetThreshold",
                                     "singleant",     "HeadingVel",     "OutSource", "GNSSIFB",
                                     "ImuFilter",     "EC20",           "CANCOM"};
const int kHalLoadCount = static_cast<int>(std::size(kHalLoadOrder));

char ConversionOf(const NumKey& row, int i) {
    // A repeated form's one conversion applies to every number.
    char letters[16] = {};
    const int k = Conversions(row.form, letters, 16);
    // An index past the form's conversions, or a negative one, gives f, for which Fits demands
    // only a finite number.
    const int at = row.repeat ? 0 : i;
    return at >= 0 && at < k ? letters[at] : 'f';
}

void LoadNumKey(HalStorageState* hal, IniTree* tree, const char* section, const NumKey& row) {
    if (!row.key) {
        if (row.hook) row.hook(hal);
        return;
    }
    double v[16] = {};
    // The size test comes first and stops the read, so a row with more than 16 numbers can never
    // overrun v; it is treated like a missing key. A result of 0 from the read counts as success.
    bool ok = row.n <= 16 && ProcIni_Load_Data(tree, section, row.key, v, row.n) == 0;
    if (ok) {
        // Must come before the check below: several checks convert numbers with T, which is only
        // defined for values inside the 32-bit range. The first number that does not fit ends the
        // loop and refuses the whole row.
        for (int i = 0; i < row.n && ok; ++i) ok = Fits(ConversionOf(row, i), v[i]);
        if (ok) {
            // lo and hi apply to the first number alone; limits on later numbers belong in the
            // row's check. The fallback is not put through any of these tests, which CANCOM relies
            // on. It has room for 8 numbers, so a row with more must not claim one.
            ok = row.loOpen ? v[0] > row.lo : v[0] >= row.lo;
            ok = ok && (row.hiOpen ? v[0] < row.hi : v[0] <= row.hi);
            ok = ok && (!row.check || row.check(v));
        }
    }
    if (ok)
        row.set(hal, v);
    else if (row.hasFallback)
        row.set(hal, row.fallback);
}

// The form, not n, decides how many numbers are printed in a single pass. With repeat, the whole
// form is run n times while index carries on, so " %.1f" with 1, 2.5 and 3 gives " 1.0 2.5 3.0".
std::string FormatNumbers(const char* form, const double* v, int n, bool repeat) {
    std::string out;
    int index = 0;
    for (int rep = 0; rep < (repeat ? n : 1); ++rep) {
        for (const char* p = form; *p; ++p) {
            if (*p != '%') {
                out.push_back(*p);
                continue;
            }
            // Marks the percent sign and moves on to the letter, so that conv below holds exactly
            // one conversion, such as "%.7f", for snprintf.
            const char* start = p++;
            while (*p && !std::strchr("duXf", *p)) ++p;
            // As in Conversions, stopping here keeps p from stepping past the terminator; an
            // unfinished conversion prints nothing.
            if (!*p) break;
            const std::string conv(start, p + 1);
            char piece[64];
            // A form with more conversions than numbers prints 0 for the extra ones instead of
            // reading past the array.
            const double x = index < n ? v[index] : 0.0;
            ++index;
            // The argument must have the type the letter names, so each kind gets its own cast.
            // Unsigned goes through long long because converting a negative double directly to
            // unsigned is undefined; this way -1 wraps to 4294967295.
            if (*p == 'd')
                std::snprintf(piece, sizeof piece, conv.c_str(), static_cast<int>(x));
            else if (*p == 'u' || *p == 'X')
                std::snprintf(piece, sizeof piece, conv.c_str(),
                              static_cast<unsigned>(static_cast<long long>(x)));
            else
                std::snprintf(piece, sizeof piece, conv.c_str(), x);
            out += piece;
        }
    }
    return out;
}

bool FormatNumKey(const HalStorageState* hal, const NumKey& row, std::string* text) {
    // Hook rows stop here. On a false return, here or from get, the caller's text is left
    // untouched, so it must not be used.
    if (!row.key || !row.get) return false;
    double v[16] = {};
    if (!row.get(hal, v)) return false;
    *text = FormatNumbers(row.form, v, row.n, row.repeat);
    return true;
}

const char* SlotKind(int slot, int* number) {
    int index = 0;
    const int family = ProcHal_StreamIndex2Type(slot, &index);
    // Numbers in the file count from 1 within each kind, so index 0 of the serial family is serial
    // 1. The number is set before the kind is known, hence also when null is returned; callers
    // that need only the word may pass null for it.
    if (number) *number = index + 1;
    switch (family) {
        case HAL_FAMILY_SERIAL:
            return "serial";
        case HAL_FAMILY_NET:
            return "net";
        case HAL_FAMILY_NTRIP:
            return "ntrip";
        case HAL_FAMILY_CAN:
            return "can";
        case HAL_FAMILY_MEM:
            return "mem";
        default:
            return nullptr;
    }
}

// An empty result means the path has no place on the host, and both callers below test for it. A
// null board path is treated as an empty one. The parent directory is created for reads as well as
// writes.
std::string HostPath(const char* boardPath) {
    std::string host = platformMapPath(std::string(boardPath ? boardPath : ""));
    if (host.empty()) return host;
    // With an error code, create_directories reports failure through ec instead of throwing. The
    // code is not examined, so a directory that could not be made shows up only when the file is
    // opened.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
    return host;
}

// A caller cannot tell an unmapped or unreadable file from an empty one. With an empty tree, rows
// that have a fallback take it and the others keep their current values.
IniTree* ReadOrEmpty(const char* boardPath) {
    const std::string host = HostPath(boardPath);
    IniTree* tree = host.empty() ? nullptr : cnf_read_config(host.c_str(), 0, '=');
    return tree ? tree : cnf_read_config(nullptr, 0, '=');
}

bool WriteTree(const IniTree* tree, const char* boardPath) {
    const std::string host = HostPath(boardPath);
    if (host.empty() || !tree) return false;
    // Only a return of exactly 1 counts as written. The permissions are set after that, since
    // chmod needs the file to exist.
    const bool ok = cnf_write_file(tree, host.c_str(), nullptr) == 1;
    if (ok) ::chmod(host.c_str(), 0600);
    return ok;
}

}  // namespace cnf
