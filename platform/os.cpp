#include "platform/os.h"
#include "platform/clock.h"
#include "platform/sem_lock.h"

#include <link.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define RCV_TSAN_LOCKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RCV_TSAN_LOCKS 1
#endif
#endif
#ifdef RCV_TSAN_LOCKS
#include <sanitizer/tsan_interface.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A busy-wait this long or longer sleeps until the last kSpinUs of its span.
constexpr unsigned kSleepingDelayUs = 2000;
constexpr unsigned kSpinUs = 200;

const Clock::time_point g_start = Clock::now();

int initialRate() {
    const char* env = std::getenv("RCV_TICK_RATE");
    int rate = env ? std::atoi(env) : 0;
    return rate > 0 && rate <= 100000 ? rate : 100;
}
std::atomic<int> g_clockRate{initialRate()};

// ---- semaphores ----

enum class SemKind { Binary, Counting, Mutex };

// A task waiting in a take sleeps on a word of its own (a futex), which a give
// sets and wakes.  Not on a condition shared by the waiters: the C library's
// wake of a shared condition may wait until every task woken by the wake before
// it has run, and a loaded host may keep such a task off the processor for
// long, while on the board a give never waits for another task.
struct SemWaiter {
    std::atomic<uint32_t> woken{0};
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

// Sleeps while *word is `expected`, for `rel` at most (null: no limit); may
// return early (a wake meant for an earlier user of the word).
void futexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* rel) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, rel, nullptr, 0);
}
// Wakes the task sleeping on *word.  Called after the semaphore's lock is let
// go, the waiter may have gone meanwhile: the word's memory stays mapped (a
// task's stack), and a stray wake is one its next user's wait loop absorbs.
void futexWake(std::atomic<uint32_t>* word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// A semaphore's record is made once for its slot of the table and never freed: a
// semaphore deleted leaves it to the next one created in that slot, once no task
// is inside it any more.  So a take or give finds its record without a lock.
struct Sem {
    SemKind kind = SemKind::Binary;
    int options = 0;
    std::mutex m;
    long count = 0;
    bool deleted = false;
    TASK_ID owner = 0;               // mutex only
    int depth = 0;                   // mutex only
    std::deque<SemWaiter*> waiters;  // in the order they came; only the first may take
    std::atomic<bool> lock{false};   // semTrackAsLock: the sanitizer sees takes and gives as a lock
    std::atomic<uint32_t> gen{0};    // the generation of the handle in use; 0: none
    std::atomic<int> users{0};       // lookups inside the record now
    uint32_t lastGen = 0;            // the table's, under its mutex
};

// The sanitizer's view of a semaphore that serves as a lock.  The annotations
// bracket the whole take and give, so the semaphore's own mutex and condition
// inside stay out of the lock graph.
#ifdef RCV_TSAN_LOCKS
void lockPreTake(Sem& s, bool tryOnly) {
    if (s.lock.load(std::memory_order_relaxed))
        __tsan_mutex_pre_lock(&s, tryOnly ? __tsan_mutex_try_lock : 0);
}
void lockPostTake(Sem& s, bool tryOnly, bool got) {
    if (!s.lock.load(std::memory_order_relaxed)) return;
    unsigned flags = tryOnly ? __tsan_mutex_try_lock : 0;
    if (!got) flags |= __tsan_mutex_try_lock_failed;
    __tsan_mutex_post_lock(&s, flags, 0);
}
void lockPreGive(Sem& s) {
    if (s.lock.load(std::memory_order_relaxed)) __tsan_mutex_pre_unlock(&s, 0);
}
void lockPostGive(Sem& s) {
    if (s.lock.load(std::memory_order_relaxed)) __tsan_mutex_post_unlock(&s, 0);
}
#else
void lockPreTake(Sem&, bool) {}
void lockPostTake(Sem&, bool, bool) {}
void lockPreGive(Sem&) {}
void lockPostGive(Sem&) {}
#endif

// Slots in chunks that never move, so a lookup reads them without the table's
// mutex, which only creation and deletion take.
constexpr size_t kSemChunkBits = 10;
constexpr size_t kSemChunkSlots = size_t{1} << kSemChunkBits;
constexpr size_t kSemSlots = 0xfffffe;  // the index field of a handle
constexpr size_t kSemChunks = (kSemSlots + kSemChunkSlots - 1) / kSemChunkSlots;

struct SemChunk {
    std::atomic<Sem*> slots[kSemChunkSlots]{};
};

struct SemTable {
    std::mutex m;
    std::atomic<SemChunk*> chunks[kSemChunks]{};
    size_t used = 0;  // slots made so far
    std::vector<size_t> freeSlots;
};

SemTable& semTable() {
    static SemTable* t = new SemTable;  // lives for the whole process
    return *t;
}

SEM_ID makeHandle(size_t index, uint32_t gen) {
    uintptr_t v = (static_cast<uintptr_t>(gen) << 24) | (index + 1);
    return reinterpret_cast<SEM_ID>(v);
}

Sem* slotSem(SemTable& t, size_t index) {
    if (index >= kSemSlots) return nullptr;
    SemChunk* c = t.chunks[index >> kSemChunkBits].load(std::memory_order_acquire);
    return c ? c->slots[index & (kSemChunkSlots - 1)].load(std::memory_order_acquire) : nullptr;
}

// A semaphore found by its handle, held against reuse of its record while in use.
class SemRef {
  public:
    SemRef() = default;
    explicit SemRef(Sem* s) : s_(s) {}
    SemRef(const SemRef&) = delete;
    SemRef& operator=(const SemRef&) = delete;
    ~SemRef() {
        if (s_) s_->users.fetch_sub(1, std::memory_order_release);
    }
    explicit operator bool() const { return s_ != nullptr; }
    Sem* operator->() const { return s_; }
    Sem& operator*() const { return *s_; }

  private:
    Sem* s_ = nullptr;
};

SemRef lookup(SEM_ID id) {
    uintptr_t v = reinterpret_cast<uintptr_t>(id);
    if (v == 0) return SemRef();
    size_t index = (v & 0xffffff) - 1;
    uint32_t gen = static_cast<uint32_t>(v >> 24);
    Sem* s = slotSem(semTable(), index);
    if (!s) return SemRef();
    // Counted in before the generation is read: a record counted in is not made over.
    s->users.fetch_add(1, std::memory_order_seq_cst);
    if (gen == 0 || s->gen.load(std::memory_order_seq_cst) != gen) {
        s->users.fetch_sub(1, std::memory_order_release);
        return SemRef();
    }
    return SemRef(s);
}

// A slot whose record nobody is inside (a new one when none is free), its record
// set up afresh as the semaphore given; its handle.
SEM_ID registerSem(SemKind kind, int options, long count) {
    SemTable& t = semTable();
    std::lock_guard<std::mutex> lk(t.m);
    Sem* s = nullptr;
    size_t index = 0;
    for (size_t k = t.freeSlots.size(); k-- > 0;) {
        Sem* f = slotSem(t, t.freeSlots[k]);
        if (f->users.load(std::memory_order_seq_cst) == 0) {
            index = t.freeSlots[k];
            s = f;
            t.freeSlots.erase(t.freeSlots.begin() + static_cast<std::ptrdiff_t>(k));
            break;
        }
    }
    if (!s) {
        if (t.used >= kSemSlots) return nullptr;
        index = t.used;
        std::atomic<SemChunk*>& chunk = t.chunks[index >> kSemChunkBits];
        if (!chunk.load(std::memory_order_relaxed)) chunk.store(new SemChunk, std::memory_order_release);
        s = new Sem;
        chunk.load(std::memory_order_relaxed)
            ->slots[index & (kSemChunkSlots - 1)]
            .store(s, std::memory_order_release);
        ++t.used;
    }
    {
        std::lock_guard<std::mutex> sk(s->m);
        s->kind = kind;
        s->options = options;
        s->count = count;
        s->deleted = false;
        s->owner = 0;
        s->depth = 0;
        s->waiters.clear();
        s->lock.store(false, std::memory_order_relaxed);
    }
    s->lastGen = (s->lastGen + 1) & 0xffffff;
    if (s->lastGen == 0) s->lastGen = 1;
    s->gen.store(s->lastGen, std::memory_order_seq_cst);
    return makeHandle(index, s->lastGen);
}

bool available(Sem& s, TASK_ID self) {
    if (s.kind == SemKind::Mutex) return s.depth == 0 || s.owner == self;
    return s.count > 0;
}

// The first waiter, marked woken under the semaphore's lock; the caller wakes
// it (futexWake) once the lock is let go.  Null when none waits.
SemWaiter* firstToWake(Sem& s) {
    if (s.waiters.empty()) return nullptr;
    SemWaiter* w = s.waiters.front();
    w->woken.store(1, std::memory_order_release);
    return w;
}

void acquire(Sem& s, TASK_ID self) {
    if (s.kind == SemKind::Mutex) {
        s.owner = self;
        ++s.depth;
    } else {
        --s.count;
    }
}

// ---- tasks ----

struct TaskRec {
    std::string name;
    int priority = 0;
    int options = 0;
    size_t stackSize = 0;
    bool done = false;
    bool spawned = false;
};

struct TaskTable {
    std::mutex m;
    std::condition_variable cv;
    std::map<TASK_ID, std::shared_ptr<TaskRec>> tasks;
};

TaskTable& taskTable() {
    static TaskTable* t = new TaskTable;
    return *t;
}

struct SpawnArgs {
    FUNCPTR entry;
    long a[10];
    std::shared_ptr<TaskRec> rec;
    std::mutex m;
    std::condition_variable cv;
    TASK_ID id = 0;
};

thread_local std::shared_ptr<TaskRec> t_self;

void endTask() {
    TaskTable& t = taskTable();
    std::lock_guard<std::mutex> lk(t.m);
    TASK_ID self = taskIdSelf();
    auto it = t.tasks.find(self);
    if (it != t.tasks.end() && it->second == t_self) t.tasks.erase(it);
    if (t_self) t_self->done = true;
    t.cv.notify_all();
}

void* taskTrampoline(void* p) {
    SpawnArgs* args = static_cast<SpawnArgs*>(p);
    FUNCPTR entry = args->entry;
    long a[10];
    std::memcpy(a, args->a, sizeof(a));
    t_self = args->rec;
    TASK_ID self = taskIdSelf();
    {
        TaskTable& t = taskTable();
        std::lock_guard<std::mutex> lk(t.m);
        t.tasks[self] = t_self;
    }
    {
        std::lock_guard<std::mutex> lk(args->m);
        args->id = self;
        args->cv.notify_all();
    }
    // args belongs to the spawner from here on.
    char shortName[16];
    std::snprintf(shortName, sizeof(shortName), "%s", t_self->name.c_str());
    pthread_setname_np(pthread_self(), shortName);
    entry(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    endTask();
    return nullptr;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RCV_SANITIZED_STACKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RCV_SANITIZED_STACKS 1
#endif

// What the C library takes from every thread's stack allocation before the
// thread runs: the static thread-local storage of the program and of the
// libraries loaded with it, and its own thread record.
size_t libcStackShare() {
    static const size_t share = [] {
        size_t tls = 0;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* sum) {
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                    if (ph.p_type == PT_TLS) *static_cast<size_t*>(sum) += ph.p_memsz + ph.p_align;
                }
                return 0;
            },
            &tls);
        return tls + 16 * 1024;
    }();
    return share;
}

// A task's stack on the host: its frames are larger than on the board, and
// larger again under the sanitizers (whose run-time also keeps its per-thread
// state in the stack's allocation), so every task gets a multiple of what it
// asks for, and at least a floor, on top of what the C library takes.
size_t effectiveStack(size_t requested) {
#ifdef RCV_SANITIZED_STACKS
    const size_t floor = 1024 * 1024, factor = 4;
#else
    const size_t floor = 256 * 1024, factor = 2;
#endif
    const size_t s = std::max(floor, requested * factor) + libcStackShare();
    return (s + 4095) & ~static_cast<size_t>(4095);
}

int g_consoleFd = 2;
std::mutex g_consoleMutex;

}  // namespace

SEM_ID semBCreate(int options, SemBInitial initial) {
    return registerSem(SemKind::Binary, options, initial == SEM_FULL ? 1 : 0);
}

SEM_ID semCCreate(int options, int initialCount) {
    if (initialCount < 0) return nullptr;
    return registerSem(SemKind::Counting, options, initialCount);
}

SEM_ID semMCreate(int options) {
    return registerSem(SemKind::Mutex, options, 0);
}

namespace {
int takeSem(const SemRef& s, int ticks) {
    TASK_ID self = taskIdSelf();
    std::unique_lock<std::mutex> lk(s->m);
    if (s->deleted) {
        errno = S_objLib_OBJ_ID_ERROR;
        return ERROR;
    }
    // The owner of a mutex goes through at once, even with other tasks queued for it.
    bool reentry = s->kind == SemKind::Mutex && s->depth > 0 && s->owner == self;
    if (reentry || (s->waiters.empty() && available(*s, self))) {
        acquire(*s, self);
        return OK;
    }
    if (ticks == NO_WAIT) {
        errno = S_objLib_OBJ_UNAVAILABLE;
        return ERROR;
    }
    SemWaiter me;
    s->waiters.push_back(&me);
    const bool timed = ticks >= 0;
    const auto deadline =
        Clock::now() +
        std::chrono::microseconds(timed ? static_cast<int64_t>(ticks) * 1000000 / g_clockRate.load() : 0);
    bool got = false;
    for (;;) {
        if (s->deleted) break;
        if (s->waiters.front() == &me && available(*s, self)) {
            got = true;
            break;
        }
        timespec rel{};
        if (timed) {
            const auto left =
                std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            rel.tv_sec = static_cast<time_t>(left / 1000000000);
            rel.tv_nsec = static_cast<long>(left % 1000000000);
        }
        me.woken.store(0, std::memory_order_relaxed);  // a give after this sets it again
        lk.unlock();
        futexWait(&me.woken, 0, timed ? &rel : nullptr);
        lk.lock();
    }
    s->waiters.erase(std::find(s->waiters.begin(), s->waiters.end(), &me));
    if (got) acquire(*s, self);
    // The next waiter may be able to go now (a count left, a waiter before it gone).
    SemWaiter* next = firstToWake(*s);
    const bool deleted = s->deleted;
    lk.unlock();
    if (next) futexWake(&next->woken);
    if (deleted) {
        errno = S_objLib_OBJ_DELETED;
        return ERROR;
    }
    if (!got) {
        errno = S_objLib_OBJ_TIMEOUT;
        return ERROR;
    }
    return OK;
}

// The waiters are woken after the lock is let go: a task woken while the giver
// still holds it (the host may take the giver off the processor right at the
// wake) would sleep again on the lock until the giver runs, where on the board
// a give from a routine makes the task ready at once.
int giveSem(const SemRef& s) {
    std::unique_lock<std::mutex> lk(s->m);
    if (s->deleted) {
        errno = S_objLib_OBJ_ID_ERROR;
        return ERROR;
    }
    switch (s->kind) {
        case SemKind::Mutex:
            if (s->depth == 0 || s->owner != taskIdSelf()) {
                errno = S_objLib_OBJ_UNAVAILABLE;
                return ERROR;
            }
            if (--s->depth == 0) s->owner = 0;
            break;
        case SemKind::Binary:
            s->count = 1;
            break;
        case SemKind::Counting:
            if (s->count < 0x7fffffff) ++s->count;
            break;
    }
    SemWaiter* first = firstToWake(*s);
    lk.unlock();
    if (first) futexWake(&first->woken);
    return OK;
}

}  // namespace

int semTake(SEM_ID id, int ticks) {
    SemRef s = lookup(id);
    if (!s) {
        errno = S_objLib_OBJ_ID_ERROR;
        return ERROR;
    }
    const bool tryOnly = ticks >= 0;
    lockPreTake(*s, tryOnly);
    const int r = takeSem(s, ticks);
    lockPostTake(*s, tryOnly, r == OK);
    return r;
}

int semGive(SEM_ID id) {
    SemRef s = lookup(id);
    if (!s) {
        errno = S_objLib_OBJ_ID_ERROR;
        return ERROR;
    }
    lockPreGive(*s);
    const int r = giveSem(s);
    lockPostGive(*s);
    return r;
}

void semTrackAsLock(SEM_ID id) {
    SemRef s = lookup(id);
    if (s && s->kind == SemKind::Binary) s->lock.store(true, std::memory_order_relaxed);
}

int semDelete(SEM_ID id) {
    SemRef s = lookup(id);
    if (!s) {
        errno = S_objLib_OBJ_ID_ERROR;
        return ERROR;
    }
    const uintptr_t v = reinterpret_cast<uintptr_t>(id);
    const uint32_t gen = static_cast<uint32_t>(v >> 24);
    {
        SemTable& t = semTable();
        std::lock_guard<std::mutex> lk(t.m);
        uint32_t expected = gen;
        if (!s->gen.compare_exchange_strong(expected, 0, std::memory_order_seq_cst)) {
            errno = S_objLib_OBJ_ID_ERROR;  // deleted meanwhile
            return ERROR;
        }
        t.freeSlots.push_back((v & 0xffffff) - 1);
    }
#ifdef RCV_TSAN_LOCKS
    if (s->lock.load(std::memory_order_relaxed)) __tsan_mutex_destroy(&*s, 0);
#endif
    std::vector<SemWaiter*> waiting;
    {
        std::lock_guard<std::mutex> lk(s->m);
        s->deleted = true;
        for (SemWaiter* w : s->waiters) {
            w->woken.store(1, std::memory_order_release);
            waiting.push_back(w);
        }
    }
    for (SemWaiter* w : waiting) futexWake(&w->woken);
    return OK;
}

int sysClkRateGet() {
    return g_clockRate.load();
}

int sysClkRateSet(int ticksPerSecond) {
    if (ticksPerSecond <= 0 || ticksPerSecond > 100000) return ERROR;
    g_clockRate.store(ticksPerSecond);
    return OK;
}

uint64_t tickGet() {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_start).count();
    return static_cast<uint64_t>(us) * static_cast<uint64_t>(g_clockRate.load()) / 1000000u;
}

int taskDelay(int ticks) {
    if (ticks < 0) ticks = 0;
    int rate = g_clockRate.load();
    int64_t us = static_cast<int64_t>(ticks) * 1000000 / rate;
    struct timespec ts;
    ts.tv_sec = us / 1000000;
    ts.tv_nsec = (us % 1000000) * 1000;
    if (ticks == 0) {
        sched_yield();
        return OK;
    }
    while (nanosleep(&ts, &ts) != 0) {
        if (errno != EINTR) return ERROR;
    }
    return OK;
}

TASK_ID taskSpawn(const char* name, int priority, int options, size_t stackSize, FUNCPTR entry, long a1,
                  long a2, long a3, long a4, long a5, long a6, long a7, long a8, long a9, long a10) {
    if (!entry) return TASK_ID_ERROR;
    auto rec = std::make_shared<TaskRec>();
    rec->name = name ? name : "";
    rec->priority = priority;
    rec->options = options;
    rec->stackSize = stackSize;
    rec->spawned = true;
    auto* args = new SpawnArgs;
    args->entry = entry;
    long a[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    std::memcpy(args->a, a, sizeof(a));
    args->rec = rec;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, effectiveStack(stackSize));
    pthread_t th;
    int rc = pthread_create(&th, &attr, taskTrampoline, args);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete args;
        errno = rc;
        return TASK_ID_ERROR;
    }
    TASK_ID id;
    {
        std::unique_lock<std::mutex> lk(args->m);
        args->cv.wait(lk, [&] { return args->id != 0; });
        id = args->id;
    }
    delete args;
    return id;
}

TASK_ID taskIdSelf() {
    thread_local TASK_ID self = static_cast<TASK_ID>(syscall(SYS_gettid));
    return self;
}

const char* taskName(TASK_ID id) {
    if (id == 0 || id == taskIdSelf()) {
        if (t_self) return t_self->name.c_str();
        thread_local char buf[16];
        if (pthread_getname_np(pthread_self(), buf, sizeof(buf)) != 0) buf[0] = 0;
        return buf;
    }
    TaskTable& t = taskTable();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.tasks.find(id);
    // The record stays alive while the task runs; the name text does not change.
    return it == t.tasks.end() ? "" : it->second->name.c_str();
}

TASK_ID taskNameToId(const char* name) {
    if (!name) return TASK_ID_ERROR;
    TaskTable& t = taskTable();
    std::lock_guard<std::mutex> lk(t.m);
    for (auto& [id, rec] : t.tasks) {
        if (!rec->done && rec->name == name) return id;
    }
    return TASK_ID_ERROR;
}

int taskPriorityGet(TASK_ID id, int* priority) {
    if (!priority) return ERROR;
    if (id == 0) id = taskIdSelf();
    TaskTable& t = taskTable();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.tasks.find(id);
    if (it == t.tasks.end()) return ERROR;
    *priority = it->second->priority;
    return OK;
}

int taskPrioritySet(TASK_ID id, int priority) {
    if (id == 0) id = taskIdSelf();
    if (priority < 0 || priority > 255) return ERROR;
    TaskTable& t = taskTable();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.tasks.find(id);
    if (it == t.tasks.end()) return ERROR;
    it->second->priority = priority;
    return OK;
}

bool taskIdVerify(TASK_ID id) {
    if (id == 0) return false;
    TaskTable& t = taskTable();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.tasks.find(id);
    return it != t.tasks.end() && !it->second->done;
}

TASK_ID taskRegisterSelf(const char* name, int priority) {
    auto rec = std::make_shared<TaskRec>();
    rec->name = name ? name : "";
    rec->priority = priority;
    t_self = rec;
    TASK_ID self = taskIdSelf();
    TaskTable& t = taskTable();
    std::lock_guard<std::mutex> lk(t.m);
    t.tasks[self] = rec;
    return self;
}

int taskWaitEnd(TASK_ID id, int ticks) {
    TaskTable& t = taskTable();
    std::unique_lock<std::mutex> lk(t.m);
    auto gone = [&] { return t.tasks.find(id) == t.tasks.end(); };
    if (ticks < 0) {
        t.cv.wait(lk, gone);
        return OK;
    }
    auto deadline =
        Clock::now() + std::chrono::microseconds(static_cast<int64_t>(ticks) * 1000000 / g_clockRate.load());
    return t.cv.wait_until(lk, deadline, gone) ? OK : ERROR;
}

int taskCount() {
    TaskTable& t = taskTable();
    std::lock_guard<std::mutex> lk(t.m);
    return static_cast<int>(t.tasks.size());
}

void osUsDelay(unsigned microseconds) {
    if (clockIsManual()) {  // a busy-wait moves manual time
        clockAdvanceUs(microseconds);
        return;
    }
    const auto end = Clock::now() + std::chrono::microseconds(microseconds);
    // A long wait (the 10 ms between the two event outputs, which the output task
    // makes once a second) sleeps all but its last stretch.  On the board the tasks
    // of higher priority preempt a busy-waiting task at once; here nothing enforces
    // the task priorities, and a spinning task would hold one of the few processors
    // that the epoch's road needs (its send task, the client) for the whole wait.
    if (microseconds >= kSleepingDelayUs)
        std::this_thread::sleep_until(end - std::chrono::microseconds(kSpinUs));
    while (Clock::now() < end) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

int consoleFd() {
    std::lock_guard<std::mutex> lk(g_consoleMutex);
    return g_consoleFd;
}

void consoleFdSet(int fd) {
    std::lock_guard<std::mutex> lk(g_consoleMutex);
    g_consoleFd = fd;
}

void consoleWrite(const char* text, size_t length) {
    if (!text) return;
    std::lock_guard<std::mutex> lk(g_consoleMutex);
    if (g_consoleFd < 0) return;
    while (length > 0) {
        ssize_t n = write(g_consoleFd, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
}

int consolePrintf(const char* format, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    if (n < 0) return n;
    size_t len = static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1;
    consoleWrite(buf, len);
    return n;
}

void consolePerror(const char* text) {
    int err = errno;
    char buf[256];
    const char* what = strerror_r(err, buf, sizeof(buf));
    if (text && *text) {
        consolePrintf("%s: %s\n", text, what);
    } else {
        consolePrintf("%s\n", what);
    }
    errno = err;
}
