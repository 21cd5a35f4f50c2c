// The shell test commands that start tasks or build a receiver state of their
// own (baseband access beside a flash copy, interrupt loops, the receive and
// baseband task bodies on a state of the test's own), the fake epoch, the serial
// echo and the network memory check.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hal/shell_tests.h"
#include "hal/bringup.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/receive/epoch_intake.h"
#include "hal/receive/receive_task.h"
#include "hal/startup.h"
#include "ipc/kxipc.h"
#include "platform/clock.h"
#include "platform/gpio.h"
#include "platform/netmem.h"
#include "platform/os.h"
#include "platform/serial_map.h"
#include "platform/settings.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/baseband_records.h"
#include "source/bus_access.h"
#include "stream/stream.h"

namespace {

uint64_t now() {
    return static_cast<uint64_t>(tickgetus());
}

// Passes of one Test_Int run; read once at its start, so a change affects the next run.
std::atomic<int> g_intPasses{1000};

// ---- Test_vxSpi's two tasks ----

void fpgaEntry(long mode, long startLength, long, long, long, long, long, long, long, long) {
    // Step 0 becomes 32768 in Test_FPGA, so the task measures the start length alone: 4096 + 32768
    // is already past the limit.
    Test_FPGA(static_cast<int>(mode), static_cast<int>(startLength), 0);
}

void copyEntry(long, long, long, long, long, long, long, long, long, long) {
    CopyFile();
}

// ---- receiver states of the shell's own (Test_IntHal, Test_Select) ----

struct ShellState {
    HalState* hal = nullptr;
    // The name given to taskSpawn, by which ShellTest_EndStates finds out whether the task still
    // runs. The callers pass string literals, so the pointer stays valid.
    const char* task = nullptr;
};
std::mutex g_statesLock;
std::vector<ShellState> g_states;  // under g_statesLock

// A receiver state as start-up builds it, with the default streams; null (and a
// refusal printed) while the module runs in this process.
HalState* buildState(const char* command) {
    // Checked before anything is built, so a refusal leaves nothing to undo.
    if (HalIsRunning()) {
        consolePrintf(
            "%s: the receiver is running here; its ports and baseband interrupts cannot be shared\n",
            command);
        return nullptr;
    }
    HalModuleState* hal = ModuleState(ProcHal_Init());
    if (!hal) {
        consolePrintf("%s: no receiver state\n", command);
        return nullptr;
    }
    // The new state becomes the global one only when there is none; a further test state is
    // reached only through the pointer its task gets.
    if (!GetGlobalHal()) __atomic_store_n(&g_pHal, hal, __ATOMIC_RELEASE);
    ProcHal_InitOpt(hal);
    ProcHal_StreamInit(hal, kDefaultStreamKinds, kDefaultStreamPaths);
    hal->maxFd = ProcHal_GetMaxFd(hal);
    return hal;
}

void fpgaRcvEntry(long state, long, long, long, long, long, long, long, long, long) {
    ProcRcv_FPGA_Thread(reinterpret_cast<HalState*>(state));
}

void recvEntry(long state, long, long, long, long, long, long, long, long, long) {
    ProcRcv_Main(reinterpret_cast<HalState*>(state));
}

// Builds a state, records it for ShellTest_EndStates and spawns a task body on it. Returns 0 once
// the task is spawned, without waiting for it, and -1 on failure.
int startOnState(const char* command, const char* task, int priority, FUNCPTR entry, bool run) {
    HalState* hal = buildState(command);
    if (!hal) return -1;
    // Raised before the spawn, so the task body finds the flag set when it first looks.
    if (run) __atomic_store_n(&hal->runFlag, 1, __ATOMIC_RELEASE);
    {
        std::lock_guard<std::mutex> g(g_statesLock);
        // Recorded before the spawn, so a state whose task could not be created is still released
        // by ShellTest_EndStates.
        g_states.push_back({hal, task});
    }
    // The entry functions take long arguments, so the state pointer travels as a long and is cast
    // back in fpgaRcvEntry or recvEntry.
    if (taskSpawn(task, priority, VX_FP_TASK, 1024 * 1024, entry, reinterpret_cast<long>(hal)) ==
        TASK_ID_ERROR) {
        consolePrintf("%s task create failed\n", task);
        return -1;
    }
    return 0;
}

// ---- Test_Serial ----

int openSerialAt(const char* name, speed_t rate, int mode) {
    char host[512];
    if (serialMapDevice(name, host, sizeof host) < 0) return -1;
    const int fd = ::open(host, O_RDWR | O_NOCTTY, static_cast<mode_t>(mode) & 0777);
    if (fd < 0) return -1;
    termios t{};
    // Raw mode passes bytes unchanged, without echo, line editing or CR/LF translation. A device
    // that is not a terminal fails tcgetattr and is used as it is.
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, rate);
        cfsetospeed(&t, rate);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

}  // namespace

// ------------------------------------------------------------------ tasks on the basebands

int Test_vxSpi(int mode, int startLength) {
    // Both tasks are spawned and left running, so that baseband transfers overlap with the file
    // copy. If the second spawn fails, the first task keeps going although -1 is returned.
    if (taskSpawn("Test_FPGA_R&W", 50, VX_FP_TASK, 1024 * 1024, fpgaEntry, mode, startLength) ==
        TASK_ID_ERROR)
        return -1;
    if (taskSpawn("CopyFile", 100, VX_FP_TASK, 1024 * 1024, copyEntry) == TASK_ID_ERROR) {
        consolePrintf("Test_FPGA task create failed\n");
        return -1;
    }
    return 0;
}

// Serves the baseband interrupt in the calling task: waits for the semaphore, reads and clears the
// flags, prints them and enables the line again. Returns the number of interrupts served once a
// stop is requested.
int FpgaThread(FpgaObject* record) {
    if (!record || !record->masterSem) {
        consolePrintf("FpgaThread: no baseband interrupt record\n");
        return -1;
    }
    int served = 0;
    // Waits in short slices so that the test seam can end the loop.
    const int slice = std::max(1, sysClkRateGet() / 10);
    while (!ShellTest_StopRequested()) {
        if (semTake(record->masterSem, slice) != OK) continue;
        std::this_thread::sleep_for(std::chrono::microseconds(1));
        const uint32_t flags = PtlBpGetIFR(0, 0);
        // Writes back the bits just read, so the flags cleared are the ones printed.
        PtlBpSetIFCR(0, flags, 0);
        consolePrintf("%llu int %x\n", static_cast<unsigned long long>(now()), flags);
        // The line is enabled again after the flags are cleared; the other order could raise it
        // for flags already being served.
        vxbGpioIntEnable(static_cast<uint32_t>(record->masterLine), vxbFPGAIsr, record);
        ++served;
    }
    return served;
}

int Test_Int() {
    Stream* fpga = ShellTest_Baseband();
    // State 1 marks an open stream; ShellTest_Baseband returns its stream even when the open
    // failed.
    if (!fpga || fpga->state != 1) {
        consolePrintf("Test_Int: no baseband stream\n");
        return -1;
    }
    std::vector<uint8_t> bytes(32 * 1024);
    const int passes = g_intPasses.load();
    int done = 0;
    bool failed = false;
    while (done < passes && !failed) {
        consolePrintf("************* %llu TEST %x ************* \n", static_cast<unsigned long long>(now()),
                      static_cast<unsigned>(done));
        // Each pass overwrites the first 32 KiB of device 1 with random bytes and then loads the
        // baseband again, so a load cannot profit from what the previous pass left there.
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(std::rand());
        SpiWrite(1, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
        ++done;
        failed = LoadFpgaIni(fpga, 0) < 0;
    }
    consolePrintf("Test total times %d err %d\n", done, 0);
    ProcBpIntEnable(1, 0);
    return failed ? -1 : 0;
}

void ShellTest_SetIntPasses(int passes) {
    // Zero or a negative count restores the default of 1000.
    g_intPasses = passes > 0 ? passes : 1000;
}

// ------------------------------------------------------------------ task bodies on a state of their own

int Test_IntHal() {
    return startOnState("Test_IntHal", "FPGARcv", 50, fpgaRcvEntry, true);
}

int Test_Select() {
    // Unlike Test_IntHal, leaves runFlag as buildState made it before the spawn.
    return startOnState("Test_Select", "tRecv", 200, recvEntry, false);
}

// Stops the tasks started by startOnState and releases their states. Returns how many were
// released; a state whose task outlives the wait is not counted.
int ShellTest_EndStates() {
    std::vector<ShellState> states;
    {
        std::lock_guard<std::mutex> g(g_statesLock);
        // The list is emptied under the lock and worked through outside it, so the waits of up to
        // ten seconds do not block startOnState.
        states.swap(g_states);
    }
    int ended = 0;
    for (const ShellState& s : states) {
        __atomic_store_n(&s.hal->runFlag, 0, __ATOMIC_RELEASE);
        // The baseband task waits on its interrupt without a time-out: wake it.
        for (Stream& st : s.hal->streams) {
            if (st.state == 1 && st.type == STR_FPGA && st.object)
                semGive(static_cast<FpgaObject*>(st.object)->masterSem);
        }
        // Wakes waiting tasks after the flag is cleared, so that they see the cleared flag when
        // they look again.
        HalTaskWakeAll();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (taskNameToId(s.task) != TASK_ID_ERROR && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (taskNameToId(s.task) != TASK_ID_ERROR) continue;  // still running: the state stays
        ProcHal_DeInit(s.hal);
        ++ended;
    }
    return ended;
}

// ------------------------------------------------------------------ fake epoch, serial echo, network memory

int Test_Put() {
    HalState* hal = GetGlobalHal();
    if (!hal || !hal->dataQueue) {
        consolePrintf("Test_Put: no receiver state\n");
        return -1;
    }
    // Static, so the block is zero except for the word written below. Calls share it, which is why
    // epochLock is held until the push is done.
    static std::vector<uint8_t> epoch(kObsBlockSize);
    static std::mutex epochLock;
    std::lock_guard<std::mutex> g(epochLock);
    const uint32_t word = 217500;
    std::memcpy(epoch.data() + 4, &word, 4);
    if (ProcDATA_Push_Msg(hal->dataQueue, kDataQueueObsId, epoch.data(), kObsBlockSize) != 1) return -1;
    // Signalled only after the push succeeded, so the signal does not announce a block that was
    // never queued.
    KXIPC_SendSig(0, KXIPC_SIG_PACK, kDataQueueObsId);
    return 0;
}

// Echoes what arrives on the port until a stop request, an error or a chunk starting with "#". The
// first three arguments are ignored; the result is the number of bytes echoed.
int Test_Serial(int, int, int, int openMode) {
    const char* name = "/ttyS1";
    const int fd = openSerialAt(name, B460800, openMode);
    if (fd < 0) {
        consolePrintf("%s Open err.\n", name);
        return -1;
    }
    uint8_t buf[512];
    int echoed = 0;
    while (!ShellTest_StopRequested()) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, 100);
        if (r == 0 || (r < 0 && errno == EINTR)) continue;
        const ssize_t n = r > 0 ? ::read(fd, buf, sizeof buf) : -1;
        // A read error or the end of the line ends the echo (else a closed port spins).
        if (n <= 0) break;
        // Looks at the first byte of each read only; "#" later in a chunk is echoed like other
        // data, and the ending chunk itself is not echoed.
        if (buf[0] == '#') break;
        if (::write(fd, buf, static_cast<size_t>(n)) != n) break;
        echoed += static_cast<int>(n);
    }
    ::close(fd);
    return echoed;
}

// Prints the network memory before and after 100 socket open/close pairs, then around 100 host
// lookups, so that a leak shows as a difference between the two printouts. The result is the sum
// of both success counts, 200 at best.
int Test_memAlloc() {
    consolePrintf("/****************** memAlloc socket test ******************/\n");
    consolePrintf("\nBefore Alloc\n");
    memShow();
    int sockets = 0;
    for (int i = 0; i < 100; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) continue;
        ++sockets;
        ::close(s);
    }
    consolePrintf("socket success %d times\n", sockets);
    consolePrintf("\nAfter Alloc\n");
    memShow();
    consolePrintf("End\n\n\n");

    consolePrintf("\n/****************** memAlloc gethostbyname test ******************/\n");
    const std::string address = platformSetting("memalloc_test_address", "192.168.1.100");
    // Enters the address as a host name of its own when it is not known yet, so that the lookups
    // below have an entry to find.
    if (hostGetByName(address.c_str()) == -1) hostAdd(address.c_str(), address.c_str());
    consolePrintf("\nBefore Alloc\n");
    memShow();
    int found = 0;
    for (int i = 0; i < 100; ++i) found += hostGetByName(address.c_str()) != -1;
    consolePrintf("gethostvbyname success %d times\n", found);
    consolePrintf("\nAfter Alloc\n");
    memShow();
    consolePrintf("End\n\n\n");
    return sockets + found;
}
