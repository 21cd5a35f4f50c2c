/*
 * Tests the trace and log functions end to end with GoogleTest. Text given to trace(), LogTrace()
 * and the OruLog family passes through a ring registered per task with LogAdd() to a background
 * log task, and the pieces that task sends are taken from TraceTap and appended to g_log. The
 * tests share this one log and one log task, so their order counts: the first starts the task and
 * the last ends it. In between, a fixture remembers how far g_log has been read; a test writes a
 * marker after its own text and waits for it, then compares what came before.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.h"
#include "hal/hal_state.h"
#include "trace_tap.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "hal_record.h"

namespace {

using Clock = std::chrono::steady_clock;

// The state is built on the first call and its owner lets go of it with release(), so nothing
// destroys it and the pointer stays valid as long as the process runs, also for tasks that outlive
// a test.
HalState* state() {
    static HalModuleState* st = HalRecord::Detached().release();
    return st;
}

void setRun(int v) {
    // A release store: a thread that reads the flag with acquire order and sees the new value also
    // sees what was written before it.
    __atomic_store_n(&state()->runFlag, v, __ATOMIC_RELEASE);
}

// Everything the log task has handed to the LOG ports so far, checked piece by piece.
std::string g_log;

// The checks are EXPECTs, so a piece that breaks a rule is reported but its text is still
// appended, and later searches of g_log are not thrown off.
void collect() {
    for (auto& p : TraceTap::Take()) {
        EXPECT_EQ(p.outputMode, 18);
        EXPECT_EQ(p.noDelay, 0);
        EXPECT_LE(p.data.size(), 512u);
        g_log += p.data;
    }
}

// Waits until the LOG text holds the needle (after `from`); returns where it starts.
size_t waitLog(const std::string& needle, size_t from = 0, int ms = 5000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // New pieces are taken before the clock is read, so the text is searched at least once
        // more after each sleep. On a timeout the failure is recorded without ending the test, and
        // the caller gets npos.
        collect();
        size_t at = g_log.find(needle, from);
        if (at != std::string::npos) return at;
        if (Clock::now() > end) {
            ADD_FAILURE() << "never reached the LOG ports: " << needle;
            return std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The time stamps "%12.6f:[HAL] " in a text: {position, length} of each.
std::vector<std::pair<size_t, size_t>> stamps(const std::string& text) {
    std::vector<std::pair<size_t, size_t>> out;
    const std::string tag = ":[HAL] ";
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        size_t b = at;
        int frac = 0;
        while (b > 0 && isdigit(static_cast<unsigned char>(text[b - 1])) && frac < 6) --b, ++frac;
        // A tag that does not follow a dot and six decimals is ordinary text, not a stamp.
        if (frac != 6 || b == 0 || text[b - 1] != '.') continue;
        --b;
        size_t intEnd = b;
        while (b > 0 && isdigit(static_cast<unsigned char>(text[b - 1]))) --b;
        if (b == intEnd) continue;
        while (b > 0 && text[b - 1] == ' ' && at - b < 12) --b;  // padding to 12 characters
        out.push_back({b, at + tag.size() - b});
    }
    return out;
}

// The texts of the stamped lines of a stretch of LOG text, stamps removed.
std::vector<std::string> bodies(const std::string& text) {
    // The split goes by stamps and not by line ends, because a line cut at its maximum length has
    // no newline. Each body keeps its newline if it has one, and text before the first stamp is
    // left out.
    std::vector<std::string> out;
    auto marks = stamps(text);
    for (size_t i = 0; i < marks.size(); ++i) {
        size_t b = marks[i].first + marks[i].second;
        size_t e = i + 1 < marks.size() ? marks[i + 1].first : text.size();
        out.push_back(text.substr(b, e - b));
    }
    return out;
}

bool logTaskRunning() {
    return taskNameToId("tLog") != TASK_ID_ERROR;
}

// Lets a fixture test run without TraceStart, for example under a test filter: the log task is
// started if it is not there, otherwise tracing is just switched on again.
void ensureLogMode() {
    if (!logTaskRunning()) {
        setRun(1);
        ASSERT_EQ(InitLog(state()), 0);
    } else {
        SetTrace(1);
    }
}

// Runs first: console mode, the start-up ring, then the switch to log mode.
TEST(TraceStart, ConsoleModeThenStartUpRingSentFirst) {
    TraceTap::Install();
    ASSERT_FALSE(logTaskRunning());
    std::string big(2000, 'y');
    std::string console;
    {
        ConsoleCapture con;
        ASSERT_EQ(InitLogPre(), 0);
        tracelevel(2);
        trace(2, "early detail %d\n", 2);  // not shown, but kept for the LOG ports
        trace(1, "early normal\n");
        trace(3, "too verbose\n");
        trace(1, "%s", big.c_str());
        tracelevel(1);
        trace(2, "dropped at level 1\n");
        // The console text is read before InitLog(), so the comparison below covers console mode
        // only.
        console = con.text();
        setRun(1);
        ASSERT_EQ(InitLog(state()), 0);
        ASSERT_EQ(LogAdd(0, 65536), 0);
    }
    EXPECT_EQ(console, "early normal\n" + big);  // the console is not cut

    // Once the registration message has arrived, all of the start-up text must be ahead of it in
    // g_log.
    size_t at = waitLog("Log Add OK\n");
    // Start-up lines carry no stamp, so the long one keeps 1,023 characters of its own. The cut
    // removes its end, and the redirect message follows on the same line.
    std::string startRing =
        "early detail 2\nearly normal\n" + big.substr(0, 1023) + "trace redirect to log.\n";
    ASSERT_GE(g_log.size(), startRing.size());
    EXPECT_EQ(g_log.substr(0, startRing.size()), startRing);
    // Takes the stretch after the start-up text through the end of "Log Add OK\n", which is 11
    // characters long. It must hold exactly one stamped line.
    auto lines = bodies(g_log.substr(startRing.size(), at + 11 - startRing.size()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" Log Add OK\n"), std::string::npos);
    EXPECT_EQ(LogDelete(0), 0);
}

class Trace : public ::testing::Test {
  protected:
    // The order matters: the log task must run and this task must own a ring before the marker is
    // traced at level 1. Moving from_ past the marker (12 characters with its newline) keeps text
    // of earlier tests out of this one.
    void SetUp() override {
        TraceTap::Install();
        ensureLogMode();
        tracelevel(1);
        ASSERT_EQ(LogAdd(0, 65536), 0);
        trace(1, "set-up done\n");
        from_ = waitLog("set-up done\n", from_) + 12;
    }
    void TearDown() override {
        tracelevel(1);
        LogDelete(0);
    }
    // The stamped lines written since set-up, up to and including the marker line.
    std::vector<std::string> linesUpTo(const std::string& marker) {
        trace(1, "%s\n", marker.c_str());
        size_t at = waitLog(marker + "\n", from_);
        auto out = bodies(g_log.substr(from_, at + marker.size() + 1 - from_));
        from_ = at + marker.size() + 1;
        return out;
    }
    // For output without stamps, which bodies() would drop. The marker goes through LogTrace(),
    // which adds neither stamp nor newline, so the result is exactly the text ahead of it; the
    // marker itself is left out.
    std::string rawUpTo(const std::string& marker) {
        LogTrace(marker.data(), static_cast<int>(marker.size()));
        size_t at = waitLog(marker, from_);
        std::string out = g_log.substr(from_, at - from_);
        from_ = at + marker.size();
        return out;
    }
    // Static because GoogleTest makes a new fixture object for each test, while g_log keeps
    // growing across them.
    static size_t from_;
};
size_t Trace::from_ = 0;

TEST_F(Trace, LevelsAndTheConsoleInLogMode) {
    ConsoleCapture con;
    trace(2, "detail\n");
    trace(1, "normal %d\n", 1);
    trace(0, "always\n");
    tracelevel(0);
    trace(1, "hidden\n");
    trace(0, "zero only\n");
    // Below zero even level 0 is silent.
    tracelevel(-1);
    trace(0, "negative level\n");
    tracelevel(1);
    // a line below the level evaluates none of its arguments; one that passes, each once
    int evaluated = 0;
    // Counts its own calls. The skipped line must not call it, so the next one prints "counted 1".
    auto counted = [&evaluated] { return ++evaluated; };
    trace(2, "skipped %d\n", counted());
    trace(1, "counted %d\n", counted());
    EXPECT_EQ(evaluated, 1);
    std::vector<std::string> want = {"normal 1\n", "always\n", "zero only\n", "counted 1\n", "end\n"};
    EXPECT_EQ(linesUpTo("end"), want);
    EXPECT_EQ(con.text(), "always\nzero only\n");  // level 0 also on the console, unstamped
}

TEST_F(Trace, LineCutAt1023Characters) {
    // Saved now because linesUpTo() moves from_, and the stamps have to be looked up in the same
    // stretch afterwards.
    size_t start = from_;
    std::string big(2000, 'x');
    trace(1, "%s", big.c_str());
    trace(1, "%s\n", std::string(990, 'z').c_str());  // fits: not cut
    auto lines = linesUpTo("end");
    ASSERT_EQ(lines.size(), 3u);
    // The stamp and the text together make 1,023 characters.
    auto marks = stamps(g_log.substr(start));
    ASSERT_FALSE(marks.empty());
    size_t stampLen = marks[0].second;
    // With a 19-character stamp, 1,004 of the 2,000 characters remain and the newline is gone. The
    // second line needs 19 + 990 + 1 = 1,010 and so arrives whole.
    EXPECT_EQ(lines[0], std::string(1023 - stampLen, 'x'));
    EXPECT_EQ(lines[1], std::string(990, 'z') + "\n");
}

TEST_F(Trace, SixtyThreeRegistrationsThenRefusals) {
    // Made-up task ids: registering needs no running task behind the id, so the list can be filled
    // from here.
    auto fake = [](int i) { return static_cast<TASK_ID>(0x7000000 + i); };
    LogLink* list = LogLink_Get();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1);  // this task
    // This task holds one place and the 62 made-up ones fill the rest, which makes 63. The next
    // new id is refused with -1.
    for (int i = 0; i < 62; ++i) ASSERT_EQ(LogAdd(fake(i), 512), 0) << i;
    EXPECT_EQ(list->count, 63);
    EXPECT_EQ(LogAdd(fake(62), 512), -1);
    EXPECT_EQ(LogAdd(fake(1), 512), -1);  // already there

    // Removing the first task registered after this one keeps the rest in order.
    EXPECT_EQ(LogDelete(fake(0)), 0);
    EXPECT_EQ(LogDelete(fake(0)), -1);
    std::vector<TASK_ID> order;
    list->lock->lock();
    // The walk starts behind head, which holds no registration itself, so this task comes first
    // and the others follow in the order they were added.
    for (LogNode* n = list->head->next; n; n = n->next) order.push_back(n->taskId);
    list->lock->unlock();
    std::vector<TASK_ID> want = {taskIdSelf()};
    for (int i = 1; i < 62; ++i) want.push_back(fake(i));
    EXPECT_EQ(order, want);

    // One byte over the largest ring size. The same id is accepted below with 262,144, so the
    // refusal here leaves no registration behind.
    EXPECT_EQ(LogAdd(fake(100), 262145), -1);
    LogNode rec{};
    rec.taskId = fake(101);
    rec.ringSize = 512;
    // An insert position beyond the count is refused.
    EXPECT_EQ(LogLink_InsertNode(list, list->count + 1, &rec), -1);
    EXPECT_EQ(LogAdd(fake(100), 262144), 0);  // takes the freed node
    EXPECT_EQ(list->count, 63);
    for (int i = 1; i < 62; ++i) EXPECT_EQ(LogDelete(fake(i)), 0);
    EXPECT_EQ(LogDelete(fake(100)), 0);
    EXPECT_EQ(list->count, 1);

    auto lines = linesUpTo("end");
    std::vector<std::string> refusals;
    for (auto& l : lines) {
        if (l.find("Log Add OK") == std::string::npos && l.find("Log Delete OK") == std::string::npos) {
            refusals.push_back(l);
        }
    }
    // The messages in call order: list full, id already present, second delete of the same id,
    // ring too large, insert position too high. A refused LogAdd() reports the cause first and
    // then " Log Add Err"; the direct insert gives only its own message.
    std::vector<std::string> wantRefusals = {"Create Node Memory Allocated is Full.\n",
                                             "Create Node Error.\n",
                                             " Log Add Err\n",
                                             "Node Aready Exists.\n",
                                             " Log Add Err\n",
                                             " Log Delete Err\n",
                                             "Create Node Buf Oversize.\n",
                                             "Create Node Error.\n",
                                             " Log Add Err\n",
                                             "Index Over Currunt Count.\n",
                                             "end\n"};
    EXPECT_EQ(refusals, wantRefusals);
    char ok[64];
    snprintf(ok, sizeof(ok), " 0x%X Log Add OK\n", static_cast<unsigned>(fake(3)));
    EXPECT_NE(std::find(lines.begin(), lines.end(), ok), lines.end());
}

TEST_F(Trace, FullRingKeepsWhatFits) {
    ASSERT_EQ(LogDelete(0), 0);
    // Replaces the ring from set-up with one of 100 bytes, small enough to be filled by two lines.
    ASSERT_EQ(LogAdd(0, 100), 0);
    // What is already queued reaches the ports first, so the piece the log task stalls on is "stall".
    trace(1, "ring quiet\n");
    ASSERT_NE(waitLog("ring quiet\n"), std::string::npos);
    // Stall the log task in its send, holding the piece it took, so the ring is ours.
    TraceTap::Hold(true);
    trace(1, "stall\n");
    // Polls for up to about five seconds until the log task is held in its send. Only then has it
    // taken "stall" out of the ring, which must be empty for the byte counts below.
    for (int i = 0; i < 5000 && TraceTap::Waiting() == 0; ++i) mssleep(1);
    ASSERT_EQ(TraceTap::Waiting(), 1);
    LogLink* list = LogLink_Get();
    LogNode key{};
    key.taskId = taskIdSelf();
    list->lock->lock();
    // The node is used again after unlocking. It stays valid because only this task's own
    // LogDelete() in TearDown removes it.
    LogNode* me = LogLink_FindNodeByVal(list, &key);
    ASSERT_NE(me, nullptr);
    int before = rngNBytes(me->ring);
    list->lock->unlock();
    ASSERT_EQ(before, 0);

    trace(1, "%s\n", std::string(40, 'a').c_str());
    list->lock->lock();
    int first = rngNBytes(me->ring);
    list->lock->unlock();
    trace(1, "%s\n", std::string(40, 'b').c_str());
    // The ring is already full, so none of these three bytes may get in.
    LogTrace("ZZZ", 3);
    std::vector<char> content(200);
    list->lock->lock();
    // Copies the bytes without removing them, so the log task can still send the same text and it
    // can be compared at the end.
    int held = rngBufGetNoDel(me->ring, content.data(), 200);
    list->lock->unlock();
    TraceTap::Hold(false);
    EXPECT_EQ(held, 100);
    std::string text(content.begin(), content.begin() + held);
    auto lines = bodies(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(40, 'a') + "\n");
    // With a 19-character stamp the first line takes 19 + 40 + 1 = 60 bytes. Of the 40 left, the
    // second stamp takes 19 (first - 41), so 21 of the letters fit and the newline is lost.
    EXPECT_EQ(lines[1], std::string(100 - first - (first - 41), 'b'));  // the rest of the line dropped
    // MARK needs free room: written to a full ring it would be dropped and rawUpTo() would wait in
    // vain.
    for (int n = 1; n > 0; mssleep(1)) {                                // let the log task empty the ring
        list->lock->lock();
        n = rngNBytes(me->ring);
        list->lock->unlock();
    }
    std::string sent = rawUpTo("MARK");
    ASSERT_GE(sent.size(), text.size());
    EXPECT_EQ(sent.substr(sent.size() - text.size()), text);
}

// A port of output mode LOG carries other tasks' replies too: a backlog goes out
// in pieces that end at line ends, so nothing is sent between two parts of a line
// (only a line longer than a piece is sent in parts).
TEST_F(Trace, BacklogPiecesEndAtLineEnds) {
    trace(1, "ring quiet\n");
    ASSERT_NE(waitLog("ring quiet\n", from_), std::string::npos);
    TraceTap::Hold(true);
    trace(1, "stall\n");
    for (int i = 0; i < 5000 && TraceTap::Waiting() == 0; ++i) mssleep(1);
    ASSERT_EQ(TraceTap::Waiting(), 1);
    std::vector<std::string> want;
    for (int i = 0; i < 40; ++i) {
        std::string body = "p" + std::to_string(i) + " " +
                           std::string(i == 20 ? 700 : 20 + (i * 53) % 150, static_cast<char>('a' + i % 26)) +
                           "\n";
        trace(1, "%s", body.c_str());
        want.push_back(body);
    }
    trace(1, "backlog end\n");
    want.push_back("backlog end\n");
    TraceTap::Hold(false);
    std::string text;
    auto end = Clock::now() + std::chrono::seconds(10);
    while (text.find("backlog end\n") == std::string::npos && Clock::now() < end) {
        // Pieces are taken here directly because collect() would join them and lose their
        // boundaries. They are still added to g_log to keep it complete for later tests.
        for (auto& p : TraceTap::Take()) {
            g_log += p.data;
            text += p.data;
            if (p.data == "stall\n" || p.data.find(":[HAL] stall\n") != std::string::npos) continue;
            EXPECT_LE(p.data.size(), 512u);
            // A piece ends with a newline, or it is a full 512 bytes from inside one long line.
            // For the 700-letter line that means one full piece without a newline and then the
            // rest.
            EXPECT_TRUE(p.data.back() == '\n' ||
                        (p.data.size() == 512u && p.data.find('\n') == std::string::npos))
                << "a piece of " << p.data.size() << " bytes ends inside a line: ..."
                << p.data.substr(p.data.size() - 20);
        }
        mssleep(1);
    }
    const size_t from = text.find(":[HAL] stall\n");
    ASSERT_NE(from, std::string::npos);
    // Goes back from the "stall" tag to the start of its line so that its stamp is included;
    // without it, bodies() would not see that line.
    auto lines =
        bodies(text.substr(text.rfind('\n', from) == std::string::npos ? 0 : text.rfind('\n', from) + 1));
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // "stall"
    EXPECT_EQ(lines, want);
    // The text was read without linesUpTo(), so the read position is moved on by hand.
    from_ = g_log.size();
}

struct StallWriter {
    std::atomic<bool> done{false};
    // Needs no atomic: the writer changes it only before it sets done, and the test reads it only
    // after it has seen done.
    double worstMs = 0;
};

void stallWriterTask(StallWriter* w) {
    LogAdd(0, 4096);
    // 20,000 lines are far more than a 4,096-byte ring can hold while nothing is being sent, so
    // the writer soon meets a full ring and has to lose text rather than wait.
    for (int i = 0; i < 20000; ++i) {
        auto t0 = Clock::now();
        trace(1, "line %d of a writer that must never wait\n", i);
        w->worstMs =
            std::max(w->worstMs, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    LogDelete(0);
    w->done = true;
}

TEST_F(Trace, StalledLogTaskNeverBlocksAWriter) {
    TraceTap::Hold(true);  // the port takes nothing: the log task stalls in its send
    trace(1, "first line\n");
    StallWriter w;
    TASK_ID id = CreateThreadEx("tStallWriter", 100, 0, 64 * 1024, stallWriterTask, &w);
    ASSERT_NE(id, TASK_ID_ERROR);
    auto end = Clock::now() + std::chrono::seconds(20);
    while (!w.done && Clock::now() < end) mssleep(5);
    bool finished = w.done;
    // Lifted before the assertion, because a failed ASSERT leaves the test at once and the log
    // task would stay held for the tests that follow.
    TraceTap::Hold(false);
    ASSERT_TRUE(finished) << "a writer waited for the stalled log task";
    taskWaitEnd(id, WAIT_FOREVER);
    EXPECT_LT(w.worstMs, 200.0);
    linesUpTo("end");
}

TEST_F(Trace, OruLogForms) {
    auto oruLog = &OruLog;  // formats built at run time
    auto oruLogTrace = &OruLogTrace;
    // The limit of 512 characters applies to the format: a longer one is replaced by an error
    // text. The 1,100-character argument below comes with a short "%s" format, so it is cut
    // instead.
    oruLog(1, std::string(513, 'a').c_str());
    oruLog(1, std::string(512, 'a').c_str());
    // A percent sign inside an argument must come out as it is and not be read as a format again.
    OruLog(1, "%s", "50%d");
    OruLog(1, "n=%d", 7);
    OruLog(2, "not at level 1");
    OruLogTrace(1, "src.c", 42, "bad %s", "x");
    oruLogTrace(1, "src.c", 7, std::string(513, 'f').c_str());
    OruLogTrace(1, "src.c", 8, "%s", std::string(1100, 'L').c_str());
    size_t start = from_;
    auto lines = linesUpTo("end");
    ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
    size_t stampLen = stamps(g_log.substr(start))[0].second;
    EXPECT_EQ(lines[0], "Error@OruLog: Too Long\r\n");
    EXPECT_EQ(lines[1], std::string(512, 'a') + "\r\n");
    EXPECT_EQ(lines[2], "50%d\r\n");
    EXPECT_EQ(lines[3], "n=7\r\n");
    EXPECT_EQ(lines[4], "src.c@42:bad x\r\n");
    EXPECT_EQ(lines[5], "src.c@7:Error@OruLog: Too Long\r\n");
    // The stamp, "src.c@8:" and the message together are cut at 1,023 characters.
    EXPECT_EQ(lines[6].substr(0, 8), "src.c@8:");
    // The cut takes the closing "\r\n" too. With a 19-character stamp and the 8-character prefix,
    // 996 letters are left.
    EXPECT_EQ(lines[6].find('\r'), std::string::npos);
    EXPECT_EQ(stampLen + lines[6].size(), 1023u);
}

TEST_F(Trace, Dumps) {
    const unsigned char two[] = {0x0A, 0xFF};
    std::vector<unsigned char> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<unsigned char> b170(170, 0xAB), b171(171, 0xAB), b1025(1025, 1);
    OruLogHex(1, two, 2);
    OruLogHexStr("T", two, 2);
    OruLogU8("u", nine.data(), 9);
    // Each byte prints as three characters, so 170 bytes make 510 and fit within 512, while 171
    // make 513 and are replaced by the error text.
    OruLogHex(1, b170.data(), 170);
    OruLogHex(1, b171.data(), 171);  // 513 characters
    OruLogHex(1, nullptr, 2);        // the complaint is level 2: not shown at level 1
    tracelevel(2);
    // 1,025 bytes are refused as bad input, with a different message from the one for text that is
    // too long. It shows now because the level is 2.
    OruLogHex(1, b1025.data(), 1025);
    OruLogU8("u", nullptr, 3);
    tracelevel(1);
    auto lines = linesUpTo("end");
    std::string hex170;
    for (int i = 0; i < 170; ++i) hex170 += "AB ";
    std::vector<std::string> want = {"0A FF \r\n",
                                     "T [2]: 0A FF \r\n",
                                     "u1-2-3-4-5-6-7-8  9-\r\n",
                                     hex170 + "\r\n",
                                     "Error@OruLog: Too Long\r\n",
                                     "Err OruLogHex Input\r\n",
                                     "Err OruLogU8 Input\r\n",
                                     "end\n"};
    EXPECT_EQ(lines, want);
}

TEST_F(Trace, MatricesColumnByColumnUnstamped) {
    // Element (row, column) is at column * 2 + row, so the first printed row is 0, 2, 4 and the
    // second 1, 3, 5.
    const double a[] = {0, 1, 2, 3, 4, 5};  // 2 x 3, stored column by column
    const int ia[] = {0, -1, 2, -3, 4, -5};
    tracemat(1, a, 2, 3, 4, 1);
    traceimat(1, ia, 2, 3, 3);
    tracemat(2, a, 2, 3, 4, 1);  // above the level
    EXPECT_EQ(rawUpTo("MARK"), "  0.0  2.0  4.0\n  1.0  3.0  5.0\n   0,   2,   4,\n  -1,  -3,  -5,\n");
}

struct WriterCtl {
    int index;
    int lines;
    // Each writer adds to this twice: when its last line is written and again when it has
    // deregistered. The test waits for the first count before reading and for the second before
    // the shared objects go away.
    std::atomic<int>* ready;
    std::atomic<bool>* release;
};

void writerTask(WriterCtl* c) {
    // Large enough for the whole output even if nothing is sent meanwhile: 1,500 lines of about
    // 120 bytes are roughly 181,000, so a missing line cannot be blamed on a full ring.
    LogAdd(0, 262144);
    for (int i = 0; i < c->lines; ++i) {
        int pad = (i * 37 + c->index * 11) % 180;
        trace(1, "w%02d %05d %s|\n", c->index, i,
              std::string(pad, static_cast<char>('a' + c->index)).c_str());
    }
    c->ready->fetch_add(1);
    while (!c->release->load()) mssleep(1);
    LogDelete(0);
    c->ready->fetch_add(1);
}

// Several writers at once: every line arrives whole and in its writer's order.
TEST_F(Trace, ManyWritersNoTornLine) {
    const int writers = 8, perWriter = 1500;
    std::atomic<int> ready{0};
    std::atomic<bool> release{false};
    std::vector<WriterCtl> ctl(writers);  // outlives the guard below
    // Its destructor runs on a failed ASSERT as well. It waits for two counts from each writer
    // actually started, so no task is left using ctl, ready or release after they are gone.
    struct Release {                      // the writers end whatever happens below
        std::atomic<int>& ready;
        std::atomic<bool>& release;
        int started = 0;
        ~Release() {
            release = true;
            while (ready.load() < 2 * started) mssleep(1);
        }
    } guard{ready, release};
    for (int w = 0; w < writers; ++w) {
        ctl[w] = {w, perWriter, &ready, &release};
        char name[32];
        snprintf(name, sizeof(name), "tWriter%d", w);
        ASSERT_NE(CreateThreadEx(name, 120, 0, 64 * 1024, writerTask, &ctl[w]), TASK_ID_ERROR);
        ++guard.started;
    }
    while (ready.load() < writers) mssleep(1);
    std::vector<int> next(writers, 0);
    int seen = 0;
    size_t pos = from_;
    auto end = Clock::now() + std::chrono::seconds(30);
    while (seen < writers * perWriter && Clock::now() < end) {
        collect();
        for (;;) {
            size_t nl = g_log.find('\n', pos);
            if (nl == std::string::npos) break;
            std::string l = g_log.substr(pos, nl + 1 - pos);
            pos = nl + 1;
            auto marks = stamps(l);
            ASSERT_EQ(marks.size(), 1u) << "torn line: " << l;
            ASSERT_EQ(marks[0].first, 0u) << "torn line: " << l;
            std::string body = l.substr(marks[0].second);
            if (body.find(" Log Add OK") != std::string::npos) continue;
            int w = -1, i = -1, used = 0;
            // The %n is not counted in the result, so 2 means both numbers were read. It stores
            // where the padding starts, which may be empty.
            ASSERT_EQ(sscanf(body.c_str(), "w%2d %5d %n", &w, &i, &used), 2) << "torn line: " << l;
            ASSERT_TRUE(w >= 0 && w < writers) << l;
            ASSERT_EQ(i, next[w]) << "writer " << w;
            int pad = (i * 37 + w * 11) % 180;
            ASSERT_EQ(body.substr(used), std::string(pad, static_cast<char>('a' + w)) + "|\n") << l;
            ++next[w];
            ++seen;
        }
        mssleep(1);
    }
    EXPECT_EQ(seen, writers * perWriter);
    from_ = pos;
    linesUpTo("end");
}

// Runs last: clearing the run flag ends the log task at its next wake-up.
TEST_F(Trace, ZzLogTaskEndsWithTheRunFlag) {
    TASK_ID tlog = taskNameToId("tLog");
    ASSERT_NE(tlog, TASK_ID_ERROR);
    setRun(0);
    // Written after the flag is cleared, so that there is something to wake the log task and make
    // it look at the flag.
    LogTrace("bye\n", 4);
    // The limit is given in clock ticks: five times the tick rate is five seconds.
    EXPECT_EQ(taskWaitEnd(tlog, 5 * sysClkRateGet()), OK);
    SetTrace(0);
}

}  // namespace
