// IMU temperature compensation: the temperature formula per type, the running
// mean, the choice of calibration points (inside, outside, one entry, nearly
// equal temperatures), the corrected words against numpy, and a table reload
// racing with the processing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "ins/imu_temp.h"
#include "py_oracle.h"
#include "joined_threads.h"

namespace {

ImuSample sampleOf(int32_t temperature, int32_t g = 1000, int32_t a = -2000) {
    ImuSample s{};
    s.week = 2300;
    s.sow = 1234.5;
    s.counter = 0xFFFFFFF0u;
    s.temperature = temperature;
    for (int k = 0; k < 3; ++k) {
        s.gyro[k] = g + k;
        s.accel[k] = a - k;
    }
    return s;
}

// An entry at temperature t with identity matrices and gyro and accelerometer biases b.
ImuCalEntry entry(double t, double b) {
    ImuCalEntry e{};
    e.v[0] = t;
    for (int k = 0; k < 3; ++k) {
        e.v[1 + k] = b;
        e.v[13 + k] = b;
        e.v[4 + 4 * k] = 1;
        e.v[16 + 4 * k] = 1;
    }
    return e;
}

class ImuTempTest : public ::testing::Test {
  protected:
    void SetUp() override {
        imu_Filter_Init(&filter_);
        table_ = new ImuCalTable{};
        model_ = ImuModel{};
        model_.gyroScale = 1;
        model_.accScale = 1;
    }
    void TearDown() override { delete table_; }
    // The mean temperature set to exactly t (type 12: one sample makes the mean).
    void meanAt(double t) {
        imu_Filter_Init(&filter_);
        ImuSample s = sampleOf(static_cast<int32_t>((t - 25) * 256));
        ImuCompSample out{};
        imu_data_preprocess(&s, 12, nullptr, &model_, &out);
        ASSERT_DOUBLE_EQ(filter_.meanTemp, t);
    }
    void load(std::initializer_list<ImuCalEntry> entries) {
        table_->count = 0;
        for (const ImuCalEntry& e : entries) table_->entry[table_->count++] = e;
    }
    // The bias the correction took off gyro X (identity matrices, scale 1).
    double biasUsed(int type, int32_t word) {
        ImuSample s = sampleOf(word);
        ImuCompSample out{};
        EXPECT_EQ(imu_data_preprocess(&s, type, table_, &model_, &out), 0);
        return s.gyro[0] - out.gyro[0];
    }

    ImuTempFilter filter_{};
    ImuCalTable* table_ = nullptr;
    ImuModel model_{};
};

}  // namespace

TEST_F(ImuTempTest, TemperatureByType) {
    struct Case {
        int type;
        int32_t word;
        double t;
    } cases[] = {
        {12, 2560, 35.0},
        {12, -1280, 20.0},
        {13, 300, 35.0},
        {5, 1000000, 1000000 * -5.78582763671875e-8 + 25 + 9.9876012},
        {6, -7, -7 * -5.78582763671875e-8 + 25 + 9.9876012},
        {1, 2560, 0},
        {3, 2560, 0},
        {4, 2560, 0},
        {10, 2560, 0},
        {14, 2560, 0},
        {7, 2560, 0},
        {-1, 2560, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_DOUBLE_EQ(imu_temperature(c.type, c.word), c.t);
        // The first sample sets the mean to its own temperature.
        imu_Filter_Init(&filter_);
        ImuSample s = sampleOf(c.word);
        ImuCompSample out{};
        imu_data_preprocess(&s, c.type, nullptr, &model_, &out);
        EXPECT_DOUBLE_EQ(filter_.meanTemp, c.t);
        EXPECT_EQ(filter_.count, 1u);
    }
    EXPECT_EQ(filter_.window, 100u);
}

TEST_F(ImuTempTest, RunningMeanReachesItsWindow) {
    ImuSample cold = sampleOf(-1280);  // 20 deg C
    ImuSample hot = sampleOf(24576);   // 121 deg C
    ImuCompSample out{};
    for (int i = 0; i < 100; ++i) imu_data_preprocess(&cold, 12, nullptr, &model_, &out);
    EXPECT_EQ(filter_.count, 100u);
    EXPECT_DOUBLE_EQ(filter_.meanTemp, 20.0);
    imu_data_preprocess(&hot, 12, nullptr, &model_, &out);
    EXPECT_NEAR(filter_.meanTemp, 21.0, 1e-12);
    EXPECT_EQ(filter_.count, 100u);
    // The copy: every field, uncorrected without a table.
    EXPECT_EQ(out.week, 2300);
    EXPECT_EQ(out.sow, 1234.5);
    EXPECT_EQ(out.counter, 4294967280.0);
    EXPECT_EQ(out.gyro[2], 1002.0);
    EXPECT_EQ(out.accel[1], -2001.0);
}

TEST_F(ImuTempTest, CalibrationPointsChosenByTheMean) {
    struct Case {
        const char* name;
        double mean;
        std::vector<ImuCalEntry> entries;
        double bias;  // taken off gyro X
    } cases[] = {
        {"one entry unchanged", 40, {entry(25, 7)}, 7},
        {"one entry far away", 40, {entry(150, 7)}, 0},
        {"extrapolate above", 40, {entry(10, 0), entry(30, 1)}, 1.5},
        {"interpolate", 25, {entry(10, 0), entry(20, 1), entry(30, 3)}, 2},
        {"first entry 150 away", 40, {entry(150, 0), entry(160, 1)}, 0},
        {"first entry 90 above", 40, {entry(130, 0), entry(140, 1)}, -9},
        {"last entry 110 below", 40, {entry(-80, 0), entry(-70, 1)}, 0},
        {"last entry 80 below", 40, {entry(-50, 0), entry(-40, 1)}, 9},
        {"nearly equal", 40, {entry(39.9998, 0), entry(40.0003, 1)}, 0.5},
        {"on an entry", 20, {entry(10, 0), entry(20, 1), entry(30, 3)}, 1},
        {"empty", 40, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table_->count = 0;
        for (const ImuCalEntry& e : c.entries) table_->entry[table_->count++] = e;
        meanAt(c.mean);
        imu_Filter_Init(&filter_);
        EXPECT_NEAR(biasUsed(12, static_cast<int32_t>((c.mean - 25) * 256)), c.bias, 1e-9);
    }
    // Types without a formula enter the table at 0 deg C.
    load({entry(-10, 0), entry(10, 1)});
    for (int type : {1, 3, 4, 10, 14}) {
        SCOPED_TRACE(type);
        imu_Filter_Init(&filter_);
        EXPECT_NEAR(biasUsed(type, 12345), 0.5, 1e-12);
        EXPECT_EQ(filter_.meanTemp, 0.0);
    }
}

TEST_F(ImuTempTest, ZeroSensorsAndBadInput) {
    load({entry(25, 7)});
    ImuSample s = sampleOf(0, 0, 5);
    for (int32_t& g : s.gyro) g = 0;
    ImuCompSample out{};
    ASSERT_EQ(imu_data_preprocess(&s, 12, table_, &model_, &out), 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(out.gyro[k], 0.0);  // all three zero: left at zero
        EXPECT_EQ(out.accel[k], s.accel[k] - 7.0);
    }
    ImuCompSample untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    ImuCompSample copy = untouched;
    EXPECT_EQ(imu_data_preprocess(nullptr, 12, table_, &model_, &copy), -1);
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
    EXPECT_EQ(imu_data_preprocess(&s, 12, table_, &model_, nullptr), -1);
    // Without a model the copy still happens, uncorrected.
    s = sampleOf(0);
    ASSERT_EQ(imu_data_preprocess(&s, 12, table_, nullptr, &out), 0);
    EXPECT_EQ(out.gyro[0], 1000.0);
}

// G x - b / s with interpolated G and b, against numpy.
TEST_F(ImuTempTest, CorrectedWordsAgainstNumpy) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    const double temps[] = {-20, 0, 15, 35, 60};
    table_->count = 5;
    std::string input;
    for (int i = 0; i < 5; ++i) {
        ImuCalEntry& e = table_->entry[i];
        e.v[0] = temps[i];
        for (int k = 1; k < 25; ++k) e.v[k] = u(rng) * 100;
        for (int k = 0; k < 3; ++k) e.v[4 + 4 * k] += 1000, e.v[16 + 4 * k] += 1000;  // well-conditioned
        oracle::appendLine(input, e.v, 25);
    }
    model_.gyroScale = 1.0e-7;
    model_.accScale = 2.5e-6;
    const double scales[] = {model_.gyroScale, model_.accScale};
    oracle::appendLine(input, scales, 2);
    std::vector<ImuCompSample> outs;
    const double means[] = {-40, -20, 7.25, 15, 34.5, 59.5, 100};  // whole 1/256 steps
    for (double m : means) {
        ImuSample s = sampleOf(static_cast<int32_t>((m - 25) * 256), static_cast<int32_t>(u(rng) * 1e6),
                               static_cast<int32_t>(u(rng) * 1e6));
        imu_Filter_Init(&filter_);
        ImuCompSample out{};
        imu_data_preprocess(&s, 12, table_, &model_, &out);
        outs.push_back(out);
        const double row[] = {m,
                              static_cast<double>(s.gyro[0]),
                              static_cast<double>(s.gyro[1]),
                              static_cast<double>(s.gyro[2]),
                              static_cast<double>(s.accel[0]),
                              static_cast<double>(s.accel[1]),
                              static_cast<double>(s.accel[2])};
        oracle::appendLine(input, row, 7);
    }
    const std::string script = R"(
import sys
import numpy as np
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
E = np.array(rows[:5]); sg, sa = rows[5]
for r in rows[6:]:
    M = r[0]; g = np.array(r[1:4]); a = np.array(r[4:7])
    T = E[:, 0]
    above = np.nonzero(T > M)[0]
    if len(above) and above[0] > 0:
        h, l = above[0] - 1, above[0]
    elif len(above):
        h, l = 0, 1
    else:
        h, l = len(T) - 2, len(T) - 1
    m = (M - T[h]) / (T[l] - T[h])
    v = E[h] + m * (E[l] - E[h])
    G = v[4:13].reshape(3, 3); bg = v[1:4]; A = v[16:25].reshape(3, 3); ba = v[13:16]
    print(*(G @ g - bg / sg), *(A @ a - ba / sa))
)";
    const std::vector<double> want = oracle::python(script, input);
    ASSERT_EQ(want.size(), outs.size() * 6);
    for (size_t i = 0; i < outs.size(); ++i) {
        SCOPED_TRACE(means[i]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(outs[i].gyro[k], want[6 * i + k], 1e-6 * std::fabs(want[6 * i + k]));
            EXPECT_NEAR(outs[i].accel[k], want[6 * i + 3 + k], 1e-6 * std::fabs(want[6 * i + 3 + k]));
        }
    }
}

// The loader rewrites the table under its lock while samples are processed:
// every sample is corrected with one whole table or left uncorrected, never
// with a mix.
TEST_F(ImuTempTest, ReloadWhileProcessing) {
    load({entry(10, 1), entry(30, 1)});
    ImuCalTable_Lock(table_);
    EXPECT_EQ(biasUsed(12, 0), 0.0);  // a reload in progress: uncorrected
    ImuCalTable_Unlock(table_);
    EXPECT_EQ(biasUsed(12, 0), 1.0);

    std::atomic<bool> stop{false};
    Threads loader([&] { stop = true; });
    loader.all.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            const double b = (i & 1) ? 3.0 : 5.0;
            ImuCalTable_Lock(table_);
            table_->count = 2;
            table_->entry[0] = entry(10, b);
            table_->entry[1] = entry(30, b);
            ImuCalTable_Unlock(table_);
            std::this_thread::yield();
        }
    });
    // At least 20,000 samples, and on until one met a whole table (a loaded host
    // may run the loader alone for a while), within ten seconds.
    int seen[3] = {0, 0, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 20000 || (seen[1] == 0 && std::chrono::steady_clock::now() < until); ++i) {
        const double b = biasUsed(12, 0);
        ASSERT_TRUE(b == 0.0 || b == 3.0 || b == 5.0 || b == 1.0) << b;
        ++seen[b == 0.0 ? 0 : 1];
    }
    stop = true;
    loader.all[0].join();
    EXPECT_GT(seen[1], 0);
}
