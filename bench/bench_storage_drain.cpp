// Recording: the storage task's SD pass draining the four recorded memory ports
// (MCOM1, MCOM2, MCOM3, MCOM5, opened with their start-up paths and 16 MiB send
// rings, every ring full) into the files of a recording directory on "/sd0a",
// pass after pass until the rings are empty.  MB/s, and that rate as a
// multiple of what the receiver produces into the ports.
//
// Production rate: a pass moves at most 262,144 bytes of a port, once a
// second, so the most the four ports can be fed without their rings growing
// is 4 x 262,144 B/s = 1 MiB/s (x_pass_budget; its inverse is the share of
// each one-second pass the drain takes).  The receiver's output to a port is
// also counted against the fastest line it drives, 921,600 baud (92,160 B/s),
// on each of the four ports: 368,640 B/s (x_line_output).
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_hal_rig.h"
#include "bench/bench_main.h"
#include "bench/bench_net.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/storage/storage.h"
#include "ipc/kxipc.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"
#include "source/board_state.h"
#include "stream/stream.h"

namespace {

namespace fs = std::filesystem;

constexpr double kPassBudget = 4.0 * 262144.0;      // bytes a second the passes can take
constexpr double kLineOutput = 4.0 * 92160.0;       // four ports at 921,600 baud
constexpr int kRecordedSlots[] = {16, 17, 18, 20};  // MCOM1, MCOM2, MCOM3, MCOM5
constexpr const char* kPaths[] = {"log.txt::1000000", "kxRaw.bin::1000000", "kxAsc.asc::1000000",
                                  "kxBin.bin::1000000"};
constexpr int kPacket = 8192;

struct Rig : BenchHalRig {
    Rig() : BenchHalRig("drain") {
        for (int i = 16; i < 22; ++i) Str_Init(&hal->streams[i]);
        fs::create_directories(dir + "/sd0a");
        fs::create_directories(dir + "/ram0/bak");
        platformSetSetting("sim.sd_free_bytes", "100000000000");
        hal->board->sdReady = 1;
        Source_SetRcvState(hal->board);  // the card's free bytes are asked through it
        ProcLogMsg_ResetState();
    }
    ~Rig() {
        for (int i = 16; i < 22; ++i) Str_Close(&hal->streams[i]);
        ProcLogMsg_ResetState();
        platformClearSetting("sim.sd_free_bytes");
        Source_SetRcvState(nullptr);
    }
};

void BM_SdPassDrainsFullRings(benchmark::State& state) {
    Rig rig;
    for (size_t i = 0; i < std::size(kRecordedSlots); ++i) {
        if (Str_Open(&rig.hal->streams[kRecordedSlots[i]], STR_MEMBUF, STR_MODE_R | STR_MODE_W, kPaths[i]) !=
            1) {
            state.SkipWithError("memory port not opened");
            return;
        }
    }
    // The first pass makes the recording directory (and copies nothing: no files to copy).
    ProcLogMsg_SDCardService(rig.hal);
    char current[256];
    ProcLogMsg_CurrentDir(STORAGE_SD, current);
    if (!current[0]) {
        state.SkipWithError("no recording directory");
        return;
    }
    const std::string recording = platformMapPath(std::string(current));
    std::vector<char> packet(kPacket);
    for (int i = 0; i < kPacket; ++i) packet[static_cast<size_t>(i)] = static_cast<char>(i * 131 + (i >> 7));
    double moved = 0, passes = 0, seconds = 0;
    for (auto _ : state) {
        for (const auto& e : fs::directory_iterator(recording)) fs::remove(e.path());
        for (int slot : kRecordedSlots) {
            for (int at = 0; at < 0x1000000; at += kPacket)
                Str_PackPush(&rig.hal->streams[slot], STR_RAW_MSG_ID, packet.data(), kPacket);
        }
        uintmax_t before = 0, after = 0;
        int n = 0;
        const int64_t start = NowNs();
        do {
            before = after;
            ProcLogMsg_SDCardService(rig.hal);
            ++n;
            after = 0;
            for (const auto& e : fs::directory_iterator(recording)) after += e.file_size();
        } while (after != before && n < 200);
        const double took = static_cast<double>(NowNs() - start) * 1e-9;
        state.SetIterationTime(took);
        seconds += took;
        if (after < 4u * 0xFF0000u) state.SkipWithError("rings not drained");
        moved += static_cast<double>(after);
        passes += n - 1;  // the last pass found nothing
    }
    state.SetBytesProcessed(static_cast<int64_t>(moved));
    state.counters["bytes_per_iter"] = moved / static_cast<double>(state.iterations());
    state.counters["passes_per_iter"] = passes / static_cast<double>(state.iterations());
    const double rate = seconds > 0 ? moved / seconds : 0;
    state.counters["MB_per_s"] = rate / 1e6;
    state.counters["x_pass_budget"] = rate / kPassBudget;
    state.counters["x_line_output"] = rate / kLineOutput;
}
BENCHMARK(BM_SdPassDrainsFullRings)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

RCV_BENCH_MAIN()
