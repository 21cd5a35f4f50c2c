// The shell test commands through the module shell's own argument syntax, on
// the simulated board: the baseband range check, the refusals of bad arguments
// and oversized lengths, the firmware-mark search, the RAM disk and SD card
// passes, and the serial and loopback latency pairs.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "hal/board/board_test.h"
#include "hal/shell_tests.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/shell.h"
#include "baseband_board.h"
#include "free_port.h"
#include "module_fixture.h"
#include "platform/board.h"
#include "platform/serial_map.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "sim/board_bus.h"
#include "sim/board_periph.h"
#include "source/baseband_protocol.h"
#include "hal_record.h"
#include "joined_threads.h"

using namespace module_test;

namespace {

// A pseudo-terminal pair that stands in for a serial line: the test keeps the master descriptor,
// and the code under test opens the slave by its path through the serial map. If a step of the
// setup fails, slave() stays empty.
class Pty {
  public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128];
        if (ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
    }
    ~Pty() { Close(); }
    // May be called more than once: the descriptor is set to -1 after closing, so the destructor
    // does nothing after an explicit Close(). Closing the master hangs up the line, which ends
    // reads and writes blocked on the slave side.
    void Close() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }
    int master() const { return master_; }
    const std::string& slave() const { return slave_; }

  private:
    int master_ = -1;
    std::string slave_;
};

// Fixture for the commands that finish within the call or run as a sender and receiver pair. Most
// tests send a line through shell() and check the printed text, the "value = " line and what the
// simulated board, the flash or the host files hold afterwards. Tests that need the basebands call
// bringUp() first.
class ShellTests : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ResetBasebandBoard();
        level_ = gettracelevel();
        tracelevel(1);
        null_ = open("/dev/null", O_WRONLY);
    }
    void TearDown() override {
        tracelevel(level_);
        close(null_);
        // Releases the receiver state, so hal_ is cleared with it and cannot be used afterwards.
        record_.Release();
        hal_ = nullptr;
        // The latency tests finish with the stop request raised. It is lowered here, and the port,
        // serial map and listen address are reset, because all of them outlive the test object.
        ShellTest_StopReceivers(false);
        ShellTest_SetNetPort(0);
        serialMapSet("/tyCo/0", "");
        serialMapSet("/tyCo/1", "");
        platformClearSetting("net.listen_address");
        RootFixture::TearDown();
    }
    // A failed ASSERT in here returns from this helper only; the calling test carries on.
    void bringUp() {
        hal_ = record_.Started();
        ASSERT_NE(hal_, nullptr);
        hal_->boardType = 4;
        ASSERT_EQ(BasebandStreamsUp(hal_, 1.0), 1);
    }
    std::string shell(const std::string& line, std::string* value = nullptr) {
        return ShellLine(line, value);
    }
    int level_ = 0, null_ = -1;
    HalRecord record_;
    HalModuleState* hal_ = nullptr;
};

}  // namespace

TEST_F(ShellTests, FpgaRangeWritesFourConsecutiveBytes) {
    bringUp();
    std::string value;
    const std::string out = shell("Test_FPGA_RANGE 0x100, 4, 0", &value);
    EXPECT_NE(out.find("PB Range Test Total Err 0 Bytes\n"), std::string::npos) << out;
    EXPECT_EQ(value, "value = 1\n");
    const uint32_t w = BoardSim_Peek(0, 0x100);
    const uint8_t t = static_cast<uint8_t>(w);
    // Each byte must be one more than the byte below it, whatever the first value is. The uint8_t
    // casts let the count wrap: a first byte of 0xFE gives FE FF 00 01, the word 0x0100FFFE.
    EXPECT_EQ(w, static_cast<uint32_t>(t | uint8_t(t + 1) << 8 | uint8_t(t + 2) << 16 |
                                       uint32_t(uint8_t(t + 3)) << 24));
    // Start address 0x100 is 256, so the fourth byte is written at 259.
    EXPECT_NE(out.find("PB Range Test Write Addr 259 0x"), std::string::npos)
        << "the address counts up per byte";
}

TEST_F(ShellTests, BadArgumentsAndOversizedLengthsRunNothing) {
    bringUp();
    struct Row {
        std::string line;
        std::string printed;
    };
    // Each row breaks one check: a word where a number belongs, one argument too many, a length
    // just over the 65536-byte buffer, a port out of range, or "0x" without digits.
    const Row rows[] = {
        {"Test_FPGA_RANGE abc, 4, 0", "usage: Test_FPGA_RANGE address, length, baseband\n"},
        {"Test_FPGA_RANGE 0x100, 4, 0, 9", "usage: Test_FPGA_RANGE"},
        {"Test_FPGA_RANGE 0x100, 65537, 0", "length 65537 exceeds the 65536-byte test buffer\n"},
        {"Test_Flash 0, 0, 70000", "length 70000 exceeds the 65536-byte test buffer\n"},
        {"Test_I2C 0, 300", "length 300: 0 to 256"},
        {"Test_Uart_Send 3, 0", "port num exceed range\n"},
        {"Test_Tcp_Udp_Send 0, 2222, 0", "usage: Test_Tcp_Udp_Send"},
        {"Test_RAMDISK 1, 0x", "usage: Test_RAMDISK"},
    };
    for (const Row& r : rows) {
        // Empties the record of bus transfers left by the bring-up or the row before, so the check
        // below sees only what this row caused.
        BoardSim_TakeTransfers();
        std::string value;
        const std::string out = shell(r.line, &value);
        EXPECT_NE(out.find(r.printed), std::string::npos) << r.line << ": " << out;
        EXPECT_EQ(value, "value = -1\n") << r.line;
        EXPECT_TRUE(BoardSim_TakeTransfers().empty()) << r.line << ": nothing run";
    }
    std::string value;
    shell("Test_Nothing 1", &value);
    EXPECT_EQ(value, "undefined symbol: Test_Nothing\n");
    const std::string i2c = shell("Test_I2C 0x80, 4");
    EXPECT_NE(i2c.find("ret=4\n"), std::string::npos) << i2c;
}

TEST_F(ShellTests, FirmwareInfoFindsTheMarkBounded) {
    std::string out = shell("Test_GetFirmwareInfo");
    EXPECT_NE(out.find("vx_flash not found\n"), std::string::npos) << out;
    const std::string mark = "vx_flash V2.31 build 7";
    // The extra byte stores the terminating zero, which ends the printed text.
    ASSERT_EQ(flash_write(mark.c_str(), 0x40000, static_cast<uint32_t>(mark.size() + 1)), 0);
    out = shell("Test_GetFirmwareInfo");
    EXPECT_NE(out.find(mark + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Total time "), std::string::npos);
    // Only 120 of the 400 fill characters are expected after the 8-character mark, so the printed
    // text is cut at 128 characters.
    const std::string longText = "vx_flash" + std::string(400, 'z');  // no end within the bound
    // Written below the first mark, which remains in flash at 0x40000.
    ASSERT_EQ(flash_write(longText.c_str(), 0x100, static_cast<uint32_t>(longText.size())), 0);
    out = shell("Test_GetFirmwareInfo");
    EXPECT_NE(out.find("vx_flash" + std::string(120, 'z') + "\n"), std::string::npos) << out;
}

TEST_F(ShellTests, RamDiskAndSdCardPasses) {
    std::string value;
    // A length of 70000 runs no round and leaves just the opened file; 61440 in the next call does
    // run.
    std::string out = shell("Test_RAMDISK 1, 70000", &value);
    EXPECT_EQ(value, "value = 0\n");
    EXPECT_TRUE(std::filesystem::exists(host("/ram0/log"))) << "only the file opened";
    EXPECT_EQ(out.find("round"), std::string::npos);
    out = shell("Test_RAMDISK 1, 61440", &value);
    EXPECT_EQ(value, "value = 2\n");
    EXPECT_EQ(out.find("data err"), std::string::npos) << out;

    tracelevel(0);
    out = shell("Test_SDCARD_RW 1000, 1, 0", &value);
    EXPECT_EQ(value, "value = 0\n");
    // Captures out by reference, so each call counts in the output of the latest command.
    auto count = [&](const std::string& what) {
        int c = 0;
        for (size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) ++c;
        return c;
    };
    EXPECT_EQ(count("sd card frw "), 1) << out;
    EXPECT_EQ(count(" bytes delay "), 2) << "one pass in each part";
    EXPECT_NE(out.find("sd card frw 999 bytes delay"), std::string::npos);
    EXPECT_NE(out.find("sd card rw test total 0 times err"), std::string::npos);
    out = shell("Test_SDCARD_RW 5, 0, 64", &value);
    // Lengths 0 to 4 are five passes, and two parts make 10.
    EXPECT_EQ(count(" bytes delay "), 10) << "one pass per length 0-4 in each part";
}

// COM2's sender to COM1's receiver through a cable (two pseudo-terminals and a
// copier); pulling the cable ends both: the sender on its short write, the
// receiver on its read error.
TEST_F(ShellTests, SerialLatencyPair) {
    Pty a, b;
    serialMapSet("/tyCo/1", a.slave());
    serialMapSet("/tyCo/0", b.slave());
    std::atomic<int> hashes{0};
    std::atomic<bool> cable{true};
    // Cleanup for a test that ends early: the copier, the receiver and a sender stuck in a write
    // each need their own way out, so the flag, the stop request and both closes are all there.
    Threads threads([&] {
        cable = false;
        ShellTest_StopReceivers(true);
        a.Close();  // a sender blocked on a full line gets its write error
        b.Close();
    });
    threads.all.emplace_back([] { Test_Uart_Recv(); });
    // The receiver must be running before the sender starts. Lines sent earlier could be lost, and
    // the file would then hold fewer lines than the copier counted.
    ASSERT_TRUE(waitFor([] { return ShellTest_ReceiversRunning() == 1; }, 2000));
    threads.all.emplace_back([] { Test_Uart_Send(1, 2000); });
    std::thread copier([&] {
        char buf[4096];
        while (cable) {
            // The 20 ms limit lets the copier look at the cable flag even when the line is silent.
            pollfd p{a.master(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(a.master(), buf, sizeof buf);
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) hashes += buf[i] == '#';
            (void)!write(b.master(), buf, static_cast<size_t>(n));
        }
    });
    // The result is kept and asserted only after the copier is joined. Leaving the test while a
    // std::thread is still joinable would end the whole process.
    const bool flowing = waitFor([&] { return hashes.load() >= 5; }, 5000);
    cable = false;
    copier.join();
    ASSERT_TRUE(flowing);
    usleep(100000);  // what the copier passed reaches the receiver
    a.Close();
    b.Close();
    // The receiver ends by the read error, without the stop request.
    for (std::thread& t : threads.all) t.join();
    const std::string file = readFile(host("/ram0/UartTest.dat"));
    int lines = 0;
    for (char c : file) lines += c == '\n';
    // The copier counts each '#' it passes on, and the receiver must have written one line for
    // each of them.
    EXPECT_EQ(lines, hashes.load());
    EXPECT_EQ(file.substr(0, 12).find_first_not_of(" 0123456789."), std::string::npos);
    EXPECT_EQ(ShellTest_SampleLine().size(), 300u);
}

// A port of its own (free at the time): a user's receiver may hold the default.
TEST_F(ShellTests, LoopbackLatencyPair) {
    platformSetSetting("net.listen_address", "127.0.0.1");
    // Kind 0 is the TCP pair and kind 1 the UDP pair.
    for (int kind : {0, 1}) {
        const int port = FreePort(kind == 0 ? SOCK_STREAM : SOCK_DGRAM);
        ASSERT_GT(port, 0);
        ShellTest_SetNetPort(port);
        // The first pass ends with the stop request raised, so it must be lowered before the
        // second receiver starts.
        ShellTest_StopReceivers(false);
        Threads threads([] { ShellTest_StopReceivers(true); });
        threads.all.emplace_back([kind] { Test_Tcp_Udp_Recv(kind); });
        ASSERT_TRUE(waitFor([] { return ShellTest_ReceiversRunning() == 1; }, 2000));
        usleep(50000);
        std::atomic<bool> sent{false};
        const std::string to = "127.0.0.1:" + std::to_string(port);
        threads.all.emplace_back([&, kind] {
            Test_Tcp_Udp_Send(kind, to.c_str(), 2000);
            sent = true;
        });
        const std::string path = host("/ram0/NetTest.dat");
        // Reads the whole file again on each call, so it can be polled while the receiver is still
        // writing.
        auto lineCount = [&] {
            const std::string f = readFile(path);
            return static_cast<int>(std::count(f.begin(), f.end(), '\n'));
        };
        ASSERT_TRUE(waitFor([&] { return lineCount() >= 5; }, 5000)) << kind;
        ShellTest_StopReceivers(true);
        threads.all[0].join();
        const std::string file = readFile(path);
        EXPECT_EQ(file.find_first_not_of(" 0123456789.\n"), std::string::npos);
        EXPECT_EQ(file.back(), '\n');
        // A TCP sender ends as its peer closes (the next send fails); a UDP sender
        // runs on until the stop request.
        threads.all[1].join();
        EXPECT_TRUE(sent.load());
    }
}

// Register bits only inside the secure block's window.
TEST_F(ShellTests, RegisterBitsOnlyInTheMappedWindow) {
    std::string value;
    std::string out = shell("SetBit 0x80000000, 1", &value);
    EXPECT_NE(out.find("is not in a mapped board window"), std::string::npos);
    EXPECT_EQ(value, "value = -1\n");
    // The address ends in 2 and is no multiple of 4, so the command must give up before it
    // measures a time.
    EXPECT_EQ(shell("Test_SpiClk 0x020CC002, 1", &value).find("Time gap"), std::string::npos) << "unaligned";
    // 0x81 sets bits 7 and 0; ClrBit then takes away bit 0 and leaves 0x80. The clock test on bit
    // 1 must leave that value as it was.
    shell("SetBit 0x020CC010, 0x81", &value);
    EXPECT_EQ(value, "value = 0\n");
    EXPECT_EQ(BoardSim_SnvsRegister(0x10), 0x81u);
    shell("ClrBit 0x020CC010, 0x01", &value);
    EXPECT_EQ(BoardSim_SnvsRegister(0x10), 0x80u);
    EXPECT_NE(shell("Test_SpiClk 0x020CC010, 0x2").find("Time gap"), std::string::npos);
    EXPECT_EQ(BoardSim_SnvsRegister(0x10), 0x80u);
    EXPECT_EQ(BoardSim_SnvsMapped(), 0) << "every window unmapped again";
}

TEST_F(ShellTests, CopyFileStoresTheAlmanacInFlash) {
    writeFile(host("/ram0/bds.alm"), "almanac bytes");
    std::string value;
    shell("CopyFile", &value);
    EXPECT_EQ(value, "value = 0\n");
    char buf[16] = {};
    // Reads 14 bytes for a text of 13, so the last one shows that the flash behind the almanac is
    // still erased.
    ASSERT_EQ(flash_read(buf, 0xFE0000, 14), 0);
    EXPECT_EQ(std::string(buf, 13), "almanac bytes");
    EXPECT_EQ(static_cast<uint8_t>(buf[13]), 0xFF);
}

TEST_F(ShellTests, FileReadAndUnzipBounded) {
    std::string plain(20000, ' ');
    std::mt19937 gen(7);
    for (char& c : plain) c = static_cast<char>('a' + gen() % 26);  // compresses about 1.6 : 1
    const std::string dir = host("/tffs0");
    std::filesystem::create_directories(dir);
    writeFile(dir + "/main_app.vxe", plain);
    // gzip -c writes the archive to a separate file and keeps the original, which the command
    // needs as the expected content.
    ASSERT_EQ(system(("gzip -c " + dir + "/main_app.vxe > " + dir + "/main_app.vxe.gz").c_str()), 0);
    // Three passes are numbered 0 to 2, so the last report names pass 2.
    ShellTest_SetUnzipPasses(3, 1);
    std::string value;
    std::string out = shell("Test_FileReadandUnzip", &value);
    EXPECT_NE(out.find("FileRead: Succed at 2 times\n"), std::string::npos) << out << value;
    EXPECT_NE(out.find("FileRead: Total 3 times, read err 0 times, unzip err 0 times"), std::string::npos);
    // A file that inflates beyond eight times its compressed size is an unzip error.
    writeFile(dir + "/main_app.vxe", std::string(200000, 'q'));
    out = shell("Test_FileReadandUnzip", &value);
    EXPECT_NE(out.find("FileRead: Read File /ram0/main_app.vxe err"), std::string::npos)
        << "the expected file too large";
    // Two million equal bytes shrink to a few kilobytes, so the archive inflates far beyond eight
    // times its size. The plain file is cut to 1000 bytes so that it passes its own size check and
    // the unzip step is reached.
    const std::string big(2000000, 'q');
    writeFile(dir + "/main_app.vxe", big.substr(0, 1000));
    ASSERT_EQ(
        system(("head -c 2000000 /dev/zero | tr '\\0' q | gzip -c > " + dir + "/main_app.vxe.gz").c_str()),
        0);
    out = shell("Test_FileReadandUnzip", &value);
    EXPECT_NE(out.find("FileRead: File 1 unzip err at 0 times\n"), std::string::npos) << out;
    EXPECT_NE(out.find("unzip err 3 times"), std::string::npos);
    ShellTest_SetUnzipPasses(2000, 100);
}
