#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/os_wrap.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double tickMs() {
    return 1000.0 / sysClkRateGet();
}

TEST(OsWrap, TakeSemBResults) {
    SEM_ID s = CreateSemB(2, 12345);  // counting despite the name; second argument ignored
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(TakeSemB(s, 0), 0);
    EXPECT_EQ(TakeSemB(s, -1), 0);
    EXPECT_EQ(TakeSemB(s, 0), SEMB_TIMEOUT);

    // A positive time-out shorter than one tick is a no-wait take.
    int shortMs = static_cast<int>(tickMs()) - 1;
    if (shortMs >= 1) {
        auto t0 = Clock::now();
        EXPECT_EQ(TakeSemB(s, shortMs), SEMB_TIMEOUT);
        EXPECT_LT(msSince(t0), tickMs() / 2);
    }
    // A time-out of several ticks waits for them.
    auto t0 = Clock::now();
    EXPECT_EQ(TakeSemB(s, static_cast<int>(3 * tickMs())), SEMB_TIMEOUT);
    EXPECT_GE(msSince(t0), 2.5 * tickMs());

    // -1 waits until another task gives.
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        GiveSemB(s);
    });
    t0 = Clock::now();
    EXPECT_EQ(TakeSemB(s, -1), 0);
    EXPECT_GE(msSince(t0), 25.0);
    giver.join();

    EXPECT_EQ(ResetSemB(s), -1);
    EXPECT_EQ(DestroySemB(s), OK);
    EXPECT_EQ(TakeSemB(s, 0), -1);  // deleted
    EXPECT_EQ(TakeSemB(s, 100), -1);
    EXPECT_EQ(TakeSemB(nullptr, 0), -1);
    EXPECT_EQ(CreateSemB(-1, 0), nullptr);
}

TEST(OsWrap, DeletedWhileWaitingIsAFailureNotATimeout) {
    SEM_ID s = CreateSemB(0, 0);
    ASSERT_NE(s, nullptr);
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        DestroySemB(s);
    });
    EXPECT_EQ(TakeSemB(s, -1), -1);
    killer.join();
}

struct TaskProbe {
    std::atomic<int> ran{0};
    char name[32] = {};
    int priAfter = 0;
};

void probeEntry(TaskProbe* p) {
    snprintf(p->name, sizeof(p->name), "%s", GetThreadName());
    EXPECT_EQ(api_gettid(), GetThreadIDSelf());
    EXPECT_STREQ(api_gettname(), GetThreadName());
    EXPECT_EQ(SetThreadPri(77), 0);
    p->priAfter = GetThreadPriByName("tWrapProbe");
    p->ran = 1;
    while (p->ran != 2) mssleep(1);
}

void untypedEntry(void* arg) {
    static_cast<std::atomic<int>*>(arg)->store(42);
}

TEST(OsWrap, ThreadsByName) {
    TaskProbe probe;
    TASK_ID id = CreateThreadEx("tWrapProbe", 150, 0, 16 * 1024, probeEntry, &probe);
    ASSERT_NE(id, TASK_ID_ERROR);
    while (probe.ran != 1) mssleep(1);
    EXPECT_STREQ(probe.name, "tWrapProbe");
    EXPECT_EQ(probe.priAfter, 77);
    EXPECT_EQ(GetThreadPriByName("tWrapProbe"), 77);
    probe.ran = 2;
    EXPECT_EQ(taskWaitEnd(id, WAIT_FOREVER), OK);

    EXPECT_EQ(GetThreadPriByName("tWrapProbe"), -1);  // ended
    EXPECT_EQ(GetThreadPriByName("tNoSuchTask"), -1);
    EXPECT_EQ(GetThreadPriByName(nullptr), -1);
    EXPECT_EQ(SetThreadName("x"), 1);

    std::atomic<int> v{0};
    TASK_ID id2 = CreateThreadEx("tWrapUntyped", 200, 0, 0, untypedEntry, &v);
    ASSERT_NE(id2, TASK_ID_ERROR);
    EXPECT_EQ(taskWaitEnd(id2, WAIT_FOREVER), OK);
    EXPECT_EQ(v.load(), 42);
    EXPECT_EQ(CreateThreadEx("tNull", 100, 0, 0, static_cast<ThreadEntry>(nullptr), nullptr), TASK_ID_ERROR);
}

TEST(OsWrap, TickDelays) {
    // ms x rate / 1000 + 1 ticks: 0 still waits one tick.
    struct {
        unsigned ms;
        int ticks;
    } cases[] = {{0, 1}, {static_cast<unsigned>(2 * tickMs()), 3}};
    for (auto& c : cases) {
        auto t0 = Clock::now();
        EXPECT_EQ(mssleep(c.ms), OK);
        double took = msSince(t0);
        EXPECT_GE(took, c.ticks * tickMs() - 1.0) << c.ms;
        EXPECT_LT(took, c.ticks * tickMs() + 200.0) << c.ms;
    }
}

TEST(OsWrap, NanosleepSplitsWholeSeconds) {
    auto t0 = Clock::now();
    EXPECT_EQ(nssleep(1050000000ull), 0);  // above 999,999,999: 1 s + 50 ms
    double took = msSince(t0);
    EXPECT_GE(took, 1049.0);
    EXPECT_LT(took, 1500.0);
    t0 = Clock::now();
    EXPECT_EQ(nssleep(2000000), 0);
    EXPECT_GE(msSince(t0), 1.9);
}

long voluntarySwitches() {
    struct rusage ru {};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_nvcsw;
}

TEST(OsWrap, ShortBusyWaitsKeepTheProcessorLongOnesGiveWayAndLibraryUsleepStaysASleep) {
    struct {
        const char* what;
        void (*wait)();
        double ms;
        bool keeps;  // spins the whole wait
    } cases[] = {
        {"hal::usleep", [] { EXPECT_EQ(hal::usleep(1500), 0); }, 1.5, true},
        {"usleep_enough", [] { usleep_enough(1500); }, 1.5, true},
        {"msleep_enough", [] { msleep_enough(1); }, 1, true},
        // A wait of 2 ms or more sleeps but for its last 200 us: a task spinning
        // that long would hold a processor the tasks of higher priority need.
        {"hal::usleep", [] { EXPECT_EQ(hal::usleep(30000), 0); }, 30, false},
        {"usleep_enough", [] { usleep_enough(30000); }, 30, false},
        {"msleep_enough", [] { msleep_enough(30); }, 30, false},
    };
    // A busy-wait never blocks: the thread makes no voluntary context switch
    // (being preempted on a loaded machine is an involuntary one).
    for (auto& c : cases) {
        long sw0 = voluntarySwitches();
        auto t0 = Clock::now();
        c.wait();
        EXPECT_GE(msSince(t0), c.ms - 0.01) << c.what << " " << c.ms << " ms";
        if (c.keeps)
            EXPECT_EQ(voluntarySwitches() - sw0, 0) << c.what << " gave up the processor";
        else
            EXPECT_GE(voluntarySwitches() - sw0, 1) << c.what << " spun " << c.ms << " ms";
    }
    // Zero returns at once.
    auto t0 = Clock::now();
    msleep_enough(0);
    usleep_enough(0);
    EXPECT_EQ(hal::usleep(0), 0);
    EXPECT_LT(msSince(t0), 50.0);

    // The C library's usleep is untouched: it sleeps, giving up the processor.
    long sw0 = voluntarySwitches();
    t0 = Clock::now();
    EXPECT_EQ(::usleep(30000), 0);
    EXPECT_GE(msSince(t0), 29.5);
    EXPECT_GE(voluntarySwitches() - sw0, 1);
}

}  // namespace
