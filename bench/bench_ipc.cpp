// The link with MainApp: one rover epoch module -> stand-in -> module, the
// 17,504-byte channel push and pop under the named mutex, and an ECUTOFF command
// line to the stand-in's receipt of its 300.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "hal/bringup.h"
#include "hal/command/command_dispatch.h"
#include "hal/hal_state.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "ipc/kxipc.h"
#include "platform/public_task.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"
#include "tests/hal_record.h"

extern char** environ;

namespace {

// A link of its own (tag and data root), removed at the end.
struct Link {
    std::string root;
    int lockFd = -1;
    Link() {
        sigset_t set;  // nothing left over from an earlier run
        sigemptyset(&set);
        for (int s = 48; s <= 53; ++s) sigaddset(&set, s);
        timespec zero{0, 0};
        // The zero timeout makes this a poll: it takes one pending signal per pass and ends as
        // soon as none is left.
        while (sigtimedwait(&set, nullptr, &zero) > 0) {
        }
        // The process id in the tag keeps two runs at the same time off each other's objects. Tag
        // and root must be set before the lock and the initialization below use them.
        platformSetIpcTag("bench" + std::to_string(getpid()));
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char tmpl[] = "/tmp/rcv_bench_ipc_XXXXXX";
        root = mkdtemp(tmpl) ? tmpl : "/tmp";
        platformSetRoot(root);
        lockFd = platformTryIpcLock("hal");  // the stand-in attaches to a live module's objects only
        KXIPC_Init(1);
        ProcSHM_Init(1);
    }
    // Takes the link down in reverse: the objects go while the lock is still held, and the
    // directory goes last.
    ~Link() {
        KXIPC_DeInit();
        platformReleaseIpcLock("hal", lockFd);
        std::filesystem::remove_all(root);
    }
};

// Derives the path from the running executable, so the working directory does not matter:
// /build/bench/x gives /build/apps/mainapp_sim. readlink adds no terminator, hence the string is
// built from the returned length. If it fails, the path becomes the relative apps/mainapp_sim.
std::string standInPath() {
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::filesystem::path p(n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("."));
    return (p.parent_path().parent_path() / "apps" / "mainapp_sim").string();
}

// Splits the milliseconds for timespec: 1500 becomes 1 s and 500000000 ns. A timeout and an
// interrupted wait both return false.
bool waitSignal(int sig, int ms, siginfo_t* info) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    return sigtimedwait(&set, info, &ts) == sig;
}

// Waits for the wake-up 5: signal 49 with the value, or the text "5" on the queue.
bool waitSolution(bool byQueue) {
    // Without any signal this gives up after 200 waits of 100 ms, about 20 s. Unrelated wake-ups
    // use up a try as well.
    for (int tries = 0; tries < 200; ++tries) {
        siginfo_t info{};
        if (!waitSignal(49, 100, &info)) continue;
        if (!byQueue) {
            if (info.si_value.sival_int == 5) return true;
            continue;
        }
        if (info.si_code != SI_MESGQ) continue;
        bool found = false;
        char msg[16];
        while (KXIPC_MSGQ_RECEIVE(msg, sizeof msg) == 0) found |= std::strcmp(msg, "5") == 0;
        // A queue notification fires once, and only for a message reaching an empty queue. It is
        // therefore armed again after the first drain, and the second drain picks up what arrived
        // in between, which would otherwise wait without a signal.
        KXIPC_MSGQ_NOTIFY();
        while (KXIPC_MSGQ_RECEIVE(msg, sizeof msg) == 0) found |= std::strcmp(msg, "5") == 0;
        if (found) return true;
    }
    return false;
}

void BM_EpochRoundTrip(benchmark::State& state) {
    const bool byQueue = state.range(0) == 1;
    Link link;
    std::string path = standInPath();
    std::string tag = platformIpcTag();
    std::vector<std::string> args = {
        path, "--tag", tag, "--root", link.root, "--wake", byQueue ? "msgq" : "signal"};
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn has
    // returned. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        state.SkipWithError("cannot start the stand-in");
        return;
    }
    if (byQueue) KXIPC_MSGQ_NOTIFY();
    uint8_t ver[4] = {};
    long id = -1;
    // Waits up to 500 times 10 ms, about 5 s, until the version is non-zero and the task can be
    // opened; either one alone is not enough.
    for (int i = 0; i < 500 && (ver[0] == 0 || id <= 0); ++i) {
        usleep(10000);
        ProcSHM_LoadSolVer(ver);
        id = publicTaskOpen("/tMainApp");
    }
    ProcSHM_SetPid(49, getpid());
    ProcSHM_SetPid(48, id);

    std::vector<uint8_t> epoch(SHM_OBS_SIZE, 0), sol(SHM_RTK_SIZE);
    std::vector<double> us;
    // Reserved up front so that storing a result does not reallocate during the loop.
    us.reserve(static_cast<size_t>(state.max_iterations));
    int32_t seconds = 1700000000;
    for (auto _ : state) {
        ++seconds;
        // Puts a new time into each epoch, the first being 1700000001. This happens before the
        // clock is read and is not part of the result.
        std::memcpy(epoch.data() + 80, &seconds, 4);
        auto t0 = std::chrono::steady_clock::now();
        ProcSHM_Push_Msg(SHM_CH_OBS, 0, epoch.data(), SHM_OBS_SIZE);
        KXIPC_SendSig(1, 48, 0);
        // The pop is tried only after the wake-up arrived, and only a return of 1 counts as a
        // solution. After SkipWithError the loop has to be left explicitly.
        if (!waitSolution(byQueue) || ProcSHM_Pop_Msg(SHM_CH_RTK, 0, sol.data(), SHM_RTK_SIZE) != 1) {
            state.SkipWithError("no solution");
            break;
        }
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    // waitpid makes sure the child has ended before the Link's destructor removes the objects and
    // the directory it uses.
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    if (!us.empty()) {
        std::sort(us.begin(), us.end());
        // With 1000 sorted samples the median is element 500 and p99 is element 990.
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
}
// Argument 0 wakes by signal, 1 by message queue. Real time is used because most of the interval
// is spent waiting for another process, which this process's CPU time would not show.
BENCHMARK(BM_EpochRoundTrip)->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Starts the stand-in on the link and registers it and this program (49); 0 when it never came.
pid_t startStandIn(const Link& link) {
    std::string path = standInPath();
    std::vector<std::string> args = {path,      "--tag",  platformIpcTag(), "--root",
                                     link.root, "--wake", "signal"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn returns an error number, not -1, so any non-zero value is a failure. Once
    // spawned, the child's id is returned even if the poll below runs out; the caller's wait for a
    // trace line then decides whether it is there.
    if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 0;
    uint8_t ver[4] = {};
    long id = -1;
    for (int i = 0; i < 500 && (ver[0] == 0 || id <= 0); ++i) {
        usleep(10000);
        ProcSHM_LoadSolVer(ver);
        id = publicTaskOpen("/tMainApp");
    }
    ProcSHM_SetPid(49, getpid());
    ProcSHM_SetPid(48, id);
    return child;
}

// Waits for the stand-in's trace wake-ups (49 with 1) until its text holds `want`.
bool waitTrace(const char* want) {
    for (int tries = 0; tries < 200; ++tries) {
        siginfo_t info{};
        if (!waitSignal(49, 100, &info) || info.si_value.sival_int != 1) continue;
        // The buffer is zeroed and the pop gets one byte less than its size, so strstr finds a
        // terminator even after a full read. Text without the wanted words is dropped.
        char buf[512] = {};
        const int n = ProcSHM_Pop_Msg(SHM_CH_LOG, 0, buf, sizeof buf - 1);
        if (n > 0 && std::strstr(buf, want)) return true;
    }
    return false;
}

// ECUTOFF on a command port: the dispatcher's push into the shared block and its
// 300, until the stand-in (at trace level 3) reports the new mask it loaded.
void BM_EcutoffToStandIn(benchmark::State& state) {
    Link link;
    BoardSim_Init();
    HalRecord record(HalRecord::kStarted);
    HalState* hal = record.get();
    ProcIni_Default(hal);
    const int level = gettracelevel();
    // Silences this program's own trace during the run; the saved level is restored at the end.
    tracelevel(0);
    pid_t child = startStandIn(link);
    // The checks run in order: the child exists, the level was passed on, and the child confirmed
    // it. Only then can its trace serve as the receipt for the timed commands.
    if (child <= 0 || ProcSHM_UpdateTraceLevel(3) != 1 || !waitTrace("trace level 3")) {
        state.SkipWithError("the stand-in did not come");
    } else {
        std::vector<char> reply(kReplySize);
        std::vector<double> us;
        us.reserve(static_cast<size_t>(state.max_iterations));
        int k = 0;
        for (auto _ : state) {
            // Alternates between 5 and 6 degrees, so each command changes the mask set by the one
            // before. The text is built before the clock starts.
            const std::string line = "ECUTOFF " + std::to_string(5 + (k++ % 2)) + "\r\n";
            auto t0 = std::chrono::steady_clock::now();
            decode_novatelCmd(line.data(), static_cast<int>(line.size()), 1, 1, reply.data(), kReplySize, 0);
            if (!waitTrace("elevation mask")) {
                state.SkipWithError("no receipt");
                break;
            }
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        if (!us.empty()) {
            std::sort(us.begin(), us.end());
            state.counters["median_us"] = us[us.size() / 2];
            state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
        }
    }
    // The test matters because startStandIn returns 0 on failure, and kill with 0 would signal
    // this program's whole process group.
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    tracelevel(level);
    record.Release();
    BoardSim_DeInit();
}
BENCHMARK(BM_EcutoffToStandIn)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Pushes and pops the same channel within one process, so the figure holds copying and locking but
// no switch to another process.
void BM_EpochPushPop(benchmark::State& state) {
    Link link;
    ProcSHM_SetPid(48, getpid());
    std::vector<uint8_t> epoch(SHM_OBS_SIZE, 0x5A), out(SHM_OBS_SIZE);
    for (auto _ : state) {
        ProcSHM_Push_Msg(SHM_CH_OBS, 0, epoch.data(), SHM_OBS_SIZE);
        ProcSHM_Pop_Msg(SHM_CH_OBS, 0, out.data(), SHM_OBS_SIZE);
        benchmark::DoNotOptimize(out.data());
    }
    // Every iteration moves the block twice, once in and once out: 2 x 17504 = 35008 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * SHM_OBS_SIZE);
}
BENCHMARK(BM_EpochPushPop);

}  // namespace

RCV_BENCH_MAIN()
