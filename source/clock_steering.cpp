/*
 * Brings the time counters and the one-pulse-per-second output onto the solved time. AdjustTime
 * turns the solution's clock bias into counter steps through PTime_AdjustTAR and walks the slave
 * through its alignment stages. PTime_AdjustPPS trims the pulse, choosing the counts of a second
 * from a new bias, an extrapolated one or a recorded pattern. They meet in g_PPSAdjust:
 * SetPPSAdjustSysBias supplies the bias, AdjustTime switches the trimming on, and a step noted by
 * SetPPSAdjustTAR holds off further steps until it has settled.
 */
#include "source/clock_steering.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "runtime/trace.h"
#include "source/baseband_protocol.h"
#include "source/board_state.h"
#include "source/event_timer.h"

PPSAdjust g_PPSAdjust{};
ClkLoopFilterPara m_ClkLoopFilterPara[2]{};
ValPattern m_ValPattern{};

namespace {

constexpr double kLight = 299792458.0;
constexpr double kSettleStep = 5e-5;
constexpr uint32_t kWeekSeconds = 604800;

// The PPS time standard (the command floor's GetPPSStandard): always 0 here.
int ppsStandard() {
    return 0;
}

// The time-load service (the command floor's SetTickLoadFlag): stores nothing.
void tickLoadFlag(int) {}

RcvBoardState* State() {
    return Source_GetRcvState();
}

int32_t alignState() {
    RcvBoardState* s = State();
    return s ? std::atomic_ref<int32_t>(s->slaveAlignState).load() : 0;
}
void setAlignState(int32_t v) {
    if (RcvBoardState* s = State()) std::atomic_ref<int32_t>(s->slaveAlignState).store(v);
}
double slaveDelay() {
    RcvBoardState* s = State();
    return s ? std::atomic_ref<double>(s->slaveDelay).load() : 0.0;
}
int timeStatus(int side) {
    RcvBoardState* s = State();
    return s ? std::atomic_ref<uint8_t>(s->timeStatus[side]).load() : 0;
}
int32_t ppsOffsetNs() {
    RcvBoardState* s = State();
    return s ? s->ppsOffsetNs : -800;
}
bool checkMode() {
    RcvBoardState* s = State();
    return s && s->checkMode != 0;
}

uint32_t masterSecond() {
    TicTime t{};
    PtlBpReadTic(&t, 0);
    return t.second;
}

bool settling(uint32_t s) {
    const PPSAdjust& a = g_PPSAdjust;
    // The first comparison keeps the unsigned subtraction from wrapping. With tarSecond 101, a
    // step over 50 microseconds is pending at seconds 100 and 101 and no longer at 102.
    return a.tarSecond >= s && a.tarSecond - s <= 1 && std::fabs(a.lastTARStep) > kSettleStep;
}

void ppsOn() {
    GB_Set1ppsPulse(1);
    EventIn_IntOpen(GetEventInInfoPtr());
}

// The counts per second of this step (PTime_AdjustPPS step 4, shared with the
// slave alignment): false when the step ends here.  g holds the PPS offset in
// seconds on entry and the PPS error on return.
bool chooseCounts(double* g, uint32_t s, uint32_t frac, uint32_t* counts) {
    PPSAdjust& a = g_PPSAdjust;
    ValPattern& r = m_ValPattern;
    BoardStatus* st = GB_GetStatus();
    *counts = 0;
    // Reached after 101 extrapolated passes without a new bias. The recorded counts repeat in a
    // loop; an empty ring leaves the counts at 0, and the callers then program nothing. g keeps
    // the bare offset in this branch.
    if (!a.newBias && a.extrapCount > 100) {  // holdover: replay what was recorded
        if (r.write != r.oldest) {
            *counts = r.val[r.replay];
            r.replay = (r.replay + 1) % PPS_PATTERN_NUM;
            if (r.replay == r.write) r.replay = r.oldest;
        }
        r.recording = 0;
        st->ppsBias.store(0.0);
        return true;
    }
    if (!a.newBias) {  // extrapolation
        if (std::fabs(a.lastTARStep) > kSettleStep) return false;
        const uint32_t n = ++a.extrapCount;
        // Pass n adds the rate plus the mean drift times (2n - 1) / 2. The factors 0.5, 1.5 and
        // 2.5 sum to 4.5 after three passes, which is n * n / 2, the path of a steady drift.
        a.sysBias.store(a.sysBias.load() + a.biasRate + GetMean(&a.drift) * (2.0 * n - 1.0) / 2.0);
    }
    const double p = PtlBpGetPPSDiffF64(0);
    a.lastPPSDiff = p;
    *g += p - a.sysBias.load();
    if (ppsStandard() == 1) *g += a.deltaUTC;
    // The later tests cover a late call and the end of the week: tarSecond 604799 with s 0 differs
    // by more than half a week, so that second has passed. Testing tarSecond < s first keeps the
    // subtraction from wrapping.
    if (std::fabs(a.lastTARStep) > kSettleStep &&
        (s == a.tarSecond % kWeekSeconds || a.tarSecond < s || a.tarSecond - s > kWeekSeconds / 2)) {
        a.lastTARStep = 0;  // the step has settled
    }
    trace(1, "PPS_Diff:%f;PPS_Bias:%f;PPS_ReadAt:%.3f;", p * 1e9, *g * 1e9, frac * 1e-4);
    if (std::fabs(*g) > PPS_OFF_ERROR && !checkMode()) {
        // With a new bias the pulse goes off and trimming stops until it is switched on again, as
        // AdjustTime does. With an extrapolated bias only this pass ends.
        if (a.newBias) {
            a.adjustActive.store(0);
            GB_Set1ppsPulse(0);
        }
        return false;
    }
    const double y = ClkLoopFilter_2Order(1, *g);
    st->ppsBias.store(y);
    trace(1, "FilterBias:%f;", y * 1e9);
    *counts = static_cast<uint32_t>(std::llround(PPS_COUNTS * (1.0 - y)));
    if (a.newBias) {
        if (std::fabs(*g) < PPS_LOCK_ERROR) {
            if (!a.driftStarted) {
                a.driftStarted = 1;
                InitStatistic(&a.drift);
            }
            if (!r.recording) r.oldest = r.write = r.replay = 0;
            r.val[r.write] = *counts;
            r.write = (r.write + 1) % PPS_PATTERN_NUM;
            // One slot stays unused so that write == oldest can mean empty. With 4 slots, the
            // fourth write brings write back to 0, oldest moves to 1, and slots 1 to 3 are the
            // ones replayed.
            if (r.write == r.oldest) {
                r.oldest = (r.write + 1) % PPS_PATTERN_NUM;
                r.replay = r.oldest;
            }
            r.recording = 1;
        } else {
            r.recording = 0;
            r.oldest = r.write = r.replay = 0;
            a.driftStarted = 0;
        }
    }
    return true;
}

}  // namespace

// ---- running statistic ----

void InitStatistic(Statistic* s) {
    if (!s) return;
    *s = Statistic{};
    s->min = 1e100;
    s->max = -1e100;
}

void AddEnum(Statistic* s, double x) {
    if (!s) return;
    if (x > s->max) s->max = x;
    if (x < s->min) s->min = x;
    if (!s->baseSet) {
        // Samples are kept relative to the floor of the first, which keeps the squares small.
        // Samples 3.2 and 3.6 give base 3, mean 0.4 and mean2 0.2, so GetMean returns 3.4 and
        // GetStdVar the root of 0.2 - 0.16, which is 0.2.
        s->base = std::floor(x);
        s->baseSet = 1;
    }
    ++s->count;
    const double d = x - s->base;
    s->mean += (d - s->mean) / s->count;
    s->mean2 += (d * d - s->mean2) / s->count;
}

int GetStatisticCount(const Statistic* s) {
    return s ? s->count : 0;
}
double GetMean(const Statistic* s) {
    return s ? s->mean + s->base : 0.0;
}
double GetStdVar(const Statistic* s) {
    // Rounding can leave the difference slightly below zero when the samples are nearly equal;
    // fabs keeps the root from giving NaN.
    return s ? std::sqrt(std::fabs(s->mean2 - s->mean * s->mean)) : 0.0;
}
double GetMax(const Statistic* s) {
    return s ? s->max : 0.0;
}
double GetMin(const Statistic* s) {
    return s ? s->min : 0.0;
}
double GetPeakToPeak(const Statistic* s) {
    return s ? s->max - s->min : 0.0;
}

// ---- loop filters ----

double ClkLoopFilter_2Order(int instance, double x) {
    if (instance != 0 && instance != 1) {
        trace(2, "~~~Err LoopFilter Para.");
        return 0.0;
    }
    ClkLoopFilterPara& f = m_ClkLoopFilterPara[instance];
    // The previous output is added back, so a steady input keeps building up: x = 1 after a reset
    // gives 0.832, 1.082 and 1.332, rising by 0.25 a call.
    const double y = 0.832 * x - 0.582 * f.x[0] + f.y[0];
    f.x[1] = f.x[0];
    f.x[0] = x;
    f.y[1] = f.y[0];
    f.y[0] = y;
    return y;
}

double ClkLoopFilter(int run, int instance, double x) {
    if (instance != 0 && instance != 1) {
        trace(2, "~~~Err LoopFilter Para.");
        return 0.0;
    }
    ClkLoopFilterPara& f = m_ClkLoopFilterPara[instance];
    if (run == 0) return f.z[0] + f.offset;
    ++f.count;
    // After a reset the first two inputs pass straight through, the third becomes the offset and
    // comes back doubled, and filtering starts with the fourth. A steady 1 gives 1, 1, 2, 1.832.
    // The input history x is shared with ClkLoopFilter_2Order.
    if (f.count <= 2) return x;
    if (f.count == 3) {
        f.offset = x;
        return 2 * x;
    }
    const double y = 0.832 * x - 0.582 * f.x[0] + f.z[0];
    f.x[1] = f.x[0];
    f.x[0] = x;
    f.z[1] = f.z[0];
    f.z[0] = y;
    return y + f.offset;
}

int ClkLoopFilterReset(int instance) {
    if (instance != 0 && instance != 1) {
        trace(2, "~~~Err LoopFilter Para.");
        return -1;
    }
    m_ClkLoopFilterPara[instance] = ClkLoopFilterPara{};
    return 0;
}

// ---- settings of the steering state ----

int SetPPSAdjustSysBias(double b) {
    PPSAdjust& a = g_PPSAdjust;
    // The rate is learned only from successive biases with no extrapolated pass between them.
    // Biases of 1.0, 1.3 and 1.7 microseconds give rates of 0.3 and 0.4, and the last adds a drift
    // sample of 0.1.
    if (a.driftStarted && a.extrapCount == 0) {
        const double c = b - a.sysBias.load();
        if (std::fabs(c) < kSettleStep) {
            // At 100 samples the statistic restarts with its mean as the single sample, so newer
            // samples weigh more again.
            if (a.drift.count >= 100) {
                const double mean = GetMean(&a.drift);
                InitStatistic(&a.drift);
                AddEnum(&a.drift, mean);
            }
            AddEnum(&a.drift, c - a.biasRate);
            a.biasRate = c;
        }
    }
    a.extrapCount = 0;
    a.newBias = 1;
    a.sysBias.store(b);
    return 1;
}

double GetPPSAdjustSysBias() {
    return g_PPSAdjust.sysBias.load();
}

void SetPPSAdjustTAR(double step) {
    const uint32_t s = masterSecond();
    g_PPSAdjust.lastTARStep = step;
    // The second the counter is expected to show once the step has taken hold: at second 100, a
    // step of 2.5 gives 103. The sum is signed so that negative steps subtract.
    g_PPSAdjust.tarSecond = static_cast<uint32_t>(static_cast<int64_t>(std::trunc(step)) + s + 1);
}

double GetPPSAdjustTAR() {
    return g_PPSAdjust.lastTARStep;
}

int SetPPSAdjustStatus(int status) {
    g_PPSAdjust.adjustActive.store(static_cast<int8_t>(status));
    return 0;
}

int GetPPSAdjustStatus() {
    return g_PPSAdjust.adjustActive.load();
}

void SetPPSAdjustStopTimes(int count) {
    g_PPSAdjust.stopCount = static_cast<int8_t>(count);
}

void SetPPSAdjustDeltaUTC(double seconds) {
    g_PPSAdjust.deltaUTC = seconds;
}

double GetPPSAdjustDeltaUTC() {
    return g_PPSAdjust.deltaUTC;
}

int IsEnableSetTAR(uint32_t s) {
    const PPSAdjust& a = g_PPSAdjust;
    if (a.tarSecond >= s && a.tarSecond - s < 2 && std::fabs(a.lastTARStep) > kSettleStep) return 0;
    return s < 604799 ? 1 : 0;
}

int IsValidTARBias(double step) {
    // Steps must be under 4 s in size and close to a whole second: 2.005 passes, 2.5 and 4.0 do
    // not.
    return std::fabs(step) < 4 && std::fabs(std::fmod(step, 1.0)) <= 0.01 ? 1 : 0;
}

void PTime_ResetState() {
    PPSAdjust& a = g_PPSAdjust;
    a.sysBias.store(0.0);
    a.lastPPSDiff = a.deltaUTC = a.biasRate = a.lastTARStep = 0;
    a.tarSecond = 0;
    a.stopCount = a.newBias = 0;
    a.adjustActive.store(0);
    a.driftStarted = 0;
    a.extrapCount = 0;
    InitStatistic(&a.drift);
    ClkLoopFilterReset(0);
    ClkLoopFilterReset(1);
    m_ValPattern = ValPattern{};
}

// ---- time counter steps ----

int PTime_Reset(int pb) {
    const int r = PtlBp_SetTMCR(PtlBp_GetTmcr(pb), pb);
    if (pb == 0) ClkLoopFilterReset(0);
    OruLog(2, "@PTime_Reset:0");
    return r;
}

int PtlBpSetTAR(int s, int f, int pb) {
    if (pb != 0 && pb != 1) return -1;
    if ((s == 0 && f == 0) || std::abs(s) > 4) return 0;
    // f counts units of 0.1 ms in the low 15 bits and s whole seconds in bits 16 to 19, both in
    // two's complement: s -1 with f -5 gives 0xF7FFB.
    const uint32_t word = (static_cast<uint32_t>(f) & 0x7FFF) | ((static_cast<uint32_t>(s) << 16) & 0xF0000);
    if (PtlBp_SetParameter(1u << 3, 0x8044, word, pb) != 0) return -1;
    if (pb == 0) SetPPSAdjustTAR(s + f * 1e-4);
    if (gettracelevel() > 0) OruLog(1, "TAR: %d %d", s, f);
    return 0;
}

int PTime_AdjustTAR(double a, double b) {
    if (a >= 15 || a < -15) {
        PtlBp_SetTMCR(PtlBp_GetTmcr(0), 0);
        ClkLoopFilterReset(0);
        OruLog(2, "@PTime_Reset:0");
        PtlBp_SetTMCR(PtlBp_GetTmcr(1), 1);
        OruLog(2, "@PTime_Reset:0");
        OruLog(2, "clkBiasErr:%.6lf", a);
        return -1;
    }
    const uint32_t s = masterSecond();
    if (s > 604798 || settling(s)) return -1;
    const int f = static_cast<int>(std::trunc(a));
    // g is in units of 0.1 ms. Adding 0.5 and cutting rounds positive fractions but pulls negative
    // ones up: -0.001 gives -9.5 and ends as -9. The extra 0.00005 that AdjustTime takes off
    // negative steps offsets this and brings the value to about -10.
    const int g = static_cast<int>(std::trunc((a - f) * 10000.0 + 0.5));
    PtlBpSetTAR(-f, -g, 0);
    // The master's step has already been requested, so a -1 from here on does not mean that
    // nothing moved.
    if (timeStatus(1) < 2) return -1;
    if (b == 0) {
        PtlBpSetTAR(-f, -g, 1);
        return 0;
    }
    const double bb = b + SLAVE_STEP_LATENCY;
    // Floor leaves a remainder of up to 0.1 ms for PtlBpSetTicNum: bb 0.00123 gives v 12 with
    // 0.00003 left, and bb -0.00123 gives v -13 with 0.00007 left.
    const double v = std::floor(10000.0 * bb);
    if (std::fabs(v) > 1000) return -1;
    int h = g - static_cast<int>(v);
    if (h > 9999) {
        h -= 10000;
    } else if (h < -9999) {
        h += 10000;
    }
    // The slave's own step is held to 5 ms a call. With g 10 and v 12, h is -2 and the slave steps
    // by +2 units.
    if (h > 50) h = 50;
    if (h < -50) h = -50;
    PtlBpSetTAR(0, -h, 1);
    if (s < 604798) return PtlBpSetTicNum(1, bb - v * 1e-4);
    return -1;
}

int PTime_AdjustSlaveTAR(double x) {
    const double xx = x + SLAVE_STEP_LATENCY;
    if (xx >= 15 || xx < -15 || timeStatus(1) < 2) return -1;
    const uint32_t s0 = masterSecond();
    if (s0 > 604798 || settling(s0)) return -1;
    double c = std::floor(10000.0 * xx);
    int result = 0;
    if (c > 50 || c < -50) {
        result = -2;
        c = c > 50 ? 50 : -50;
    }
    if (PtlBpSetTAR(0, static_cast<int>(c), 1) != 0) return -1;
    const int t = PtlBpSetTicNum(1, xx - c * 1e-4);
    const uint32_t s = masterSecond();
    if (t == -2) result = -2;
    // A nominal step above the 50 microsecond threshold, so settling holds off further steps
    // through second s + 1.
    g_PPSAdjust.lastTARStep = 1e-4;
    g_PPSAdjust.tarSecond = s + 1;
    return result;
}

// ---- the once-a-second steps ----

void AdjustTime(const Solution* sol) {
    if (!sol) return;
    BoardStatus* st = GB_GetStatus();
    const double B = sol->dtr[0] / kLight;
    const int ts0 = timeStatus(0), ts1 = timeStatus(1);
    const int hold = st->timeHold.load();
    trace(2, "calcTime:%d %d [%d %.9f]", hold, ts0, sol->stat, B);
    if (ts0 == 3 || ts1 == 3 || !IsEnableSetTAR(masterSecond()) || sol->stat == 0 || sol->stat == 7 || hold)
        return;
    int S = alignState();
    const double d = slaveDelay();
    trace(2, "nSlavePPSStatus: %d\n", S);
    PPSAdjust& a = g_PPSAdjust;
    const double absB = std::fabs(B);

    // Slave alignment.
    const int S0 = S;
    if (S0 == 2) {
        // Stage 2 falls back to 0 when the slave is more than 100 ns off or the bias exceeds 0.5
        // ms. A delay of exactly 0 counts as no measurement and does not advance the stage.
        if (std::fabs(d) > 1e-7 || absB > 0.0005) {
            S = 0;
            setAlignState(S);
        } else if (d != 0) {
            setAlignState(3);
            PtlBpResetPPS(1);
            S = 4;
            setAlignState(S);
        }
    }
    if (S <= 1) {
        if (absB <= 0.0005 && ts0 >= 3 && d != 0) {
            const int r = PTime_AdjustSlaveTAR(d);
            if (r == 0) {
                setAlignState(S + 1);
                return;
            }
            if (r == -2) return;
        }
    } else if (S0 >= 3) {
        if (S == 3) {
            PtlBpResetPPS(1);
            S = 4;
        } else if (S == 4) {
            // Stage 4 lasts one pass, and stage 5 repeats until PTime_AlignPPS returns 0. The stop
            // count set then makes PTime_AdjustPPS sit out one pass.
            S = 5;
        } else if (S == 5 && PTime_AlignPPS() == 0) {
            S = 6;
            a.stopCount = 1;
        }
        setAlignState(S);
    }

    // Master step.
    if (absB <= 0.0005 && ts0 != 2) {
        // Within 0.5 ms the counter is left alone and trimming takes over. On the first pass the
        // pulse is reset, two PTime_AdjustPPS passes are skipped, and a slave at stage 3 or later
        // returns to stage 2 to be aligned again.
        if (a.adjustActive.load() == 0) {
            PtlBpResetPPS(0);
            a.stopCount = 2;
            SetPPSAdjustTAR(0);
            a.adjustActive.store(1);
            if (S >= 3) setAlignState(2);
        }
        return;
    }
    double step;
    if (absB <= 0.0005) {
        step = B > 0 ? 0.001 : -0.001 - 0.00005;
        trace(1, "delay:%.6lf", d * 1e6);
        if (d == 0 || S > 1) {
            PTime_AdjustTAR(step, 0);
        } else {
            PTime_AdjustTAR(step, d);
        }
        return;
    }
    if (absB <= 0.00051) {
        step = B > 0 ? B + 0.00049 : B - 0.00059;
    } else {
        // Moves at most 5 ms a call, in whole milliseconds: 0.0034 gives 0.003 and 0.02 gives
        // 0.005, so a larger bias takes several calls.
        const double c = B > 0.005 ? 0.005 : B < -0.005 ? -0.005 : B;
        step = std::round(1000.0 * c) * 0.001;
        if (step < 0) step -= 0.00005;
    }
    trace(1, "delay:%.6lf", d * 1e6);
    if (d == 0 || S > 1) {
        PTime_AdjustTAR(step, 0);
    } else if (PTime_AdjustTAR(step, d) == 0 && absB <= 0.005) {
        setAlignState(S + 1);
    }
    tickLoadFlag(4);
}

void PTime_AdjustPPS(uint32_t, uint32_t s, uint32_t frac) {
    BoardStatus* st = GB_GetStatus();
    if (st->timeHold.load()) return;
    PPSAdjust& a = g_PPSAdjust;
    double g = -static_cast<double>(ppsOffsetNs());
    // frac counts units of 0.1 ms, so no trimming is done later than 0.8 s into the second. In
    // check mode the pulse is switched on even so.
    if (a.adjustActive.load() == 0 || frac > 8000) {
        if (checkMode() && st->ppsOut.load() == 0) ppsOn();
        return;
    }
    if (a.stopCount > 0) {
        --a.stopCount;
        return;
    }
    g *= 1e-9;
    uint32_t C = 0;
    if (!chooseCounts(&g, s, frac, &C)) return;
    if (C != 0) {
        trace(1, "modeVal:%d;", static_cast<int>(C));
        PtlBp_SetPPSTMCR(C);
    }
    // Marks the bias as used; without another SetPPSAdjustSysBias call the next pass extrapolates.
    a.newBias = 0;
    if (std::fabs(g) < PPS_ON_ERROR) {
        if (st->ppsOut.load() == 0) ppsOn();
        const SourceServices* sv = Source_Services();
        if (sv->insGetProcessing && sv->insSetProcessing && sv->insGetProcessing() == 0)
            sv->insSetProcessing(1);
    }
    trace(2, "PTime_AdjustPPS Done\n");
}

int PTime_AlignPPS() {
    double g = -static_cast<double>(ppsOffsetNs());
    if (GB_GetStatus()->timeHold.load()) return -1;
    TicTime m{}, sl{};
    PtlBpReadTic(&m, 0);
    PtlBpReadTic(&sl, 1);
    PPSAdjust& a = g_PPSAdjust;
    if (!a.adjustActive.load() || m.fraction > 8000 || sl.fraction > 8000 || a.stopCount != 0) return -1;
    g *= 1e-9;
    uint32_t C = 0;
    if (!chooseCounts(&g, m.second, m.fraction, &C)) return -1;
    int result = -1;
    if (C != 0) {
        const double p = a.lastPPSDiff;
        const double q = PtlBpGetPPSDiffF64(1);
        trace(1, "fDiff:%.1f %.1f;", p * 1e9, q * 1e9);
        // The slave's pulse difference from the master, in counts: C 1000 and k 3 give the slave
        // 997. C - k is tested while still signed, because a negative value would become a huge
        // unsigned count.
        const int64_t k = std::llround((q - p) * PPS_COUNTS);
        if (static_cast<int64_t>(C) - k > 0) {
            const uint32_t Cs = static_cast<uint32_t>(static_cast<int64_t>(C) - k);
            trace(1, "modeVal:%d %d;", static_cast<int>(C), static_cast<int>(Cs));
            PtlBp_SetPPSALIGNTMCR(C, Cs);
            result = 0;
        }
    }
    a.newBias = 0;
    return result;
}

int32_t CalcModeVal(double error) {
    const double y = ClkLoopFilter_2Order(1, error);
    GB_GetStatus()->ppsBias.store(y);
    trace(1, "FilterBias:%f;", y * 1e9);
    // One count lasts 1 / 46,875,000 s, about 2.1333e-8 s, so a filtered error of 2.1333e-6 s
    // takes off 100 counts and gives 46,874,900.
    return static_cast<int32_t>(std::llround(46875000.0 - y / 2.1333e-8));
}

uint32_t ProcT_ModeAdjsut(double error) {
    // The count is packed in units of 10,000 as 16.16 fixed point. An error of 0 gives 4687.5:
    // 4687 in the upper half and 0x8000 in the lower, 0x124F8000. Whole counts keep the fraction
    // at 0.9999 or less, so rounding cannot carry into the upper half.
    const double q = (std::llround(-error * 46875000.0) + 46875000.0) / 10000.0;
    const double whole = std::trunc(q);
    return (static_cast<uint32_t>(whole) << 16) | static_cast<uint32_t>(std::llround((q - whole) * 65536.0));
}
