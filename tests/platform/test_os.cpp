#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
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

}  // namespace
