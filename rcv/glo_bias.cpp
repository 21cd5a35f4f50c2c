/*
 * Supplies GLONASS inter-channel biases and installs those that fit a receiver. A table is filled
 * by one of the two default builders, then kavex_setgloifb looks up a station descriptor in it and
 * fills a GloBiasSet, either by copying the row's channel biases or, for a row marked useCpb,
 * through SetRtcm1230, which also serves biases given directly. Once SetRtcm1230 has installed
 * values, the set no longer accepts descriptors, only new code-phase values. Builders and
 * installers run under the settings' lock when there is one.
 */
#include "rcv/glo_bias.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>

#include "runtime/trace.h"

// Indexed by variant, then code L1, code L2, phase L1, phase L2, then channel. A zero in a phase
// row also matters to SetPhaseFlags, which sets no bit for it.
const double g_ifb_oneself[3][4][kGloIfbChannels] = {
    {
        {-8.073, 0, 0, 1.272, 1.593, 1.115, 0.245, 0, -0.765, -1.479, -3.238, -6.3, -9.821, -14.405, 0},
        {2.356, 0, 0, 1.231, 0.562, 0.973, 0.282, 0, -0.264, -1.939, -2.652, -4.441, -5.33, -6.348, 0},
        {-0.09, 0, 0, 0.08, 0.014, -0.053, 0.067, 0, -0.067, 0.053, -0.015, -0.083, 0.033, -0.036, 0},
        {-0.085, 0, 0, -0.013, -0.07, 0.115, 0.057, 0, -0.056, -0.114, 0.068, 0.01, -0.05, -0.109, 0},
    },
    {
        {-0.132, 0, 0, -0.211, 0.071, 0.517, -0.215, 0, -0.064, 0.699, 0.031, 0.296, -0.144, -0.516, 0},
        {-25.758, 0, 0, -9.545, -5.211, -1.421, -0.506, 0, 0.214, 0.941, -1.066, 0.138, -0.308, 0.123, 0},
        {-0.007, 0, 0, 0.022, -0.03, -0.081, 0.053, 0, -0.053, 0.083, 0.03, -0.022, 0.112, 0.059, 0},
        {-0.111, 0, 0, -0.035, -0.088, 0.104, 0.051, 0, -0.049, -0.101, 0.09, 0.039, -0.01, -0.06, 0},
    },
    {
        {-0.486, 0, 0, -0.21, -0.084, -0.135, -0.442, 0, -0.607, -0.19, -0.561, -1.137, -1.207, -1.298, 0},
        {-22.213, 0, 0, -8.45, -5.007, -2.163, -1.843, 0, -1.536, 0.85, -0.204, -0.461, -0.228, 0.04, 0},
        {-0.015, 0, 0, 0.018, -0.033, -0.085, 0.051, 0, 0.136, 0.085, 0.032, -0.019, -0.071, 0.065, 0},
        {-0.107, 0, 0, -0.035, -0.084, 0.103, 0.052, 0, -0.052, -0.102, 0.086, 0.036, -0.011, -0.061, 0},
    },
};

namespace {

std::atomic<RcvSettings*> g_settings{nullptr};

// Holds the settings' lock for one installer call.
class SettingsLock {
  public:
    SettingsLock() {
        RcvSettings* s = g_settings.load();
        // The semaphore is remembered so that the destructor gives back the one taken, even if the
        // settings are replaced meanwhile. Without settings or a lock the work goes on unlocked.
        sem_ = s ? s->lock : nullptr;
        if (sem_) semTake(sem_, WAIT_FOREVER);
    }
    ~SettingsLock() {
        if (sem_) semGive(sem_);
    }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

  private:
    SEM_ID sem_;
};

struct DefaultRow {
    const char* name;
    double cpb;
};
// Rows 1-11 of the default table: code-phase biases, all four the same.
constexpr DefaultRow kDefaultCpbRows[] = {
    {.name = "NOV", .cpb = -71.94},
    {.name = "KAVEX", .cpb = 0},
    {.name = "HEMI_DF4R", .cpb = 0},
    {.name = "TRIMBLE", .cpb = 16.348},
    {.name = "ASHTECH MB-TWO", .cpb = -14.98},
    {.name = "VADAROD", .cpb = 0},
    {.name = "QXWZ VRS", .cpb = 0},
    {.name = "TOPCON", .cpb = -3.8728},
    {.name = "MAGELLAN", .cpb = -15.5496},
    {.name = "LEICA", .cpb = -71.94},
    {.name = "SEPT", .cpb = -143.9944},
};

// Bias-row index of each of the four own rows (code L1, code L2, phase L1, phase L2).
constexpr int kOwnToBiasRow[4] = {0, 1, 3, 4};

void SetName(char* dst, const char* src) {
    std::strncpy(dst, src, 63);
    dst[63] = '\0';
}

void FillOneself(GloIfbRow* row, int variant) {
    SetName(row->name, "ONESELF");
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < kGloIfbChannels; c++)
            row->bias[kOwnToBiasRow[r]][c] = g_ifb_oneself[variant][r][c];
    }
}

// Phase flags channel by channel from the L1 (row 3) and L2 (row 4) phase biases.
void SetPhaseFlags(GloBiasSet* set) {
    // Value 1 stands for an L1 phase bias and 2 for L2: in variant 0, channel 3 has 0.08 and
    // -0.013 and gets 3. Channel 1 has zero in both and keeps the flag it had.
    for (int c = 0; c < kGloIfbChannels; c++) {
        if (set->bias[3][c] != 0.0) set->phaseFlags[c] = 1;
        if (set->bias[4][c] != 0.0) set->phaseFlags[c] |= 2;
    }
    set->phaseFlags[0] = 3;
}

int SetRtcm1230(GloBiasSet* set, const double* biases, int zeroFlag, int variant) {
    if (!set || variant < 0 || variant > 2) return 0;
    double b[4] = {0, 0, 0, 0};
    if (!zeroFlag && biases) std::memcpy(b, biases, sizeof(b));
    // Values within 1e-9 of the installed ones return 0 and change nothing. The first call
    // installs even four zeros, as cpbInstalled is still 0.
    if (set->cpbInstalled) {
        double d = 0.0;
        for (int i = 0; i < 4; i++) d += (set->cpb[i] - b[i]) * (set->cpb[i] - b[i]);
        if (std::sqrt(d) < 1e-9) return 0;
    }
    trace(1, "GLONASS CODE-PHASE BIAS SET: %.2f %.2f %.2f %.2f\n", b[0], b[1], b[2], b[3]);
    set->install = 0;
    set->cpbInstalled = 1;
    std::memcpy(set->cpb, b, sizeof(b));
    // The four code-phase values stay in cpb; the channel biases come from the chosen variant's
    // own table.
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < kGloIfbChannels; c++)
            set->bias[kOwnToBiasRow[r]][c] = g_ifb_oneself[variant][r][c];
    }
    SetPhaseFlags(set);
    return 1;
}

}  // namespace

void Rcv_SetSettings(RcvSettings* settings) {
    g_settings.store(settings);
}

RcvSettings* Rcv_GetSettings() {
    return g_settings.load();
}

int Rcv_PosMode(const RcvSettings* settings) {
    return settings && settings->config ? settings->config->posMode[0] : 0;
}

int GloIfbTable_Rows(const GloIfbTable* table) {
    if (!table || table->count < 0) return 0;
    return table->count > kGloIfbRows ? kGloIfbRows : table->count;
}

int kavex_getdefaultifb(GloIfbTable* table, int variant) {
    if (!table) return 0;
    SettingsLock lock;
    std::memset(table, 0, sizeof(*table));
    // The table is cleared before this test, so a bad variant leaves it empty with count 0.
    // Otherwise it gets 12 rows, ONESELF first.
    if (variant < 0 || variant > 2) return 0;
    FillOneself(&table->rows[0], variant);
    int n = 1;
    for (const DefaultRow& d : kDefaultCpbRows) {
        GloIfbRow& row = table->rows[n++];
        SetName(row.name, d.name);
        row.useCpb = 1;
        for (double& v : row.cpb) v = d.cpb;
    }
    table->count = n;
    return n;
}

int kavex_getdefaultifb_backup(GloIfbTable* table, int variant) {
    // The older rule: "NOV" is P - Q and each brand row P - Q plus its brand table.
    // The maker's calibration tables behind it are all zero here.
    static constexpr const char* kNames[] = {"NOV",     "KAVEX",   "HEMI_DF4R", "TRIMBLE", "ASHTECH MB-TWO",
                                             "VADAROD", "QXWZ VRS"};
    if (!table) return 0;
    SettingsLock lock;
    std::memset(table, 0, sizeof(*table));
    if (variant < 0 || variant > 2) return 0;
    FillOneself(&table->rows[0], variant);
    int n = 1;
    for (const char* name : kNames) {
        GloIfbRow& row = table->rows[n++];
        SetName(row.name, name);
        if (std::strcmp(name, "QXWZ VRS") == 0) {
            for (int r : kOwnToBiasRow) {
                // The value is tiny but not zero, so the bias tests in kavex_setgloifb give every
                // channel the flag 3.
                for (double& v : row.bias[r]) v = 1e-6;
            }
        }
    }
    table->count = n;
    return n;
}

int kavex_setgloifb_rtcm1230(GloBiasSet* set, const double* biases, int zeroFlag, int variant) {
    SettingsLock lock;
    // The lock is taken here because SetRtcm1230 takes none; kavex_setgloifb calls it with the
    // lock already held.
    return SetRtcm1230(set, biases, zeroFlag, variant);
}

int kavex_setgloifb(GloBiasSet* set, const GloIfbTable* table, const char* descriptor) {
    if (!set || !table || !descriptor) return 0;
    SettingsLock lock;
    char upper[64];
    size_t n = strnlen(descriptor, 63);
    for (size_t i = 0; i < n; i++)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(descriptor[i])));
    upper[n] = '\0';
    if (std::strncmp(upper, set->name, sizeof(upper)) == 0) return 0;
    // Installed code-phase biases take precedence over a descriptor. This also stops a repeat for
    // a useCpb row, whose path does not write set->name.
    if (set->cpbInstalled) return 0;
    const GloIfbRow* row = nullptr;
    int rows = GloIfbTable_Rows(table);
    for (int i = 0; i < rows; i++) {
        const GloIfbRow& r = table->rows[i];
        size_t len = strnlen(r.name, sizeof(r.name));
        // The row name need only be a prefix of the descriptor, in the same case: NOV fits NOV123.
        // The first fit wins, so a longer name must stand before a shorter one that begins it.
        if (std::strncmp(r.name, descriptor, len) == 0) {
            row = &r;
            break;
        }
    }
    if (!row) return 0;
    trace(1, "setgloifb: %.*s\r\n", 64, descriptor);  // a station field may lack its terminator
    // Variant 1 is fixed for these rows, whichever variant built the table, and the result is 1 or
    // 0 instead of 3.
    if (row->useCpb) return SetRtcm1230(set, row->cpb, 0, 1);
    std::memcpy(set->name, upper, sizeof(upper));
    set->install = 0;
    std::memcpy(set->bias, row->bias, sizeof(set->bias));
    // The KAVEX row of the backup table has zero biases, so the tests in the other branch would
    // set no flag for it.
    if (std::strncmp(upper, "KAVEX", 5) == 0) {
        std::memset(set->phaseFlags, 3, sizeof(set->phaseFlags));
    } else {
        for (int c = 0; c < kGloIfbChannels; c++) {
            if (set->bias[3][c] != 0.0) set->phaseFlags[c] = 1;
            if (set->bias[4][c] != 0.0) set->phaseFlags[c] |= 2;
        }
    }
    set->phaseFlags[0] = 3;
    return 3;
}
