// The transfer record both ways against an independent MainApp written in
// Python from the record tables alone (tests/ins/tools/igt_peer.py): the engine
// runs on the generator's circle over "/myshm" and "/SEM_IMU" of a tag of its
// own; the peer checks the signal rule and the ENU offset word, prints every
// record it took, and answers with init and correction records.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_rig.h"
#include "ipc/ipc_fixture.h"

namespace {

std::atomic<pid_t> g_peer{0};

void sendToPeer() {
    sigval v{};
    v.sival_int = 2;
    sigqueue(g_peer.load(), 48, v);
}

std::string fmt(double x) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", x);
    return b;
}

class IgtPeerTest : public ipc_test::LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp();
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
    }
    void TearDown() override {
        ins_set_propagate_sink(nullptr);
        LinkTest::TearDown();
    }
};

TEST_F(IgtPeerTest, PythonPeerAgreesOnTheLayout) {
    InsResponderOptions opt;
    EngineRig rig(100.0, opt);
    rig.answer = false;
    auto* tr = static_cast<igt_transfer*>(ProcSHM_GetRng(SHM_CH_IMU));
    ASSERT_NE(tr, nullptr);
    rig.ctx->transfer = tr;
    igt_transfer_init(tr);

    const int seconds = 12;
    const std::string truthPath = root_ + "/truth.txt";
    {
        std::ofstream f(truthPath);
        for (int s = 0; s <= seconds + 1; ++s) {
            const ImuGenTruth t = rig.truth(static_cast<long>(s * rig.traj.rate));
            f << fmt(t.sow);
            for (double x : t.pos) f << ' ' << fmt(x);
            for (double x : t.vel) f << ' ' << fmt(x);
            for (double x : t.C) f << ' ' << fmt(x);
            f << '\n';
        }
    }
    const std::string outPath = root_ + "/peer.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string script = std::string(RCV_SOURCE_DIR) + "/tests/ins/tools/igt_peer.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, tag_, truthPath};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    children_.push_back(pid);
    g_peer = pid;
    ins_set_propagate_sink(sendToPeer);

    // Lock step: after each sample the records the engine wrote are noted and
    // the peer is given time to take them (and to write its replies).  The
    // peer also polls on its own, so it may take a record before it is noted.
    std::vector<std::string> expected;
    double lastAlign = 0, lastUpdate = 0, lastProp = 0;
    const long n = static_cast<long>(seconds * rig.traj.rate);
    for (long k = 0; k < n; ++k) {
        rig.step();
        {
            IgtChannelLock lk(tr);
            // A record is new when its time moved (the peer clears only the
            // new-data byte, and may do so before this look).
            if (tr->align.time != lastAlign) {
                lastAlign = tr->align.time;
                const IgtAlignRecord& a = tr->align;
                expected.push_back("A " + fmt(a.time) + " " + fmt(a.nextUpdate) + " " +
                                   std::to_string(a.state) + " " + std::to_string(a.lastInitId) + " " +
                                   fmt(a.pos[0]));
            }
            if (tr->update.recordTime != lastUpdate) {
                lastUpdate = tr->update.recordTime;
                const IgtUpdateRecord& u = tr->update;
                expected.push_back("U " + fmt(u.recordTime) + " " + std::to_string(u.kindsDue) + " " +
                                   std::to_string(u.state) + " " + fmt(u.pos[0]) + " " + fmt(u.vel[0]) + " " +
                                   fmt(u.att[0]));
            }
            if (tr->propagate.time != lastProp) {
                lastProp = tr->propagate.time;
                const IgtPropagateRecord& p = tr->propagate;
                expected.push_back("P " + fmt(p.time) + " " + fmt(p.filterTime) + " " + fmt(p.pos[0]));
            }
        }
        ASSERT_TRUE(ipc_test::eventually(
            [&] {
                IgtChannelLock lk(tr);
                return !tr->align.newData && !tr->update.newData && !tr->propagate.newData;
            },
            5000))
            << "the peer took nothing at sample " << k;
    }
    sigval v{};
    v.sival_int = 999;
    sigqueue(pid, 48, v);
    EXPECT_EQ(reapChild(pid, 10000), 0);
    std::ifstream in(outPath);
    std::vector<std::string> got;
    std::string line, tail;
    int signals = -1;
    while (std::getline(in, line)) {
        if (line.rfind("signals ", 0) == 0)
            signals = std::stoi(line.substr(8));
        else if (line.size() > 1 && (line[0] == 'A' || line[0] == 'U' || line[0] == 'P') && line[1] == ' ')
            got.push_back(line);
        else
            tail += line + "\n";
    }
    EXPECT_TRUE(tail.empty()) << tail;
    std::printf("peer took %zu records, %d signals\n", got.size(), signals);
    EXPECT_EQ(got, expected);
    int props = 0;
    for (const std::string& e : expected) props += e[0] == 'P';
    EXPECT_GT(props, 5);
    EXPECT_EQ(signals, props);
    EXPECT_EQ(rig.ins().procState, 4);
    EXPECT_LT(rig.posError(), 0.1);
}

}  // namespace
