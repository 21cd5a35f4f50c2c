// Firmware update: an 8 MiB encrypted, signed frame received in
// 8 KiB chunks and installed (CRC-24Q, AES-128-CFB, ECDSA check), as MB/s and
// as a multiple of a 921,600-baud line (92,160 B/s); gunzip of a 13 MiB bundle
// in ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_hal_rig.h"
#include "bench/bench_main.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/storage/firmware_update.h"
#include "ipc/kxipc.h"
#include "platform/settings.h"
#include "platform/update_support.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"

namespace {

// A serial line sends ten bits for each byte (start, eight data, stop), so 921,600 / 10 = 92,160.
constexpr double kLineBytesPerSecond = 92160.0;

// Returns what the command wrote to standard output, binary bytes included. The exit status is
// dropped and a failed popen gives an empty string, so callers have to judge success by the
// result.
std::string Shell(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string ReadAll(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string s;
    if (!f) return s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

// The sentence sink is replaced by one that does nothing, so reporting adds no output cost to the
// timing. It is reset before the base class destructor runs.
struct Rig : BenchHalRig {
    Rig() : BenchHalRig("update") {
        std::filesystem::create_directories(dir + "/ram0");
        std::filesystem::create_directories(dir + "/sd0a");
        ProcUpdate_SetSentenceSink([](const char*, int, int) {});
    }
    ~Rig() { ProcUpdate_SetSentenceSink(nullptr); }
};

void BM_EncryptedSignedFrame8MiB(benchmark::State& state) {
    Rig rig;
    const std::string key = "000102030405060708090a0b0c0d0e0f", iv = "0f0e0d0c0b0a09080706050403020100";
    platformSetSetting("update.aes_key", key);
    platformSetSetting("update.aes_iv", iv);
    Shell("openssl ecparam -name prime256v1 -genkey -noout -out " + rig.dir + "/k.pem && openssl ec -in " +
          rig.dir + "/k.pem -pubout -out " + rig.dir + "/p.pem 2>/dev/null");
    platformSetSetting("update.verify_key", rig.dir + "/p.pem");
    // The subtractions total 91, which leaves 8,388,516 bytes of content for the script to wrap
    // into the frame.
    std::string content(8388607 - 12 - 6 - 72 - 1, 0);
    // A fixed multiplicative pattern: the product is shifted right by 13 and cut to its low byte,
    // so every run builds the same content.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 2654435761u >> 13);
    FILE* f = std::fopen((rig.dir + "/c").c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    Shell("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/hal/tools/update_frames.py frame " + rig.dir + "/f 24 " +
          rig.dir + "/c --key " + rig.dir + "/k.pem --aes " + key + " " + iv);
    const std::string frame = ReadAll(rig.dir + "/f");
    // Shell hides a failing tool, and ReadAll gives an empty string for a missing file, so the
    // size is what shows whether the frame was built.
    if (frame.size() < 8000000) {
        state.SkipWithError("frame not built");
        return;
    }
    for (auto _ : state) {
        // Starts the receiver afresh for each pass, inside the timed loop, so its cost is part of
        // the result.
        ProcUpdate_Init(rig.hal, 2, 5);
        for (size_t at = 0; at < frame.size(); at += 8192) {
            // The last chunk carries only what is left: a 20,000-byte frame would go in as 8192,
            // 8192 and 3616.
            const int n = static_cast<int>(std::min<size_t>(8192, frame.size() - at));
            ProcUpdate_Update(rig.hal, reinterpret_cast<const uint8_t*>(frame.data()) + at, n, 0);
        }
        if (ProcUpdate_LastInstall() != 1) state.SkipWithError("not installed");
    }
    const double bytes = static_cast<double>(frame.size()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // kIsRate divides by the elapsed time, which is wall time because of UseRealTime. For example,
    // 92,160,000 bytes in 10 s is 1000 / 10 = 100 times the line.
    state.counters["x_line_rate"] =
        benchmark::Counter(bytes / kLineBytesPerSecond, benchmark::Counter::kIsRate);
    for (const char* k : {"update.aes_key", "update.aes_iv", "update.verify_key"}) platformClearSetting(k);
}
BENCHMARK(BM_EncryptedSignedFrame8MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Gunzip13MiB(benchmark::State& state) {
    char tmpl[] = "/tmp/rcv_bench_gz_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::string raw(UPDATE_BUNDLE_MAX, 0);
    // Repeats every 977 bytes, with the XOR value changing every 131,072, so the data compresses
    // but is not constant. At i = 200,000 it is 692 ^ 1 = 693, stored as the low byte 181.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i % 977) ^ (i >> 17));
    FILE* f = std::fopen((dir + "/raw").c_str(), "wb");
    std::fwrite(raw.data(), 1, raw.size(), f);
    std::fclose(f);
    // With -n gzip stores no file name or time stamp, so neither varies the compressed input
    // between runs.
    const std::string gz = Shell("gzip -c -n " + dir + "/raw");
    std::vector<uint8_t> out(UPDATE_BUNDLE_MAX);
    for (auto _ : state) {
        // Goes in as the compressed length and comes back as the unpacked length, so it must be
        // set again on every pass.
        size_t size = gz.size();
        if (gunzip(out.data(), out.size(), reinterpret_cast<const uint8_t*>(gz.data()), &size) != 0 ||
            size != raw.size())
            state.SkipWithError("gunzip failed");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_Gunzip13MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

RCV_BENCH_MAIN()
