#include "ins/post_proc.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "platform/clock.h"
#include "runtime/trace.h"

VehicleFilterState g_sKf;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kR2D = 180.0 / kPi;

PostProcInsPop g_insPop = nullptr;
ins_output g_insOutput;              // the record last given out
bool g_insHeld = false;              // g_insOutput holds one
constexpr double kSameTime = 0.001;  // an INS output within this of an epoch is the epoch's (s)
// The INS counts as navigating for the wait when the record last given out is at
// most this old: the previous epoch's at the slowest output interval (1 s).
constexpr double kInsOutputRecent = 1.0 + kSameTime;
// A record this far ahead of the epoch asked for belongs to a time before a
// jump back (a new week, a restarted clock), not to a later epoch.
constexpr double kInsOutputAhead = 60.0;
// The records taken off the queue whose epochs have not passed yet, oldest first
// (the queue holds 20).
constexpr int kInsKept = 32;
ins_output g_insKept[kInsKept];
int g_insKeptCount = 0;

double Norm3(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

double RootOrZero(double v) {
    return v > 0 ? std::sqrt(v) : 0.0;
}

// Baseline of a heading entry in east-north-up at its origin; the origin's
// geodetic position into geo.
void BaselineEnu(const SolutionBlock& h, double* geo, double* d) {
    const double b[3] = {h.sol.rr[0] - h.basePos[0], h.sol.rr[1] - h.basePos[1], h.sol.rr[2] - h.basePos[2]};
    ecef2pos(h.basePos, geo);
    ecef2enu(geo, b, d);
}

// Heading deviation atan(sqrt(see + snn) / horizontal length) of a heading entry.
double HeadingDeviation(const SolutionBlock& h, const double* geo, const double* d) {
    double P[9], Q[9];
    floatsToCov(h.sol.qr, P);
    covenu(geo, P, Q);
    return std::atan(RootOrZero(Q[0] + Q[4]) / RootOrZero(d[0] * d[0] + d[1] * d[1]));
}

double HeadingOffset(const PostProcSettings& s) {
    if (std::isfinite(s.headingOffset)) return s.headingOffset;
    trace(2, "PostProc: heading offset not finite, 0 used\n");
    return 0.0;
}

}  // namespace

void PostProc_RegisterInsPop(PostProcInsPop pop) {
    g_insPop = pop;
    g_insHeld = false;
    g_insKeptCount = 0;
}

void PostProc_InitKf(double interval) {
    VehKf_Init(&g_sKf, 0, 0, 0, nullptr);
    if (interval > 0 && std::isfinite(interval)) {
        const double r = std::round(1.0 / interval);
        if (r >= 1) g_sKf.paras[0] = r;
    }
}

void PostProc_FloatFilter(SolutionRecord* sol, const PostProcSettings* settings) {
    if (!sol || !settings || settings->mode != 1) return;
    const double offset = HeadingOffset(*settings);
    SolutionBlock& fp = sol->posFiltered;
    SolutionBlock& fh = sol->headingFiltered;
    fp = sol->pos;
    fh = sol->heading;
    const Solution& ps = sol->pos.sol;

    VehicleFilterInput in{};
    in.time = ps.time;
    in.posStat = ps.stat == 7 ? 0 : ps.stat;
    in.velStat = in.posStat;
    in.headStat = sol->heading.sol.stat == 7 ? 0 : sol->heading.sol.stat;

    double baseGeo[3] = {0, 0, 0};
    const double* base = sol->pos.basePos;
    if (Norm3(base) > 1.0) {
        const double dr[3] = {ps.rr[0] - base[0], ps.rr[1] - base[1], ps.rr[2] - base[2]};
        ecef2pos(base, baseGeo);
        ecef2enu(baseGeo, dr, in.pos);
    } else {
        ecef2pos(base, baseGeo);
    }
    double roverGeo[3], P[9];
    ecef2pos(ps.rr, roverGeo);
    floatsToCov(ps.qr, P);
    covenu(roverGeo, P, in.P);
    ecef2enu(roverGeo, ps.rr + 3, in.vel);
    floatsToCov(ps.qv, P);
    covenu(roverGeo, P, in.Pv);

    double originGeo[3], d[3];
    BaselineEnu(sol->heading, originGeo, d);
    const double A = Norm3(d);
    double az = 0, el = 0;
    if (A > 0.1) {
        az = std::atan2(d[0], d[1]) * kR2D;
        if (az < 0) az += 360.0;
        if (az >= 360.0) az -= 360.0;
        el = std::asin(d[2] / A) * kR2D;
        in.headingSd = HeadingDeviation(sol->heading, originGeo, d);
    }
    in.heading = az * kPi / 180.0 - offset;

    if (gettracelevel() >= 3) {
        OruLog(3, "pos: %d: %.3f %.3f %.3f", in.posStat, in.pos[0], in.pos[1], in.pos[2]);
        OruLog(3, "vel: %d: %.3f %.3f %.3f", in.velStat, in.vel[0], in.vel[1], in.vel[2]);
        OruLog(3, "heading: %d: %.3f", in.headStat, in.heading);
    }
    if (VehKf_Filter(&g_sKf, &in) != 1) return;
    trace(2, "VehKf_Filter.\n");
    const double* x = g_sKf.xo;

    if (in.posStat != 1) {
        if (fp.sol.stat == 0) fp.sol.stat = 7;
        const double enu[3] = {x[0], x[1], in.pos[2]};
        double dr[3];
        enu2ecef(baseGeo, enu, dr);
        for (int i = 0; i < 3; ++i) fp.sol.rr[i] = base[i] + dr[i];
    }
    double fGeo[3];
    ecef2pos(fp.sol.rr, fGeo);
    const double venu[3] = {x[2], x[3], in.vel[2]};
    enu2ecef(fGeo, venu, fp.sol.rr + 3);

    if (in.headStat != 1) {
        const double h = x[4] + offset, e = el * kPi / 180.0;
        const double enu[3] = {A * std::sin(h) * std::cos(e), A * std::cos(h) * std::cos(e), A * std::sin(e)};
        double dr[3];
        enu2ecef(originGeo, enu, dr);
        for (int i = 0; i < 3; ++i) fh.sol.rr[i] = fh.basePos[i] + dr[i];
    }
}

namespace {

// Everything queued into the kept records, then those of passed epochs (and
// those of a time before a jump back) dropped.
void TakeQueued(double sow) {
    ins_output r;
    while (g_insPop(&r) == 1) {
        if (g_insKeptCount == kInsKept) {
            std::memmove(g_insKept, g_insKept + 1, (kInsKept - 1) * sizeof g_insKept[0]);
            --g_insKeptCount;
        }
        g_insKept[g_insKeptCount++] = r;
    }
    int n = 0;
    for (int i = 0; i < g_insKeptCount; ++i) {
        const double d = g_insKept[i].sow - sow;
        if (d >= -kSameTime && d <= kInsOutputAhead) g_insKept[n++] = g_insKept[i];
    }
    g_insKeptCount = n;
}

// The newest kept record of the epoch at sow, null when none.
const ins_output* KeptAt(double sow) {
    for (int i = g_insKeptCount - 1; i >= 0; --i)
        if (std::fabs(g_insKept[i].sow - sow) <= kSameTime) return &g_insKept[i];
    return nullptr;
}

}  // namespace

const ins_output* PostProc_GetInsOut(double sow) {
    if (!g_insPop) return nullptr;
    // The INS hands its output of an epoch to the queue at the IMU sample next
    // to the epoch, which on a busy host may come after the epoch's solution.
    // While the INS navigates (the record last given out was usable and of an
    // epoch of the last second), the record of this epoch is waited for, at most
    // one output interval (the time since that record): by then the next is due.
    const bool navigating = g_insHeld && g_insOutput.status >= 2 && g_insOutput.status <= 7 &&
                            g_insOutput.sow >= sow - kInsOutputRecent && g_insOutput.sow < sow - kSameTime;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(navigating ? sow - g_insOutput.sow : 0.0));
    TakeQueued(sow);
    const ins_output* found = KeptAt(sow);
    while (!found && navigating && std::chrono::steady_clock::now() < deadline) {
        sleepms(1);
        TakeQueued(sow);
        found = KeptAt(sow);
    }
    if (!found) return nullptr;
    g_insOutput = *found;
    g_insHeld = true;
    return &g_insOutput;
}

void PostProc_GetBest(SolutionRecord* sol, const PostProcSettings* settings, const ins_output* ins) {
    if (!sol || !settings || settings->mode != 2) return;
    SolutionBlock& bp = sol->posBest;
    SolutionBlock& bh = sol->headingBest;
    bp = sol->pos;
    bh = sol->heading;
    if (!ins || ins->status < 2 || ins->status > 7) return;
    if (!(std::fabs(ins->sow - time2gpst(sol->pos.sol.time, nullptr)) < 0.001)) return;
    const InsOutputPoint& pt = ins->point;

    // Position.
    const float* q = sol->pos.sol.qr;
    const double gnssLen = std::sqrt(static_cast<double>(q[0]) * q[0] + static_cast<double>(q[1]) * q[1] +
                                     static_cast<double>(q[2]) * q[2]);
    const double insLen = Norm3(pt.sd[2]);
    if (!(sol->pos.sol.stat == 1 && !(gnssLen > insLen))) {
        trace(1, "rtk:%d; %f %f\n", sol->pos.sol.stat, gnssLen, insLen);
        pos2ecef(pt.pos, bp.sol.rr);
        const double Q[9] = {pt.sd[2][0], 0, 0, 0, pt.sd[2][1], 0, 0, 0, pt.sd[2][2]};
        double P[9];
        covecef(pt.pos, Q, P);
        covToFloats(P, bp.sol.qr);
        bp.sol.source = 3;
        bp.sol.stat = (P[0] > 0.2 || P[4] > 0.2 || P[8] > 0.2) ? 2 : 1;
    }

    // Heading.
    double originGeo[3], d[3];
    BaselineEnu(sol->heading, originGeo, d);
    double e = 0;
    const bool fixed = sol->heading.sol.stat == 1;
    if (fixed && Norm3(d) > 0.1) e = HeadingDeviation(sol->heading, originGeo, d);
    const double insDev = pt.sd[0][2];
    if (fixed && !(e > insDev)) return;
    trace(1, "ori:%d; %f %f\n", sol->heading.sol.stat, e * kR2D, insDev * kR2D);
    const double* a1 = settings->ant1;
    const double* a2 = settings->ant2;
    const double dl[3] = {a2[0] - a1[0], a2[1] - a1[1], a2[2] - a1[2]};
    const double L = Norm3(dl);
    const double psi = pt.att[2], th = pt.att[1];
    const double enu[3] = {L * std::sin(psi) * std::cos(th), L * std::cos(psi) * std::cos(th),
                           L * std::sin(th)};
    double dr[3];
    enu2ecef(originGeo, enu, dr);
    for (int i = 0; i < 3; ++i) bh.sol.rr[i] = bh.basePos[i] + dr[i];
    const double Q[9] = {pt.sd[0][0], 0, 0, 0, pt.sd[0][1], 0, 0, 0, pt.sd[0][2]};
    double P[9];
    covecef(originGeo, Q, P);
    covToFloats(P, bh.sol.qr);
    bh.sol.source = 3;
    bh.sol.stat = (P[0] > 0.2 || P[4] > 0.2 || P[8] > 0.2) ? 2 : 1;
}

const SolutionBlock* PostProc_GetSol(const SolutionRecord* sol, int which, int mode) {
    if (!sol) return nullptr;
    if (which == 0) return mode == 1 ? &sol->posFiltered : mode == 2 ? &sol->posBest : &sol->pos;
    return mode == 1 ? &sol->headingFiltered : mode == 2 ? &sol->headingBest : &sol->heading;
}
