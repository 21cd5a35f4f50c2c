// Standard NMEA sentences of the live output.
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "ptl/rnss_sentence.h"

namespace {

// Builds the standard NMEA sentences for each epoch from the solution record, a fresh copy of the
// receiver context and the configured talker. GGA and RMC start from Shifted, which may move the
// position to the antenna midpoint, while the others read the position or heading block directly.
// ZDA, DOP, ORI and RMC are formatted with printf through Put and Close; VTG, GST and HDT fill a
// record for a field writer; GGA, GSV and GSA hand over to writers of the gnss library. Two things
// outlive a call: the remembered RMC course, and a satellite table kept per task.
constexpr double kR2D = 180.0 / 3.14159265358979323846;
constexpr int kSats = 198;

// The remembered course of the live RMC (degrees); only the output task writes it.
std::atomic<double> g_rmcCourse{0.0};

// The per-satellite table of the GSV and GSA builders: one per task, made on the
// task's first build (394,416 bytes, too large for a task stack); only the
// 56-byte heads are written.
SatStatus* SatTable() {
    // The table keeps its contents between builds on the same task, so GSV and GSA must each
    // rewrite the head of every entry before handing it on.
    thread_local std::unique_ptr<SatStatus[]> table;
    if (!table) table.reset(new SatStatus[kSats]());
    return table.get();
}

// Appends at offset n and returns the new length, so calls can be chained. The attribute names the
// format and first value by position, letting the compiler check the arguments. On overflow the
// text is cut and room - 1 returned, the index of the terminator; with room 10, n = 7 and 5
// characters to add, the result is 9, and later calls add nothing.
__attribute__((format(printf, 4, 5))) int Put(char* text, int n, int room, const char* format, ...) {
    if (n >= room) return n;
    va_list ap;
    va_start(ap, format);
    int m = std::vsnprintf(text + n, static_cast<size_t>(room - n), format, ap);
    va_end(ap);
    if (m < 0) return n;
    return n + m < room ? n + m : room - 1;
}

// A printf-formatted sentence "$<talker><body>" with its tail; a builder's
// working buffer is large enough for every such sentence.
int Close(char* out, int n) {
    return NmeaCloseXor(out, n);
}

SolutionBlock Shifted(const SolutionRecord* pkg, const RnssContext& ctx) {
    // Copies the block, because on a fixed base RnssPosition returns storage that its next call
    // reuses.
    SolutionBlock b = *RnssPosition(pkg, &ctx);
    if (ctx.shiftToMid) {
        // A separate target keeps the input of GetMidSol intact while its result is written.
        SolutionBlock shifted;
        GetMidSol(&b, RnssHeading(pkg, &ctx), &shifted);
        b = shifted;
    }
    return b;
}

}  // namespace

// The course is atomic, so a build running beside this reset reads either the old course or 0,
// never a torn value.
void PtlRnss_ResetRmcCourse() {
    g_rmcCourse.store(0.0);
}

// ---- printf-formatted writers of ptl ----

int outnmea_zda(char* buff, const Solution* sol, int talker) {
    if (!buff || !sol) return 0;
    double ep[6];
    NmeaUtcEpoch(sol->time, 1, ep);
    int n = Put(buff, 0, 256, "$%sZDA,%02.0f%02.0f%05.2f,%02.0f,%02.0f,%04.0f,%d,%d", NmeaTalkerText(talker),
                ep[3], ep[4], ep[5], ep[2], ep[1], ep[0], -8, 0);
    return Close(buff, n);
}

int outnmea_dop(char* buff, const Solution* sol, int talker) {
    if (!buff || !sol) return 0;
    double ep[6];
    NmeaUtcEpoch(sol->time, 1, ep);
    const double g = NmeaFinite(sol->dop[0]), p = NmeaFinite(sol->dop[1]);
    // GDOP squared is PDOP squared plus TDOP squared, so the time part is found by difference: 2.5
    // and 2.0 leave 2.25, written as 1.50. A difference of zero or less, as with unset values, is
    // written as 0 instead of taking the root of a negative number.
    const double t2 = g * g - p * p;
    int n = Put(buff, 0, 256, "$%sDOP,%02.0f%02.0f%05.2f,%4.2f,%.2f,%.2f,%.2f,%.2f", NmeaTalkerText(talker),
                ep[3], ep[4], ep[5], p, NmeaFinite(sol->dop[2]), NmeaFinite(sol->dop[3]),
                t2 > 0.0 ? std::sqrt(t2) : 0.0, g);
    return Close(buff, n);
}

int outnmea_ori(char* buff, const Solution* heading, const double* refPos, int talker) {
    if (!buff || !heading || !refPos) return 0;
    // RnssAttitude takes a whole block, so the bare solution is wrapped in a zeroed one with just
    // the solution and base position set.
    SolutionBlock hb{};
    hb.sol = *heading;
    std::memcpy(hb.basePos, refPos, sizeof hb.basePos);
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    double h, p, len, xyz[3];
    RnssAttitude(&hb, &ctx, 0, &h, &p, &len, xyz);
    double ep[6];
    NmeaUtcEpoch(heading->time, 1, ep);
    // Heading and pitch are zero-padded to ten characters, so 45.5 is written as 045.500000.
    int n = Put(buff, 0, 512, "$%sORI,%02.0f%02.0f%05.2f,%1d,%.6f,%010.6f,%010.6f,%.6f,%.6f,%.6f",
                NmeaTalkerText(talker), ep[3], ep[4], ep[5], RnssQualityOri(heading->stat), NmeaFinite(len),
                h, p, NmeaFinite(xyz[0]), NmeaFinite(xyz[1]), NmeaFinite(xyz[2]));
    return Close(buff, n);
}

// ---- field writers ----

int PtlRN_SetVTG(char* out, const void*, const RnssVtg* r) {
    if (!out || !r) return 0;
    const double course = r->course * kR2D, kmh = r->speed;
    RnssBeginTalker(r->talker, "VTG", 1);
    RnssDbl(course, 3);
    RnssStr("T");
    RnssDbl(course, 3);
    RnssStr("M");
    // Converts km/h to knots: 18.52 km/h gives 10.000.
    RnssDbl(kmh / 1.852, 3);
    RnssStr("N");
    RnssDbl(kmh, 3);
    RnssStr("K");
    RnssChr(r->mode, 0);
    return RnssEndXor(out);
}

int PtlRN_SetGST(char* out, const void*, const RnssGst* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "GST", 1);
    RnssTime(r->hour, r->minute, r->sec);
    RnssDbl(r->rms, 2);
    RnssDbl(r->major, 2);
    RnssDbl(r->minor, 2);
    RnssDbl(r->orient, 4);
    RnssDbl(r->sdLat, 2);
    RnssDbl(r->sdLon, 2);
    RnssDbl(r->sdAlt, 2, 0);
    return RnssEndXor(out);
}

int PtlRN_SetHDT(char* out, const void*, const RnssHdt* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "HDT", 1);
    RnssDbl(r->heading, 6);
    RnssStr("T", 0);
    return RnssEndXor(out);
}

// ---- builders ----

int PtlRnssPackage_GGA(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    const SolutionBlock b = Shifted(pkg, ctx);
    return outnmea_gga(out, &b.sol, ctx.baseStationId, PtkRnssPackage_GetNMEATALKERID());
}

int PtlRnssPackage_RMC(const SolutionRecord* pkg, char* out, int room) {
    if (!pkg || !out) return 0;
    // A room of zero or less, or above the limit, is replaced by kNmeaOutMax, so the caller's
    // buffer must hold that much in these cases.
    if (room > kNmeaOutMax || room <= 0) room = kNmeaOutMax;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    const SolutionBlock b = Shifted(pkg, ctx);
    const Solution& s = b.sol;
    const char* tk = NmeaTalkerText(PtkRnssPackage_GetNMEATALKERID());
    const bool timeSet = ctx.timeLoadState > 1;
    double ep[6];
    NmeaUtcEpoch(s.time, 1, ep);
    int n = Put(out, 0, room, "$%sRMC,", tk);
    // Until the receiver time is set, the time field, and the date field further down, are left
    // empty but keep their commas.
    n = timeSet ? Put(out, n, room, "%02.0f%02.0f%05.2f,", ep[3], ep[4], ep[5]) : Put(out, n, room, ",");
    if (s.stat != 0) {
        double pos[3], enu[3], latD, latM, lonD, lonM;
        double r[3] = {NmeaFinite(s.rr[0]), NmeaFinite(s.rr[1]), NmeaFinite(s.rr[2])};
        ecef2pos(r, pos);
        RnssVelocity(&b, enu);
        const double speed = std::sqrt(enu[0] * enu[0] + enu[1] * enu[1]);
        // Below 0.2 m/s the direction is mostly noise, so the last stored course is repeated; it
        // is 0 until the first faster epoch or after a reset.
        if (speed >= 0.2) {
            double dir = std::atan2(enu[0], enu[1]) * kR2D;
            if (dir < 0.0) dir += 360.0;
            g_rmcCourse.store(dir);
        }
        NmeaDegMin(pos[0] * kR2D, &latD, &latM);
        NmeaDegMin(pos[1] * kR2D, &lonD, &lonM);
        // Degrees and minutes join into one number with minutes padded to ten characters: 31
        // degrees 7.5 minutes gives 3107.5000000. Dividing by 0.514444444 turns m/s into knots.
        n = Put(out, n, room, "%c,%02.0f%010.7f,%s,%03.0f%010.7f,%s,%5.3f,%4.1f,", 'A', latD, latM,
                pos[0] >= 0 ? "N" : "S", lonD, lonM, pos[1] >= 0 ? "E" : "W", speed / 0.514444444,
                g_rmcCourse.load());
    } else {
        // The seven commas end the status and stand in for the six position, speed and course
        // fields of the other branch.
        n = Put(out, n, room, "%c,,,,,,,", 'V');
    }
    n = timeSet ? Put(out, n, room, "%02.0f%02.0f%02d,", ep[2], ep[1], static_cast<int>(ep[0]) % 100)
                : Put(out, n, room, ",");
    if (s.stat != 0) {
        const char mode = s.stat == 1 ? 'D' : (s.stat == 2 ? 'F' : 'A');
        n = Put(out, n, room, "%.1f,%c,%c", 0.0, 'E', mode);
    } else {
        n = Put(out, n, room, ",,%c", 'N');
    }
    return Close(out, n);
}

int PtlRnssPackage_GSV(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    SatStatus* t = SatTable();
    for (int i = 0; i < kSats; ++i) std::memcpy(&t[i], pkg->satStatus[i], kSolutionSatStatusSize);
    int nObs = pkg->nMaster;
    if (nObs < 0) nObs = 0;
    // The count comes from the record, so it is limited to the array's size before it bounds the
    // loop.
    if (nObs > kSolutionRecordObs) nObs = kSolutionRecordObs;
    for (int i = 0; i < nObs; ++i) {
        const ObsData& o = pkg->obs[i];
        // Satellite numbers start at 1 and the table at 0; anything outside 1 to 198 would index
        // beyond it.
        if (o.sat < 1 || o.sat > kSats) continue;
        SatStatus& s = t[o.sat - 1];
        // Satellites already marked keep the status from the record. Marking the others here also
        // means that a satellite listed twice takes its signal strengths from its first entry.
        if (s.vs) continue;
        s.vs = 1;
        s.sys = static_cast<uint8_t>(satsys(o.sat, nullptr));
        std::memcpy(s.snr, o.snr, sizeof s.snr);
    }
    return outnmea_gsv(out, &RnssPosition(pkg, &ctx)->sol, t);
}

int PtlRnssPackage_GSA(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    SatStatus* t = SatTable();
    for (int i = 0; i < kSats; ++i) {
        // Clears what a GSV build on this task may have left, then fills just the validity byte
        // and the azimuth and elevation, read from offsets 1 and 8 of the packed status.
        std::memset(&t[i], 0, kSolutionSatStatusSize);
        t[i].vs = pkg->satStatus[i][1];
        std::memcpy(t[i].azel, pkg->satStatus[i] + 8, sizeof t[i].azel);
    }
    return outnmea_gsa(out, &RnssPosition(pkg, &ctx)->sol, t, PtkRnssPackage_GetNMEATALKERID());
}

int PtlRnssPackage_ZDA(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    return outnmea_zda(out, &RnssPosition(pkg, &ctx)->sol, PtkRnssPackage_GetNMEATALKERID());
}

int PtlRnssPackage_DOP(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    return outnmea_dop(out, &RnssPosition(pkg, &ctx)->sol, PtkRnssPackage_GetNMEATALKERID());
}

int PtlRnssPackage_ORI(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    const SolutionBlock* h = RnssHeading(pkg, &ctx);
    return outnmea_ori(out, &h->sol, h->basePos, PtkRnssPackage_GetNMEATALKERID());
}

int PtlRnssPackage_VTG(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    const SolutionBlock* p = RnssPosition(pkg, &ctx);
    double enu[3];
    RnssVelocity(p, enu);
    RnssVtg r{};
    // Stays in radians, as RnssVtg expects, with negative angles moved up by a full turn: due west
    // is -pi/2, then 3 pi/2, printed as 270.
    r.course = std::atan2(enu[0], enu[1]);
    if (r.course < 0.0) r.course += 2.0 * 3.14159265358979323846;
    r.speed = std::sqrt(enu[0] * enu[0] + enu[1] * enu[1]) * 3.6;
    const int st = p->sol.stat;
    // Statuses 1, 2 and 4 give D, 7 gives E, 5 gives A, and the rest, 0 included, N.
    r.mode = (st == 1 || st == 2 || st == 4) ? 'D' : st == 7 ? 'E' : st == 5 ? 'A' : 'N';
    r.talker = PtkRnssPackage_GetNMEATALKERID();
    return PtlRN_SetVTG(out, nullptr, &r);
}

int PtlRnssPackage_GST(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    const SolutionBlock* p = RnssPosition(pkg, &ctx);
    RnssGst r{};
    RnssSplitTime(p->sol.time, 1, &r.hour, &r.minute, &r.sec);
    double ee = 0.0, nn = 0.0, en = 0.0, uu = 0.0, rms = 0.0;
    // Statuses 0 and 7 skip the covariance, so every deviation is written as 0 while the time is
    // still reported.
    if (p->sol.stat != 0 && p->sol.stat != 7) {
        double P[9], Q[9], pos[3];
        soltocov(&p->sol, P);
        double rr[3] = {NmeaFinite(p->sol.rr[0]), NmeaFinite(p->sol.rr[1]), NmeaFinite(p->sol.rr[2])};
        ecef2pos(rr, pos);
        covenu(pos, P, Q);
        // The four terms are taken together or not at all, so one bad value cannot leave a
        // half-filled ellipse. Q is in east, north, up order: 0, 4 and 8 are the variances and 1
        // the east-north term.
        if (std::isfinite(Q[0]) && std::isfinite(Q[4]) && std::isfinite(Q[1]) && std::isfinite(Q[8])) {
            ee = Q[0];
            nn = Q[4];
            en = Q[1];
            uu = Q[8];
        }
        // The deviation of the range inputs the covariance stands for: the
        // position covariance is the range variance times the PDOP squared.
        const double trace = P[0] + P[4] + P[8], pdop = NmeaFinite(p->sol.dop[1]);
        // A trace of 4 with a PDOP of 2 gives 1 m; the check on pdop prevents a division by zero.
        if (std::isfinite(trace) && trace > 0.0 && pdop > 0.0) rms = std::sqrt(trace) / pdop;
    }
    // Rounding can push the smaller eigenvalue just below zero; this yields 0 there instead of
    // NaN.
    auto dev = [](double v) { return std::isfinite(v) && v > 0.0 ? std::sqrt(v) : 0.0; };
    // The horizontal error ellipse: the eigenvalues of the north/east covariance
    // give the semi-axes, the major axis' eigenvector its azimuth from true north
    // (0 to 180 degrees, clockwise).
    const double mean = 0.5 * (ee + nn), half = std::hypot(0.5 * (nn - ee), en);
    r.rms = rms;
    r.major = dev(mean + half);
    r.minor = dev(mean - half);
    double orient = half > 0.0 ? 0.5 * std::atan2(2.0 * en, nn - ee) * 57.29577951308232 : 0.0;
    if (orient < 0.0) orient += 180.0;
    // Needed after the line above: a tiny negative angle plus 180 can round to exactly 180, which
    // is the same axis as 0.
    if (orient >= 180.0) orient -= 180.0;
    r.orient = orient;
    r.sdLat = dev(nn);
    r.sdLon = dev(ee);
    r.sdAlt = dev(uu);
    r.talker = PtkRnssPackage_GetNMEATALKERID();
    return PtlRN_SetGST(out, nullptr, &r);
}

int PtlRnssPackage_HDT(const SolutionRecord* pkg, char* out, int) {
    if (!pkg || !out) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    RnssHdt r{};
    // The 1 selects the heading offset alone, so this heading can differ from the one in ORI when
    // a pitch offset is configured.
    RnssAttitude(RnssHeading(pkg, &ctx), &ctx, 1, &r.heading, nullptr, nullptr, nullptr);
    r.talker = PtkRnssPackage_GetNMEATALKERID();
    return PtlRN_SetHDT(out, nullptr, &r);
}
