// FTP upload on the loopback: a 64 MiB recorded file from the SD card to a
// local FTP server (pyftpdlib in its own /usr/bin/python3 process), as MB/s.
// Whole: one STOR of the file.  Resumed: the server holds the first 4 KiB, so
// the rest goes in appended passes of 16 MiB through the RAM-disk piece file.
// Each upload opens, logs in and closes its connection, as the DATAOPT task does.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_hal_rig.h"
#include "bench/bench_main.h"
#include "bench/bench_net.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/storage/ftp.h"
#include "ipc/kxipc.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"

namespace {

namespace fs = std::filesystem;

// 64 << 20 is 67,108,864 bytes. Less the 4096-byte head, a resumed upload has 67,104,768 left:
// three full 16 MiB passes and a last one 4096 bytes short.
constexpr long kFileBytes = 64L << 20;
constexpr long kHeadBytes = 4096;

struct Rig : BenchHalRig {
    std::string home;
    // Both stay -1 when no server was started, and the destructor then skips the close and the
    // wait.
    pid_t server = -1;
    int serverInput = -1;
    Rig() : BenchHalRig("ftp") {
        home = dir + "/ftphome";
        fs::create_directories(dir + "/ram0");
        fs::create_directories(dir + "/sd0a");
        fs::create_directories(home);
        platformSetSetting("ftp.rawdata_password", "bench-raw-pass");
        platformSetSetting("ftp.firmware_password", "bench-fw-pass");
        StartServer();
    }
    ~Rig() {
        if (serverInput >= 0) close(serverInput);  // the server ends when its input closes
        if (server > 0) {
            int status = 0;
            // waitpid gives 0 while the server still runs, so this polls for up to 25 x 20 ms =
            // 500 ms. Once the loop has reaped it, the next waitpid returns -1 rather than 0 and
            // the kill is skipped.
            for (int i = 0; i < 25 && waitpid(server, &status, WNOHANG) == 0; ++i) usleep(20000);
            if (waitpid(server, &status, WNOHANG) == 0) {
                kill(server, SIGKILL);
                waitpid(server, &status, 0);
            }
        }
        for (const char* k : {"ftp.rawdata_password", "ftp.firmware_password"}) platformClearSetting(k);
    }
    // Forks the server with pipes as its standard input and output, then takes the port from the
    // first line it prints. Any failure leaves no usable port, which Upload checks before it
    // starts.
    void StartServer() {
        int in[2], out[2];
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        const std::string script = RCV_SOURCE_DIR "/tests/hal/tools/ftp_server.py";
        server = fork();
        if (server == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The signal mask survives fork and exec, so signals blocked in this program would
            // stay blocked in the server unless cleared here.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execl("/usr/bin/python3", "python3", script.c_str(), home.c_str(), "bench-raw-pass",
                  "bench-fw-pass", static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child without running the exit handlers
            // or flushing the stdio buffers it copied from the parent.
            _exit(127);
        }
        close(in[0]);
        // The parent must drop its copy of the write end, or the read below would never see end of
        // file if the server died before printing a port.
        close(out[1]);
        serverInput = in[1];
        // Blocks until the server has printed a full line, so the port is known before the first
        // upload.
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        const int port = line.empty() ? 0 : std::atoi(line.c_str());
        const uint8_t lo[4] = {127, 0, 0, 1};
        std::memcpy(hal->eth.ftp, lo, 4);
        hal->eth.ftpPort = static_cast<uint16_t>(port);
    }
    bool WriteLocal(const char* boardPath) const {
        FILE* f = std::fopen(platformMapPath(std::string(boardPath)).c_str(), "wb");
        if (!f) return false;
        std::string block(1 << 20, 0);
        // Writes 64 blocks of 1 MiB. Each is filled from the absolute file position, so the blocks
        // are not copies of one another.
        for (long at = 0; at < kFileBytes; at += static_cast<long>(block.size())) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>((static_cast<unsigned long>(at) + i) * 2654435761u >> 11);
            std::fwrite(block.data(), 1, block.size(), f);
        }
        return std::fclose(f) == 0;
    }
};

void Upload(benchmark::State& state, bool resumed) {
    Rig rig;
    if (rig.hal->eth.ftpPort == 0) {
        state.SkipWithError("ftp server did not start");
        return;
    }
    if (!rig.WriteLocal("/sd0a/kxRaw.bin")) {
        state.SkipWithError("local file not written");
        return;
    }
    const std::string remote = rig.home + "/kxRaw.bin";
    // The head is read from the local file itself, so what the server already holds is a true
    // prefix of what the upload appends.
    std::string head(kHeadBytes, 0);
    if (FILE* f = std::fopen(platformMapPath(std::string("/sd0a/kxRaw.bin")).c_str(), "rb")) {
        if (std::fread(head.data(), 1, head.size(), f) != head.size()) head.clear();
        std::fclose(f);
    }
    double seconds = 0;
    for (auto _ : state) {
        std::error_code ec;
        // Each pass must start from a known remote state, or a leftover complete file would leave
        // a resumed upload nothing to send. The error code overload keeps a failed removal from
        // throwing.
        fs::remove(remote, ec);
        if (resumed) {  // the server holds the head of the file from an earlier upload
            if (FILE* f = std::fopen(remote.c_str(), "wb")) {
                std::fwrite(head.data(), 1, head.size(), f);
                std::fclose(f);
            }
        }
        // Only the upload call lies between the two clock reads; preparing the remote file and
        // checking the result stay out of the time.
        const int64_t start = NowNs();
        const int r = ProcFTPC_UploadFile("/sd0a/kxRaw.bin", "kxRaw.bin", resumed ? 1 : 0);
        const double took = static_cast<double>(NowNs() - start) * 1e-9;
        state.SetIterationTime(took);
        seconds += took;
        // file_size returns the largest uintmax_t value on error, so a missing remote file also
        // fails this comparison. Only the length is compared, not the content.
        if (r != 0 || fs::file_size(remote, ec) != static_cast<uintmax_t>(kFileBytes)) {
            state.SkipWithError("upload incomplete");
            break;
        }
    }
    // A resumed pass counts only the bytes it had to send, not the head already on the server.
    const double bytes = static_cast<double>(resumed ? kFileBytes - kHeadBytes : kFileBytes) *
                         static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Uses 10^6 bytes per MB: three whole uploads are 201,326,592 bytes, so 2 s in total would
    // give about 100.7.
    state.counters["MB_per_s"] = seconds > 0 ? bytes / seconds / 1e6 : 0;
}

void BM_FtpUpload64MiB(benchmark::State& state) {
    Upload(state, false);
}
BENCHMARK(BM_FtpUpload64MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_FtpResumedUpload64MiB(benchmark::State& state) {
    Upload(state, true);
}
// UseManualTime makes the report use the value given to SetIterationTime, which Upload therefore
// has to set on every pass.
BENCHMARK(BM_FtpResumedUpload64MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

RCV_BENCH_MAIN()
