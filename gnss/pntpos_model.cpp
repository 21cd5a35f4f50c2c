// Single-point measurement model: pseudorange choice and corrections, ionosphere and troposphere,
// code residuals, robust screening, validation and the Doppler velocity.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/lex.h"
#include "gnss/matrix.h"
#include "gnss/models.h"
#include "gnss/pntpos.h"
#include "gnss/satno.h"
#include "gnss/sbas.h"
#include "runtime/trace.h"

namespace {

// Converts clock biases, drifts and group delays from seconds to metres, so they can be added
// directly to pseudoranges and range rates.
constexpr double kClight = 299792458.0;
constexpr double kOmgeC = 2.4323877909897254e-13;  // earth rotation rate / c (1/m)
constexpr double kR2D = 57.29577951308232;
constexpr double kIrnTgdFactor = 4.487029111531191;   // (f_S / f_L5)^2
constexpr double kBdsIonFactor = 0.9819008264462811;  // (f_B1I / f_L1)^2
// Multiplied by doppler_error, this gives the Doppler tolerance as a range rate, the unit of the
// residuals in estvel.
constexpr double kLamL1 = 0.19029367279836487;
constexpr uint8_t kCode1C = 1, kCode2C = 14, kCode5I = 24, kCode5Q = 25, kCode5X = 26, kCode7I = 27,
                  kCode7Q = 28, kCode2I = 40, kCode2Q = 41;

std::atomic<codestd_hook_t*> g_codeStdHook{nullptr};

bool validSat(int sat) {
    return sat >= 1 && sat <= MAXSAT;
}

// Takes the first record in array order that matches the satellite, without looking at its time.
// On null the callers in this file use a zero group delay.
const Ephemeris* firstEph(int sat, const NavData* nav) {
    if (!nav || !nav->eph) return nullptr;
    for (int i = 0; i < nav->n; i++) {
        if (nav->eph[i].sat == sat) return nav->eph + i;
    }
    return nullptr;
}

const GloEphemeris* firstGeph(int sat, const NavData* nav) {
    if (!nav || !nav->geph) return nullptr;
    for (int i = 0; i < nav->ng; i++) {
        if (nav->geph[i].sat == sat) return nav->geph + i;
    }
    return nullptr;
}

// BeiDou group delay (m) that applies to a code: B2I delay for 7I/7Q, B1I delay for 2I/2Q.
double bdsTgd(int sat, const NavData* nav, uint8_t code) {
    int k;
    if (code == kCode7I || code == kCode7Q) {
        k = 1;
    } else if (code == kCode2I || code == kCode2Q) {
        k = 0;
    } else {
        return 0.0;
    }
    const Ephemeris* eph = firstEph(sat, nav);
    return eph ? eph->groupDelay[k] * kClight : 0.0;
}

bool allZero(const double* a, int n) {
    for (int i = 0; i < n; i++) {
        if (a[i] != 0.0) return false;
    }
    return true;
}

// Zero stands for an unknown wavelength. Callers must test for it before they divide by the
// result.
double wavelengthOf(const NavData* nav, int sat, int slot) {
    if (!nav || !validSat(sat) || slot < 0 || slot >= kNFreq) return 0.0;
    return nav->wavelength[sat - 1][slot];
}

}  // namespace

void pntposSetCodeStdHook(codestd_hook_t* hook) {
    g_codeStdHook.store(hook);
}

uint16_t obsCodeStd(const ObsData* obs, int slot) {
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread swaps the hook in between.
    codestd_hook_t* h = g_codeStdHook.load();
    return h ? h(obs, slot) : 0;
}

// The set is chosen by the selector argument; work->selector is not read here. The returned
// pointers refer to storage inside work, so they are valid only as long as it is.
void getsatpts(PositioningWorkArea* work, int selector, double** rs, double** dts, double** azel, int** svh,
               double** vare, double** resp, int** iarr) {
    const int k = selector == 0 ? 0 : 1;
    *rs = work->rs[k];
    *dts = work->dts[k];
    *azel = work->azel[k];
    *svh = work->svh[k];
    *vare = work->vare[k];
    *resp = work->resp[k];
    *iarr = work->iarr[k];
}

// ---------------------------------------------------------------------------------------------
// Group delay of a signal

double gettgd_frq(int sat, const NavData* nav, int code) {
    const int sys = satsys(sat, nullptr);
    const uint8_t c = static_cast<uint8_t>(code);
    if (sys == SYS_GLO) {
        // For GLONASS only a code of frequency index 2 carries a delay; the others return zero, as
        // does a satellite without an ephemeris.
        if (code2index(sat, c) != 2) return 0.0;
        const GloEphemeris* g = firstGeph(sat, nav);
        return g ? -g->dTauN * kClight : 0.0;
    }
    if (sys == SYS_IRN) {
        const Ephemeris* e = firstEph(sat, nav);
        return e ? e->groupDelay[0] * kClight * kIrnTgdFactor : 0.0;
    }
    if (sys == SYS_CMP) return bdsTgd(sat, nav, c);
    // The remaining systems scale one broadcast delay by the squared wavelength ratio. Index 1
    // gives a ratio of 1 and so the plain delay; for GPS L2 the factor is about 1.647.
    const int k = code2index(sat, c);
    if (k < 1 || k > 3) return 0.0;
    const double lam0 = wavelengthOf(nav, sat, 0), lam = wavelengthOf(nav, sat, k - 1);
    if (lam0 == 0.0 || lam == 0.0) return 0.0;
    // For these three systems the index 5 codes get no delay, so they must leave before the
    // scaling below.
    if ((sys == SYS_GAL || sys == SYS_GPS || sys == SYS_QZS) &&
        (c == kCode5I || c == kCode5Q || c == kCode5X))
        return 0.0;
    const Ephemeris* e = firstEph(sat, nav);
    return e ? (lam / lam0) * (lam / lam0) * e->groupDelay[0] * kClight : 0.0;
}

// ---------------------------------------------------------------------------------------------
// Pseudorange

double prange(const ObsData* obs, const NavData* nav, const double* azel, int iter,
              const ProcessingOptions* opt, double* var) {
    *var = 0.0;
    // A return of 0.0 means no usable pseudorange, and addCodeRow then drops the observation. The
    // variance is cleared first, so early returns leave a defined value.
    const int sat = obs->sat;
    const int sys = satsys(sat, nullptr);
    if (!sys || !validSat(sat)) return 0.0;

    if (sys == SYS_IRN) {
        // Only slot 0 is used for this system, so the two-frequency combination of option 3 cannot
        // be formed.
        if (opt->iono_option == 3 || obs->range[0] == 0.0) return 0.0;
        *var = 0.09;
        const Ephemeris* e = firstEph(sat, nav);
        const double tgd = e ? e->groupDelay[0] : 0.0;
        return obs->range[0] - tgd * kClight * kIrnTgdFactor;
    }
    const int j = (sys == SYS_GAL || sys == SYS_SBS) ? 2 : 1;
    const double lam1 = nav->wavelength[sat - 1][0], lamj = nav->wavelength[sat - 1][j];
    if (lam1 == 0.0 || lamj == 0.0) return 0.0;
    // Squared wavelength ratio, the factor by which the ionospheric delay grows from the first
    // frequency to the second. For GPS L1/L2 it is about 1.647.
    const double gamma = (lamj * lamj) / (lam1 * lam1);

    // The mask depends on elevation, which comes from the current position estimate, so it is not
    // applied at iteration 0. Raw SNR counts are quarter units: 160 means 40 dB-Hz. The second
    // frequency is tested only when it enters the combination.
    if (iter > 0) {
        if (testsnr(0, 0, azel[1], obs->snr[0] * 0.25, &opt->snr_mask)) {
            trace(4, "snr mask: %s sat=%2d el=%.1f snr=%.1f\n", time_str(obs->time, 0), sat, azel[1] * kR2D,
                  obs->snr[0] * 0.25);
            return 0.0;
        }
        if (opt->iono_option == 3 && testsnr(0, j, azel[1], obs->snr[j] * 0.25, &opt->snr_mask)) return 0.0;
    }
    int g = satsysindex(sat, nullptr);
    if (g < 0 || g > 3) g = 0;
    const int s1 = opt->slot_index[g].first, s2 = opt->slot_index[g].second;
    if (s1 < 0 || s1 >= kNFreq || s2 < 0 || s2 >= kNFreq) return 0.0;  // no such slot
    double P1 = obs->range[s1], P2 = obs->range[s2];
    double b0 = nav->cbias[sat - 1][0];
    const double b1 = nav->cbias[sat - 1][1], b2 = nav->cbias[sat - 1][2];
    // A bias from the cbias table takes precedence over the broadcast delay. The broadcast value
    // is stored multiplied by (1 - gamma) because the single-frequency branch divides by the same
    // term, which leaves P1 minus the delay in metres.
    if ((sys == SYS_GPS || sys == SYS_GAL || sys == SYS_QZS || sys == SYS_CMP) && b0 == 0.0) {
        const Ephemeris* e = firstEph(sat, nav);
        b0 = (1.0 - gamma) * (e ? e->groupDelay[0] : 0.0) * kClight;
    }
    double pc;
    if (opt->iono_option == 3) {
        // The combination needs both ranges, and equal wavelengths would make its divisor zero.
        if (P1 == 0.0 || P2 == 0.0 || gamma == 1.0) return 0.0;
        if (obs->code[j] == kCode2C) P2 += b2;
        if (obs->code[0] == kCode1C) P1 += b1;
        if (sys == SYS_CMP) {
            // Each BeiDou signal has its own delay, so both are removed before the ranges are
            // combined; afterwards they could no longer be separated.
            const double B1 = bdsTgd(sat, nav, obs->code[0]), B2 = bdsTgd(sat, nav, obs->code[j]);
            pc = (gamma * (P1 - B1) - (P2 - B2)) / (gamma - 1.0);
        } else if (sys == SYS_GLO) {
            const GloEphemeris* ge = firstGeph(sat, nav);
            // Without a finite dTauN the inter-frequency delay is unknown, so the satellite is
            // dropped rather than used with a biased range.
            if (!ge || std::isnan(ge->dTauN)) return 0.0;
            pc = (gamma * P1 - P2) / (gamma - 1.0) + ge->dTauN * kClight / (gamma - 1.0);
        } else {
            // Cancels the first-order ionospheric delay. With gamma 1.647 it is about 2.55 * P1 -
            // 1.55 * P2, which amplifies noise; the variance below is raised for it.
            pc = (gamma * P1 - P2) / (gamma - 1.0);
        }
    } else if (P1 == 0.0) {
        // With no first range, the second one is used with the receiver bias sfbias and no group
        // delay. The SNR below then also comes from the second frequency.
        if (P2 == 0.0) return 0.0;
        pc = P2 + nav->sfbias;
    } else {
        if (obs->code[0] == kCode1C) P1 += b1;
        pc = gamma == 1.0 ? P1 : P1 - b0 / (1.0 - gamma);
    }
    const double snr = (P1 == 0.0 ? obs->snr[j] : obs->snr[0]) * 0.25;
    const double f = sys == SYS_GLO ? 1.5 : (sys == SYS_SBS ? 3.0 : 1.0);
    const double e0 = opt->code_error[0], e1 = opt->code_error[1], e2 = opt->code_error[2];
    // The variance grows towards low elevation and with falling SNR: the factor 10^(-snr/10) *
    // 11000 is 1.1 at 40 dB-Hz and 11 at 30. Option 3 multiplies it by 9, three times the standard
    // deviation. The elevation must be above zero, since its sine is a divisor.
    double br = e1 * e1 + e2 * e2 / std::sin(azel[1]);
    if (opt->iono_option == 3) br *= 9.0;
    *var = std::pow(10.0, -snr / 10.0) * 11000.0 * f * f * e0 * e0 * br;
    // For a kCode1C range in single-frequency mode this takes back the b1 added to P1 above, so
    // the two cancel.
    if (opt->ephemeris == 2) pc -= b1;
    return pc;
}

// ---------------------------------------------------------------------------------------------
// Atmosphere

int ionocorr(GnssTime time, const NavData* nav, int sat, const double* pos, const double* azel, int ionoopt,
             double* ion, double* var) {
    trace(4, "ionocorr: opt=%d sat=%2d pos=%.3f %.3f azel=%.3f %.3f\n", ionoopt, sat, pos[0] * kR2D,
          pos[1] * kR2D, azel[0] * kR2D, azel[1] * kR2D);
    *ion = 0.0;
    *var = 0.0;
    const IonUtcRecord& iu = nav->ionUtc;
    if (ionoopt == 1) {
        // The first coefficient set that is not all zero wins, in the order BeiDou, GPS, QZSS. The
        // BeiDou result refers to B1I and is scaled to L1, because addCodeRow expects an L1 delay
        // and rescales it to the satellite's own wavelength. The standard deviation is taken as
        // half the delay, so 4 m gives a variance of 4.
        if (!allZero(iu.ionBds, 8)) {
            *ion = ionmodel(time, iu.ionBds, pos, azel) * kBdsIonFactor;
        } else if (!allZero(iu.ionGps, 8)) {
            *ion = ionmodel(time, iu.ionGps, pos, azel);
        } else {
            *ion = ionmodel(time, iu.ionQzs, pos, azel);
        }
        *var = (0.5 * *ion) * (0.5 * *ion);
        return 1;
    }
    if (ionoopt == 6 && !allZero(iu.ionQzs, 8)) {
        *ion = ionmodel(time, iu.ionQzs, pos, azel);
        *var = (0.5 * *ion) * (0.5 * *ion);
        return 1;
    }
    // These two pass on the status of the correction source; zero makes addCodeRow skip the
    // satellite.
    if (ionoopt == 2) return sbsioncorr(time, nav, pos, azel, ion, var);
    if (ionoopt == 7) return lexioncorr(time, nav, pos, azel, ion, var);
    *var = ionoopt == 0 ? 25.0 : 0.0;
    // The other options apply no delay. Option 0 accounts for the missing correction with 25 m^2,
    // a 5 m standard deviation, while option 3 needs none because prange has already combined the
    // frequencies.
    return 1;
}

int tropcorr(GnssTime time, const NavData*, const double* pos, const double* azel, int tropopt, double* trp,
             double* var) {
    trace(4, "tropcorr: opt=%d pos=%.3f %.3f azel=%.3f %.3f\n", tropopt, pos[0] * kR2D, pos[1] * kR2D,
          azel[0] * kR2D, azel[1] * kR2D);
    if (tropopt == 1 || tropopt == 3 || tropopt == 4) {
        *trp = tropmodel(time, pos, azel, 0.7);
        // The model error grows towards the horizon: at 30 degrees it is 0.3 / 0.6 = 0.5 m,
        // variance 0.25. The added 0.1 keeps the divisor above zero at zero elevation.
        const double s = 0.3 / (std::sin(azel[1]) + 0.1);
        *var = s * s;
        return 1;
    }
    if (tropopt == 2) {
        *trp = sbstropcorr(time, pos, azel, var);
        return 1;
    }
    *trp = 0.0;
    *var = tropopt == 0 ? 9.0 : 0.0;
    // Every path succeeds, which is why addCodeRow does not test the result. Option 0 leaves the
    // delay uncorrected and allows 3 m for it.
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Robust screening

namespace {
struct ResPair {
    int sat;
    double v;
    int index;
};
}  // namespace

// Values closer than 1e-9 are ordered by satellite number, so near-equal residuals do not depend
// on how qsort treats ties.
int cmpres(const void* a, const void* b) {
    const ResPair* p = static_cast<const ResPair*>(a);
    const ResPair* q = static_cast<const ResPair*>(b);
    const double d = p->v - q->v;
    if (std::fabs(d) < 1e-9) return p->sat - q->sat;
    return d < 0.0 ? -1 : 1;
}

// Finds a core of residuals that agree within window, then flags 1 for those near its ends and 0
// for the rest. Flags follow the input order, not the sorted order. Velocity mode looks for the
// core around the middle of the sorted list; code mode looks for a long run anywhere in it, so a
// cluster shifted by a common offset can also be found.
void validres(const double* v, int n, const int* sats, SatStatus* ssat, double window, int* flags,
              const ProcessingOptions* opt, int velocity) {
    if (n <= 0) return;  // nothing to flag
    // A lone residual has nothing to agree with, so it is rejected, without counting as an
    // outlier.
    if (n == 1) {
        flags[0] = 0;
        return;
    }
    ResPair* s = static_cast<ResPair*>(malloc(sizeof(ResPair) * static_cast<size_t>(n)));
    // On allocation failure the flags stay as the caller set them. Both callers in this file
    // preset them to 1, so every row is then kept.
    if (!s) return;
    for (int i = 0; i < n; i++) s[i] = {sats[i], v[i], i};
    qsort(s, static_cast<size_t>(n), sizeof(ResPair), cmpres);

    bool found = false;
    double lo = 0.0, hi = 0.0, thres = 0.0;
    int m = 0;
    if (velocity) {
        // The starting core is about 70% of the values, or 80% below ten. For n = 10, m is 7 and
        // minsize 4, so the loop tries sorted positions 1-7, then 2-6, and stops at 3-5, which is
        // too small.
        m = n >= 10 ? static_cast<int>(n * 0.7 + 0.5) : static_cast<int>(n * 0.8 + 0.5);
        const int minsize = m > 7 ? 4 : m / 2 + 1;
        if (m >= 2) {
            int a = (n - m) / 2, b = a + m - 1;
            for (int k = 0; k <= m / 2 && b - a + 1 >= minsize; k++, a++, b--) {
                const double spread = s[b].v - s[a].v;
                if (spread < window) {
                    found = true;
                    lo = s[a].v;
                    hi = s[b].v;
                    thres = 3.0 * std::max(spread / 2.0, opt->doppler_error * kLamL1);
                    break;
                }
            }
        }
    } else {
        // Smallest run accepted as a core: a majority up to five values (3 of 5, 2 of 2),
        // otherwise three.
        const int k = n <= 5 ? n / 2 + 1 : 3;
        int bs = 0, blo = 0, bhi = 0;
        double bspread = 0.0;
        for (int i = 0; i <= n - k; i++) {
            // Runs starting here or later cannot be longer than the best one, so the search ends.
            if (bs > 0 && n - i <= bs) break;
            for (int j = n - 1; j - i + 1 >= k; j--) {
                const int size = j - i + 1;
                const double spread = s[j].v - s[i].v;
                if (spread < window) {
                    // Because the values are sorted, the first j that fits gives the longest run
                    // from i. A longer run replaces the best only if it is at least twice as long
                    // or its spread is under ten times the best spread, so a few extra loose
                    // values do not displace a tight cluster.
                    if (size >= bs && (bs == 0 || size >= 2 * bs || spread < 10.0 * bspread)) {
                        bs = size;
                        blo = i;
                        bhi = j;
                        bspread = spread;
                    }
                    break;
                }
                if (size - 1 <= bs) break;
            }
        }
        if (bs > 0) {
            found = true;
            // A core of seven or more can spare its two extreme values, so the reference ends move
            // one place inwards.
            if (bs >= 7) {
                lo = s[blo + 1].v;
                hi = s[bhi - 1].v;
            } else {
                lo = s[blo].v;
                hi = s[bhi].v;
            }
            // The threshold is at least three times this floor. With n = 10, a run of nine spans 8
            // > 7 and gives 22.5 m; a run of eight spans 7 and gives 45 m. A core holding less of
            // the data thus gets a wider margin.
            const double floor = (bhi - blo) > 0.7 * n ? 7.5 : 15.0;
            thres = 3.0 * std::max(bspread / 2.0, floor);
        }
    }
    if (!found) {
        // Without a core the median is the reference. In code mode the whole set then spans at
        // least window, so the threshold comes out as three windows.
        lo = hi = s[n / 2].v;
        double spread;
        if (velocity) {
            const int a = n / 2 - m / 2;
            const int b = std::min(n / 2 + m / 2, n - 1);
            spread = s[b].v - s[a < 0 ? 0 : a].v;
        } else {
            spread = s[n - 1].v - s[0].v;
        }
        thres = std::min(window, 3.0 * spread);
        if (!velocity) thres *= 3.0;
    }
    for (int i = 0; i < n; i++) {
        // Closeness to either end is enough. When a core was found, the threshold is at least 1.5
        // times its spread, so its own members pass.
        const bool keep = std::fabs(v[i] - lo) < thres || std::fabs(v[i] - hi) < thres;
        flags[i] = keep ? 1 : 0;
        if (keep) continue;
        if (velocity) {
            trace(2, "estvel outlier rejected sat=%2d dv=%7.3f\n", sats[i], v[i] - lo);
        } else {
            trace(2, "estpos outlier rejected sat=%2d dv=%7.3f\n", sats[i], v[i] - lo);
            if (ssat && validSat(sats[i])) ssat[sats[i] - 1].outlier++;
        }
    }
    free(s);
}

// ---------------------------------------------------------------------------------------------
// Code residuals

namespace {

// The inputs and outputs of one rescode call.
struct CodeRows {
    int iter;
    const ObsData* obs;
    int n;
    const double* rs;
    const double* dts;
    const double* vare;
    const int* svh;
    const NavData* nav;
    const double* x;
    const ProcessingOptions* opt;
    double* v;
    double* H;
    double* var;
    double* azel;
    int* vsat;
    double* resp;
    int* ns;
    SatStatus* ssat;
    double pos[3];
    // Rows filled so far, and the index of the next free one. rowObs covers observation rows only;
    // screenRows uses it to find the vsat entry of a row it removes.
    int nv;
    int rowObs[kPntMaxObs];  // observation of each row
};

// The row of observation i (its satellite's geometry, residual and variance);
// false when the observation gives none.
bool addCodeRow(CodeRows& c, int i) {
    const ObsData* obs = c.obs;
    const ProcessingOptions* opt = c.opt;
    const double* x = c.x;
    double* azel = c.azel;
    const int sat = obs[i].sat;
    if (satexclude(sat, c.svh[i], opt)) return false;
    double e[3];
    const double r = geodist(c.rs + i * 6, x, e);
    if (r <= 0.0) return false;
    // satazel stores azimuth and elevation before the test, so azel is also filled for satellites
    // below the mask.
    if (satazel(c.pos, e, azel + i * 2) < opt->elevation_mask) return false;
    double vmeas;
    const double P = prange(obs + i, c.nav, azel + i * 2, c.iter, opt, &vmeas);
    if (P == 0.0) return false;
    double dion, vion, dtrp, vtrp;
    // Iteration 0 uses option 1 for both atmosphere models whatever the configuration says; the
    // configured options apply from iteration 1.
    if (!ionocorr(obs[i].time, c.nav, sat, c.pos, azel + i * 2, c.iter > 0 ? opt->iono_option : 1, &dion,
                  &vion))
        return false;
    const double lam1 = c.nav->wavelength[sat - 1][0];
    // The ionospheric delay grows with the square of the wavelength, so the L1 value is converted
    // to this satellite's first wavelength.
    if (lam1 > 0.0) dion *= (lam1 / lam_carr[0]) * (lam1 / lam_carr[0]);
    tropcorr(obs[i].time, c.nav, c.pos, azel + i * 2, c.iter > 0 ? opt->tropo_option : 1, &dtrp, &vtrp);
    if (c.ssat) {
        c.ssat[sat - 1].iono = dion;
        c.ssat[sat - 1].trop = dtrp;
    }
    const int g = satsysindex(sat, nullptr);
    // x[3] is the receiver clock in metres, seen by all groups; x[4] to x[7] are the extra offsets
    // of clock groups 1 to 4. The design row below has a 1 for each clock term used here and must
    // stay in step with this formula.
    double res = P - (r + x[3] - kClight * c.dts[i * 2] + dion + dtrp);
    if (g >= 1 && g <= 4) res -= x[3 + g];
    const int nv = c.nv;
    double* h = c.H + nv * kPntNp;
    for (int k = 0; k < kPntNp; k++) h[k] = 0.0;
    h[0] = -e[0];
    h[1] = -e[1];
    h[2] = -e[2];
    h[3] = 1.0;
    if (g >= 1 && g <= 4) h[3 + g] = 1.0;
    c.v[nv] = res;
    c.vsat[i] = 1;
    c.resp[i] = res;
    (*c.ns)++;
    double vv = c.vare[i] + vmeas + vion + vtrp;
    uint16_t sd = 0;
    // The first slot with a non-zero value decides. Only the excess over 7 m is added, squared:
    // 9000 gives 2 m and so 4 m^2.
    for (int k = 0; k < kNFreq && !sd; k++) sd = obsCodeStd(obs + i, k);
    if (sd > 7000) vv += ((sd - 7000) / 1000.0) * ((sd - 7000) / 1000.0);
    c.var[nv] = vv;
    c.rowObs[nv] = i;
    trace((c.iter != 0 || x[0] == 0.0) ? 4 : 3,
          "sat=%3d %s pr=%10.1f azel=%4.1f res=%7.3f sig=%5.3f std=%d\n", sat, time_str(obs[i].time, 0), P,
          azel[i * 2 + 1] * kR2D, res, std::sqrt(vv), sd);
    c.nv++;
    return true;
}

// Screening of the rows by their residuals: the rows validres flags stay, the
// others leave (their observations no longer valid).
void screenRows(CodeRows& c, int screen) {
    int sats[kPntMaxObs], flags[kPntMaxObs];
    int cnt = 0;
    for (int i = 0; i < c.n && cnt < kPntMaxObs; i++) {
        if (c.vsat[i]) sats[cnt++] = c.obs[i].sat;
    }
    const int nv = c.nv;
    // sats is rebuilt from vsat in observation order, the order in which rows were added. If the
    // counts differ, rows and satellites cannot be paired, so nothing is screened.
    if (cnt != nv) return;
    for (int k = 0; k < nv; k++) flags[k] = 1;
    const double w = c.opt->code_window * (screen == 7 ? 1000.0 : 1.0);
    validres(c.v, nv, sats, c.ssat, w, flags, c.opt, 0);
    int k = 0;
    // Compacts the kept rows in place. Since k never exceeds r, no unread row is overwritten. The
    // resp entry of a rejected observation keeps its residual; only vsat and the count change.
    for (int r = 0; r < nv; r++) {
        if (!flags[r]) {
            c.vsat[c.rowObs[r]] = 0;
            (*c.ns)--;
            continue;
        }
        if (k != r) {
            c.v[k] = c.v[r];
            c.var[k] = c.var[r];
            c.rowObs[k] = c.rowObs[r];
            memcpy(c.H + k * kPntNp, c.H + r * kPntNp, sizeof(double) * kPntNp);
        }
        k++;
    }
    c.nv = k;
}

// A constraint row for each clock group 0-4 without valid observations (the
// first group present stands for group 0 when that has none).
void addAbsentGroupRows(CodeRows& c) {
    int groupFlag[kPntNGroups] = {0};
    for (int i = 0; i < c.n; i++) {
        if (c.vsat[i]) groupFlag[satsysindex(c.obs[i].sat, nullptr)] = 1;
    }
    // If only groups 2 and 3 are present, group 2 takes the place of group 0: x[3] carries its
    // clock, its own offset is held, and group 3 is estimated relative to it. Without this, x[3]
    // and the offsets could not be separated.
    if (!groupFlag[0]) {
        for (int g = 1; g <= 4; g++) {
            if (groupFlag[g]) {
                groupFlag[0] = 1;
                groupFlag[g] = 0;
                break;
            }
        }
    }
    // An unobserved clock state would make the normal matrix singular. The zero residual holds the
    // correction to that state near zero, with a 0.1 m standard deviation, not the state itself.
    for (int g = 0; g <= 4; g++) {
        if (groupFlag[g]) continue;
        double* h = c.H + c.nv * kPntNp;
        for (int k = 0; k < kPntNp; k++) h[k] = 0.0;
        h[3 + g] = 1.0;
        c.v[c.nv] = 0.0;
        c.var[c.nv] = 0.01;
        c.nv++;
    }
}

}  // namespace

// Returns the number of rows including the constraints, so it is positive even without a usable
// satellite; *ns gives the observation count. The v, H and var arrays need room for the constraint
// rows too: up to four beyond the observation rows, or five when there are none.
int rescode(int iter, const ObsData* obs, int n, const double* rs, const double* dts, const double* vare,
            const int* svh, const NavData* nav, const double* x, const ProcessingOptions* opt, double* v,
            double* H, double* var, double* azel, int* vsat, double* resp, int* ns, SatStatus* ssat,
            int screen) {
    trace(3, "rescode : n=%d\n", n);
    if (n > kPntMaxObs) n = kPntMaxObs;
    CodeRows c{.iter = iter,
               .obs = obs,
               .n = n,
               .rs = rs,
               .dts = dts,
               .vare = vare,
               .svh = svh,
               .nav = nav,
               .x = x,
               .opt = opt,
               .v = v,
               .H = H,
               .var = var,
               .azel = azel,
               .vsat = vsat,
               .resp = resp,
               .ns = ns,
               .ssat = ssat,
               .pos = {},
               .nv = 0,
               .rowObs = {}};
    ecef2pos(x, c.pos);
    *ns = 0;

    // Cleared for all observations first, because the loop below skips some of them and they must
    // read as not valid.
    for (int i = 0; i < n; i++) {
        vsat[i] = 0;
        resp[i] = 0.0;
        azel[i * 2] = azel[i * 2 + 1] = 0.0;
    }
    for (int i = 0; i < n; i++) {
        const int sat = obs[i].sat;
        if (!validSat(sat) || !satsys(sat, nullptr)) continue;
        // Two neighbouring records of one satellite are both dropped, as nothing tells which is
        // right. Only adjacent records are compared.
        if (i < n - 1 && i <= kPntMaxObs - 2 && sat == obs[i + 1].sat) {
            trace(2, "duplicated observation data %s sat=%2d\n", time_str(obs[i].time, 3), sat);
            i++;
            continue;
        }
        addCodeRow(c, i);
    }
    // Screening comes before the constraint rows, whose zero residuals would otherwise count as
    // agreeing observations.
    if (iter >= 0 && screen != 0 && c.nv > 0) screenRows(c, screen);
    addAbsentGroupRows(c);
    return c.nv;
}

// ---------------------------------------------------------------------------------------------
// Validation

int valsol(const double* azel, const int* vsat, int n, const ProcessingOptions* opt, const double* v, int nv,
           int nx, char* msg) {
    trace(3, "valsol  : n=%d nv=%d\n", n, nv);
    double vv = 0.0;
    for (int i = 0; i < nv; i++) vv += v[i] * v[i];
    if (nx < nv) {
        // The table index is the degrees of freedom minus one: 12 rows and 8 states give index 3.
        // Larger surpluses use the last entry, and without surplus rows the test is skipped.
        const int k = std::min(nv - nx - 1, 99);
        if (vv > 3.0 * chisqr[k]) {
            snprintf(msg, kPntMsgSize, "chi-square error nv=%d vv=%.1f cs=%.1f", nv, vv, chisqr[k]);
            return 0;
        }
    }
    double az[2 * kPntMaxObs], dop[4];
    int ns = 0;
    // Directions of valid satellites are packed together, since dops expects a gapless list.
    for (int i = 0; i < n && i < kPntMaxObs; i++) {
        if (!vsat[i]) continue;
        az[ns * 2] = azel[i * 2];
        az[ns * 2 + 1] = azel[i * 2 + 1];
        ns++;
    }
    dops(ns, az, dop, opt->elevation_mask);
    // A non-positive value means that no dilution could be computed, so it is refused like one
    // that is too large.
    if (dop[0] <= 0.0 || dop[0] > opt->max_dop) {
        snprintf(msg, kPntMsgSize, "gdop error nv=%d gdop=%.1f", nv, dop[0]);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Doppler velocity

void estvel(const ObsData* obs, int n, const double* rs, const double* dts, double dt, const NavData* nav,
            const ProcessingOptions* opt, Solution* sol, const double* azel, const int* vsat,
            SatStatus* ssat) {
    double x[4] = {sol->rr[3], sol->rr[4], sol->rr[5], sol->ddtr};
    // A zero previous velocity gives no usable prediction, so dt is set past the 5 s limit below
    // and the widest screening window applies.
    if (std::fabs(x[0]) < 1e-9 && std::fabs(x[1]) < 1e-9 && std::fabs(x[2]) < 1e-9) dt = 10.0;
    // The velocity is cleared after the start values are saved. If there are too few rows, the
    // solver fails or ten iterations do not converge, it stays zero and ddtr keeps its old value.
    sol->rr[3] = sol->rr[4] = sol->rr[5] = 0.0;
    if (n > kPntMaxObs) n = kPntMaxObs;
    trace(3, "estvel  : n=%d\n", n);

    double pos[3], E[9];
    ecef2pos(sol->rr, pos);
    xyz2enu(pos, E);
    double H[4 * kPntMaxObs], v[kPntMaxObs], dx[4], Q[16];
    int sats[kPntMaxObs], flags[kPntMaxObs];
    for (int iter = 0; iter < 10; iter++) {
        trace(3, "resdop  : n=%d\n", n);
        int nv = 0, ndop = 0;
        // Rows are rebuilt from all observations in each iteration, so a satellite rejected at one
        // estimate may return at the next.
        for (int i = 0; i < n; i++) {
            const int sat = obs[i].sat;
            if (!validSat(sat)) continue;
            const double lam = nav->wavelength[sat - 1][0];
            const double D = obs[i].doppler[0];
            if (D != 0.0 && vsat[i]) ndop++;
            const double* r = rs + i * 6;
            if (lam == 0.0 || D == 0.0 || !vsat[i] || norm1(r + 3, 3) <= 0.0) continue;
            const double cosel = std::cos(azel[i * 2 + 1]);
            const double a[3] = {std::sin(azel[i * 2]) * cosel, std::cos(azel[i * 2]) * cosel,
                                 std::sin(azel[i * 2 + 1])};
            double e[3];
            // Turns the local east-north-up direction into an earth-fixed one with the transpose
            // of E.
            matmul("TN", 3, 1, 3, 1.0, E, a, 0.0, e);
            double vs[3];
            for (int k = 0; k < 3; k++) vs[k] = r[3 + k] - x[k];
            // range rate with the earth-rotation term of geodist differentiated in time
            const double rate =
                dot(vs, e, 3) + kOmgeC * (r[3] * sol->rr[1] + r[0] * x[1] - r[4] * sol->rr[0] - r[1] * x[0]);
            // A positive Doppler means a shrinking range, hence the minus sign: 1000 Hz on L1 is
            // about -190.3 m/s.
            v[nv] = -lam * D - (rate + x[3] - kClight * dts[i * 2 + 1]);
            for (int k = 0; k < 3; k++) H[k + nv * 4] = -e[k];
            H[3 + nv * 4] = 1.0;
            sats[nv] = sat;
            nv++;
        }
        if (nv < 4) break;
        const double window =
            dt > 5.0 ? opt->velocity_window_max
                     : std::min(2.0 * (dt * opt->velocity_window_rate + opt->doppler_error * kLamL1),
                                opt->velocity_window_max);
        // Screening runs only if each valid observation with a Doppler value gave a row; a missing
        // wavelength or satellite velocity switches it off.
        if (ndop == nv) {
            for (int k = 0; k < nv; k++) flags[k] = 1;
            validres(v, nv, sats, nullptr, window, flags, opt, 1);
            int k = 0;
            for (int r = 0; r < nv; r++) {
                if (!flags[r]) {
                    // The reset request stays set even if the satellite is accepted in a later
                    // iteration.
                    if (ssat) ssat[sats[r] - 1].reset[0] = ssat[sats[r] - 1].reset[1] = opt->outlier_reset;
                    continue;
                }
                if (k != r) {
                    v[k] = v[r];
                    sats[k] = sats[r];
                    memcpy(H + k * 4, H + r * 4, sizeof(double) * 4);
                }
                k++;
            }
            nv = k;
        }
        if (lsq(H, v, 4, nv, dx, Q) != 0) break;
        for (int k = 0; k < 4; k++) x[k] += dx[k];
        // Results are stored only on convergence. Q is 4 by 4, so 0, 5 and 10 are the velocity
        // variances, 1, 6 and 2 the xy, yz and zx covariances, and 15 the clock drift variance.
        if (norm1(dx, 4) < 1e-6) {
            sol->rr[3] = x[0];
            sol->rr[4] = x[1];
            sol->rr[5] = x[2];
            sol->ddtr = x[3];
            sol->qv[0] = static_cast<float>(Q[0]);
            sol->qv[1] = static_cast<float>(Q[5]);
            sol->qv[2] = static_cast<float>(Q[10]);
            sol->qv[3] = static_cast<float>(Q[1]);
            sol->qv[4] = static_cast<float>(Q[6]);
            sol->qv[5] = static_cast<float>(Q[2]);
            sol->qddtr = static_cast<float>(Q[15]);
            break;
        }
    }
}
