// IMU sample path on the simulated board (manual clock): microseconds per
// ImuGetMeas with its edge timing on the normal path (one register burst and the
// model's offset; the tick stands still, so no anchor falls due) for the ADIS
// burst and the ST FIFO batch, against the 500 us period of the fastest sync the
// drivers program; nanoseconds per imu_data_preprocess with a full 34-entry table
// and per GetArmClockPara; heap allocations per call (operator new counted).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ins/imu_temp.h"
#include "ipc/config_block.h"
#include "new_count.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "sim/board_bus.h"
#include "sim/board_sim.h"
#include "sim/imu_sim.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "source/imu.h"
#include "stream/stream.h"

namespace {

// Board builds a simulated board with a chip attached and a clock that the code moves by hand,
// swaps in its own services table and opens stream 1 as the IMU; its destructor takes all of this
// down again. getMeas runs the sampling loop on such a Board for the chip its caller names, while
// the other two benchmarks call the preprocessing and clock functions directly on data they build.
// Allocation figures are the growth of g_news over a loop divided by its iterations. This empty
// function replaces the drivers' wait while a Board lives.
void noWait(int) {}

int expandedRow(int* row) {
    *row = 9;
    return 0;
}

SourceServices services() {
    SourceServices s{};
    s.boardModelType = expandedRow;
    return s;
}
// Has static lifetime because Board registers its address, which must stay valid until the saved
// table is put back.
const SourceServices kServices = services();

struct Board {
    explicit Board(SimImuChip chip, int device, int type) {
        // mkdtemp writes the final name into this array, so it has to be writable.
        char tmpl[] = "/tmp/rcv_bench_imu_XXXXXX";
        dir = mkdtemp(tmpl);
        platformSetRoot(dir);
        BoardSim_Init();
        // 1,700,000,000 s in microseconds. From here the time moves only when the code advances
        // it.
        clockSetManual(1700000000LL * 1000000LL);
        BoardSim_BusReset();
        tracelevel(0);
        config.imuType = type;
        state.config = &config;
        state.streams = streams;
        state.boardType = 4;
        Source_SetRcvState(&state);
        // The table in force is fetched before ours replaces it, so that the destructor can
        // restore it.
        saved = Source_Services();
        Source_RegisterServices(&kServices);
        Imu_ResetForTest();
        Imu_SetWaitForTest(noWait);
        Str_RegisterType(STR_IMU, IMU_StreamOps());
        SimImuConfig c;
        c.chip = chip;
        c.device = device;
        c.gyro[0] = 1000;
        c.accel[2] = 8192;
        BoardSim_ImuAttach(c);
        const std::vector<uint8_t>& ref = BoardSim_ReferenceProgram();
        FPGA_Write(0, ref.data(), static_cast<uint32_t>(ref.size()), 0);
        FPGA_WriteReg(0x1FFFC, 1, 0);
        // The clock is manual, so these 5 ms must be stepped by hand before the stream is opened.
        clockAdvanceUs(5000);
        Str_Init(&streams[1]);
        Str_Open(&streams[1], STR_IMU, STR_MODE_R | STR_MODE_W, "imu");
        // Null when no IMU object came up; getMeas tests it before taking a sample.
        object = static_cast<ImuObject*>(GetStreamPort(17));
        if (object) object->tick.store(static_cast<uint64_t>(tickgetus()));
    }
    ~Board() {
        // The stream is closed first, while the services, the receiver state and the simulated bus
        // it was opened with are still in place. A null lock means there is no stream to close.
        if (streams[1].lock) {
            Str_Close(&streams[1]);
            semDelete(streams[1].lock);
        }
        Str_RegisterType(STR_IMU, nullptr);
        Imu_SetWaitForTest(nullptr);
        Source_RegisterServices(saved);
        Source_SetRcvState(nullptr);
        BoardSim_BusReset();
        clockSetReal();
        BoardSim_DeInit();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    HalConfigBlock config{};
    RcvBoardState state{};
    Stream streams[22]{};
    const SourceServices* saved = nullptr;
    ImuObject* object = nullptr;
};

void getMeas(benchmark::State& st, SimImuChip chip, int device, int type) {
    Board board(chip, device, type);
    // The detected type must be the requested one, otherwise the figures would belong to another
    // driver.
    if (!board.object || ImuGetType() != type) {
        st.SkipWithError("IMU not found");
        return;
    }
    ImuSample s{};
    ImuGetMeas(&s, 1);  // the first sample takes the anchor
    // Read after the first sample, so that whatever this call allocates is left out of the count.
    const long before = g_news.load();
    for (auto _ : st) {
        s = ImuSample{};
        benchmark::DoNotOptimize(ImuGetMeas(&s, 1));
    }
    const double perCall = static_cast<double>(g_news.load() - before) / static_cast<double>(st.iterations());
    st.counters["allocs_per_call"] = perCall;
    // Per call: wall seconds / (iterations x 1e-6) = microseconds; / (iterations x 500e-6) = share of 500 us.
    st.counters["us_per_call"] =
        benchmark::Counter(static_cast<double>(st.iterations()) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // For example, 50 us per call gives 50e-6 / 500e-6 = 0.1, a tenth of the period.
    st.counters["share_of_500us"] =
        benchmark::Counter(static_cast<double>(st.iterations()) * 500e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ImuGetMeas_Adis(benchmark::State& st) {
    getMeas(st, SimImuChip::Adis, 5, 1);
}
// With UseRealTime the rate counters divide by wall time; by default they would use CPU time.
BENCHMARK(BM_ImuGetMeas_Adis)->UseRealTime();

void BM_ImuGetMeas_StFifo(benchmark::State& st) {
    getMeas(st, SimImuChip::St, 7, 12);
}
BENCHMARK(BM_ImuGetMeas_StFifo)->UseRealTime();

void BM_ImuDataPreprocess(benchmark::State& st) {
    static ImuCalTable table{};
    table.count = IMU_CAL_MAX;
    for (int i = 0; i < IMU_CAL_MAX; ++i) {
        // Temperatures ascend in steps of 5 degrees, from -40 for entry 0 to 125 for entry 33.
        table.entry[i].v[0] = -40 + 5.0 * i;
        for (int k = 1; k < IMU_CAL_VALUES; ++k) table.entry[i].v[k] = 0.001 * (i + k);
    }
    ImuModel model{};
    model.gyroScale = 1e-7;
    model.accScale = 1e-6;
    ImuTempFilter filter{};
    imu_Filter_Init(&filter);
    ImuSample s{};
    // 56 lies between entry 19 (55 degrees) and entry 20 (60 degrees).
    s.temperature = 31 * 256;  // 56 deg C: past most of the table's entries
    s.gyro[0] = 1000;
    s.accel[2] = 8192;
    ImuCompSample out{};
    const long before = g_news.load();
    for (auto _ : st) {
        imu_data_preprocess(&s, 12, &table, &model, &out);
        benchmark::DoNotOptimize(out);
    }
    st.counters["allocs_per_call"] =
        static_cast<double>(g_news.load() - before) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_ImuDataPreprocess);

void BM_GetArmClockPara(benchmark::State& st) {
    ImuClock_Load({2500000, 50000000, 20.0, 100, 0});
    double offset = 0, rate = 0;
    int64_t tick = 50000000;
    const long before = g_news.load();
    for (auto _ : st) {
        benchmark::DoNotOptimize(GetArmClockPara(tick, &offset, &rate));
        // Keeps the tick within 50,000,000 to 50,999,999, however long the loop runs: from
        // 50,000,000 the remainder is 997, so the next tick is 50,000,997.
        tick = 50000000 + (tick + 997) % 1000000;
    }
    st.counters["allocs_per_call"] =
        static_cast<double>(g_news.load() - before) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_GetArmClockPara);

}  // namespace

BENCHMARK_MAIN();
