// The shell test commands that start tasks or build receiver states of their
// own, the fake epoch, the serial echo and the network memory check, through the
// module shell's argument syntax on the simulated board.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hal/shell_tests.h"
#include "hal/bringup.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/shell.h"
#include "baseband_board.h"
#include "module_fixture.h"
#include "platform/board.h"
#include "platform/netmem.h"
#include "platform/os.h"
#include "platform/serial_map.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "sim/board_bus.h"
#include "source/baseband_protocol.h"
#include "source/bus_access.h"
#include "hal_record.h"
#include "joined_threads.h"

using namespace module_test;

namespace {

// Fixture for the commands that leave tasks or receiver states behind. A test runs a command
// through shell() or calls its function directly, waits for the tasks with taskGone() or a join,
// and only then reads the console, the flash or the returned count. Each test begins on a reset
// baseband board at trace level 1.
class ShellTasks : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ResetBasebandBoard();
        level_ = gettracelevel();
        tracelevel(1);
    }
    void TearDown() override {
        // The stop request goes up before anything is torn down, because a receiver loop leaves
        // only when it sees it. It is lowered again afterwards, since it outlives the test object
        // and would end the next test's receivers.
        ShellTest_StopReceivers(true);
        for (std::thread& t : threads_) t.join();
        ShellTest_StopReceivers(false);
        ShellTest_EndStates();
        tracelevel(level_);
        record_.Release();
        // The serial map and the settings are shared by the whole process. Clearing them here also
        // covers a test that a failed ASSERT cut short, because gtest still runs TearDown then.
        serialMapSet("/ttyS1", "");
        platformClearSetting("memalloc_test_address");
        RootFixture::TearDown();
    }
    std::string shell(const std::string& line, std::string* value = nullptr) {
        return ShellLine(line, value);
    }
    // Polls the task name until the lookup reports no such task. A task that has not started looks
    // the same as one that has ended, so call this only after the command that starts it has
    // returned.
    static bool taskGone(const char* name, int ms = 20000) {
        return waitFor([name] { return taskNameToId(name) == TASK_ID_ERROR; }, ms);
    }
    int level_ = 0;
    HalRecord record_;
    HalModuleState* hal_ = nullptr;
    std::vector<std::thread> threads_;
};

}  // namespace

TEST_F(ShellTasks, VxSpiRunsTheThroughputBesideTheFlashCopy) {
    std::string bds(5000, '\0');
    // The cast keeps the low 8 bits, so byte 20 is 260 - 256 = 4. As 13 is odd the pattern repeats
    // only after 256 bytes, and a copy shifted by fewer bytes would not compare equal.
    for (size_t i = 0; i < bds.size(); ++i) bds[i] = static_cast<char>(i * 13);
    writeFile(host("/ram0/bds.alm"), bds);
    ConsoleCapture con;  // the two tasks print here, after the command has returned
    EXPECT_EQ(Test_vxSpi(1, 32768), 0);
    // Either task may finish last, so both must be gone before the console text and the flash are
    // read.
    ASSERT_TRUE(taskGone("Test_FPGA_R&W"));
    ASSERT_TRUE(taskGone("CopyFile"));
    const std::string out = con.text();
    EXPECT_NE(out.find("round 32768 operLen 32768 averspeed"), std::string::npos) << out;
    EXPECT_NE(out.find("total test bytes 32768, total err num 0,"), std::string::npos) << out;
    // One byte more than the file is read back. It must still hold the erased value 0xFF, which
    // shows that the copy stopped after exactly 5000 bytes.
    std::string flash(bds.size() + 1, '\0');
    ASSERT_EQ(flash_read(flash.data(), 0xFE0000, static_cast<uint32_t>(flash.size())), 0);
    EXPECT_EQ(flash.substr(0, bds.size()), bds);
    EXPECT_EQ(static_cast<uint8_t>(flash.back()), 0xFF);
}

TEST_F(ShellTasks, IntReloadsTheProgramThenServesInterrupts) {
    // A receiver state of board type 4 with its baseband stream, brought up.
    hal_ = record_.Started();
    ASSERT_NE(hal_, nullptr);
    hal_->boardType = 4;
    hal_->config.obsInterval = 1.0;
    hal_->config.imuType = -1;
    hal_->config.navSys = 0x01;
    hal_->config.freq.master[0] = 0x78;
    for (CanComSetting& c : hal_->canPort) c.priority = 8;  // no CAN data port (fails the port check)
    // Only slot 0 gets a kind and a path; the initialiser leaves the other 21 kinds at 0.
    const int kinds[22] = {16};
    const char* const paths[22] = {"/spiflash1", "", "", "", "", "", "", "", "", "", "",
                                   "",           "", "", "", "", "", "", "", "", "", ""};
    ASSERT_EQ(ProcHal_StreamInit(hal_, kinds, paths), 1);
    ASSERT_TRUE(BoardSim_Running(0));
    // The pass count is global to the shell tests. Three passes keep the run short, and the count
    // is set to 1000 right after the command, before any check can fail.
    ShellTest_SetIntPasses(3);
    std::string value;
    std::string out = shell("Test_Int", &value);
    ShellTest_SetIntPasses(1000);
    EXPECT_EQ(value, "value = 0\n") << out;
    int passes = 0;
    // The searched text is 13 stars and a space, so a longer run of stars matches once, at its
    // end. A match counts only if " TEST " follows before the line ends, which leaves out a
    // closing run of stars on the same line.
    for (size_t p = out.find("************* "); p != std::string::npos;
         p = out.find("************* ", p + 1)) {
        if (out.compare(p, 14, "************* ") == 0 && out.find(" TEST ", p) < out.find('\n', p)) ++passes;
    }
    EXPECT_EQ(passes, 3) << out;
    EXPECT_NE(out.find("Test total times 3 err 0\n"), std::string::npos) << out;
    // The last load put the program back over the random bytes.
    const std::vector<uint8_t>& program = BoardSim_ReferenceProgram();
    int differing = 0;
    for (uint32_t a = 0; a + 4 <= 64; a += 4) {
        // Builds the word with the lowest address in the lowest byte: 01 02 03 04 gives
        // 0x04030201. The top byte is widened to unsigned first, as a value of 0x80 or more
        // shifted by 24 would reach the sign bit of an int.
        const uint32_t want = program[a] | program[a + 1] << 8 | program[a + 2] << 16 |
                              static_cast<uint32_t>(program[a + 3]) << 24;
        differing += BoardSim_Peek(0, a) != want;
    }
    EXPECT_EQ(differing, 0);

    // FpgaThread on the shell's baseband stream: each interrupt's flags read and cleared.
    Stream* s = ShellTest_Baseband();
    ASSERT_EQ(s->state, 1);
    auto* record = static_cast<FpgaObject*>(s->object);
    ConsoleCapture con;
    int served = -1;
    // The stop action is handed over before the thread starts, because the ASSERT below can leave
    // the test while FpgaThread is still running.
    Threads loop([] { ShellTest_StopReceivers(true); });
    loop.all.emplace_back([&] { served = FpgaThread(record); });
    // Gives the master semaphore by hand, so the loop has an interrupt to serve.
    semGive(record->masterSem);
    ASSERT_TRUE(waitFor([&] { return con.has(" int "); }, 5000));
    ShellTest_StopReceivers(true);
    // The thread writes served through a reference, so the value may be read only after the join.
    loop.all[0].join();
    ShellTest_StopReceivers(false);
    EXPECT_GE(served, 1);
    EXPECT_EQ(FpgaThread(nullptr), -1);
}

TEST_F(ShellTasks, TaskBodiesOnAStateOfTheirOwn) {
    // Set before the command runs, because the command builds its receiver state itself and the
    // test has no chance to change the board type first.
    platformSetSetting("board_type", "4");
    std::string value;
    shell("Test_IntHal", &value);
    EXPECT_EQ(value, "value = 0\n");
    HalModuleState* built = ModuleState(GetGlobalHal());
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->runFlag, 1);
    EXPECT_EQ(built->maxFd, ProcHal_GetMaxFd(built)) << "the highest descriptor of the default streams";
    ASSERT_EQ(GB_GetStatus()->pbLoaded.load(), 1) << "the default streams brought the basebands up";
    EXPECT_NE(taskNameToId("FPGARcv"), TASK_ID_ERROR) << "waiting for the master interrupt";
    // Without the run flag the port input task ends at once.
    shell("Test_Select", &value);
    EXPECT_EQ(value, "value = 0\n");
    EXPECT_TRUE(taskGone("tRecv", 5000));
    // Two commands ran, Test_IntHal and Test_Select, and two states are ended. The interrupt task
    // and the global state must be gone with them.
    EXPECT_EQ(ShellTest_EndStates(), 2);
    EXPECT_EQ(taskNameToId("FPGARcv"), TASK_ID_ERROR);
    EXPECT_EQ(GetGlobalHal(), nullptr);
    platformClearSetting("board_type");
}

TEST_F(ShellTasks, PutQueuesAFakeEpoch) {
    std::string value;
    EXPECT_NE(shell("Test_Put", &value).find("no receiver state"), std::string::npos);
    EXPECT_EQ(value, "value = -1\n");
    hal_ = record_.Started();
    ASSERT_NE(hal_, nullptr);
    shell("Test_Put", &value);
    EXPECT_EQ(value, "value = 0\n");
    ASSERT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueObsId), 1);
    std::vector<uint8_t> epoch(kObsBlockSize);
    // The epoch is popped into a buffer of exactly one observation block. The word at byte 4 is
    // then copied out with memcpy, which needs no alignment.
    ASSERT_EQ(ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueObsId, epoch.data(), kObsBlockSize), 1);
    uint32_t word = 0;
    std::memcpy(&word, epoch.data() + 4, 4);
    EXPECT_EQ(word, 217500u);
}

TEST_F(ShellTasks, SerialEchoesUntilALineStart) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    char name[128];
    ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
    // Test_Serial opens /ttyS1, which now leads to the slave side; the test plays the remote
    // device on the master side.
    serialMapSet("/ttyS1", name);
    long echoed = -1;
    // Sends the closing text if an ASSERT leaves the test early, as Test_Serial would otherwise go
    // on waiting for it.
    Threads t([&] { (void)!write(master, "#end", 4); });
    t.all.emplace_back([&] { echoed = Test_Serial(0, 0, 0, 0); });
    // Makes up to 100 polls of 20 ms, about 2 s, and returns early once enough bytes are in. A
    // timeout gives a short string, which is how the last call shows that nothing more was echoed.
    auto readSome = [&](size_t want) {
        std::string got;
        for (int i = 0; i < 100 && got.size() < want; ++i) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        return got;
    };
    // Leaves the thread time to open the port before the first bytes are sent.
    usleep(100000);
    ASSERT_EQ(write(master, "hello", 5), 5);
    EXPECT_EQ(readSome(5), "hello");
    // Sent only after the echo of "hello" has been read, so the closing text arrives as a chunk of
    // its own and the count stays at 5.
    ASSERT_EQ(write(master, "#end", 4), 4);
    t.all[0].join();
    EXPECT_EQ(echoed, 5);
    EXPECT_EQ(readSome(1), "") << "the closing chunk is not echoed";
    close(master);

    // A port that cannot be opened; the serial device map only.
    serialMapSet("/ttyS1", "");
    EXPECT_NE(shell("Test_Serial 0, 0, 0, 0").find("/ttyS1 Open err.\n"), std::string::npos);
}

TEST_F(ShellTasks, MemAllocUsesTheModulesOwnHostTable) {
    hostTableReset();
    platformSetSetting("memalloc_test_address", "10.1.2.3");
    EXPECT_EQ(hostGetByName("10.1.2.3"), -1);
    std::string value;
    const std::string out = shell("Test_memAlloc", &value);
    EXPECT_NE(out.find("/****************** memAlloc socket test ******************/\n\nBefore Alloc\n"),
              std::string::npos);
    EXPECT_NE(out.find("socket success 100 times\n"), std::string::npos) << out;
    EXPECT_NE(out.find("gethostvbyname success 100 times\n"), std::string::npos) << out;
    EXPECT_NE(out.find("current"), std::string::npos) << "memory reports";
    // 100 sockets and 100 name lookups make 200.
    EXPECT_EQ(value, "value = 200\n");
    EXPECT_EQ(ntohl(static_cast<uint32_t>(hostGetByName("10.1.2.3"))), 0x0A010203u);
    // The table refuses malformed addresses and stays bounded.
    EXPECT_EQ(hostAdd("x", "300.1.1.1"), -1);
    EXPECT_EQ(hostAdd("", "1.1.1.1"), -1);
    hostTableReset();
    // Fills every slot. After that a new name is refused, while a name already in the table can
    // still change its address, since that needs no new slot.
    for (int i = 0; i < HOST_TABLE_SIZE; ++i)
        EXPECT_EQ(hostAdd(("h" + std::to_string(i)).c_str(), "1.2.3.4"), 0);
    EXPECT_EQ(hostAdd("one-more", "1.2.3.4"), -1);
    EXPECT_EQ(hostAdd("h0", "5.6.7.8"), 0) << "a known name takes the new address";
    hostTableReset();
}

TEST_F(ShellTasks, RefusedWhileTheModuleRunsAndBadArguments) {
    std::string value;
    // Two of the four arguments are enough to reach the open, which fails because /ttyS1 has no
    // mapping here.
    EXPECT_NE(shell("Test_Serial 1, 2", &value).find("/ttyS1 Open err."), std::string::npos);
    EXPECT_NE(shell("Test_vxSpi \"x\"", &value).find("usage: Test_vxSpi mode, start length"),
              std::string::npos);
    EXPECT_EQ(value, "value = -1\n");
    EXPECT_NE(shell("Test_Int 1", &value).find("usage: Test_Int"), std::string::npos);
    EXPECT_NE(ShellTestNames().find("Test_vxSpi, FpgaThread, Test_Int, Test_IntHal, Test_Select, Test_Put, "
                                    "Test_Serial, Test_memAlloc"),
              std::string::npos);
}
