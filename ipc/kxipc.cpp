/*
 * Sets up, uses and removes the shared memory block, the named semaphores and the message queue
 * through which this program trades records, settings and signals with MainApp. KXIPC_Init has to
 * map the block before ProcSHM_Init can clear it and lay out the rings, and task ids are stored
 * after that, because the clearing wipes the ids kept in the block. A pushed or popped record then
 * passes through the semaphore of its channel, a check of the ring header on a private copy, and a
 * write-back of the indices. Settings travel another way: they are stored under "/SEM_PARA" and
 * most updates then signal MainApp with a code from 300 up. KXIPC_DeInit unmaps the block and
 * removes the names, after which the accessors find no block and return early.
 */
#include "ipc/kxipc.h"
#include "platform/os.h"

#include <fcntl.h>
#include <mqueue.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/trace.h"
#include "ipc/ipc_queue.h"
#include "ipc/lte_queue.h"
#include "platform/public_task.h"
#include "platform/settings.h"

namespace {

constexpr const char* kShmName = "/myshm";
constexpr const char* kMsgqName = "/myMSGQ";
constexpr long kMsgqMaxMsg = 100;
constexpr long kMsgqMsgSize = 16;
// The position in this table is the semaphore's index and also the channel number handed to
// lockChannel, so the order must match the SHM_CH_ constants and the other program's view. The
// longest names have 9 characters, which fit the 16-byte buffers given to KXIPC_GetSemName.
constexpr const char* kSemNames[SHM_SEM_NUM] = {"/SEM_OBS",  "/SEM_LOG", "/SEM_IMU", "/SEM_DMI",
                                                "/SEM_RTCM", "/SEM_RTK", "/SEM_NAV", "/SEM_PARA"};

// Handles of this program; set at start-up and exit, read by every task.
std::atomic<sem_t*> g_sems[SHM_SEM_NUM];
std::atomic<int> g_msgq{-1};
// Ids for signals 52 and 53 stay in this process; 0 means that no task has announced itself.
std::atomic<long> g_pid52{0};
std::atomic<long> g_pid53{0};

// Null before the block is mapped and again after KXIPC_DeInit, so each caller tests the result
// before use.
ShmBlock* block() {
    return static_cast<ShmBlock*>(KXIPC_GetSHMAddr());
}

// The block holds plain integers that tasks and the other program touch without a mutex. Going
// through atomic_ref keeps such a read or write whole; a plain access would be a data race.
int32_t loadWord(int32_t& w) {
    return std::atomic_ref<int32_t>(w).load();
}
void storeWord(int32_t& w, int32_t v) {
    std::atomic_ref<int32_t>(w).store(v);
}
uint8_t loadByte(uint8_t& b) {
    return std::atomic_ref<uint8_t>(b).load();
}
void storeByte(uint8_t& b, uint8_t v) {
    std::atomic_ref<uint8_t>(b).store(v);
}

// Where a channel-6 record of this length and index goes, -1 when nowhere.
int navOffset(int index, int length) {
    // The length alone tells which kind of record is meant, and the index counts from 1. Index 3
    // with SHM_EPH_SIZE gives offset 2 * SHM_EPH_SIZE, while index 0 or SHM_EPH_NUM + 1 gives -1.
    // The record sizes must therefore stay different from each other, or the first match would
    // win.
    if (length == SHM_EPH_SIZE) return (index >= 1 && index <= SHM_EPH_NUM) ? (index - 1) * SHM_EPH_SIZE : -1;
    if (length == SHM_GEPH_SIZE) {
        return (index >= 1 && index <= SHM_GEPH_NUM) ? SHM_GEPH_OFFSET + (index - 1) * SHM_GEPH_SIZE : -1;
    }
    // These two lengths ignore the index: there is one such record, and SHM_NAV_SIZE addresses the
    // navigation block from its start.
    if (length == SHM_IONUTC_SIZE) return SHM_IONUTC_OFFSET;
    if (length == SHM_NAV_SIZE) return 0;
    return -1;
}

// ---- ring headers from the other program ----
//
// The headers of channels 0, 1, 3 and 5 lie in the block, where MainApp (or a
// stray write) can change them.  Their layout fields are constants of the
// block, so a header is used only when they are what ProcSHM_Init laid out.
// The header is copied first and the operation runs on the copy, so a change
// in between cannot move the ring outside its area; only the indices are
// written back.
struct RingLayout {
    int32_t slots;     // slots of a packet ring; capacity + 1 of the byte ring
    int32_t slotSize;  // bytes per slot; 1 for the byte ring
    int64_t offset;    // data offset from the base
};

// Must agree with the arguments of Sr_Create and PackRng_Create in ProcSHM_Init. If a slot count,
// size or data array changes in one place only, the headers fail the check and the channel refuses
// all traffic.
constexpr RingLayout kLayout[4] = {
    {SHM_OBS_SLOTS, SHM_OBS_SIZE, offsetof(ShmBlock, obsData)},  // channel 0
    {SHM_LOG_CAPACITY + 1, 1, offsetof(ShmBlock, logData)},      // channel 1
    {0, 0, 0},                                                   // channel 2: no ring
    {SHM_DMI_SLOTS, SHM_DMI_SIZE, offsetof(ShmBlock, dmiData)},  // channel 3
};
constexpr RingLayout kLayoutRtk{SHM_RTK_SLOTS, SHM_RTK_SIZE, offsetof(ShmBlock, rtkData)};

std::atomic<uint32_t> g_headerFaults{0};
std::atomic<bool> g_headerTraced[SHM_CH_RTK + 1];  // this fault of the channel is traced

// The table ends at channel 3, so channel 5 has its own entry and channel 4 must not be passed.
// The callers keep to this, as packRing yields a ring for the OBS, DMI and RTK channels only.
const RingLayout& layoutOf(int channel) {
    return channel == SHM_CH_RTK ? kLayoutRtk : kLayout[channel];
}

// Counts a damaged header and traces it once until the header is right again.
bool headerVerdict(int channel, bool ok, long slots, long slotSize, long long offset) {
    if (ok) {
        g_headerTraced[channel].store(false, std::memory_order_relaxed);
        return true;
    }
    g_headerFaults.fetch_add(1, std::memory_order_relaxed);
    // The exchange lets a single task write the line even when several meet the fault together.
    // Five refusals in a row raise the counter by 5 but give one trace line; a good header in
    // between re-arms the trace.
    if (!g_headerTraced[channel].exchange(true)) {
        trace(1,
              "shm channel %d: ring header damaged (slots %ld, size %ld, offset %lld), refused until "
              "restored\n",
              channel, slots, slotSize, offset);
    }
    return false;
}

bool packHeaderOk(int channel, const PackRng& h) {
    const RingLayout& l = layoutOf(channel);
    return headerVerdict(channel,
                         h.slotCount == l.slots && h.slotSize == l.slotSize && h.dataOffset == l.offset,
                         h.slotCount, h.slotSize, static_cast<long long>(h.dataOffset));
}

bool srHeaderOk(const SrRng& h) {
    const RingLayout& l = kLayout[SHM_CH_LOG];
    return headerVerdict(SHM_CH_LOG, h.dataSize == static_cast<uint32_t>(l.slots) && h.dataOffset == l.offset,
                         static_cast<long>(h.dataSize), 1, static_cast<long long>(h.dataOffset));
}

// Reads a header of the block into a copy (each field once).
template <class H>
H snapshot(const H& shared) {
    H copy;
    std::memcpy(&copy, const_cast<const void*>(static_cast<const volatile void*>(&shared)), sizeof copy);
    return copy;
}

// Lock and unlock of a channel: failures are traced inside, the operation goes on.
void lockChannel(int channel) {
    KXIPC_Sem_Wait(channel);
}
void unlockChannel(int channel) {
    KXIPC_Sem_Post(channel);
}

// Runs fn on the block under the "/SEM_PARA" mutex; 1, or 0 when not mapped.
template <class Fn>
int underPara(Fn fn) {
    // The semaphore starts at 1 and is not recursive, so fn must not call anything that takes
    // "/SEM_PARA" again, or the task would wait for itself forever. For the same reason the update
    // functions send their signal after this returns. With no block mapped, fn does not run and
    // the caller's outputs stay untouched.
    ShmBlock* b = block();
    if (!b) return 0;
    lockChannel(SHM_CH_PARA);
    fn(*b);
    unlockChannel(SHM_CH_PARA);
    return 1;
}

}  // namespace

// ---- creation and removal ----

unsigned kxipcObjectMode() {
    long mode = platformSettingInt("ipc_mode", 0600);
    // The mask drops anything in the setting beyond the nine permission bits.
    return static_cast<unsigned>(mode & 0777);
}

// Asking mq_open for more messages than the system limit makes it fail for an ordinary user, so
// the request is cut down first. A wanted 100 with a limit of 10 gives 10; with a limit of 256 it
// stays 100. An unreadable, zero or negative limit falls back to 10.
long kxipcQueueLimit(long wanted) {
    long limit = 10;  // the kernel's default
    if (FILE* f = std::fopen("/proc/sys/fs/mqueue/msg_max", "r")) {
        long v = 0;
        if (std::fscanf(f, "%ld", &v) == 1 && v > 0) limit = v;
        std::fclose(f);
    }
    return std::min(wanted, limit);
}

// Opens a non-blocking message queue of 16-byte messages; see KXIPC_Init_MSGQ.
int kxipcOpenQueue(const char* baseName, long maxMsg, int create, std::atomic<int>& held) {
    std::string name = platformIpcName(baseName);
    if (!create) {
        mqd_t q = mq_open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (q == (mqd_t)-1) {
            consolePerror("open message queue error");
            return -1;
        }
        // The new descriptor is published before the old one is closed, so a task that loads the
        // handle from here on gets the open queue.
        int old = held.exchange(q);
        if (old >= 0) mq_close(old);
        return q;
    }
    mq_attr attr{};
    attr.mq_maxmsg = kxipcQueueLimit(maxMsg);
    attr.mq_msgsize = kMsgqMsgSize;
    mode_t mode = static_cast<mode_t>(kxipcObjectMode());
    mqd_t q = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, mode, &attr);
    // An existing queue keeps the attributes it was created with, so reusing it could leave a
    // wrong depth or message size; it is unlinked instead. The second open leaves out O_EXCL, so a
    // queue that another process creates in between is joined rather than reported as an error.
    if (q == (mqd_t)-1 && errno == EEXIST) {
        mq_unlink(name.c_str());
        int old = held.exchange(-1);
        if (old >= 0) mq_close(old);
        q = mq_open(name.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, mode, &attr);
    }
    if (q == (mqd_t)-1) {
        consolePerror("open message queue error");
        return -1;
    }
    int old = held.exchange(q);
    if (old >= 0) mq_close(old);
    trace(1, "message queue %s: %ld messages of %ld bytes\n", name.c_str(), (long)attr.mq_maxmsg,
          (long)attr.mq_msgsize);
    return q;
}

// Unlink results are ignored because on a clean start none of the names exist. Only the names go:
// a process that still has an object open keeps its own view of it until it closes or unmaps it.
void KXIPC_RemoveStale() {
    shm_unlink(platformIpcName(kShmName).c_str());
    for (const char* sem : kSemNames) sem_unlink(platformIpcName(sem).c_str());
    mq_unlink(platformIpcName(kMsgqName).c_str());
    mq_unlink(platformIpcName("/mqEC20").c_str());
}

int KXIPC_Init(int create) {
    // Whatever a run of this tag that ended abnormally left is removed first, so
    // a program still attached to it sees its block vanish and never meets the new
    // objects half-made.
    if (create) KXIPC_RemoveStale();
    if (KXIPC_Init_SHM(create) != 0) return -1;
    if (KXIPC_Init_SEM(create) != 0) return -1;
    // This call returns a descriptor, not 0, on success, hence the test for a negative value where
    // the two calls above are tested for non-zero.
    if (KXIPC_Init_MSGQ(create) < 0) return -1;
    // The result is not checked, so the link counts as up even when the "/mqEC20" queue could not
    // be opened.
    KXIPC_EC20_Init_MSGQ(create);
    return 0;
}

int KXIPC_Init_SHM(int create) {
    std::string name = platformIpcName(kShmName);
    // Created afresh (never an earlier run's object reused), so a block identity
    // (its inode) tells a program attached to an old block that it is stale.
    if (create) shm_unlink(name.c_str());
    int fd = shm_open(name.c_str(), O_RDWR | (create ? O_CREAT | O_EXCL : 0) | O_CLOEXEC, 0600);
    if (fd < 0) {
        consolePerror("shm_open fail");
        return -1;
    }
    if (create) {
        // A new shared memory object has length 0, and touching a mapping beyond the end of its
        // object raises SIGBUS, so the size is set before mmap.
        if (ftruncate(fd, SHM_SIZE) != 0) {
            consolePerror("ftruncate fail");
            close(fd);
            return -1;
        }
    } else {
        // MainApp's side never resizes; a block of another size would fault on access.
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_size != SHM_SIZE) {
            trace(1, "shm %s has %ld bytes, not %d\n", name.c_str(), (long)st.st_size, SHM_SIZE);
            close(fd);
            return -1;
        }
    }
    void* base = mmap(nullptr, SHM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping keeps the object alive by itself, so the descriptor is no longer needed, whether
    // mmap worked or not.
    close(fd);
    if (base == MAP_FAILED) {
        consolePerror("mmap fail");
        return -1;
    }
    // On a repeated call the new address is set before the old mapping goes, so a later lookup
    // gets the new block and there is no moment with a null address.
    void* old = KXIPC_GetSHMAddr();
    KXIPC_SetSHMAddr(base);
    if (old) munmap(old, SHM_SIZE);
    return 0;
}

// Copies the untagged name with its terminator and no length check: the buffer needs room for the
// longest entry of the table, 10 bytes. Callers add the run's tag through platformIpcName.
int KXIPC_GetSemName(int index, char* buffer) {
    if (index < 0 || index >= SHM_SEM_NUM || !buffer) return -1;
    std::strcpy(buffer, kSemNames[index]);
    return 0;
}

int KXIPC_Init_OneSem(int create, int index) {
    char base[16];
    if (KXIPC_GetSemName(index, base) != 0) return -1;
    std::string name = platformIpcName(base);
    sem_t* s;
    if (create) {
        mode_t mode = static_cast<mode_t>(kxipcObjectMode());
        // The initial value 1 makes the semaphore a mutex that starts unlocked. O_EXCL matters
        // because a semaphore left by an earlier run would keep its old count, and one left at 0
        // would block the first waiter for good.
        s = sem_open(name.c_str(), O_CREAT | O_EXCL, mode, 1);
        if (s == SEM_FAILED && errno == EEXIST) {
            trace(1, "unlink last sem\n");
            sem_unlink(name.c_str());
            s = sem_open(name.c_str(), O_CREAT | O_EXCL, mode, 1);
        }
    } else {
        // Without O_CREAT this only attaches, and fails when the creating side has not made the
        // semaphore yet.
        s = sem_open(name.c_str(), 0);
    }
    if (s == SEM_FAILED) {
        trace(1, "open sem error %s\n", std::strerror(errno));
        return -1;
    }
    sem_t* old = g_sems[index].exchange(s);
    if (old) sem_close(old);
    return 0;
}

int KXIPC_Init_SEM(int create) {
    for (int i = 0; i < SHM_SEM_NUM; ++i) {
        if (KXIPC_Init_OneSem(create, i) != 0) return -1;
    }
    return 0;
}

int KXIPC_Sem_Wait(int index) {
    if (index < 0 || index >= SHM_SEM_NUM) return -1;
    sem_t* s = g_sems[index].load();
    if (!s) {
        trace(1, "sem %d wait error %s\n", index, "not open");
        return -1;
    }
    int r;
    // A signal handler that runs during the wait ends sem_wait with EINTR, and this link works
    // with signals. Without the loop, the caller would enter the channel without holding its lock.
    while ((r = sem_wait(s)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        trace(1, "sem %d wait error %s\n", index, std::strerror(errno));
        return -1;
    }
    return 0;
}

// Does not check who holds the semaphore. Each post must pair with one successful wait, since an
// extra one raises the count to 2 and lets two tasks in at once.
int KXIPC_Sem_Post(int index) {
    if (index < 0 || index >= SHM_SEM_NUM) return -1;
    sem_t* s = g_sems[index].load();
    if (!s) {
        trace(1, "sem post error %s\n", "not open");
        return -1;
    }
    if (sem_post(s) != 0) {
        trace(1, "sem post error %s\n", std::strerror(errno));
        return -1;
    }
    return 0;
}

int KXIPC_Init_MSGQ(int create) {
    return kxipcOpenQueue(kMsgqName, kMsgqMaxMsg, create, g_msgq);
}

// Asks for signal 49 when a message reaches the empty queue. The kernel drops the registration
// once it has fired, so it has to be renewed after each notification, and the queue must then be
// drained, because a message arriving at a non-empty queue raises no signal. Only one process at a
// time can be registered.
int KXIPC_MSGQ_NOTIFY() {
    int q = g_msgq.load();
    if (q < 0) return -1;
    sigevent sev{};
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = 49;
    sev.sigev_value.sival_int = 0;
    if (mq_notify(q, &sev) != 0) {
        consolePerror("mq_notify");
        return -1;
    }
    return 0;
}

int KXIPC_MSGQ_SEND(const char* message, int length) {
    int q = g_msgq.load();
    if (q < 0 || !message || length < 0) return -1;
    // All messages carry priority 1, so they arrive in the order sent. The queue is non-blocking:
    // when it is full, or the message is longer than 16 bytes, the call fails at once and gives
    // -1.
    if (mq_send(q, message, static_cast<size_t>(length), 1) != 0) {
        consolePerror("mq_send error");
        return -1;
    }
    return 0;
}

int KXIPC_MSGQ_RECEIVE(char* buffer, int size) {
    int q = g_msgq.load();
    if (q < 0 || !buffer || size <= 0) return -1;
    // mq_receive refuses a buffer smaller than the queue's message size, so the message lands here
    // first and is then cut to the caller's size. With size 8, a 16-byte message yields its first
    // 8 bytes and the rest is lost.
    char msg[kMsgqMsgSize];
    ssize_t n = mq_receive(q, msg, sizeof msg, nullptr);
    // An empty queue also ends here, without a trace, as this is how a draining loop normally
    // stops. Success is 0, not the number of bytes received.
    if (n < 0) return -1;
    std::memcpy(buffer, msg, std::min<size_t>(static_cast<size_t>(n), static_cast<size_t>(size)));
    return 0;
}

// Gives the number of waiting messages; 0 stands for an empty queue as well as for a closed queue
// or a failed query.
int KXIPC_MSGQ_GETATT() {
    int q = g_msgq.load();
    if (q < 0) return 0;
    mq_attr attr{};
    if (mq_getattr(q, &attr) != 0) {
        consolePerror("get the message queue attribute error");
        return 0;
    }
    return static_cast<int>(attr.mq_curmsgs);
}

namespace {

std::atomic<uint32_t> g_unverifiedSignals{0};
std::atomic<long> g_unverifiedTraced{0};  // the id whose refusal was traced last

// The id in the block's slot for 48 is signalled only while it is the program
// that announces "/tMainApp" (its locked announcement, so alive): a stray or
// hostile write to the slot must not make this module signal another process.
bool mainAppVerified(long id) {
    if (publicTaskOpen("/tMainApp") == id) return true;
    g_unverifiedSignals.fetch_add(1, std::memory_order_relaxed);
    // Only a change of id is traced, while the counter above grows with each refusal. A slot that
    // stays wrong therefore does not flood the trace.
    if (g_unverifiedTraced.exchange(id) != id)
        trace(1, "signal to %ld skipped: not the running /tMainApp\n", id);
    return false;
}

}  // namespace

uint32_t KXIPC_UnverifiedSignals() {
    return g_unverifiedSignals.load(std::memory_order_relaxed);
}

// Delivers value to a task in one of two ways. Kind 0 with signal 48 goes through the message
// queue as text; the other cases look up a task id and use sigqueue. Kind 1 always aims at
// MainApp's id, whichever signal is sent, and that id must pass mainAppVerified. Any other kind
// finds id 0 and fails.
int KXIPC_SendSig(int kind, int signal, int value) {
    if (signal < 48 || signal > 53) return -1;
    if (kind == 0 && signal == 48) {
        if (g_msgq.load() < 0) return -1;
        char text[16];
        int n = std::snprintf(text, sizeof text, "%d", value);
        // The terminator is sent too: 300 becomes "300" and 4 bytes. The longest int takes 11
        // characters plus the terminator, so it fits both the buffer and the 16-byte message.
        return KXIPC_MSGQ_SEND(text, n + 1);
    }
    long id = ProcSHM_GetPid(kind, signal);
    // 0 means that nobody has announced the task. Neither 0 nor a negative number names a single
    // process, so nothing is sent.
    if (id < 1) return -1;
    if (kind == 1 && !mainAppVerified(id)) return -1;
    sigval v{};
    v.sival_int = value;
    if (sigqueue(static_cast<pid_t>(id), signal, v) != 0) {
        trace(1, "send signal %d failed errno = %d\n", signal, errno);
        return -1;
    }
    return 0;
}

// Splits a signal value into a type and a sub-value. 0 to 5 are returned as they are, 150 gives
// type 6 with sub-value 50, and 304, the code sent by ProcSHM_UpdateQualityCheck, gives type 7
// with sub-value 4. Negative values and 6 to 99 give type 8 with sub-value 0. A null subValue is
// accepted.
int KXIPC_SigPara2DataType(int value, int* subValue) {
    if (subValue) *subValue = 0;
    if (value >= 0 && value <= 5) return value;
    if (value >= 100 && value <= 299) {
        if (subValue) *subValue = value - 100;
        return 6;
    }
    if (value >= 300) {
        if (subValue) *subValue = value - 300;
        return 7;
    }
    return 8;
}

int KXIPC_DeInit() {
    int result = 0;
    std::string name = platformIpcName(kShmName);
    // A name that is already gone is no failure, so a second call can still return 0. The result
    // speaks for the block alone; the semaphores and queues are removed without affecting it.
    if (shm_unlink(name.c_str()) != 0 && errno != ENOENT) result = -1;
    if (void* base = KXIPC_GetSHMAddr()) {
        if (munmap(base, SHM_SIZE) != 0) result = -1;
        trace(1, "Deattach shared-memory\n");
        KXIPC_SetSHMAddr(nullptr);
    }
    KXIPC_DeInit_SEM();
    KXIPC_DeInit_MSGQ();
    KXIPC_EC20_DeInit_MSGQ();  // nothing of the link is left behind
    return result;
}

int KXIPC_DeInit_OneSem(int index) {
    char base[16];
    if (KXIPC_GetSemName(index, base) != 0) return -1;
    // The handle is swapped for null before closing, so a later wait or post reports "not open"
    // instead of using a closed semaphore. The name is unlinked even when this process never
    // opened it.
    if (sem_t* s = g_sems[index].exchange(nullptr)) sem_close(s);
    sem_unlink(platformIpcName(base).c_str());
    return 0;
}

int KXIPC_DeInit_SEM() {
    for (int i = 0; i < SHM_SEM_NUM; ++i) KXIPC_DeInit_OneSem(i);
    return 0;
}

int KXIPC_DeInit_MSGQ() {
    mq_unlink(platformIpcName(kMsgqName).c_str());
    int q = g_msgq.exchange(-1);
    if (q >= 0) mq_close(q);
    return 0;
}

// ---- channels ----

int ProcSHM_Init(int create) {
    ShmBlock* b = block();
    if (!b) return -1;
    if (!create) return 0;
    std::memset(static_cast<void*>(b), 0, sizeof *b);
    if (!Sr_Create(SHM_LOG_CAPACITY, &b->logRng, b->logData, b)) return -1;
    if (!PackRng_Create(SHM_OBS_SLOTS, &b->obsRng, b->obsData, SHM_OBS_SIZE, b)) return -1;
    if (!PackRng_Create(SHM_RTK_SLOTS, &b->rtkRng, b->rtkData, SHM_RTK_SIZE, b)) return -1;
    if (!PackRng_Create(SHM_DMI_SLOTS, &b->dmiRng, b->dmiData, SHM_DMI_SIZE, b)) return -1;
    return 0;
}

// Hands out a raw pointer into the mapping, with neither lock nor header check. The caller has to
// hold the channel's semaphore itself, and the pointer is dead once the block is unmapped or
// mapped anew.
void* ProcSHM_GetRng(int channel) {
    ShmBlock* b = block();
    if (!b) return nullptr;
    switch (channel) {
        case SHM_CH_OBS:
            return &b->obsRng;
        case SHM_CH_LOG:
            return &b->logRng;
        case SHM_CH_IMU:
            return &b->igtTransfer;
        case SHM_CH_DMI:
            return &b->dmiRng;
        case SHM_CH_RTCM:
            return b->baseEpoch;
        case SHM_CH_RTK:
            return &b->rtkRng;
        case SHM_CH_NAV:
            return b->navBlock;
        default:
            return nullptr;
    }
}

static PackRng* packRing(ShmBlock* b, int channel) {
    switch (channel) {
        case SHM_CH_OBS:
            return &b->obsRng;
        case SHM_CH_DMI:
            return &b->dmiRng;
        case SHM_CH_RTK:
            return &b->rtkRng;
        default:
            return nullptr;
    }
}

// Packet ring operations on a checked copy of the channel's header; the caller
// holds the channel's lock.  -1 (push) or 0 (pop) for a damaged header.
static int guardedPush(int channel, PackRng* shared, const void* record, int length) {
    PackRng h = snapshot(*shared);
    if (!packHeaderOk(channel, h)) return -1;
    int r = PackRng_Push(&h, record, length);
    // Both indices go back, so whatever the push did to either of them reaches the block. The
    // layout fields are left alone: a header damaged meanwhile is caught by the next check.
    shared->writeIndex = h.writeIndex;
    shared->readIndex = h.readIndex;
    return r;
}

static int guardedPop(int channel, PackRng* shared, void* buffer, int length) {
    PackRng h = snapshot(*shared);
    if (!packHeaderOk(channel, h)) return 0;
    int r = PackRng_Pop_Copy(&h, buffer, length);
    // A pop gives back the read index only, so it cannot overwrite the writer's position.
    shared->readIndex = h.readIndex;
    return r;
}

static int guardedPut(SrRng* shared, const void* record, int length) {
    SrRng h = snapshot(*shared);
    if (!srHeaderOk(h)) return 0;
    int r = Sr_BufPut(&h, record, length);
    shared->writeIndex = h.writeIndex;
    return r;
}

static int guardedGet(SrRng* shared, void* buffer, int length) {
    SrRng h = snapshot(*shared);
    if (!srHeaderOk(h)) return 0;
    int r = Sr_BufGet(&h, buffer, length);
    shared->readIndex = h.readIndex;
    return r;
}

// The stretch of a copied-in-place channel (the base epoch, or one record of the navigation block) that a
// message of `length` bytes takes; nullptr where it would run past it.
static uint8_t* fixedArea(ShmBlock* b, int channel, int index, int length) {
    // The base epoch ignores the index and takes any length up to SHM_OBS_SIZE. A shorter message
    // leaves the tail of the previous epoch in place.
    if (channel == SHM_CH_RTCM) return length <= SHM_OBS_SIZE ? b->baseEpoch : nullptr;
    int off = navOffset(index, length);
    return off >= 0 ? b->navBlock + off : nullptr;
}

// Stores one record under the channel's lock. The index matters only for the navigation channel,
// where it picks the record's place. The result is 0 for bad arguments or no block, and -1 for a
// damaged packet ring header; otherwise it is what the ring reports, or 1 for a copied area.
int ProcSHM_Push_Msg(int channel, int index, const void* record, int length) {
    ShmBlock* b = block();
    if (!b || channel < 0 || channel > SHM_CH_NAV) return 0;
    // Observations are dropped before the lock is taken while MainApp has no id in the block, so
    // their ring does not fill up beforehand.
    if (channel == SHM_CH_OBS && loadWord(b->pidMainApp) == 0) return 0;
    if (!record || length < 0) return 0;
    int result = 0;
    lockChannel(channel);
    switch (channel) {
        case SHM_CH_OBS:
        case SHM_CH_DMI:
        case SHM_CH_RTK:
            result = guardedPush(channel, packRing(b, channel), record, length);
            break;
        case SHM_CH_LOG:
            result = guardedPut(&b->logRng, record, length);
            break;
        case SHM_CH_RTCM:
        case SHM_CH_NAV:
            if (uint8_t* area = fixedArea(b, channel, index, length)) {
                std::memcpy(area, record, static_cast<size_t>(length));
                result = 1;
            }
            break;
        default:  // channel 2 is used in place
            break;
    }
    unlockChannel(channel);
    // On the other channels the record has already been stored by now, but the caller still gets 0
    // while MainApp has no id. A 0 therefore does not prove that nothing was written.
    if (loadWord(b->pidMainApp) == 0) return 0;
    return result;
}

// Ring channels consume what they return, because the read index moves on. The base epoch and
// navigation records are only copied, so asking again gives the same data, and the result is 1
// even if nothing was ever pushed. Unlike a push, this does not depend on MainApp's id.
int ProcSHM_Pop_Msg(int channel, int index, void* buffer, int length) {
    ShmBlock* b = block();
    if (!b || channel < 0 || channel > SHM_CH_NAV || !buffer || length < 0) return 0;
    int result = 0;
    lockChannel(channel);
    switch (channel) {
        case SHM_CH_OBS:
        case SHM_CH_DMI:
        case SHM_CH_RTK:
            result = guardedPop(channel, packRing(b, channel), buffer, length);
            break;
        case SHM_CH_LOG:
            result = guardedGet(&b->logRng, buffer, length);
            break;
        case SHM_CH_RTCM:
        case SHM_CH_NAV:
            if (const uint8_t* area = fixedArea(b, channel, index, length)) {
                std::memcpy(buffer, area, static_cast<size_t>(length));
                result = 1;
            }
            break;
        default:
            break;
    }
    unlockChannel(channel);
    return result;
}

// Counts packets for the packet rings but bytes for the log ring. Channels without a ring give 0,
// and so does a damaged header, which also adds to the fault count.
int ProcSHM_Num_Msg(int channel) {
    ShmBlock* b = block();
    if (!b || channel < 0 || channel > SHM_CH_NAV) return 0;
    int n = 0;
    lockChannel(channel);
    if (PackRng* r = packRing(b, channel)) {
        PackRng h = snapshot(*r);
        if (packHeaderOk(channel, h)) n = PackRng_NPack(&h);
    } else if (channel == SHM_CH_LOG) {
        SrRng h = snapshot(b->logRng);
        if (srHeaderOk(h)) n = Sr_NBytes(&h);
    }
    unlockChannel(channel);
    return n;
}

uint32_t ProcSHM_HeaderFaults() {
    return g_headerFaults.load(std::memory_order_relaxed);
}

// Task ids by signal: 48-51 in the block, where the other program reads them; 52 and 53 in this program.
static int32_t* blockPid(ShmBlock* b, int signal) {
    static constexpr int32_t ShmBlock::*kWords[] = {&ShmBlock::pidMainApp, &ShmBlock::pidPack,
                                                    &ShmBlock::pidSend, &ShmBlock::pidFile};
    if (!b || signal < 48 || signal > 51) return nullptr;
    // Signal 50, for example, takes entry 2, pidSend. The table order has to follow the signal
    // numbers.
    return &(b->*kWords[signal - 48]);
}

static std::atomic<long>* localPid(int signal) {
    return signal == 52 ? &g_pid52 : signal == 53 ? &g_pid53 : nullptr;
}

// Returns 0 in every case, so it does not tell whether the id was kept: other signal numbers, and
// 48 to 51 while no block is mapped, store nothing.
int ProcSHM_SetPid(int signal, long taskId) {
    if (int32_t* w = blockPid(block(), signal))
        storeWord(*w, static_cast<int32_t>(taskId));
    else if (std::atomic<long>* p = localPid(signal))
        *p = taskId;
    return 0;
}

// Kind 1 gives MainApp's id whatever the signal. Kind 0 gives the ids for 49 to 53 and refuses 48,
// which KXIPC_SendSig serves through the queue. 0 means unknown or not announced.
long ProcSHM_GetPid(int kind, int signal) {
    if (kind == 1)
        signal = 48;  // MainApp's id is asked for by kind
    else if (kind != 0 || signal == 48)
        return 0;
    if (int32_t* w = blockPid(block(), signal)) return loadWord(*w);
    if (std::atomic<long>* p = localPid(signal)) return p->load();
    return 0;
}

// ---- setting accessors ----

int ProcSHM_UpdateElmin(double elevationMask) {
    if (!underPara([&](ShmBlock& b) { b.config.elevationMask = elevationMask; })) return 0;
    // Sent after the mutex is free, so MainApp can read the new value at once. The result is
    // ignored: the setting is stored even when MainApp is not running, and 1 reports the store,
    // not the delivery.
    KXIPC_SendSig(1, 48, 300);
    return 1;
}

int ProcSHM_LoadElmin(double* elevationMask) {
    return elevationMask ? underPara([&](ShmBlock& b) { *elevationMask = b.config.elevationMask; }) : 0;
}

int ProcSHM_LoadNavSys(int32_t* systems) {
    return systems ? underPara([&](ShmBlock& b) { *systems = b.config.navSys; }) : 0;
}

int ProcSHM_LoadPosInterval(double* interval) {
    return interval ? underPara([&](ShmBlock& b) { *interval = b.config.posInterval; }) : 0;
}

int ProcSHM_UpdateTraceLevel(int level) {
    if (!underPara([&](ShmBlock& b) { b.config.appTraceLevel = level; })) return 0;
    KXIPC_SendSig(1, 48, 301);
    return 1;
}

int ProcSHM_LoadTraceLevel(int* level) {
    return level ? underPara([&](ShmBlock& b) { *level = b.config.appTraceLevel; }) : 0;
}

int ProcSHM_UpdateKfAssist(int32_t assist) {
    if (!underPara(
            [&](ShmBlock& b) { b.config.insConfig.process.assistFlags = static_cast<uint32_t>(assist); })) {
        return 0;
    }
    KXIPC_SendSig(1, 48, 302);
    return 1;
}

int ProcSHM_LoadKfAssist(int32_t* assist) {
    if (!assist) return 0;
    return underPara(
        [&](ShmBlock& b) { *assist = static_cast<int32_t>(b.config.insConfig.process.assistFlags); });
}

int ProcSHM_UpdateBaseLine(uint8_t flag, const double* values) {
    if (!values) return 0;
    // The flag and both values change under one lock, so ProcSHM_LoadBaseLine cannot return a flag
    // from one update with values from another. The caller's array must hold two doubles.
    if (!underPara([&](ShmBlock& b) {
            b.config.baselineFlag = flag;
            b.config.baseline[0] = values[0];
            b.config.baseline[1] = values[1];
        })) {
        return 0;
    }
    KXIPC_SendSig(1, 48, 303);
    return 1;
}

int ProcSHM_LoadBaseLine(uint8_t* flag, double* values) {
    if (!flag || !values) return 0;
    return underPara([&](ShmBlock& b) {
        *flag = b.config.baselineFlag;
        values[0] = b.config.baseline[0];
        values[1] = b.config.baseline[1];
    });
}

int ProcSHM_UpdateQualityCheck(uint8_t bits) {
    if (!underPara([&](ShmBlock& b) { b.config.qualityCheck = bits; })) return 0;
    KXIPC_SendSig(1, 48, 304);
    return 1;
}

int ProcSHM_LoadQualityCheck(uint8_t* bits) {
    return bits ? underPara([&](ShmBlock& b) { *bits = b.config.qualityCheck; }) : 0;
}

// Copies exactly HAL_SAVED_ALIGN_SIZE raw bytes, so the caller's record must be at least that
// long. No signal follows; a reader sees the change when it next loads the record.
int ProcSHM_UpdateSavedAlign(const void* record) {
    if (!record) return 0;
    return underPara([&](ShmBlock& b) { std::memcpy(b.config.savedAlign, record, HAL_SAVED_ALIGN_SIZE); });
}

int ProcSHM_LoadSavedAlign(void* record) {
    if (!record) return 0;
    return underPara([&](ShmBlock& b) { std::memcpy(record, b.config.savedAlign, HAL_SAVED_ALIGN_SIZE); });
}

// The version is four raw bytes with no terminator added, so a reader that wants text must supply
// its own.
int ProcSHM_UpdateSolVer(const void* version) {
    if (!version) return 0;
    return underPara([&](ShmBlock& b) { std::memcpy(b.solVersion, version, 4); });
}

int ProcSHM_LoadSolVer(void* version) {
    if (!version) return 0;
    return underPara([&](ShmBlock& b) { std::memcpy(version, b.solVersion, 4); });
}

int ProcSHM_UpdateINSIGNOREGNSS(uint8_t value) {
    return underPara([&](ShmBlock& b) { storeByte(b.insIgnoreGnss, value); });
}

// A stored 0 and a block that is not mapped look the same to the caller.
uint8_t ProcSHM_LoadINSIGNOREGNSS() {
    uint8_t v = 0;
    underPara([&](ShmBlock& b) { v = loadByte(b.insIgnoreGnss); });
    return v;
}

// Generates an update and a load function for a one-byte flag. A single atomic byte cannot be seen
// half-written, so these skip the "/SEM_PARA" mutex and do not wait on other tasks. The price is
// that two flags set in a row are not seen as one change. Load gives 0 when no block is mapped.
#define SHM_FLAG_ACCESSORS(Name, member)      \
    int ProcSHM_Update##Name(uint8_t value) { \
        ShmBlock* b = block();                \
        if (!b) return 0;                     \
        storeByte(b->member, value);          \
        return 1;                             \
    }                                         \
    uint8_t ProcSHM_Load##Name() {            \
        ShmBlock* b = block();                \
        return b ? loadByte(b->member) : 0;   \
    }

SHM_FLAG_ACCESSORS(VeskFinish, veskFinish)
SHM_FLAG_ACCESSORS(KfFinish, kfFinish)
SHM_FLAG_ACCESSORS(GetUpt, getUpt)
SHM_FLAG_ACCESSORS(GetAlign, getAlign)
#undef SHM_FLAG_ACCESSORS

int ProcSHM_LoadSta(void* buffer) {
    ShmBlock* b = block();
    if (!b || !buffer) return 0;
    // The station status has no semaphore of its own and shares the one of the RTCM channel with
    // the base epoch. ProcSHM_StoreSta takes the same lock, so a reader does not get a
    // half-written status. The buffer must hold SHM_STA_SIZE bytes.
    lockChannel(SHM_CH_RTCM);
    std::memcpy(buffer, &b->station, SHM_STA_SIZE);
    unlockChannel(SHM_CH_RTCM);
    return 1;
}

int ProcSHM_StoreSta(const ShmStationStatus* sta) {
    ShmBlock* b = block();
    if (!b || !sta) return 0;
    lockChannel(SHM_CH_RTCM);
    std::memcpy(&b->station, sta, sizeof *sta);
    unlockChannel(SHM_CH_RTCM);
    return 1;
}
