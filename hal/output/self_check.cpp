// Self-check reports.
#include "hal/output/self_check.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "gnss/solution.h"
#include "hal/output/state.h"
#include "platform/clock.h"
#include "runtime/trace.h"

// Judges the state of the GNSS receiver and of its INS engine, and writes failed checks as text
// entries chosen by a verbosity level. ProcSelfCheck_GetKXCHECK and ProcSelfCheck_GetInsSelfCheck
// collect facts from the HAL state, then hand them to SelfCheck_Gnss and SelfCheck_Ins, which work
// on their arguments alone. Both end in Report::Entry, which finds its text in this table at code
// - 1, so the rows must stay in code order without gaps. Two pieces of state outlive a call, each
// under its own lock: the correction link facts, and the previous INS record against which
// counters are compared.
const SelfCheckError m_pErrInfo[kSelfCheckErrors] = {
    {"E001", "Abnormal received frequencies",
     "One or more navigation system can't receive first frequency like L1, B1 etc.",
     "Recommended: Eliminate the electromagnetic interference around the antenna or replace the antenna to "
     "support "
     "first frequency."},
    {"E002", "Abnormal antenna feed", "Antenna feed exceeds normal range.",
     "Recommended: Check if the antenna interface of the board is in normal range, trouble shoot the circuit "
     "of the "
     "receiver and EVK board; Check the antenna connection status; Replace the antenna. (If your board type "
     "is KX440 "
     "using single antenna, it's suggested configuring it to single antenna mode to avoid false error "
     "prompting.)"},
    {"E003", "GLONASS bias not corrected",
     "After the access to the base station correction data, it shows floating point solution.",
     "Recommended: Configure the base station to output RTCM1033 o RTCM1230"},
    {"E004", "Operating frequency does not match",
     "Signals received by rover contains some systems or frequencies that base dosen't have.",
     "Recommended: Configure the working frequency of the base station and the rover station."},
    {"E005", "No base station position", "No base station coordinates.",
     "Recommended: Set the base station coordinates.If no position measured, then send 'Fix auto' command "
     "under open "
     "sky with good view to automatically get the base position."},
    {"E006", "The antenna of base station was blocked",
     "After getting access to the RTCM correction data, the number of satellites is less than 15.",
     "Recommended: Check the environment around the base station antenna and move the antenna to open sky or "
     "remove "
     "the blockage items."},
    {"E007", "Unstable correction data link",
     "Unstable differential age(more than 15s); Floating Point solution or Single Point solution", ""},
    {"E008", "Multiple base stations",
     "Unable to keep Fixed solution status; Wrong Fixed solution; Regular slip of position.", ""},
    {"E009", "receiver temperature is too high",
     "The FPGA module can not work normally; the temperature of FPGA is too high (> 105 Degree); The "
     "receiver has no "
     "data output and no response to command.",
     ""},
    {"E010", "Severe blockage", "The number of satellites tracked are less than 10 and with low CNR (<40dB).",
     ""},
    {"E011", "No RTCM correction data", "Single point solution", ""},
    {"E012", "No ANT1 Lever Arm",
     "The navigation center was moved to ANT1 phase center, can be aligned but exist deviation.", ""},
    {"E013", "No ANT2 Lever Arm",
     "Unable to assist alignment, or alignment error leading to large deviation in attitude.", ""},
    {"E014", "No User Lever Arm", "The position output point is the navigation center.", ""},
    {"E015", "The Lever Arm of dual-antenna is reverse",
     "Obvious deviation in navigation results, output attitude is reverse to real attitude.", ""},
    {"E016", "Position deviation of dual antenna lever arm",
     "Obvious deviation in navigation results, dynamic positioning results drift.", ""},
    {"E017", "The horizontal distance of dual antenna is too close",
     "Unable to assist alignment, not high accuracy In attitude.", ""},
    {"E018", "Vector length of dual antenna  lever arms was wrong",
     "The vector length of dual antenna lever arm is not consistent with the real baseline length.", ""},
    {"E019", "RBV was not set",
     "If the default RBV deviates a lot from real one, there will be large deviation in attitude and drift "
     "in "
     "position; otherwise no obvious phenomenon.",
     ""},
    {"E020", "RBU was not configured", "The attitude results Is the default frame attitude.", ""},
    {"E021", "RBV error", "Obvious deviation in navigation results, dynamic positioning results drift.", ""},
    {"E022", "Misalignment", "Initialization alignment was not completed.", ""},
    {"E023", "Alignment position is not available", "Unable to complete initial alignment.", ""},
    {"E024", "Alignment velocity is not available", "Unable to complete initial alignment.", ""},
    {"E025", "Alignment azimuth is not available", "Unable to assist alignment.", ""},
    {"E026", "Dual antenna heading is not available", "Unable to assist alignment.", ""},
    {"E027", "Insufficient alignment speed", "Unable to complete dynamic alignment.", ""},
    {"E028", "High variance in attitude", "Unable to complete alignment.", ""},
    {"E029", "The carrier may travel in reverse",
     "Unable to complete alignment or after finished alignment the attitude results are contrary to real "
     "attitude.",
     ""},
    {"E030", "IMU data error", "Possible to get abnormal navigation results.", ""},
    {"E031", "IMU time error", "Possible to get abnormal navigation results.", ""},
    {"E032", "Position error", "Large error between INS position and RTK position.", ""},
    {"E033", "Velocity error", "Large error between INS velocity and RTK velocity.", ""},
    {"E034", "Attitude error",
     "Large error between INS attitude and RTK velocity vector results or dual antenna heading results.", ""},
    {"E035", "INS frequently reset", "", ""},
    {"E036", "Large difference in Base coordinates and actual position", "", ""},
};

namespace {

// The room includes the terminating zero, so a group holds at most 255 characters.
constexpr int kGroupRoom = 256;  // a group of detail lines
// Size of the per-system tables; a system index outside 0-5 is skipped before it is used as a
// subscript.
constexpr int kSystems = 6;

// Guards g_link, which is copied whole in both directions, so a reader gets the link facts of a
// single ProcSelfCheck_SetLink call.
std::mutex g_linkLock;
// A negative age ends the history in LinkStable, so the -1 in the first element makes the history
// start empty rather than as a row of zero ages.
SelfCheckLink g_link = [] {
    SelfCheckLink l{};
    l.ageHistory[0] = -1.0;
    return l;
}();

// Guards g_insHistory; it is held over a whole SelfCheck_Ins call, because that call compares with
// the history and then replaces it.
std::mutex g_insLock;
InsCheckHistory g_insHistory{};

// A group of detail lines: a line is added while the group holds 255 characters
// or fewer, and the group never exceeds 255 characters.
struct Group {
    char text[kGroupRoom] = {};
    int n = 0;
    // The format attribute counts the hidden object argument as 1, hence 2 for the format and 3
    // for the first value.
    __attribute__((format(printf, 2, 3))) void Add(const char* format, ...) {
        // At 255 characters no room is left beside the terminator, so further lines are dropped.
        if (n > kGroupRoom - 1 - 1) return;
        va_list ap;
        va_start(ap, format);
        const int m = std::vsnprintf(text + n, static_cast<size_t>(kGroupRoom - n), format, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, not the length stored. With n = 250 and a line
        // of 40 characters, 5 are stored and 250 + 40 is brought back to 255, which keeps text + n
        // inside the buffer.
        if (m > 0) n = n + m < kGroupRoom ? n + m : kGroupRoom - 1;
    }
};

// The report text, cut at the caller's size.
struct Report {
    // Borrowed from the caller and may be null; the entries are then counted without being
    // written.
    char* text;
    int size;
    int n = 0;
    int entries = 0;
    void Entry(int code, const char* details) {
        // Counted before the room is tested, so the pass or fail result of a check does not depend
        // on the size of the caller's buffer.
        ++entries;
        if (!text || size <= 0 || n >= size - 1) return;
        // No range test is made here: `code` must be 1-36.
        const SelfCheckError& e = m_pErrInfo[code - 1];
        int m;
        if (details)
            m = std::snprintf(text + n, static_cast<size_t>(size - n), "%s:%s\n%sDescription:%s\n", e.code,
                              e.title, details, e.description);
        else
            m = std::snprintf(text + n, static_cast<size_t>(size - n), "%s:%s\nDescription:%s\n", e.code,
                              e.title, e.description);
        // As in Group::Add, a cut entry leaves n at size - 1, the place of the terminator, and
        // later entries are then only counted.
        if (m > 0) n = n + m < size ? n + m : size - 1;
    }
};

// NaN and infinity count as not set, and so does a magnitude below 1e-9, which absorbs rounding
// residue around zero.
bool FiniteNonZero(double v) {
    return std::isfinite(v) && std::fabs(v) >= 1e-9;
}

}  // namespace

// Replaces all link facts at once; a caller changing one field must start from a full copy. Null
// leaves the stored facts as they are.
void ProcSelfCheck_SetLink(const SelfCheckLink* link) {
    if (!link) return;
    std::lock_guard<std::mutex> lk(g_linkLock);
    g_link = *link;
}

void ProcSelfCheck_GetLink(SelfCheckLink* link) {
    if (!link) return;
    std::lock_guard<std::mutex> lk(g_linkLock);
    *link = g_link;
}

// The tables start at board type 2: type 2 reads element 0 (4.2-5.42 V) and type 10 reads element
// 8 (4.14-5.48 V). Other types get the widest range, 4.1-5.5 V. Both pointers are written without
// a null test.
void SelfCheck_VoltLimits(int boardType, double* min, double* max) {
    static constexpr double kMin[9] = {4.2, 4.14, 4.14, 4.1, 4.1, 4.14, 4.1, 4.14, 4.14};
    static constexpr double kMax[9] = {5.42, 5.48, 5.48, 5.5, 5.5, 5.48, 5.5, 5.48, 5.48};
    if (boardType >= 2 && boardType <= 10) {
        *min = kMin[boardType - 2];
        *max = kMax[boardType - 2];
    } else {
        *min = 4.1;
        *max = 5.5;
    }
}

namespace {

// The observations of the check, counts limited to 0-192.
struct CheckObs {
    // The arrays belong to the packager and are not copied. A null array has a count of 0, so the
    // loops over it never dereference it.
    const ObsData* ant[2];  // master, slave
    int n[2];
    const ObsData* base;
    int nBase;
};

// E001: first frequencies per system and antenna.
bool FirstFrequenciesOk(const CheckObs& o, Group* freq) {
    bool ok = true;
    for (int ant = 0; ant < 2; ++ant) {
        const ObsData* obs = o.ant[ant];
        int sats[kSystems] = {}, slot[kSystems][3] = {};
        for (int i = 0; i < o.n[ant]; ++i) {
            // Satellites whose system has no index in 0-5 take no part in the check.
            const int idx = sysindex(satsys(obs[i].sat, nullptr));
            if (idx < 0 || idx >= kSystems) continue;
            ++sats[idx];
            for (int k = 0; k < 3; ++k)
                if (obs[i].snr[k]) ++slot[idx][k];
        }
        for (int s = 0; s < kSystems; ++s) {
            // A system is judged from four satellites on, and fails when fewer than half as many
            // satellites have a signal in slot 0 as in slot 1. With 8 satellites, 3 in slot 0 and
            // 7 in slot 1, 6 < 7 fails; with 4 in slot 0, 8 < 7 is false and it passes. Doubling
            // keeps the comparison in integers. A system with nothing in slot 1 passes.
            if (sats[s] > 3 && 2 * slot[s][0] < slot[s][1]) {
                ok = false;
                freq->Add("ANT%d can't receive %s first frequency\n", ant, sysindex2name(s));
            }
        }
    }
    return ok;
}

// E002: antenna feed.
bool AntennaFeedOk(const SelfCheckFacts* f, Group* volt) {
    // Without a state there are no voltages to judge, so the check passes instead of reporting 0
    // V.
    if (!f->haveState) return true;
    bool ok = true;
    double lo, hi;
    SelfCheck_VoltLimits(f->boardType, &lo, &hi);
    for (int a = 0; a < 2; ++a) {
        const double v = f->antennaVolt[a];
        // Written as a negated range so that a NaN voltage fails too; v < lo || v > hi would let
        // it pass. For board type 2, 5.45 V fails against the upper limit of 5.42 V.
        if (!(v >= lo && v <= hi)) {
            ok = false;
            volt->Add("ANT%d Volt = %.3fV (Normal Range %.3fV - %.3fV)\n", a + 1, v, lo, hi);
        }
    }
    return ok;
}

// E007: the stability of a working correction link over its age history.
bool LinkStable(const SelfCheckFacts* f, bool link) {
    const SelfCheckLink& l = f->link;
    // Without a link, or with a last solution status of 0, there is nothing to call unstable.
    if (!link || f->lastStatus == 0) return true;
    double last = -1.0;
    // Reads at most 31 ages and stops at the first negative one; an empty history passes.
    for (int i = 0; i < 31 && l.ageHistory[i] >= 0.0; ++i) {
        const double a = l.ageHistory[i];
        // One age of 15 s or more fails the link, and so does a step of 10 s or more between
        // neighbours: 1, 2, 12 fails on the step from 2 to 12, although each age is below 15.
        if (a >= 15.0 || (i > 0 && std::fabs(a - l.ageHistory[i - 1]) >= 10.0)) return false;
        last = a;
    }
    return last < 15.0;
}

// E004: systems and codes of the rover against the base.
bool SystemsMatch(const CheckObs& o, Group* sys) {
    // The comparison is one-sided: what the rover has must be present at the base, while extra
    // systems or codes of the base do not matter. A base without observations therefore fails as
    // soon as the rover has a satellite of an indexed system.
    bool match = true;
    int rover[kSystems] = {}, base[kSystems] = {};
    bool roverCode[256] = {}, baseCode[256] = {};
    auto scan = [](const ObsData* obs, int n, int* counts, bool* codes) {
        for (int i = 0; i < n; ++i) {
            const int idx = sysindex(satsys(obs[i].sat, nullptr));
            if (idx >= 0 && idx < kSystems) ++counts[idx];
            for (int k = 0; k < 3; ++k)
                if (obs[i].snr[k] && obs[i].code[k]) codes[obs[i].code[k]] = true;
        }
    };
    // Only the master antenna stands for the rover; the slave's observations are not compared.
    scan(o.ant[0], o.n[0], rover, roverCode);
    scan(o.base, o.nBase, base, baseCode);
    for (int s = 0; s < kSystems; ++s) {
        trace(1, "ANT1 %d BASE %d\n", rover[s], base[s]);
        if (rover[s] > 0 && base[s] == 0) {
            match = false;
            sys->Add("%s system not match\n", sysindex2name(s));
        }
    }
    // Starts at 1 because scan never marks code 0. A missing code fails the match without adding a
    // detail line, so E004 can appear with no system named.
    for (int c = 1; c < 256; ++c)
        if (roverCode[c] && !baseCode[c]) match = false;
    return match;
}

// E010: at least ten satellites above 40 dB-Hz on any slot, both antennas.
bool SkyOk(const CheckObs& o) {
    // One table serves both antennas, so a satellite strong on both counts once. Satellite numbers
    // start at 1, hence the extra element.
    bool strong[MAXSAT + 1] = {};
    int n = 0;
    for (int ant = 0; ant < 2; ++ant) {
        const ObsData* obs = o.ant[ant];
        for (int i = 0; i < o.n[ant]; ++i) {
            const int sat = obs[i].sat;
            if (sat < 1 || sat > MAXSAT || strong[sat]) continue;
            // The SNR is in quarters of a dB-Hz and the limit is exclusive: a raw 160 gives 40.0
            // and does not count, 161 gives 40.25 and does. The first strong slot is enough.
            for (int k = 0; k < 3; ++k)
                if (obs[i].snr[k] * 0.25 > 40.0) {
                    strong[sat] = true;
                    ++n;
                    break;
                }
        }
    }
    return n >= 10;
}

// The entries of the failed checks at or below the check level, in the
// order of the report; the number written.
int WriteEntries(const SelfCheckReport& rep, int lv, const Group& freq, const Group& volt, const Group& sys,
                 char* text, int size) {
    // The level filters only the text and the returned number; the flags in `rep` keep a failure
    // that is not printed. At level 1 a failed antenna feed stays out of the text, while at level
    // 3 all twelve checks can appear.
    Report out{text, size};
    if (!rep.firstFreqOk && lv >= 1) out.Entry(1, freq.text);
    if (!rep.antennaFeedOk && lv >= 2) out.Entry(2, volt.text);
    if (!rep.gloBiasOk && lv >= 2) out.Entry(3, nullptr);
    if (!rep.freqMatch && lv >= 2) out.Entry(4, sys.text);
    if (!rep.basePosition && lv >= 1) out.Entry(5, nullptr);
    if (!rep.baseSkyOk && lv >= 1) out.Entry(6, nullptr);
    if (!rep.linkStable && lv >= 2) out.Entry(7, nullptr);
    if (!rep.singleBase && lv >= 1) out.Entry(8, nullptr);
    if (!rep.temperatureOk && lv >= 1) out.Entry(9, nullptr);
    if (!rep.skyOk && lv >= 3) out.Entry(10, nullptr);
    if (!rep.correctionLink && lv >= 3) out.Entry(11, nullptr);
    if (!rep.baseCoordOk && lv >= 1) out.Entry(36, nullptr);
    return out.entries;
}

}  // namespace

// Returns 1 when no entry was due at this level and 0 when at least one was, so a 1 can still come
// with failed flags in `rep`. A null f, pk or rep also gives 1, with `rep` untouched.
int SelfCheck_Gnss(const SelfCheckFacts* f, const SelfCheckPackager* pk, SelfCheckReport* rep, char* text,
                   int size) {
    // Cleared before the pointer tests, so an early return leaves an empty string and not the
    // caller's old text.
    if (text && size > 0) text[0] = 0;
    if (!f || !pk || !rep) return 1;
    *rep = SelfCheckReport{};
    rep->upTime = f->upTime;
    rep->seconds = time2gpst(f->epoch, &rep->week);
    // Limits a count to 0-192: -1 becomes 0 and 200 becomes 192.
    auto count = [](int n) { return n < 0 ? 0 : (n > 192 ? 192 : n); };
    const CheckObs o{.ant = {pk->master, pk->slave},
                     .n = {pk->master ? count(pk->nMaster) : 0, pk->slave ? count(pk->nSlave) : 0},
                     .base = pk->base,
                     .nBase = pk->base ? count(pk->nBase) : 0};

    // These collect the detail lines while the checks run; WriteEntries puts them into the text
    // afterwards, in report order.
    Group freq, volt, sys;
    // The link counts as present for an age from 1 s up to maxAge, both included; with a maxAge of
    // 60, ages of 0.5 and 61 both mean no link. Most base station checks pass without a link, so
    // that a missing link does not bring a string of follow-on errors.
    const SelfCheckLink& l = f->link;
    // E011: the correction link.
    const bool link = l.diffAge >= 1.0 && l.diffAge <= f->maxAge;
    rep->firstFreqOk = FirstFrequenciesOk(o, &freq);
    rep->antennaFeedOk = AntennaFeedOk(f, &volt);
    rep->linkStable = LinkStable(f, link);
    // E005, E036, E006, E008.
    rep->basePosition =
        !link || FiniteNonZero(l.basePos[0]) || FiniteNonZero(l.basePos[1]) || FiniteNonZero(l.basePos[2]);
    // Unlike its neighbours, this flag does not depend on the link: a recorded mismatch is
    // reported without one too.
    rep->baseCoordOk = l.baseMismatch == 0;
    // The base needs 15 satellites or more; 14 fails.
    rep->baseSkyOk = !link || l.baseSats > 14;
    rep->singleBase = !link || l.multipleBase == 0;
    // Skipped only when a link carries several bases; `sys` then stays empty and the flag passes.
    rep->freqMatch = link && l.multipleBase ? true : SystemsMatch(o, &sys);
    // E003, E009.
    rep->gloBiasOk = !link || l.multipleBase || l.gloBiasCorrected;
    rep->temperatureOk = f->temperature <= 105.0;
    // Needs antennaFeedOk from above. With a bad feed the sky is not judged, since weak signals
    // would then say little about blockage.
    rep->skyOk = rep->antennaFeedOk ? SkyOk(o) : true;
    rep->correctionLink = link;
    return WriteEntries(*rep, f->level, freq, volt, sys, text, size) == 0 ? 1 : 0;
}

// Fills the facts from the HAL state and lets SelfCheck_Gnss judge them. Without a report, a
// packager or a HAL state it returns 1 with an empty text.
int ProcSelfCheck_GetKXCHECK(SelfCheckReport* report, const SelfCheckPackager* packager, char* text,
                             int size) {
    if (text && size > 0) text[0] = 0;
    HalOutputState* hal = OutputState(GetGlobalHal());
    if (!report || !packager || !hal) return 1;
    SelfCheckFacts f{};
    f.level = hal->autoSelfCheckLevel;
    // Microseconds since start, cut to whole seconds.
    f.upTime = static_cast<uint32_t>(tickgetus() / 1000000);
    f.epoch = hal->epochTime;
    f.boardType = hal->boardType;
    f.antennaVolt[0] = hal->antennaVolt[0];
    f.antennaVolt[1] = hal->antennaVolt[1];
    f.haveState = 1;
    f.maxAge = hal->config.rtkTimeout;
    f.temperature = BoardTemperature(hal);
    Solution latest;
    if (hal->stateLock && semTake(hal->stateLock, WAIT_FOREVER) != OK) trace(1, "semTake fail\n");
    // A local copy keeps the state lock held for the memcpy alone, not for the checks and the text
    // formatting.
    std::memcpy(&latest, hal->solution, sizeof latest);
    if (hal->stateLock && semGive(hal->stateLock) != OK) trace(1, "semGive fail\n");
    f.lastStatus = latest.stat;
    // Taken after the state lock was given back, so the two locks are not nested.
    ProcSelfCheck_GetLink(&f.link);
    return SelfCheck_Gnss(&f, packager, report, text, size);
}

// ---- INS ----

namespace {

// The engine record's consistency values by meaning (above 30: failed): self-check
// words 1-13 in the order reverse, position deviation (3), distance (2), length,
// rotation (2), position, velocity, attitude (2); the reset value is half the
// reset count.
struct Consistency {
    int reverse, posDev[3], dist[2], length, rot[2], pos, vel, att[2], reset;
};

Consistency Values(const InsSelfCheckRecord& r) {
    // Rebuilds words 1-13 from three arrays of the record: five from words1, one from words3, five
    // from words2, two more from words3. The copies take their length from the source arrays, so
    // enlarging words1 or words2 would overwrite neighbouring words or run past w.
    int w[13];
    std::memcpy(w, r.words1, sizeof r.words1);      // 1-5
    w[5] = r.words3[0];                             // 6
    std::memcpy(w + 6, r.words2, sizeof r.words2);  // 7-11
    w[11] = r.words3[1];
    w[12] = r.words3[2];
    Consistency c{};
    c.reverse = w[0];
    c.posDev[0] = w[1];
    c.posDev[1] = w[2];
    c.posDev[2] = w[3];
    c.dist[0] = w[4];
    c.dist[1] = w[5];
    c.length = w[6];
    c.rot[0] = w[7];
    c.rot[1] = w[8];
    c.pos = w[9];
    c.vel = w[10];
    c.att[0] = w[11];
    c.att[1] = w[12];
    c.reset = r.words3[4];
    return c;
}

}  // namespace

// Returns 1 when no entry was due at the level, 0 when at least one was, and -1 without facts,
// record or history. `rep` may be null; the text and the history are still updated. The caller
// must keep other users away from `h` during the call.
int SelfCheck_Ins(const InsCheckFacts* f, const InsSelfCheckRecord* r, InsCheckHistory* h,
                  InsSelfCheckReport* rep, char* text, int size) {
    if (text && size > 0) text[0] = 0;
    if (!f || !r || !h) return -1;
    const Consistency c = Values(*r);
    const bool e12 = r->ant1Source != 4;
    const bool ant2Missing = r->ant2Source != 4;
    const bool e14 = r->userSource != 4;
    // The lever arm checks E015-E018 compare the two antennas and mean something only when both
    // arms are set.
    const bool both = !e12 && !ant2Missing;
    // A value of 30 passes and 31 fails. The broader finding hides the one that follows from it:
    // with reverse at 40 and a position deviation of 50 only E015 is set, and E017 hides E018 in
    // the same way.
    const bool e15 = both && c.reverse > 30;
    const bool e16 = both && !e15 && (c.posDev[0] > 30 || c.posDev[1] > 30 || c.posDev[2] > 30);
    const bool e17 = both && (c.dist[0] > 30 || c.dist[1] > 30);
    const bool e18 = both && !e17 && c.length > 30;
    // The RBV may come from source 3 or 4, whereas the lever arms and the RBU accept only 4. E021
    // is judged only when E019 passed.
    const bool e19 = r->rbvSource != 3 && r->rbvSource != 4;
    const bool e20 = r->rbuSource != 4;
    const bool e21 = !e19 && (c.rot[0] > 30 || c.rot[1] > 30);
    // Counters are compared with those of the previous call, so an error shows once per rise: a
    // counter going from 5 to 6 fails this check, and the next one at 6 passes. The first four are
    // ignored on the first call, when there is no earlier record to compare with; the other five
    // are not.
    bool e30 = false, e31 = false;
    for (int k = 0; k < 4; ++k)
        if (r->counters[k] > h->previous.counters[k]) e30 = h->calls >= 1;
    for (int k = 4; k < 9; ++k)
        if (r->counters[k] > h->previous.counters[k]) e31 = true;
    const bool finished = r->alignValid != 0;
    const bool e22 = !finished;
    bool e23 = false, e24 = false, e25 = false, e26 = false, e27 = false, e28 = false, e29 = false;
    // The alignment causes are read only while alignment is unfinished. The assignment order
    // matters, as later flags test earlier ones: with missing position, E023 is set and E026-E029
    // are held back whatever their own flags say.
    if (!finished) {
        e23 = r->initFlags[0];
        e24 = r->initFlags[1];
        e25 = r->initFlags[2];
        e26 = !e23 && !e24 && r->initFlags[3];
        e27 = !e23 && !e24 && !e26 && r->initFlags[4];
        e28 = !e23 && !e24 && !e25 && r->initFlags[5];
        e29 = !e23 && !e24 && !e25 && r->initFlags[6];
    }
    // E017 is reported only when the two antennas stand apart; E013 only when
    // E017 was not reported, at level 2 and while there is a heading solution.
    const bool show17 = e17 && f->antennaDistance > 0.01;
    const bool show13 = ant2Missing && !show17 && f->level >= 2 && f->headingStatus != 0;
    // The comparisons with RTK are made only after these checks passed. It uses e17, not show17,
    // so an E017 kept out of the text still blocks E032-E035. E012 and E013 block through the
    // antenna sources, while E014 and E020 do not block.
    const bool basePassed = !e12 && !ant2Missing && !e15 && !e16 && !e17 && !e18 && !e19 && !e21 && !e30 &&
                            !e31 && !e22 && !e23 && !e24 && !e25 && !e26 && !e27 && !e28 && !e29;
    const bool e32 = basePassed && c.pos > 30;
    const bool e33 = basePassed && c.vel > 30;
    const bool e34 = basePassed && (c.att[0] > 30 || c.att[1] > 30);
    // Held back by a position or velocity error, but not by an attitude error.
    const bool e35 = basePassed && !e32 && !e33 && c.reset > 30;

    Report out{text, size};
    const int lv = f->level;
    // One line of the report table: the code, its result, and the lowest level at which it is
    // printed.
    struct Due {
        int code;
        bool failed;
        int level;
    };
    // The row order is the order of the text, not that of the codes: E013 follows E017, and E030
    // and E031 come before the alignment entries.
    const Due order[] = {{12, e12, 1},    {14, e14, 3}, {15, e15, 1}, {16, e16, 2}, {17, show17, 1},
                         {13, show13, 2}, {18, e18, 2}, {19, e19, 3}, {20, e20, 3}, {21, e21, 2},
                         {30, e30, 2},    {31, e31, 3}, {22, e22, 3}, {23, e23, 3}, {24, e24, 3},
                         {25, e25, 3},    {26, e26, 3}, {27, e27, 3}, {28, e28, 3}, {29, e29, 3},
                         {32, e32, 2},    {33, e33, 2}, {34, e34, 2}, {35, e35, 1}};
    for (const Due& d : order)
        if (d.failed && lv >= d.level) out.Entry(d.code, nullptr);

    // The flags and values are filled whatever the level, so they can show a failure the text
    // leaves out.
    if (rep) {
        *rep = InsSelfCheckReport{};
        rep->ant1Good = !e12;
        rep->ant2Good = !ant2Missing;
        rep->dualAntQuality = f->headingStatus;
        rep->leverArmSet = both;
        rep->leverArmConsistent = both && !e15 && !e16 && !e17 && !e18;
        // Elements 0-2 belong to the first antenna and 3-5 to the second, here and in the
        // deviations.
        std::memcpy(rep->leverArm, r->ant1, sizeof r->ant1);
        std::memcpy(rep->leverArm + 3, r->ant2, sizeof r->ant2);
        std::memcpy(rep->leverArmSd, r->ant1Sd, sizeof r->ant1Sd);
        std::memcpy(rep->leverArmSd + 3, r->ant2Sd, sizeof r->ant2Sd);
        std::memcpy(rep->diagram, r->layout, sizeof r->layout);
        // Ends the string even when the copied layout fills the array without a terminator.
        rep->diagram[sizeof rep->diagram - 1] = 0;
        rep->rbvCalibrated = r->rbvSet;
        rep->rbvStatus = r->rbvResult;
        std::memcpy(rep->rbv, r->rbvAngles, sizeof rep->rbv);
        std::memcpy(rep->rbvSd, r->rbvSd, sizeof rep->rbvSd);
        // The count includes this call; h->calls itself is raised only at the end.
        rep->checkCount = h->calls + 1;
        const int tr[7] = {c.reverse, c.posDev[0], c.posDev[1], c.posDev[2], c.dist[0], c.dist[1], c.length};
        std::memcpy(rep->checkTranslation, tr, sizeof tr);
        rep->checkRotation[0] = c.rot[0];
        rep->checkRotation[1] = c.rot[1];
        const int cw[5] = {c.pos, c.vel, c.att[0], c.att[1], c.reset};
        std::memcpy(rep->checkWords, cw, sizeof cw);
        std::memcpy(rep->status2, r->counters, sizeof rep->status2);
        rep->status1[0] = finished;
        std::memcpy(rep->status1 + 1, r->initFlags, sizeof r->initFlags);
    }
    // Must come after the counter comparison: stored earlier, the record would be compared with
    // itself and no rise would be seen.
    h->previous = *r;
    ++h->calls;
    return out.entries == 0 ? 1 : 0;
}

namespace {
// Guards the flag and the report together, so that a reader cannot pair a set flag with a
// half-written report.
std::mutex g_insOverrideLock;
bool g_insOverride = false;
InsSelfCheckReport g_insOverrideReport{};
}  // namespace

// A non-null report is copied and then returned by later queries; null switches back to the
// engine.
void ProcSelfCheck_SetInsSelfCheckForTest(const InsSelfCheckReport* report) {
    std::lock_guard<std::mutex> hold(g_insOverrideLock);
    g_insOverride = report != nullptr;
    if (report) g_insOverrideReport = *report;
}

int ProcSelfCheck_GetInsSelfCheck(InsSelfCheckReport* report, char* text, int size) {
    if (text && size > 0) text[0] = 0;
    {
        std::lock_guard<std::mutex> hold(g_insOverrideLock);
        // Comes before the HAL tests, so it works without a HAL or an engine. The text stays
        // empty, and a null report goes on to the normal path, which refuses it.
        if (g_insOverride && report) {
            *report = g_insOverrideReport;
            return 1;
        }
    }
    HalOutputState* hal = OutputState(GetGlobalHal());
    // No INS check without an IMU (type -1) or an engine. The -1 tells the caller that nothing was
    // judged, as opposed to 0 for errors found.
    if (!hal || !report || hal->config.imuType == -1 || !hal->ins) return -1;
    InsSelfCheckRecord rec;
    if (ins_get_selfcheck(hal->ins, &rec) != 1) return -1;
    InsCheckFacts f{};
    f.level = hal->autoSelfCheckLevel;
    Solution pos, hdg;
    if (hal->stateLock && semTake(hal->stateLock, WAIT_FOREVER) != OK) trace(1, "semTake fail\n");
    // Both solutions are copied under one hold of the lock, so that the distance below is not
    // taken between positions from different updates.
    std::memcpy(&pos, hal->solution, sizeof pos);
    std::memcpy(&hdg, hal->solution2, sizeof hdg);
    if (hal->stateLock && semGive(hal->stateLock) != OK) trace(1, "semGive fail\n");
    f.headingStatus = hdg.stat;
    // The distance between the two solutions' positions: differences of 0.6, 0.8 and 0 give 1.0.
    // SelfCheck_Ins prints E017 only above 0.01.
    const double d[3] = {hdg.rr[0] - pos.rr[0], hdg.rr[1] - pos.rr[1], hdg.rr[2] - pos.rr[2]};
    f.antennaDistance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Held until the return, so neither a second query nor ProcSelfCheck_ResetIns can change the
    // history between comparison and update.
    std::lock_guard<std::mutex> lk(g_insLock);
    return SelfCheck_Ins(&f, &rec, &g_insHistory, report, text, size);
}

// Makes the next check a first one: checkCount starts again at 1 and E030 cannot be set in it. A
// report set for tests stays in force.
void ProcSelfCheck_ResetIns() {
    std::lock_guard<std::mutex> lk(g_insLock);
    g_insHistory = InsCheckHistory{};
}
