#include <gtest/gtest.h>

#include <pthread.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.h"
#include "platform/os.h"
#include "platform/settings.h"

namespace {

std::atomic<int> g_ran{0};

void entry(long a, long, long, long, long, long, long, long, long, long) {
    g_ran += static_cast<int>(a);
    taskDelay(sysClkRateGet() / 10);
}

TEST(Os, SemaphoreKindsAndTimeouts) {
    SEM_ID c = semCCreate(SEM_Q_FIFO, 2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(semTake(c, NO_WAIT), OK);
    EXPECT_EQ(semTake(c, NO_WAIT), OK);
    EXPECT_EQ(semTake(c, NO_WAIT), ERROR);
    EXPECT_EQ(errno, S_objLib_OBJ_UNAVAILABLE);
    EXPECT_EQ(semTake(c, 1), ERROR);
    EXPECT_EQ(errno, S_objLib_OBJ_TIMEOUT);
    EXPECT_EQ(semDelete(c), OK);
    EXPECT_EQ(semTake(c, NO_WAIT), ERROR);
    EXPECT_EQ(errno, S_objLib_OBJ_ID_ERROR);
    EXPECT_EQ(semGive(c), ERROR);

    SEM_ID m = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
    EXPECT_EQ(semTake(m, WAIT_FOREVER), OK);
    EXPECT_EQ(semTake(m, WAIT_FOREVER), OK);  // re-entrant for its owner
    EXPECT_EQ(semGive(m), OK);
    EXPECT_EQ(semGive(m), OK);
    EXPECT_EQ(semGive(m), ERROR);  // not held
    semDelete(m);

    SEM_ID b = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    EXPECT_EQ(semGive(b), OK);
    EXPECT_EQ(semGive(b), OK);  // binary: stays at one
    EXPECT_EQ(semTake(b, NO_WAIT), OK);
    EXPECT_EQ(semTake(b, NO_WAIT), ERROR);
    semDelete(b);
}

SEM_ID g_mutex;
std::atomic<bool> g_waiterGot{false};
void waiter(long, long, long, long, long, long, long, long, long, long) {
    if (semTake(g_mutex, WAIT_FOREVER) == OK) {
        g_waiterGot = true;
        semGive(g_mutex);
    }
}

TEST(Os, MutexOwnerReentersPastQueuedWaiters) {
    g_mutex = semMCreate(SEM_Q_PRIORITY);
    ASSERT_EQ(semTake(g_mutex, WAIT_FOREVER), OK);
    TASK_ID id = taskSpawn("tWaiter", 100, 0, 0, waiter);
    taskDelay(sysClkRateGet() / 20);  // let the waiter queue up
    EXPECT_EQ(semTake(g_mutex, NO_WAIT), OK);
    EXPECT_EQ(semGive(g_mutex), OK);
    EXPECT_FALSE(g_waiterGot.load());
    EXPECT_EQ(semGive(g_mutex), OK);
    EXPECT_EQ(taskWaitEnd(id, WAIT_FOREVER), OK);
    EXPECT_TRUE(g_waiterGot.load());
    semDelete(g_mutex);
}

SEM_ID g_doomed;
std::atomic<int> g_doomedErrno{0};
void doomedWaiter(long, long, long, long, long, long, long, long, long, long) {
    if (semTake(g_doomed, WAIT_FOREVER) == ERROR) g_doomedErrno = errno;
}

// A deleted semaphore's handle stays dead when its slot serves a new one, and a
// task waiting on it leaves with the deletion, the new one untouched by it.
TEST(Os, DeletedHandlesStayDeadWhenTheirSlotIsReused) {
    g_doomed = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    ASSERT_NE(g_doomed, nullptr);
    TASK_ID id = taskSpawn("tDoomed", 100, 0, 0, doomedWaiter);
    taskDelay(sysClkRateGet() / 20);  // let it wait
    ASSERT_EQ(semDelete(g_doomed), OK);
    std::vector<SEM_ID> made;
    for (int i = 0; i < 8; ++i) made.push_back(semBCreate(SEM_Q_FIFO, SEM_EMPTY));
    ASSERT_EQ(taskWaitEnd(id, 10 * sysClkRateGet()), OK) << "still waiting on the deleted one";
    EXPECT_EQ(g_doomedErrno.load(), S_objLib_OBJ_DELETED);
    for (SEM_ID s : made) {
        ASSERT_NE(s, nullptr);
        EXPECT_NE(s, g_doomed);
        EXPECT_EQ(semTake(s, NO_WAIT), ERROR) << "made empty";
        EXPECT_EQ(semGive(s), OK);
    }
    for (SEM_ID s : made) ASSERT_EQ(semDelete(s), OK);
    SEM_ID again = semCCreate(SEM_Q_FIFO, 0);  // the first slot freed, free of users now
    for (SEM_ID dead : {g_doomed, made[0], made[7]}) {
        EXPECT_EQ(semGive(dead), ERROR);
        EXPECT_EQ(errno, S_objLib_OBJ_ID_ERROR);
        EXPECT_EQ(semTake(dead, NO_WAIT), ERROR);
        EXPECT_EQ(semDelete(dead), ERROR);
    }
    EXPECT_EQ(semGive(again), OK);
    EXPECT_EQ(semTake(again, NO_WAIT), OK);
    EXPECT_EQ(semDelete(again), OK);
}

// Tasks giving and taking their own semaphores while others are made and
// deleted beside them, and stale handles tried all along: every take and give
// of a live handle holds, every stale one is refused.
TEST(Os, SemaphoresMadeAndDeletedUnderConcurrentUse) {
    std::atomic<bool> stop{false};
    std::atomic<int> faults{0};
    std::vector<SEM_ID> stale;
    for (int i = 0; i < 16; ++i) {
        SEM_ID s = semCCreate(SEM_Q_FIFO, 0);
        stale.push_back(s);
        semDelete(s);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                SEM_ID s = semCCreate(SEM_Q_FIFO, 0);
                if (!s || semGive(s) != OK || semGive(s) != OK || semTake(s, NO_WAIT) != OK ||
                    semTake(s, NO_WAIT) != OK || semTake(s, NO_WAIT) != ERROR || semDelete(s) != OK) {
                    ++faults;
                }
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            for (SEM_ID s : stale) {
                if (semGive(s) != ERROR || semTake(s, NO_WAIT) != ERROR) ++faults;
            }
        }
    });
    for (size_t t = 0; t < 4; ++t) threads[t].join();
    stop = true;
    threads.back().join();
    EXPECT_EQ(faults.load(), 0);
}

TEST(Os, TasksAreNamedAndWaitable) {
    TASK_ID id = taskSpawn("tUnitTest", 120, VX_FP_TASK, 4096, entry, 5);
    ASSERT_GT(id, 0);
    EXPECT_EQ(taskNameToId("tUnitTest"), id);
    int prio = 0;
    EXPECT_EQ(taskPriorityGet(id, &prio), OK);
    EXPECT_EQ(prio, 120);
    EXPECT_STREQ(taskName(id), "tUnitTest");
    EXPECT_EQ(taskWaitEnd(id, WAIT_FOREVER), OK);
    EXPECT_EQ(g_ran.load(), 5);
    EXPECT_EQ(taskNameToId("tUnitTest"), TASK_ID_ERROR);
    EXPECT_FALSE(taskIdVerify(id));
}

std::atomic<size_t> g_stackBytes{0};
void stackProbe(long, long, long, long, long, long, long, long, long, long) {
    pthread_attr_t attr;
    size_t bytes = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &bytes);
        pthread_attr_destroy(&attr);
    }
    g_stackBytes = bytes;
}

// Host frames are larger than the board's: a task gets at least twice the stack
// it asks for, whatever the build, and never less than 256 KiB.
TEST(Os, TasksGetAtLeastTwiceTheirStack) {
    for (size_t asked : {size_t{4096}, size_t{512 * 1024}, size_t{768 * 1024}, size_t{2048 * 1024}}) {
        g_stackBytes = 0;
        TASK_ID id = taskSpawn("tStackProbe", 100, 0, asked, stackProbe);
        ASSERT_GT(id, 0);
        ASSERT_EQ(taskWaitEnd(id, WAIT_FOREVER), OK);
        EXPECT_GE(g_stackBytes.load(), std::max<size_t>(2 * asked, 256 * 1024)) << asked << " bytes asked";
    }
}

TEST(Os, PerrorGoesToTheConsole) {
    ConsoleCapture con;
    errno = ETIMEDOUT;
    consolePerror("semTake fail");
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(con.text(), std::string("semTake fail: ") + strerror(ETIMEDOUT) + "\n");
}

TEST(Os, BoardPathsMapUnderTheRoot) {
    platformSetRoot("/tmp/x");
    EXPECT_EQ(platformMapPath(std::string("/ram0/cnf.ini")), "/tmp/x/ram0/cnf.ini");
    EXPECT_EQ(platformMapPath(std::string("/ram0")), "/tmp/x/ram0");
    EXPECT_EQ(platformMapPath(std::string("/ram0/a/./b..c")), "/tmp/x/ram0/a/./b..c");
    char small[8];
    EXPECT_EQ(platformMapPath("/sd0a/long/name", small, sizeof(small)), -1);
    EXPECT_STREQ(small, "");
}

// Names from outside (commands, uploads) must not reach past the board's file systems.
TEST(Os, PathsOffTheBoardAreRefusedAndReported) {
    platformSetRoot("/tmp/x");
    static std::vector<std::string> refused;
    refused.clear();
    platformSetPathRefusedHook([](const char* p) { refused.push_back(p); });
    const char* const bad[] = {
        "/ram01/a",         "/etc/passwd", "ram0/a",     "", "/ram0/..", "/ram0/../../etc/passwd",
        "/tffs0/a/../../x", "/sd0a/..",    "/vxnfs/a/.."};
    for (const char* p : bad) {
        EXPECT_EQ(platformMapPath(std::string(p)), "") << p;
        char out[64] = "x";
        EXPECT_EQ(platformMapPath(p, out, sizeof out), -1) << p;
        EXPECT_STREQ(out, "") << p;
    }
    EXPECT_EQ(refused.size(), 2 * std::size(bad));
    EXPECT_EQ(refused.front(), "/ram01/a");
    platformSetPathRefusedHook(nullptr);
    platformClearSetting("root");
}

TEST(Os, IpcNamesCarryTheTag) {
    platformSetIpcTag("t1");
    EXPECT_EQ(platformIpcName("/myshm"), "/myshm.t1");
    platformSetIpcTag("");
    EXPECT_EQ(platformIpcName("/myshm"), "/myshm");
    platformClearSetting("root");
    platformClearSetting("ipc_tag");
}

// Waits (5 s at most) until the thread *tid (0: not known yet) is asleep.
void untilAsleep(const std::atomic<int>& tid) {
    for (int i = 0; i < 5000; ++i) {
        const int t = tid.load();
        char path[64], text[256] = "";
        std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", t);
        if (FILE* f = t ? std::fopen(path, "r") : nullptr) {
            if (!std::fgets(text, sizeof text, f)) text[0] = 0;
            std::fclose(f);
        }
        const char* close = std::strrchr(text, ')');
        if (close && close[1] == ' ' && close[2] == 'S') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool pinTo(const cpu_set_t& cpus) {
    return sched_setaffinity(0, sizeof cpus, &cpus) == 0;
}

}  // namespace

// A task woken by a give does not sleep again on the semaphore's own lock: the
// giver, taken off the processor at the wake (here an idle-class thread on the
// waiter's processor, which the woken waiter preempts at once), must not still
// hold it.  The waiter sleeps once (its wait for the give).  Holding the lock
// over the wake, 16-18 takes of 20 slept twice; without, 0-2 (the C library's
// own wake leaves a few).
TEST(Os, AGiveWakesTheTakerWithItsLockLetGo) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &all)) ++cpu;
    const auto pin = [cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return sched_setaffinity(0, sizeof one, &one) == 0;
    };
    // This thread's voluntary context switches, read with no allocation (whose
    // locks the giver, still ending, may hold).
    const auto sleeps = [] {
        char text[2048];
        const int fd = ::open("/proc/thread-self/status", O_RDONLY);
        const ssize_t n = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
        if (fd >= 0) ::close(fd);
        text[n > 0 ? n : 0] = 0;
        const char* at = std::strstr(text, "\nvoluntary_ctxt_switches:");
        return at ? std::strtol(at + 25, nullptr, 10) : -1L;
    };
    int twice = 0;
    for (int round = 0; round < 20; ++round) {
        SEM_ID s = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
        ASSERT_NE(s, nullptr);
        std::atomic<int> waiterTid{0};
        long slept = -1;
        std::thread waiter([&] {
            if (!pin()) return;
            const long before = sleeps();
            waiterTid = static_cast<int>(::syscall(SYS_gettid));
            if (semTake(s, WAIT_FOREVER) == OK) slept = sleeps() - before;
        });
        std::thread giver([&] {
            const sched_param none{};
            if (!pin() || pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) != 0) return;
            untilAsleep(waiterTid);  // in its take
            semGive(s);
        });
        giver.join();
        if (slept < 0) semGive(s);
        waiter.join();
        semDelete(s);
        ASSERT_GE(slept, 1) << "could not pin the threads or make the giver idle-class";
        twice += slept > 1;
    }
    EXPECT_LE(twice, 5) << "of 20 takes, " << twice << " slept again on the lock after the give";
}

// A give wakes the next taker without waiting for any other task to run.  Here
// a taker woken by the first give is kept off its processor (pinned beside a
// real-time spinner): a second give, which must wake nobody new, returns at
// once.  A wake of a condition the takers share would wait for that task.
TEST(Os, AGiveNeverWaitsForATaskWokenBefore) {
    cpu_set_t all, one, others;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two processors";
    int cpu = 0;
    while (!CPU_ISSET(cpu, &all)) ++cpu;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    others = all;
    CPU_CLR(cpu, &others);
    int fast = 0;
    for (int round = 0; round < 3; ++round) {
        SEM_ID s = semCCreate(SEM_Q_FIFO, 0);
        ASSERT_NE(s, nullptr);
        std::atomic<int> firstTid{0}, secondTid{0};
        std::atomic<bool> spin{true};
        std::atomic<int> spinning{0};  // 1 spinning, -1 not allowed here
        std::thread first([&] {
            pinTo(one);
            firstTid = static_cast<int>(::syscall(SYS_gettid));
            semTake(s, WAIT_FOREVER);
        });
        untilAsleep(firstTid);
        std::thread spinner([&] {
            sched_param fifo{};
            fifo.sched_priority = 1;
            if (!pinTo(one) || pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) != 0) {
                spinning = -1;
                return;
            }
            spinning = 1;
            while (spin) {
            }
        });
        while (spinning == 0) std::this_thread::yield();
        std::thread second([&] {
            pinTo(others);
            secondTid = static_cast<int>(::syscall(SYS_gettid));
            semTake(s, WAIT_FOREVER);
        });
        untilAsleep(secondTid);
        double secondGive = 0;
        std::thread giver([&] {
            pinTo(others);
            semGive(s);  // wakes the first, kept off
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto t0 = std::chrono::steady_clock::now();
            semGive(s);
            secondGive = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
        giver.join();
        spin = false;
        spinner.join();
        first.join();
        second.join();
        semDelete(s);
        if (spinning < 0) GTEST_SKIP() << "no real-time priority here";
        fast += secondGive < 0.1;
    }
    EXPECT_GE(fast, 2) << "of 3 second gives, " << 3 - fast
                       << " waited 0.1 s or more for the task woken before";
}
