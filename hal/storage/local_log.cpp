// Rolling local files on the RAM disk, one per message class, and the storage
// test routines of the shell.  The slots are shared by every writer: one mutex.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "hal/storage/storage.h"
#include "platform/clock.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "stream/stream.h"

namespace {

// Tested before a write, so the last message may carry a file past it: at 8,388,600 bytes a
// 100-byte message still goes in, and the next call finds 8,388,700 and rolls.
constexpr int64_t kMaxFile = 8388607;

// base is the slot's fixed prefix; name adds the number of the current file, or is base alone
// before the first one; fd is -1 while no file is open.
struct LocalFile {
    char base[256];
    char name[132];
    int fd;
};

std::mutex g_lock;
// Indexed by LocalFileSlot, so the rows must keep the order of that enum.
LocalFile g_files[kLocalSlots] = {
    {.base = "LOG", .name = "LOG", .fd = -1},     {.base = "FPGA", .name = "FPGA", .fd = -1},
    {.base = "ASCII", .name = "ASCII", .fd = -1}, {.base = "WEB", .name = "WEB", .fd = -1},
    {.base = "BIN", .name = "BIN", .fd = -1},     {.base = "EC20", .name = "EC20", .fd = -1},
};

std::string PathOf(const char* name) {
    char board[200];
    std::snprintf(board, sizeof board, "%s/%s", "/ram0", name);
    return platformMapPath(board);
}

// The number of the slot's current file, read back from its name.
int NumberOf(const LocalFile& f) {
    // Skipping the whole prefix matters for a base that ends in digits: EC203 gives 3, not 203. A
    // name without a number gives 0.
    return std::atoi(f.name + std::strlen(f.base));
}

// The caller holds g_lock, which is not recursive. Without O_TRUNC an existing file of that number
// keeps its contents.
int Create(int slot, int n) {
    LocalFile& f = g_files[slot];
    const std::string base = f.base;
    std::snprintf(f.name, sizeof f.name, "%s%d", base.c_str(), n);
    const std::string host = PathOf(f.name);
    f.fd = host.empty() ? -1 : ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (f.fd < 0) {
        consolePrintf("LOCALFILE:%s open err\n", f.name);
        return -1;
    }
    consolePrintf("%s open ok\n", f.name);
    // Keeps the five newest files as the numbers count up: creating LOG7 removes LOG2 and leaves
    // LOG3 to LOG7, while numbers 0 to 4 remove nothing.
    if (n - 5 >= 0) {
        char old[140];
        std::snprintf(old, sizeof old, "%s%d", f.base, n - 5);
        ::unlink(PathOf(old).c_str());
    }
    return 0;
}

std::atomic<int> g_nfsCalls{0};
std::atomic<long long> g_nfsTotal{0};

}  // namespace

int ProcLogMsg_LocalFileCreate(int slot, int n) {
    if (slot < 0 || slot >= kLocalSlots || n < 0) return -1;
    std::lock_guard lk(g_lock);
    return Create(slot, n);
}

// Returns what write() gives: the byte count, which may be below length, or -1. A slot with no
// open file starts at number 0.
int ProcLogMsg_Msg2LocalFile(int slot, const void* data, int length) {
    if (slot < 0 || slot >= kLocalSlots || (!data && length > 0) || length < 0) return -1;
    std::lock_guard lk(g_lock);
    LocalFile& f = g_files[slot];
    if (f.fd < 0) {
        if (Create(slot, 0) != 0) return -1;
    } else {
        struct stat st {};
        if (::stat(PathOf(f.name).c_str(), &st) != 0) {
            consolePrintf("stat: get file %s stat err\n", f.name);
            return -1;
        }
        if (st.st_size > kMaxFile) {
            consolePrintf("%s oversize, create new file now\n", f.name);
            ::close(f.fd);
            f.fd = -1;
            // NumberOf reads the old number before Create rewrites the name: LOG3 is followed by
            // LOG4.
            if (Create(slot, NumberOf(f) + 1) != 0) return -1;
        }
    }
    // The file is opened without O_APPEND, so its offset starts at 0 and a reopened file would be
    // overwritten from the beginning.
    if (::lseek(f.fd, 0, SEEK_END) < 0) {
        consolePrintf("%s: lseek err\n", f.name);
        return -1;
    }
    return static_cast<int>(::write(f.fd, data, static_cast<size_t>(length)));
}

int ProcLogMsg_LocalFileAllNew() {
    std::lock_guard lk(g_lock);
    int result = 0;
    for (int slot = 0; slot < kLocalSlots; ++slot) {
        LocalFile& f = g_files[slot];
        // Slots without an open file stay unopened. A slot that fails turns the result to -1, but
        // the others are still rolled.
        if (f.fd < 0) continue;
        ::close(f.fd);
        f.fd = -1;
        if (Create(slot, NumberOf(f) + 1) != 0) {
            trace(1, "LocalFileAllNew: terminate file %s err\n", f.name);
            result = -1;
        }
    }
    return result;
}

void ProcLogMsg_LocalFileCloseAll() {
    std::lock_guard lk(g_lock);
    for (LocalFile& f : g_files) {
        if (f.fd >= 0) ::close(f.fd);
        f.fd = -1;
        const std::string base = f.base;
        // Dropping the number makes the slot's next message begin at file 0 again.
        std::snprintf(f.name, sizeof f.name, "%.120s", base.c_str());
    }
}

void Test_LogMSg1() {
    char line[128];
    for (int i = 0; i < 100000; ++i) {
        const int n = std::snprintf(line, sizeof line, "%s LogMsg1: %d\n", "LocalFile", i);
        ProcLogMsg_Msg2LocalFile(kLocalLog, line, n);
        if (i % 1000 == 0) taskDelay(2);
    }
}

void Test_LogMSg2() {
    char line[128];
    for (int i = 0; i < 100000; ++i) {
        const int n = std::snprintf(line, sizeof line, "%s LogMsg2: %d\n", "LocalFile", i);
        ProcLogMsg_Msg2LocalFile(kLocalFpga, line, n);
        if (i % 500 == 0) taskDelay(1);
    }
}

int Test_LogMsg() {
    if (UsrRamDisk_Init() != 0) {
        consolePrintf("%s: Init err\n", "/ram0");
        return -1;
    }
    // Both writers run at once on different slots and meet at g_lock. A failed spawn is only
    // printed; 0 is returned without waiting for either.
    if (CreateThreadEx(
            "Test_LogMSg1", 51, 0, 64 * 1024, [](void*) { Test_LogMSg1(); }, nullptr) == TASK_ID_ERROR)
        consolePrintf("Test_LogMSg1 task create failed\n");
    if (CreateThreadEx(
            "Test_LogMSg2", 52, 0, 64 * 1024, [](void*) { Test_LogMSg2(); }, nullptr) == TASK_ID_ERROR)
        consolePrintf("Test_LogMSg2 task create failed\n");
    return 0;
}

int Test_NfsWrite() {
    char dir[256];
    ProcLogMsg_CurrentDir(STORAGE_NFS, dir);
    MemoryPort* m = GetMemBuf(0);
    if (!dir[0] || !m) return 0;
    char path[sizeof dir + sizeof m->name + 2];
    std::snprintf(path, sizeof path, "%s/%s", dir, m->name);
    FILE* f = std::fopen(platformMapPath(path).c_str(), "ab+");
    if (!f) return 0;
    // fetch_add returns the old value, hence the +1. The first line shows call 1 and total 0,
    // since a line's bytes are added after it is printed.
    const int calls = g_nfsCalls.fetch_add(1) + 1;
    const int n =
        std::fprintf(f, "log test %llu %d %d*****\r\n", static_cast<unsigned long long>(tickgetus()), calls,
                     static_cast<int>(g_nfsTotal.load()));
    std::fflush(f);
    std::fclose(f);
    if (n > 0) g_nfsTotal += n;
    return n > 0 ? n : 0;
}
