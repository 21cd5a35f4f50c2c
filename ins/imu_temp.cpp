/*
 * Turns raw IMU words into doubles and, given a calibration table, removes a temperature-dependent
 * bias and applies a matrix per sensor. Each sample first feeds the running mean of the chip
 * temperature; that mean selects two table points, interpolated into a local copy before the
 * correction. The loader spins for the table's busy word, while the sample path tries it once.
 */
#include "ins/imu_temp.h"

#include <cmath>
#include <thread>

#include "ins/igt_matrix.h"

namespace {

// The filter imu_Filter_Init named (the IMU processing task's, after start-up);
// without one a module-local filter serves.
std::atomic<ImuTempFilter*> g_filter{nullptr};
ImuTempFilter g_ownFilter{100, 0, 0.0};

ImuTempFilter* filter() {
    ImuTempFilter* f = g_filter.load(std::memory_order_acquire);
    return f ? f : &g_ownFilter;
}

// The strong exchange has no spurious failures, so the single try in imu_data_preprocess fails
// only when the table is held.
bool tryHold(ImuCalTable* t) {
    uint32_t expected = 0;
    return t->busy.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

void release(ImuCalTable* t) {
    t->busy.store(0, std::memory_order_release);
}

// y = G x - b / s for a sensor whose three words are not all zero.
void correct(double* x, const double* G, const double* b, double s) {
    // An all-zero reading stays zero; otherwise it would come out as -b / s.
    if (x[0] == 0 && x[1] == 0 && x[2] == 0) return;
    double y[3];
    matmul_r("NN", 3, 1, 3, 1.0, 0.0, G, x, y);
    for (int k = 0; k < 3; ++k) x[k] = y[k] - b[k] / s;
}

}  // namespace

void ImuCalTable_Lock(ImuCalTable* table) {
    if (!table) return;
    while (!tryHold(table)) std::this_thread::yield();
}

void ImuCalTable_Unlock(ImuCalTable* table) {
    if (table) release(table);
}

void imu_Filter_Init(ImuTempFilter* f) {
    if (!f) return;
    f->window = 100;
    f->count = 0;
    f->meanTemp = 0;
    g_filter.store(f, std::memory_order_release);
}

double imu_temperature(int imuType, int32_t w) {
    switch (imuType) {
        case 5:
        case 6:
            return w * -5.78582763671875e-8 + 25 + 9.9876012;
        case 12:
            return w / 256.0 + 25;
        case 13:
            return w * (1.0 / 30) + 25;
        default:
            return 0;
    }
}

int imu_data_preprocess(const ImuSample* sample, int imuType, ImuCalTable* table, const ImuModel* model,
                        ImuCompSample* out) {
    if (!sample || !out) return -1;
    out->week = sample->week;
    out->sow = sample->sow;
    out->counter = static_cast<double>(sample->counter);
    for (int k = 0; k < 3; ++k) {
        out->gyro[k] = sample->gyro[k];
        out->accel[k] = sample->accel[k];
    }
    const double T = imu_temperature(imuType, sample->temperature);
    ImuTempFilter* f = filter();
    const uint32_t n = f->count;
    // Updated before the table is tried, so the mean keeps up during a reload. With mean 30 over
    // one sample, 40 gives 40/2 + 30/2 = 35; once count reaches window, a new sample weighs
    // 1/(window + 1).
    f->meanTemp = T / (n + 1) + f->meanTemp * n / (n + 1);
    if (n < f->window) f->count = n + 1;
    const double M = f->meanTemp;

    if (!table || !model || !tryHold(table)) return 0;  // a reload in progress: uncorrected
    const int c = table->count;
    if (c < 1 || c > IMU_CAL_MAX) {
        release(table);
        return 0;
    }
    const ImuCalEntry* e = table->entry;
    int i = 0;
    while (i < c && !(e[i].v[0] > M)) ++i;
    // h and l bracket M, or are the two end points when extrapolating. A one-entry table gives l =
    // 1 or h = -1, which the range check below turns into a plain copy.
    int h, l;
    if (i == 0) {
        if (!(e[0].v[0] - M < 100)) {
            release(table);
            return 0;
        }
        h = 0, l = 1;
    } else if (i < c) {
        h = i - 1, l = i;
    } else {
        if (!(M - e[c - 1].v[0] < 100)) {
            release(table);
            return 0;
        }
        h = c - 2, l = c - 1;
    }
    double v[IMU_CAL_VALUES];
    if (h < 0 || l >= c) {
        if (c != 1) {
            release(table);
            return 0;
        }
        for (int k = 0; k < IMU_CAL_VALUES; ++k) v[k] = e[0].v[k];
    } else {
        const double Th = e[h].v[0], Tl = e[l].v[0];
        // Points at 20 and 40 with M = 25 give m = 0.25; nearly equal temperatures take the
        // midpoint, avoiding a division by almost zero.
        const double m = std::fabs(Tl - Th) < 0.001 ? 0.5 : (M - Th) / (Tl - Th);
        for (int k = 1; k < IMU_CAL_VALUES; ++k) v[k] = e[h].v[k] + m * (e[l].v[k] - e[h].v[k]);
    }
    release(table);
    correct(out->gyro, v + 4, v + 1, model->gyroScale);
    correct(out->accel, v + 16, v + 13, model->accScale);
    return 0;
}
