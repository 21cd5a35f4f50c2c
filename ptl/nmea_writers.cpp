/*
 * Turns ready-made position, course and time fields into NMEA text. Seconds and the minutes of
 * latitude and longitude first go through NmeaSplit, so that their whole and fractional digits can
 * be zero-padded separately and rounding cannot push 59.999 up to 60. The pieces are gathered in a
 * LogText over the caller's buffer, and CloseSentence has to come last because its checksum covers
 * whatever has been gathered by then. Both GGA forms share one routine.
 */
#include "ptl/nmea_writers.h"

#include <cmath>
#include <cstdio>

#include "ptl/log_frame.h"
#include "ptl/log_text.h"

namespace {

constexpr double kR2D = 57.29577951308232;
constexpr double kKmhPerKnot = 1.852;

// The checksum of everything after "$", then CR LF.
int CloseSentence(LogText& s) {
    uint8_t sum = 0;
    // Index 0 is the "$", which the checksum leaves out; the "*" is not in the text yet, so it
    // stays out too.
    for (int i = 1; i < s.n; ++i) sum = static_cast<uint8_t>(sum ^ static_cast<uint8_t>(s.out[i]));
    s.add("*%02X%c%c", sum, '\r', '\n');
    return s.ok ? s.n : 0;
}

struct Split {
    long long whole, fraction;
};
Split SplitOf(double v, int digits) {
    Split s{};
    NmeaSplit(v, digits, &s.whole, &s.fraction);
    return s;
}

int Gga(char* out, int length, const GgaFields* f, bool longForm) {
    if (!out || !f || length < MAX_NOVATEL_FRAME_LEN) return 0;
    // The long form prints 7 digits of minutes and 3 altitude decimals, the short one 4 and 2.
    const int digits = longForm ? 7 : 4;
    const Split sec = SplitOf(f->second, 2), lat = SplitOf(f->latMin, digits),
                lon = SplitOf(f->lonMin, digits);
    LogText s{out, length};
    s.add("$GPGGA,%02d%02d%02lld.%02lld,", f->hour, f->minute, sec.whole, sec.fraction);
    if (longForm)
        s.add("%02d%02lld.%07lld,%c,%03d%02lld.%07lld,%c,", f->latDeg, lat.whole, lat.fraction, f->latHemi,
              f->lonDeg, lon.whole, lon.fraction, f->lonHemi);
    else
        s.add("%02d%02lld.%04lld,%c,%03d%02lld.%04lld,%c,", f->latDeg, lat.whole, lat.fraction, f->latHemi,
              f->lonDeg, lon.whole, lon.fraction, f->lonHemi);
    const char* alt = longForm ? "%.3lf" : "%.2lf";
    s.add("%d,%02d,%.1lf,", static_cast<int>(f->quality), f->satellites, f->hdop);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    s.add(alt, f->altitude);
#pragma GCC diagnostic pop
    s.add(",M,%.2lf,M,", f->separation);
    // Age and station id are printed just for qualities 2, 4 and 5; otherwise the lone comma keeps
    // both fields present but empty. The age is cut to whole seconds, so 3.9 prints as 03.
    if (f->quality == 2 || f->quality == 4 || f->quality == 5)
        s.add("%02d,%04d", static_cast<int>(f->diffAge), f->stationId);
    else
        s.add(",");
    return CloseSentence(s);
}

}  // namespace

void NmeaSplit(double v, int digits, long long* whole, long long* fraction) {
    long long scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    const double w = std::trunc(v);
    long long fr = static_cast<long long>(std::floor((v - w) * static_cast<double>(scale) + 0.5));
    // No carry into the whole part: 59.999 with two digits rounds to 100 hundredths, is held at 99
    // and prints as 59.99.
    if (fr >= scale) fr = scale - 1;
    // A negative v leaves a negative remainder; zero keeps a minus sign out of the fraction
    // digits.
    if (fr < 0) fr = 0;
    if (whole) *whole = static_cast<long long>(w);
    if (fraction) *fraction = fr;
}

int PtlNovatelOut_SetGPGGA(char* out, int length, const GgaFields* f) {
    return Gga(out, length, f, false);
}

int PtlNovatelOut_SetGPGGALONG(char* out, int length, const GgaFields* f) {
    return Gga(out, length, f, true);
}

int PtlNovatelOut_SetGPRMC(char* out, int length, const RmcFields* f) {
    if (!out || !f || length < MAX_NOVATEL_FRAME_LEN) return 0;
    const Split sec = SplitOf(f->second, 2), lat = SplitOf(f->latMin, 7), lon = SplitOf(f->lonMin, 7);
    LogText s{out, length};
    s.add("$GPRMC,%02d%02d%02lld.%02lld,%c,", f->hour, f->minute, sec.whole, sec.fraction, f->status);
    s.add("%02d%02lld.%07lld,%c,%03d%02lld.%07lld,%c,", f->latDeg, lat.whole, lat.fraction, f->latHemi,
          f->lonDeg, lon.whole, lon.fraction, f->lonHemi);
    // Speed becomes knots (18.52 km/h prints 10.000) and course degrees, while magVar is printed
    // as it comes because this record already holds degrees.
    s.add("%.3lf,%.1lf,%02d%02d%02d,%.1lf,%c,%c", f->speed / kKmhPerKnot, f->course * kR2D, f->day, f->month,
          f->year - 2000, f->magVar, f->magVarDir, f->mode);
    return CloseSentence(s);
}

int PtlNovatelOut_SetGPVTG(char* out, int length, const VtgFields* f) {
    if (!out || !f || length < MAX_NOVATEL_FRAME_LEN) return 0;
    LogText s{out, length};
    // Here magVar is in radians, unlike the RMC record, so it is added to the course before the
    // conversion.
    s.add("$GPVTG,%.3lf,T,%.3lf,M,%.3lf,N,%.3lf,K,%c", f->course * kR2D, (f->course + f->magVar) * kR2D,
          f->speed / kKmhPerKnot, f->speed, f->mode);
    return CloseSentence(s);
}

int PtlNovatelOut_SetGPZDA(char* out, int length, const ZdaFields* f) {
    if (!out || !f || length < MAX_NOVATEL_FRAME_LEN) return 0;
    const Split sec = SplitOf(f->second, 2);
    LogText s{out, length};
    s.add("$GPZDA,%02d%02d%02lld.%02lld,%02d,%02d,%04d,,", f->hour, f->minute, sec.whole, sec.fraction,
          f->day, f->month, f->year);
    return CloseSentence(s);
}
