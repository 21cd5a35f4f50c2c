// Vehicle CAN input and the CAN output sets: ns per frame through PtlCAN_UnpackData
// for each make, frames/s from the simulated bus to the odometer input (beside
// bench_ntrip_can's port path), ns per CAN 1.0 set and per Asensing INS set (a
// 100 Hz INS rate leaves 10 ms per set), and converter records/s on a pty (a
// 921,600-baud line carries 1,375 records/s).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "hal/receive/odometer.h"
#include "tests/hal/dmi_observer.h"
#include "hal/vehicle/can_converter.h"
#include "platform/serial_map.h"
#include "ptl/can_output.h"
#include "ptl/can_vehicle.h"
#include "sim/canbus.h"
#include "stream/can.h"
#include "stream/stream.h"

namespace {

// Four separate paths are timed: the unpacker called directly, frames sent on the simulated bus
// and read back through a CAN port, the two output packers, and converter records written to a pty
// and read through a serial stream. The bus and pty benchmarks send a burst, poll until it has all
// arrived or the tries run out, then empty the odometer collector with the clock paused. The bus,
// its settings and the serial map are global, so these two set them up before opening a port and
// reset them at the end.
struct MakeFrame {
    int protocol;
    uint32_t id;
};
// One wheel-speed frame per make (protocols 4-18).
constexpr MakeFrame kMakes[] = {{4, 0x7E8},  {5, 0xA1},  {6, 0x122},  {7, 0x18FEBF0B}, {8, 0x18FE6E0B},
                                {9, 0x403},  {10, 0x6A}, {11, 0x350}, {12, 0x249},     {13, 0x348},
                                {14, 0x34A}, {15, 0xB2}, {16, 0x305}, {17, 0x3A4},     {18, 0x68D}};

// The argument is an index into kMakes, not a protocol number; the label shows the protocol, so
// index 0 appears as 4.
void BM_UnpackData(benchmark::State& state) {
    const MakeFrame m = kMakes[state.range(0)];
    CanFrame f{};
    f.id = m.id;
    f.length = 8;
    const uint8_t d[8] = {0x31, 0x02, 0x0D, 0x13, 0x94, 0x05, 0x26, 0x07};
    std::memcpy(f.data, d, 8);
    uint8_t x = 0;
    for (int i = 0; i < 7; ++i) x ^= d[i];
    // Protocol 11 carries the complement of the XOR of the first seven bytes in its last one: the
    // XOR is 0x9A, so the byte is 0x65. The other makes keep 0x07.
    f.data[7] = m.protocol == 11 ? static_cast<uint8_t>(~x) : d[7];
    CanWheelSpeedList list{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(PtlCAN_UnpackData(m.protocol, &f, 16, &list));
        // The unpacker's result goes into list, which nothing reads; this makes the compiler treat
        // those writes as needed.
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(m.protocol));
}
// Both ends are included, so 0 to 14 covers the 15 entries of kMakes. Raise the upper bound when a
// make is added.
BENCHMARK(BM_UnpackData)->DenseRange(0, 14);

void BM_BusToOdometer(benchmark::State& state) {
    canbusReset();
    CanSettings* s = CAN_GetSettings();
    // The controller and node settings are filled in before the two init calls, and the port is
    // opened after those.
    s->controller[0] = {1, 500000};
    s->node[0] = {1, 0};
    CANPort_Init();
    CANNode_Init();
    char message[STR_MSG_LEN] = "";
    CanComPort* port = Open_CANCOM("CCOM1 0 BYD 0 3 10", message);
    int node = canbusNodeOpen(0);
    if (!port || node < 0) {
        state.SkipWithError("no port");
        return;
    }
    CanFrame speed{};
    speed.id = 0x122;
    speed.length = 8;
    std::vector<uint8_t> buf(256 * 8);
    int64_t lists = 0;
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) canbusNodeSend(node, &speed);
        int got = 0;
        // The target is 256 frames of 8 bytes, 2048 in all. The cap of 1000 reads ends the pass if
        // frames go missing, and a negative result ends it at once.
        for (int tries = 0; got < 256 * 8 && tries < 1000; ++tries) {
            int n = Read_CANCOM(port, buf.data(), static_cast<int>(buf.size()));
            if (n < 0) break;
            got += n;
        }
        state.PauseTiming();
        // The rate counts the lists that reached the odometer collector, not the frames sent, so a
        // frame lost on the way lowers it. Taking them on each pass also keeps the collector from
        // growing.
        lists += static_cast<int64_t>(ProcRcv_DMI_TakeCollected().size());
        state.ResumeTiming();
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(lists), benchmark::Counter::kIsRate);
    Close_CANCOM(port);
    canbusReset();
}
BENCHMARK(BM_BusToOdometer)->UseRealTime();

InsPvaRecord Record() {
    InsPvaRecord r{};
    r.insStatus = 3;
    r.week = 2300;
    r.sow = 123456.789;
    const double p[18] = {0.01, -0.02, 1.5,  3.2,  -4.5, 0.1,  0.53, 1.99, 45.6,
                          1e-3, 1e-3,  2e-3, 0.02, 0.02, 0.03, 0.5,  0.6,  0.9};
    // Copies 18 doubles, 144 bytes, starting at outputPoint, so the record needs at least that
    // much room from there on.
    std::memcpy(r.outputPoint, p, sizeof p);
    return r;
}

void BM_Can10Set(benchmark::State& state) {
    InsPvaRecord r = Record();
    std::vector<uint8_t> room(16384);
    for (auto _ : state) benchmark::DoNotOptimize(PtlCAN_Package_CAN_1_0(&r, room.data(), 16384));
}
BENCHMARK(BM_Can10Set);

void BM_AsensingInsSet(benchmark::State& state) {
    InsPvaRecord r = Record();
    std::vector<uint8_t> room(16384);
    for (auto _ : state) benchmark::DoNotOptimize(PtlCAN_Package_Asensing_INS(&r, room.data(), 16384));
}
BENCHMARK(BM_AsensingInsSet);

// The master end of the pty plays the converter, and the slave end is opened as the serial port.
// UseRealTime bases the rate on elapsed time, so waiting for bytes counts too.
void BM_ConverterOnPty(benchmark::State& state) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        state.SkipWithError("no pty");
        return;
    }
    char name[128];
    ptsname_r(master, name, sizeof name);
    // The device name has to be mapped to the pty before Str_Open, which is given only the device
    // name.
    serialMapSet("/tyCo/1", name);
    Stream s{};
    Str_Init(&s);
    if (Str_Open(&s, STR_SERIAL, 3, "/tyCo/1:921600") != 1) {
        state.SkipWithError("no serial");
        return;
    }
    Rng* ring = rngCreate(ZLG_RING_SIZE);
    // A record is 67 bytes; at ten bits a byte the line carries 92,160 bytes a second, which is
    // 1,375 records.
    std::vector<uint8_t> rec(67, 0);
    rec[0] = 0x8F, rec[1] = 0x01, rec[2] = 0x3B;
    std::vector<uint8_t> burst;
    for (int i = 0; i < 32; ++i) burst.insert(burst.end(), rec.begin(), rec.end());
    double offset = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        if (write(master, burst.data(), burst.size()) != static_cast<ssize_t>(burst.size())) break;
        int got = 0;
        // Each call adds the records it completed. The ring and offset are kept across calls and
        // passes, and the cap on tries stops a lost record from hanging the loop.
        for (int tries = 0; got < 32 && tries < 100000; ++tries)
            got += ProcZLGCAN100IE_Service(&s, ring, &offset);
        frames += got;
        state.PauseTiming();
        // The collected odometer data is thrown away here, since the rate comes from the counts
        // returned by the service.
        ProcRcv_DMI_TakeCollected();
        state.ResumeTiming();
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // The ring and stream are released only after the loop, as the service uses both on every
    // call; the lock goes after Str_Close.
    rngDelete(ring);
    Str_Close(&s);
    semDelete(s.lock);
    close(master);
    serialMapSet("/tyCo/1", "");
}
BENCHMARK(BM_ConverterOnPty)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
