// The broadcast values of the synthetic constellation's sets as one line of the
// frame tool tests/sim/tools/nav_frames.py reads ("KIND SAT TIME name=value ...").
#pragma once

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/satno.h"

namespace navlines {

// Turns decoded ephemerides into text, one satellite set per line. KeplerLine, D2Line and GloLine
// each write a head of kind, satellite number and frame time into a fresh Line, then append
// name=value pairs through chained calls, with Num formatting each value. The one-argument
// KeplerLine only works out the frame time in the satellite's own time system and hands over to
// the two-argument form. Nothing is shared between calls, so they can be made in any order.
inline std::string Num(double v) {
    char b[40];
    // Seventeen significant digits let a double be read back bit for bit; the longest result, with
    // sign and three-digit exponent, is 24 characters and fits the buffer.
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

struct Line {
    std::ostringstream s;
    // Returns itself so that pairs can be chained. The space goes before each pair, so the head
    // must be in the stream first and without a trailing space. Integers pass through double and
    // still print without a decimal point.
    Line& operator()(const char* k, double v) {
        s << ' ' << k << '=' << Num(v);
        return *this;
    }
};

// The line of a Kepler set with the frame time given (the TOW count of LNAV's
// subframe 1, BeiDou's seconds of week, Galileo's TOW of word 0).
inline std::string KeplerLine(const Ephemeris& e, int tow) {
    int prn = 0;
    const int sys = satsys(e.sat, &prn);
    Line l;
    if (sys == SYS_GPS || sys == SYS_QZS) {
        l.s << "lnav " << e.sat << ' ' << tow;
        // Only the week modulo 1024 is written: week 2356 gives 308.
        l("week10", e.week % 1024)("code", e.code)("ura", e.uraIndex)("health", e.health);
        // The issue of data clock is split into the bits above the low eight and the low eight:
        // 677 gives 2 and 165.
        l("iodc_hi", e.iodc >> 8)("iodc_lo", e.iodc & 255)("flag", e.flag)("tgd", e.groupDelay[0]);
        l("toc", time2gpst(e.toc, nullptr))("af2", e.af2)("af1", e.af1)("af0", e.af0);
        l("iode", e.iode)("crs", e.crs)("deln", e.meanMotionDelta)("M0", e.meanAnomaly)("cuc", e.cuc);
        l("e", e.eccentricity)("cus", e.cus)("sqrtA", std::sqrt(e.semiMajorAxis))("toes", e.toeSeconds);
        // Exactly 4.0 hours gives flag 0; any other interval, an unset zero included, gives 1.
        l("fit", e.fitInterval == 4.0 ? 0 : 1)("cic", e.cic)("OMG0", e.ascendingNode)("cis", e.cis);
        l("i0", e.inclination)("crc", e.crc)("omg", e.perigee)("OMGd", e.ascendingNodeRate)(
            "idot", e.inclinationRate);
    } else if (sys == SYS_CMP) {
        int w = 0;
        // The week comes from the transmission time, moved to BeiDou time first, not from the
        // clock reference time.
        time2bdt(gpst2bdt(e.ttr), &w);
        l.s << "bds1 " << e.sat << ' ' << tow;
        l("SatH1", e.health)("AODC", e.iodc)("URAI", e.uraIndex)("WN", w)("toc",
                                                                          time2bdt(gpst2bdt(e.toc), nullptr));
        l("TGD1", e.groupDelay[0])("TGD2", e.groupDelay[1])("af2", e.af2)("af0", e.af0)("af1", e.af1)("AODE",
                                                                                                      e.iode);
        // The reference time counts in steps of 8 s and is cut into the bits above the low 15 and
        // those 15: 345600 s gives 43200, so toe_hi 1 and toe_lo 10432.
        const int toe8 = static_cast<int>(e.toeSeconds / 8.0);
        l("deln", e.meanMotionDelta)("cuc", e.cuc)("M0", e.meanAnomaly)("e", e.eccentricity)("cus", e.cus);
        l("crc", e.crc)("crs", e.crs)("sqrtA", std::sqrt(e.semiMajorAxis))("toe_hi", toe8 >> 15);
        l("toe_lo", toe8 & 0x7FFF)("i0", e.inclination)("cic", e.cic)("OMGd", e.ascendingNodeRate)("cis",
                                                                                                   e.cis);
        l("idot", e.inclinationRate)("OMG0", e.ascendingNode)("omg", e.perigee);
    } else {
        // Every system not matched above lands here and is written as Galileo.
        int w = 0;
        time2gst(e.ttr, &w);
        l.s << "gal " << e.sat << ' ' << tow;
        // The same issue of data goes out as iod1 to iod4, one for each of the four words that
        // carry it, so they always agree.
        l("WN", w)("iod1", e.iode)("toes", e.toeSeconds)("M0", e.meanAnomaly)("e", e.eccentricity);
        l("sqrtA", std::sqrt(e.semiMajorAxis))("iod2", e.iode)("OMG0", e.ascendingNode)("i0", e.inclination);
        l("omg", e.perigee)("idot", e.inclinationRate)("iod3", e.iode)("OMGd", e.ascendingNodeRate);
        l("deln", e.meanMotionDelta)("cuc", e.cuc)("cus", e.cus)("crc", e.crc)("crs", e.crs)("sisa",
                                                                                             e.uraIndex);
        l("iod4", e.iode)("svid", prn)("cic", e.cic)("cis", e.cis)("tocs", time2gst(e.toc, nullptr));
        l("af0", e.af0)("af1", e.af1)("af2", e.af2)("bgd1", e.groupDelay[0])("bgd2", e.groupDelay[1]);
    }
    return l.s.str();
}

// The line of a BeiDou GEO set as D2 subframe 1 pages 1-10 (the field table's names),
// page 1 at SOW sow; the Klobuchar set into page 2 when given.
inline std::string D2Line(const Ephemeris& e, int sow, const double* ion = nullptr) {
    // Unlike the two-part bds1 form, toe is written whole, in seconds.
    int w = 0;
    time2bdt(gpst2bdt(e.ttr), &w);
    Line l;
    l.s << "bds2 " << e.sat << ' ' << sow;
    l("SatH1", e.health)("AODC", e.iodc)("URAI", e.uraIndex)("WN", w)("toc",
                                                                      time2bdt(gpst2bdt(e.toc), nullptr));
    l("TGD1", e.groupDelay[0])("TGD2", e.groupDelay[1])("a0", e.af0)("a1", e.af1)("a2", e.af2)("AODE",
                                                                                               e.iode);
    l("deltan", e.meanMotionDelta)("Cuc", e.cuc)("M0", e.meanAnomaly)("Cus", e.cus)("e", e.eccentricity);
    l("sqrtA", std::sqrt(e.semiMajorAxis))("Cic", e.cic)("Cis", e.cis)("toe", e.toeSeconds)("i0",
                                                                                            e.inclination);
    l("Crc", e.crc)("Crs", e.crs)("OMEGADOT", e.ascendingNodeRate)("OMEGA0", e.ascendingNode)("omega",
                                                                                              e.perigee);
    l("IDOT", e.inclinationRate);
    // When given, the array must hold eight values, the four alphas before the four betas; null
    // leaves these names out of the line.
    if (ion) {
        const char* names[8] = {"alpha0", "alpha1", "alpha2", "alpha3", "beta0", "beta1", "beta2", "beta3"};
        for (int i = 0; i < 8; i++) l(names[i], ion[i]);
    }
    return l.s.str();
}

// The line of a Kepler set framed at its time of transmission.
inline std::string KeplerLine(const Ephemeris& e) {
    const int sys = satsys(e.sat, nullptr);
    // LNAV counts time in 6 s steps, so 345618 s becomes 57603; the other systems use whole
    // seconds, fractions dropped.
    if (sys == SYS_GPS || sys == SYS_QZS)
        return KeplerLine(e, static_cast<int>(time2gpst(e.ttr, nullptr) / 6.0));
    if (sys == SYS_CMP) return KeplerLine(e, static_cast<int>(time2bdt(gpst2bdt(e.ttr), nullptr)));
    return KeplerLine(e, static_cast<int>(time2gst(e.ttr, nullptr)));
}

inline std::string GloLine(const GloEphemeris& g) {
    // Frame time as Moscow time of day.
    GnssTime day{};
    // Moscow is three hours ahead of UTC, and the modulo wraps past midnight: 22:30 UTC is 81000
    // s, plus 10800 is 91800, which becomes 5400, or 01:30.
    const double tod = std::fmod(time2sec(gpst2utc(g.tof), &day) + 10800.0, 86400.0);
    Line l;
    // The head's time is a fixed 0 because hh, mm and half carry the frame time.
    l.s << "glo " << g.sat << " 0";
    // The flags word is unpacked over the next lines: bits 0-1 P1, 2 P2, 3 P3, 4 P4, 5-7 Bn, 8 ln.
    // For example, 0x128 gives P3 1, Bn 1 and ln 1.
    l("P1", g.flags & 3)("hh", std::floor(tod / 3600.0))("mm", std::floor(std::fmod(tod, 3600.0) / 60.0));
    l("half", std::fmod(tod, 60.0) >= 30.0 ? 1 : 0);
    l("vx", g.velocity[0])("ax", g.acceleration[0])("x", g.position[0]);
    l("Bn", (g.flags >> 5) & 7)("P2", (g.flags >> 2) & 1)("tb", g.iode)("vy", g.velocity[1])(
        "ay", g.acceleration[1]);
    l("y", g.position[1])("P3", (g.flags >> 3) & 1)("gamma", g.gammaN)("P", g.mode)("ln", (g.flags >> 8) & 1);
    l("vz", g.velocity[2])("az", g.acceleration[2])("z", g.position[2])("tau", g.tauN)("dtau", g.dTauN);
    l("En", g.age)("P4", (g.flags >> 4) & 1)("FT", g.accuracyIndex)("n", g.slot)("M", g.satType);
    return l.s.str();
}

}  // namespace navlines
