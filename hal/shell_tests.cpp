// The shell test commands: bus, memory and storage throughput, small probes of
// the board's peripherals, and the serial and network latency pairs.
#include "hal/shell_tests.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/gpio.h"
#include "platform/os.h"
#include "platform/periph.h"
#include "platform/serial_map.h"
#include "platform/settings.h"
#include "runtime/checksum.h"
#include "runtime/trace.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/bus_access.h"
#include "source/rf_chips.h"
#include "stream/stream.h"

#include <zlib.h>

namespace {

// Word cleared on both baseband devices by TestFpga::prepare; its four bytes end just below
// 0x20000.
constexpr uint32_t kRunWord = 0x1FFFC;
// Bytes read from the start of device 0 by Test_GetFirmwareInfo, which is also the size of its
// buffer.
constexpr int kFirmwareScan = 1024 * 1024;
constexpr int kFirmwareText = 128;  // bytes printed from the place found

// Ends the receivers, the network sender, and the loops of FpgaThread and Test_Serial. It stays
// set until ShellTest_StopReceivers(false), so a test started before that ends at once.
std::atomic<bool> g_stopReceivers{false};
std::atomic<int> g_receivers{0};
constexpr int kNetTestPort = 2222;
std::atomic<int> g_netTestPort{kNetTestPort};

// Counts a receiver for as long as the object lives, so the early error returns are counted down
// too.
struct ReceiverCount {
    ReceiverCount() { ++g_receivers; }
    ~ReceiverCount() { --g_receivers; }
};

// One buffer per thread, allocated on first use and kept until the thread ends, so tests in
// different tasks do not mix their data. It is separate from readBuffer because the tests compare
// the two.
uint8_t* writeBuffer() {
    static thread_local std::vector<uint8_t> b(SHELL_TEST_BUFFER);
    return b.data();
}
uint8_t* readBuffer() {
    static thread_local std::vector<uint8_t> b(SHELL_TEST_BUFFER);
    return b.data();
}

double speed(uint64_t bytes, uint64_t us) {
    return us ? static_cast<double>(bytes) / static_cast<double>(us) : 0.0;
}

uint64_t now() {
    return static_cast<uint64_t>(tickgetus());
}

// A baseband stream on a record of the test's own; closed and released by the holder.
struct TestFpga {
    Stream s{};
    // A constructor cannot return a failure, so a failed open shows in the stream's state, which
    // ok() tests.
    TestFpga() {
        Str_Init(&s);
        Str_Open(&s, STR_FPGA, STR_MODE_R | STR_MODE_W, "/spiflash1");
    }
    ~TestFpga() {
        // The stream is closed while its lock still exists; the test below covers a stream that
        // has none.
        Str_Close(&s);
        if (s.lock) semDelete(s.lock);
    }
    bool ok() const { return s.state == 1; }
    // Takes the basebands through the hard and then the soft reset before it clears kRunWord on
    // devices 1 and 2, so the zeros are written to chips that have already been reset.
    void prepare() {
        Corvel_Init();
        ZervaReset_Hard();
        ZervaReset_Soft(&s);
        const uint8_t zero[4] = {};
        SpiWrite(1, kRunWord, zero, 4);
        SpiWrite(2, kRunWord, zero, 4);
    }
};

}  // namespace

// ------------------------------------------------------------------ flash and basebands

int Test_Flash(int device, uint32_t address, int length) {
    // A longer read would run past the thread's read buffer. The bytes stay in that buffer
    // unprinted; the caller gets SpiRead's result.
    if (length < 0 || length > SHELL_TEST_BUFFER) {
        consolePrintf("length %d exceeds the %d-byte test buffer\n", length, SHELL_TEST_BUFFER);
        return -1;
    }
    return SpiRead(device, address, readBuffer(), static_cast<uint32_t>(length));
}

// Erases real flash content and keeps no copy. No buffer is involved, so the length is not held to
// SHELL_TEST_BUFFER.
int Test_FlashErase(int device, uint32_t address, int length) {
    consolePrintf("devno %d addr 0x%X len 0x%X\n", device, address, static_cast<unsigned>(length));
    // Taken before the start line is printed, so the printed gap includes the time of that print.
    const uint64_t start = now();
    consolePrintf("Start %lluus\n", static_cast<unsigned long long>(start));
    const int r = SpiErase(device, address, static_cast<uint32_t>(length));
    consolePrintf("End %lluus\n", static_cast<unsigned long long>(now()));
    return r;
}

// Writes a pattern to one baseband, reads it back and traces each byte as good or wrong. The
// result is 1 even when bytes differ; the error total appears in the trace alone.
int Test_FPGA_RANGE(uint32_t address, int length, int pb) {
    if (length < 0 || length > SHELL_TEST_BUFFER) {
        consolePrintf("length %d exceeds the %d-byte test buffer\n", length, SHELL_TEST_BUFFER);
        return -1;
    }
    if (pb < 0 || pb > 1) {
        consolePrintf("baseband %d: 0 or 1\n", pb);
        return -1;
    }
    // Seeded from the clock, so each run writes different data and cannot match what an earlier
    // run left in the chip.
    std::srand(static_cast<unsigned>(now()));
    TestFpga fpga;
    fpga.prepare();
    uint8_t* out = writeBuffer();
    uint8_t* in = readBuffer();
    const uint8_t t = static_cast<uint8_t>(now());
    // A length of 4 gets a counting pattern starting at the tick's low byte, wrapping at 256: 0xFE
    // gives FE FF 00 01. Other lengths get random bytes.
    for (int i = 0; i < length; ++i)
        out[i] = length == 4 ? static_cast<uint8_t>(t + i) : static_cast<uint8_t>(std::rand());
    // Basebands 0 and 1 are SPI devices 1 and 2; device 0 is the flash.
    const int device = pb + 1;
    SpiWrite(device, address, out, static_cast<uint32_t>(length));
    // Cleared so that a read that delivers nothing cannot pass on bytes left by an earlier test.
    std::memset(in, 0, static_cast<size_t>(length));
    SpiRead(device, address, in, static_cast<uint32_t>(length));
    int errors = 0;
    for (int i = 0; i < length; ++i) {
        if (in[i] == out[i]) {
            trace(1, "PB Range Test Write Addr %d 0x%x OK\n", static_cast<int>(address) + i, out[i]);
        } else {
            ++errors;
            trace(1, "PB Range Test Err Addr %d 0x%x != 0x%x\n", static_cast<int>(address) + i, out[i],
                  in[i]);
        }
    }
    trace(1, "PB Range Test Total Err %d Bytes\n", errors);
    return 1;
}

// Times 100 transfers for each length from startLength to 32768 in increments of step. Mode 1
// writes, reads back and compares; other modes only read, so their write time is zero and their
// write speed prints as 0.
int Test_FPGA(int mode, int startLength, int step) {
    if (startLength < 1 || startLength > 32768) {
        consolePrintf("start length %d: 1 to 32768\n", startLength);
        return -1;
    }
    // Without a step one length is measured, since any start plus 32768 passes the limit. Start
    // 4096 with step 4096 measures eight lengths.
    if (step < 1) step = 32768;
    TestFpga fpga;
    fpga.prepare();
    std::srand(static_cast<unsigned>(now()));
    uint8_t* out = writeBuffer();
    uint8_t* in = readBuffer();
    long long totalBytes = 0, totalErr = 0;
    for (int len = startLength; len <= 32768; len += step) {
        // Each length runs at this voltage setting and PMICResetVoltP3 ends it, so the delay
        // between lengths passes at the normal setting.
        PMICSetVoltP3(1125);
        // Fills the full 32768 bytes whatever the length, so every length gets fresh data.
        for (int i = 0; i < 32768; ++i) out[i] = static_cast<uint8_t>(std::rand());
        uint64_t wsum = 0, rsum = 0, wlast = 0, rlast = 0;
        int errs = 0;
        for (int pass = 0; pass < 100; ++pass) {
            if (mode == 1) {
                const uint64_t t0 = now();
                SpiWrite(1, 0, out, static_cast<uint32_t>(len));
                // The last pass's time is printed as the time gap; the sum over 100 passes gives
                // the average speed.
                wlast = now() - t0;
                wsum += wlast;
            }
            const uint64_t t0 = now();
            SpiRead(1, 0, in, static_cast<uint32_t>(len));
            rlast = now() - t0;
            rsum += rlast;
            if (mode == 1 && len >= 4) {
                // Counts differing 4-byte words, not bytes. A tail shorter than a word is not
                // compared: with length 10 the words at 0 and 4 are checked.
                for (int w = 0; w + 4 <= len; w += 4) errs += std::memcmp(out + w, in + w, 4) != 0;
            }
        }
        consolePrintf("round %d operLen %d averspeed %f writespeed %f MB/s %d timegap %lluus\n", len, len,
                      speed(static_cast<uint64_t>(len) * 100, wsum),
                      speed(static_cast<uint64_t>(len) * 100, wsum), 100,
                      static_cast<unsigned long long>(wlast));
        consolePrintf("round %d operLen %d averspeed %f readspeed %f MB/s %d timegap %lluus\n", len, len,
                      speed(static_cast<uint64_t>(len) * 100, rsum),
                      speed(static_cast<uint64_t>(len) * 100, rsum), 100,
                      static_cast<unsigned long long>(rlast));
        if (errs) consolePrintf("round %d operLen %d err cnt %d\n", len, len, errs);
        totalBytes += len;
        totalErr += errs * 4LL;
        PMICResetVoltP3();
        taskDelay(10);
    }
    consolePrintf("total test bytes %lld, total err num %lld, err rate %.9f\n", totalBytes, totalErr,
                  totalBytes ? static_cast<double>(totalErr) / static_cast<double>(totalBytes) : 0.0);
    return 0;
}

// Looks for the text "vx_flash" in the first mebibyte of device 0 and prints what follows from
// there. Returns 0 whether or not it is found; the time printed covers the read and the search.
int Test_GetFirmwareInfo() {
    std::vector<uint8_t> flash(kFirmwareScan);
    const uint64_t t0 = now();
    const int n = SpiRead(0, 0, flash.data(), kFirmwareScan);
    // A failed read counts as no bytes, so the search range is empty and the text is reported as
    // not found.
    const int have = std::max(0, n);
    static const char kMark[] = "vx_flash";
    // The 8 leaves out the terminating zero of kMark, so the mark is also found in the middle of a
    // longer text.
    auto it = std::search(flash.begin(), flash.begin() + have, kMark, kMark + 8);
    if (it == flash.begin() + have) {
        consolePrintf("vx_flash not found\n");
    } else {
        // The text from the place found, up to its end or a bound.
        const size_t at = static_cast<size_t>(it - flash.begin());
        size_t len = 0;
        while (at + len < static_cast<size_t>(have) && len < kFirmwareText && flash[at + len] != 0) ++len;
        // The precision is needed because the text may stop at a bound rather than at a zero byte.
        consolePrintf("%.*s\n", static_cast<int>(len), reinterpret_cast<const char*>(&flash[at]));
    }
    consolePrintf("Total time %.3fs\n", static_cast<double>(now() - t0) / 1e6);
    return 0;
}

// ------------------------------------------------------------------ small probes

int Test_GetTime() {
    vxbGpioAlloc(40);
    vxbGpioSetDir(40, GPIO_DIR_OUTPUT);
    // Twenty delays of 10 us make 200 us; whatever the printed gap has beyond that is the cost of
    // the GPIO calls and the delay's own overshoot.
    const uint64_t t0 = now();
    for (int i = 0; i < 10; ++i) {
        vxbGpioSetValue(40, 0);
        osUsDelay(10);
        vxbGpioSetValue(40, 1);
        osUsDelay(10);
    }
    consolePrintf("Time gap %llu us\n", static_cast<unsigned long long>(now() - t0));
    return 0;
}

// Measures the duration of one 32-byte IMU read. The bytes and the read's result are ignored, so a
// failed read is timed as well.
int Test_ImuRead() {
    uint8_t buf[32];
    const uint64_t t0 = now();
    IMU_Read(0, buf, sizeof buf, 0);
    consolePrintf("Time gap %llu us\n", static_cast<unsigned long long>(now() - t0));
    return 0;
}

int Test_I2C(int reg, int length) {
    uint8_t buf[256];
    // The register is narrowed to eight bits below, where 256 would turn into 0, and the length
    // must fit buf.
    if (length < 0 || length > static_cast<int>(sizeof buf) || reg < 0 || reg > 255) {
        consolePrintf("length %d: 0 to %d, register 0 to 255\n", length, static_cast<int>(sizeof buf));
        return -1;
    }
    const int r = I2C_Read(PMIC_I2C_ADDRESS, static_cast<uint8_t>(reg), buf, length);
    consolePrintf("ret=%d\n", r);
    // A negative result from the read skips the loop, so an error prints just the ret line.
    for (int i = 0; i < r; ++i) consolePrintf("%02x ", buf[i]);
    if (r > 0) consolePrintf("\n");
    return r;
}

int Test_ADC(int channel) {
    const int fd = adcOpen("/adc0");
    if (fd < 0) {
        consolePrintf("open /adc0 err\n");
        return -1;
    }
    adcIoctl(fd, 0, channel);
    uint16_t samples[10] = {};
    const int n = adcRead(fd, samples, sizeof samples);
    // The driver's count is in bytes and a sample takes two: 20 bytes are 10 samples. An error
    // counts as none.
    const int count = n > 0 ? n / 2 : 0;
    consolePrintf("Number of samples returned: %d\n", count);
    // The factor equals 3.1 / 4096, so a sample of 2048 prints as 1.5500v.
    for (int i = 0; i < count; ++i)
        consolePrintf("volt detect %u %.4fv\n", samples[i], samples[i] * 0.0007568359375);
    adcClose(fd);
    return count;
}

int Test_ThermalSensor(int delayTicks, int count) {
    const int fd = ::open(BoardDevicePath("/thermal-sensor"), O_RDONLY);
    if (fd < 0) return -1;
    for (int i = 0; i < count; ++i) {
        double celsius = 0;
        // Each round reads a whole double from offset 0. A short or failed read prints nothing but
        // still waits, and the cast cuts the fraction: 41.9 prints 41.
        if (pread(fd, &celsius, sizeof celsius, 0) == static_cast<ssize_t>(sizeof celsius))
            consolePrintf("The current temperature is %d\n", static_cast<int>(celsius));
        taskDelay(delayTicks);
    }
    ::close(fd);
    return 0;
}

int Test_TaskDelay(int microseconds) {
    const uint64_t a = now();
    // A negative argument becomes 0; converted to the unsigned type it would ask for a very long
    // sleep.
    usleep(static_cast<useconds_t>(std::max(0, microseconds)));
    const uint64_t b = now();
    consolePrintf("taskDelay %.6f %llu %llu\n", static_cast<double>(b - a) / 1e6,
                  static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    return 0;
}

int Test_nssleep(int nanoseconds) {
    const uint64_t a = now();
    // nanosleep rejects a nanosecond field of a full second or more, so the value is held between
    // 0 and 999999999.
    timespec ts{0, std::clamp(nanoseconds, 0, 999999999)};
    nanosleep(&ts, nullptr);
    const uint64_t b = now();
    consolePrintf("taskDelay %.6f %llu %llu\n", static_cast<double>(b - a) / 1e6,
                  static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    return 0;
}

int Test_PinMUX() {
    PinMuxDevice* d = pinMuxAcquire("imx-ecspi", 1);
    if (!d) {
        consolePrintf("%s-0 not found\n", "imx-ecspi");
        return -1;
    }
    consolePrintf("Pinmuxctl enable ecspi\n");
    // Id 1 switches the pins to the SPI function and id 0 switches them off again. The 600 ticks
    // between leave time to look at the pins.
    vxbPinMuxEnableById(d, 1);
    taskDelay(600);
    consolePrintf("Pinmuxctl disable ecspi\n");
    vxbPinMuxEnableById(d, 0);
    pinMuxRelease(d);
    return 0;
}

int Test_GetEventTime(int input, int pb) {
    TicTime tic{};
    // The current tic is read first because the event time is worked out with it as an input, for
    // the same baseband.
    PtlBp_GetTrueTic(&tic, pb);
    GnssTime t{};
    PtlBp_GetEventTime(&t, input, &tic, pb);
    int week = 0;
    // Splits the time into the GPS week, stored through the pointer, and the seconds within that
    // week.
    const double sow = time2gpst(t, &week);
    trace(0, "Get Imu True Tick %d.%.6f\n", week, sow);
    return 0;
}

// ------------------------------------------------------------------ storage

int Test_RAMDISK(int mode, int startLength) {
    // A fixed seed repeats the same data from run to run, as long as no other task draws from rand
    // meanwhile.
    std::srand(10000);
    uint8_t* out = writeBuffer();
    uint8_t* in = readBuffer();
    if (mode == 1) {
        const uint8_t t = static_cast<uint8_t>(now());
        for (int i = 0; i < SHELL_TEST_BUFFER; ++i) out[i] = static_cast<uint8_t>(t + i);
    }
    const int fd = ::open(platformMapPath("/ram0/log").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    int passes = 0;
    // Lengths grow by 4096 from the start length, a negative start counting as 0. The result is
    // the number of lengths tried, and 0 also stands for a file that could not be opened.
    for (int len = std::max(0, startLength); len <= SHELL_TEST_BUFFER; len += 4096) {
        for (int i = 0; i < SHELL_TEST_BUFFER; ++i) out[i] = static_cast<uint8_t>(std::rand());
        uint64_t wt = 0;
        if (mode == 1) {
            // Each round writes from the start of the same file, and the later seek returns there
            // so that the read covers the bytes just written.
            lseek(fd, 0, SEEK_SET);
            const uint64_t t0 = now();
            (void)!::write(fd, out, static_cast<size_t>(len));
            wt = now() - t0;
        }
        lseek(fd, 0, SEEK_SET);
        const uint64_t t0 = now();
        (void)!::read(fd, in, static_cast<size_t>(len));
        const uint64_t rt = now() - t0;
        if (mode == 1 && len >= 4) {
            for (int w = 0; w + 4 <= len; w += 4) {
                // Reports the first differing word of a round and stops there, so a bad round
                // prints one message instead of thousands.
                if (std::memcmp(out + w, in + w, 4) != 0) {
                    uint32_t a, b;
                    // Copied out because the buffers are byte arrays; reading them through a
                    // 32-bit pointer would break the aliasing rules.
                    std::memcpy(&a, out + w, 4);
                    std::memcpy(&b, in + w, 4);
                    consolePrintf("operLen 0x%x\n data err at addr 0x%x\nwrite 0x%x\n read 0x%x\n", len, w, a,
                                  b);
                    break;
                }
            }
        }
        consolePrintf("round %d operLen %d averspeed %f writespeed %f MB/s %d timegap %lluus\n", passes, len,
                      speed(static_cast<uint64_t>(len), wt), speed(static_cast<uint64_t>(len), wt), 1,
                      static_cast<unsigned long long>(wt));
        consolePrintf("round %d operLen %d averspeed %f readspeed %f MB/s %d timegap %lluus\n", passes, len,
                      speed(static_cast<uint64_t>(len), rt), speed(static_cast<uint64_t>(len), rt), 1,
                      static_cast<unsigned long long>(rt));
        ++passes;
        osUsDelay(10);
    }
    ::close(fd);
    return passes;
}

// Writes, reads back and compares files of growing length, first through stdio and then through
// plain descriptors. Returns the number of lengths whose content differed; a negative size gives
// -1.
int Test_SDCARD_RW(int size, int fixed, int bufferSize) {
    if (size == 0) size = 262144;
    if (size < 1) return -1;
    std::vector<uint8_t> a, b;
    // The size comes from the command line, so a failed allocation is reported instead of ending
    // the program.
    try {
        a.resize(static_cast<size_t>(size));
        b.resize(static_cast<size_t>(size));
    } catch (...) {
        consolePrintf("malloc err.\n");
        return -1;
    }
    for (uint8_t& x : a) x = static_cast<uint8_t>(std::rand());
    trace(0, "------------------ sd card rw test start ------------------\n");
    int errors = 0;
    // Lengths run up to size - 1: size 100 tests 0 to 99, or 99 alone when fixed is set. The
    // default size with fixed unset therefore means 262144 rounds in each half.
    const int first = fixed ? size - 1 : 0;
    const std::string fpath = platformMapPath("/sd0a/sd_test.bin");
    // Lives outside the loop because a stream uses its buffer until fclose, and each round's
    // stream borrows this one.
    std::vector<char> stdioBuf(static_cast<size_t>(std::max(0, bufferSize)));
    for (int len = first; len < size; ++len) {
        // Truncates the file, so nothing of the previous length is left, and allows reading back
        // through the same stream.
        FILE* f = std::fopen(fpath.c_str(), "w+b");
        if (!f) {
            trace(0, "fp open err.\n");
            break;
        }
        // The buffering must be chosen before the first transfer on the stream. Size 0 turns it
        // off, so the calls go straight to the system.
        if (bufferSize == 0)
            setvbuf(f, nullptr, _IONBF, 0);
        else
            setvbuf(f, stdioBuf.data(), _IOFBF, stdioBuf.size());
        uint64_t t0 = now();
        const size_t w = std::fwrite(a.data(), 1, static_cast<size_t>(len), f);
        // Flushed within the timed span; otherwise the time could cover no more than a copy into
        // the stdio buffer.
        std::fflush(f);
        const uint64_t wt = now() - t0;
        if (w != static_cast<size_t>(len)) trace(0, "sd card fwrite %d != %d\n", static_cast<int>(w), len);
        // C requires a flush or a repositioning between writing and reading on one stream, and the
        // read must start at the first byte.
        std::rewind(f);
        t0 = now();
        const size_t r = std::fread(b.data(), 1, static_cast<size_t>(len), f);
        const uint64_t rt = now() - t0;
        if (r != static_cast<size_t>(len)) trace(0, "sd card fread %d != %d\n", static_cast<int>(r), len);
        if (std::memcmp(a.data(), b.data(), static_cast<size_t>(len)) != 0) {
            trace(0, "sd card frw %d bytes err\n", len);
            ++errors;
        }
        trace(0, "sd card frw %d bytes delay %llu us speed %.6f MB/s %llu us speed %.6f MB/s\n", len,
              static_cast<unsigned long long>(wt), speed(static_cast<uint64_t>(len), wt),
              static_cast<unsigned long long>(rt), speed(static_cast<uint64_t>(len), rt));
        std::fclose(f);
    }
    const std::string dpath = platformMapPath("/sd0a/sd_test_fd.bin");
    // Repeats the same lengths without stdio, so the two sets of speeds show what its buffering
    // costs or saves.
    for (int len = first; len < size; ++len) {
        const int fd = ::open(dpath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            trace(0, "fd open err.\n");
            break;
        }
        uint64_t t0 = now();
        const ssize_t w = ::write(fd, a.data(), static_cast<size_t>(len));
        const uint64_t wt = now() - t0;
        if (w != len) trace(0, "sd card write %d != %d\n", static_cast<int>(w), len);
        lseek(fd, 0, SEEK_SET);
        t0 = now();
        const ssize_t r = ::read(fd, b.data(), static_cast<size_t>(len));
        const uint64_t rt = now() - t0;
        if (r != len) trace(0, "sd card read %d != %d\n", static_cast<int>(r), len);
        if (std::memcmp(a.data(), b.data(), static_cast<size_t>(len)) != 0) {
            trace(0, "sd card rw %d bytes err\n", len);
            ++errors;
        }
        trace(0, "sd card rw %d bytes delay %llu us speed %.6f MB/s %llu us speed %.6f MB/s\n", len,
              static_cast<unsigned long long>(wt), speed(static_cast<uint64_t>(len), wt),
              static_cast<unsigned long long>(rt), speed(static_cast<uint64_t>(len), rt));
        ::close(fd);
    }
    // The total covers content mismatches from both halves. Failed opens and short transfers are
    // traced but not counted.
    trace(0, "------------ sd card rw test total %d times err ------------\n", errors);
    return errors;
}

// ------------------------------------------------------------------ latency pairs

const std::string& ShellTest_SampleLine() {
    // Never destroyed: a sender still running when the program ends keeps reading it.
    static const std::string& line = *new std::string([] {
        // An INSPVAXA line whose latitude digits pad it to 300 characters.
        const std::string head = "#INSPVAXA,COM1,0,55.0,FINESTEERING,2209,167020.000,02000020,0000,1000;";
        const std::string tail =
            ",114.12345678901,30.1234,-20.1000,0.0012,-0.0021,0.0003,0.123456789,-0.234567890,"
            "123.456789012,0.0123,0.0123,0.0345,0.0012,0.0012,0.0023,0.0123,0.0123,0.0456,"
            "00000013,0";
        std::string body = "INS_SOLUTION_GOOD,INS_RTKFIXED,22.5";
        // Length of everything but the padding; the 1, 8 and 2 stand for the star, the CRC digits
        // and CR LF. It must not exceed 300, since the subtraction below is unsigned.
        const size_t fixedLen = head.size() + body.size() + tail.size() + 1 + 8 + 2;
        // The fixed parts add up to 284 characters, so 16 digits "1" are appended to the latitude.
        body += std::string(300 - fixedLen, '1');
        std::string text = head + body + tail;
        // The checksum covers the text between "#" and "*", both excluded, which is why it starts
        // at the second character.
        const uint32_t crc = CalculateBlockCRC32(static_cast<uint32_t>(text.size() - 1),
                                                 reinterpret_cast<const uint8_t*>(text.data() + 1));
        char c[16];
        std::snprintf(c, sizeof c, "*%08x\r\n", crc);
        return text + c;
    }());
    return line;
}

void ShellTest_SetNetPort(int port) {
    // A port outside 1 to 65535 restores the default. Test_Tcp_Udp_Recv reads the value when it
    // starts, so a running receiver keeps its port.
    g_netTestPort = port > 0 && port < 65536 ? port : kNetTestPort;
}

// Only sets the flag; the loops notice it at their next check, so a caller that needs them gone
// polls ShellTest_ReceiversRunning.
void ShellTest_StopReceivers(bool stop) {
    g_stopReceivers = stop;
}

int ShellTest_ReceiversRunning() {
    return g_receivers.load();
}

bool ShellTest_StopRequested() {
    return g_stopReceivers.load();
}

namespace {

// Writes the arrival tick of every "#" in the bytes; false after a short write.
bool stampLineStarts(FILE* f, const uint8_t* data, ssize_t n) {
    for (ssize_t i = 0; i < n; ++i) {
        // "#" occurs once in the sample line, at its start, so each line yields one stamp even
        // when a read splits it. Two lines in one chunk get nearly equal stamps.
        if (data[i] != '#') continue;
        char text[32];
        // Microsecond ticks printed as seconds with six decimals, so no digit of the tick is lost.
        const int len = std::snprintf(text, sizeof text, "%12.6f\n", static_cast<double>(tickgetus()) / 1e6);
        if (std::fwrite(text, 1, static_cast<size_t>(len), f) != static_cast<size_t>(len)) return false;
    }
    // Flushed after each chunk so that the file can be read while the receiver is still running.
    std::fflush(f);
    return true;
}

int openBoardSerial(const char* name) {
    char host[512];
    // Maps the board's port name to the host's device first; an unmapped name fails here like a
    // failed open.
    if (serialMapDevice(name, host, sizeof host) < 0) return -1;
    const int fd = ::open(host, O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        // Raw mode keeps the sample line's CR and LF as they are, and both ends of the test open
        // at the same 921600 baud.
        cfmakeraw(&t);
        cfsetispeed(&t, B921600);
        cfsetospeed(&t, B921600);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

}  // namespace

// Writes the sample line over and over with an optional pause between lines. It returns 0 only
// after a short or failed write, so the shell that started it stays busy until then.
int Test_Uart_Send(int port, int pauseUs) {
    if (port < 0 || port > 2) {
        consolePrintf("port num exceed range\n");
        return -1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/tyCo/%d", port);
    const int fd = openBoardSerial(name);
    if (fd < 0) {
        consolePrintf("%s Open err.\n", name);
        return -1;
    }
    const std::string& line = ShellTest_SampleLine();
    for (;;) {
        const ssize_t n = ::write(fd, line.data(), line.size());
        if (n != static_cast<ssize_t>(line.size())) {
            consolePrintf("Uart send err %d != %d\n", static_cast<int>(n), static_cast<int>(line.size()));
            break;
        }
        if (pauseUs > 0) usleep(static_cast<useconds_t>(pauseUs));
    }
    ::close(fd);
    return 0;
}

int Test_Uart_Recv() {
    // Counted before the port is opened, so a waiting test sees the receiver from its first
    // moment.
    ReceiverCount running;
    const char* name = "/tyCo/0";
    const int fd = openBoardSerial(name);
    if (fd < 0) {
        consolePrintf("%s Open err.\n", name);
        return -1;
    }
    FILE* f = std::fopen(platformMapPath("/ram0/UartTest.dat").c_str(), "wb+");
    if (!f) {
        consolePrintf("file open err\n");
        ::close(fd);
        return -1;
    }
    uint8_t buf[2048];
    while (!g_stopReceivers) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms time-out lets the loop see a stop request on a silent line.
        const int r = poll(&p, 1, 100);
        if (r == 0) continue;
        if (r < 0 && errno == EINTR) continue;
        // A poll failure is turned into a failed read, so that one test below handles both.
        const ssize_t n = r > 0 ? ::read(fd, buf, sizeof buf) : -1;
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;  // a read error or the end of the input ends the test
        if (!stampLineStarts(f, buf, n)) break;
    }
    std::fclose(f);
    ::close(fd);
    return 0;
}

namespace {

bool resolveEndPoint(const char* endPoint, sockaddr_in* out) {
    std::string ep = endPoint ? endPoint : "";
    const size_t colon = ep.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = ep.substr(0, colon);
    if (host.empty()) host = "127.0.0.1";
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<uint16_t>(std::atoi(ep.c_str() + colon + 1)));
    return inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1;
}

}  // namespace

// Sends the sample line repeatedly over TCP for kind 0 and over UDP for other kinds. Returns 0
// once sending has begun, however it ends, and -1 when it could not start.
int Test_Tcp_Udp_Send(int kind, const char* endPoint, int pauseUs) {
    sockaddr_in a{};
    if (!resolveEndPoint(endPoint, &a)) {
        consolePrintf("%s", "bad end point\n");
        return -1;
    }
    const int fd = socket(AF_INET, kind == 0 ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) {
        consolePrintf("%s", std::strerror(errno));
        return -1;
    }
    if (kind == 0) {
        int tries = 0;
        while (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            // Allows ten attempts a second apart, so the receiver may be started after the sender;
            // a stop request ends the wait early.
            if (++tries >= 10 || g_stopReceivers) {
                consolePrintf("tcpcli connect err: %s\n", std::strerror(errno));
                ::close(fd);
                return -1;
            }
            sleep(1);
        }
    }
    const std::string& line = ShellTest_SampleLine();
    // A UDP send is never short: the test seam's stop request also ends the sender.
    while (!g_stopReceivers) {
        // MSG_NOSIGNAL turns a closed TCP connection into an error result; the default signal
        // would end the whole program.
        const ssize_t n =
            kind == 0 ? send(fd, line.data(), line.size(), MSG_NOSIGNAL)
                      : sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (n != static_cast<ssize_t>(line.size())) {
            consolePrintf("sock send err %d != %d\n", static_cast<int>(n), static_cast<int>(line.size()));
            break;
        }
        if (pauseUs > 0) usleep(static_cast<useconds_t>(pauseUs));
    }
    ::close(fd);
    return 0;
}

// Writes the arrival time of each sample line to a file, for TCP clients with kind 0 and for
// datagrams otherwise. It runs until a stop request or a failed file write.
int Test_Tcp_Udp_Recv(int kind) {
    ReceiverCount running;
    const int fd = socket(AF_INET, kind == 0 ? SOCK_STREAM : SOCK_DGRAM, 0);
    int one = 1;
    // Lets a new run bind the port while connections of an earlier run are still timing out.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(g_netTestPort.load()));
    const std::string listen = platformSetting("net.listen_address", "0.0.0.0");
    inet_pton(AF_INET, listen.c_str(), &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (kind == 0 && ::listen(fd, 4) != 0)) {
        consolePrintf(kind == 0 ? "%s\n" : "gen udp err %s\n", std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return -1;
    }
    FILE* f = std::fopen(platformMapPath("/ram0/NetTest.dat").c_str(), "wb+");
    if (!f) {
        consolePrintf("file open err\n");
        ::close(fd);
        return -1;
    }
    std::vector<int> clients;
    uint8_t buf[2048];
    bool ok = true;
    while (ok && !g_stopReceivers) {
        // Rebuilt each round because clients come and go. Entry 0 is the listening or UDP socket
        // and the clients follow.
        std::vector<pollfd> p{{fd, POLLIN, 0}};
        for (int c : clients) p.push_back({c, POLLIN, 0});
        if (poll(p.data(), p.size(), 100) <= 0) continue;
        if (p[0].revents & POLLIN) {
            if (kind == 0) {
                const int c = accept(fd, nullptr, nullptr);
                // A new client is polled from the next round on, as this round's list is already
                // built.
                if (c >= 0) clients.push_back(c);
            } else {
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n > 0) ok = stampLineStarts(f, buf, n);
            }
        }
        // Walks the poll list, not the client list, so erasing a client does not disturb the loop.
        // With UDP there are no clients and the loop is not entered.
        for (size_t i = 1; i < p.size() && ok; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
            // Zero means the peer closed and a negative result is an error; both drop this client
            // while the others go on.
            if (n <= 0) {
                ::close(p[i].fd);
                clients.erase(std::find(clients.begin(), clients.end(), p[i].fd));
                continue;
            }
            ok = stampLineStarts(f, buf, n);
        }
    }
    for (int c : clients) ::close(c);
    std::fclose(f);
    ::close(fd);
    return 0;
}

// ------------------------------------------------------------------ loading and files

Stream* ShellTest_Baseband() {
    // One stream for the whole program, made on first use and never deleted, shared by the tests
    // that need the basebands to stay open.
    static Stream* fpga = [] {
        auto* s = new Stream{};
        Str_Init(s);
        return s;
    }();
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    // Reopens after an earlier failure or a close. The stream is returned even if this fails, so
    // callers check that its state is 1.
    if (fpga->state != 1) Str_Open(fpga, STR_FPGA, STR_MODE_R | STR_MODE_W, "/spiflash1");
    return fpga;
}

int Test_PBLoad() {
    SetTrace(0);
    // The stream stays open, as the bring-up leaves it.
    Stream* fpga = ShellTest_Baseband();
    // Same order as TestFpga::prepare: the chips are reset before anything is loaded into them.
    Corvel_Init();
    ZervaReset_Hard();
    ZervaReset_Soft(fpga);
    // A tenth of a second after the reset, and at least one tick should the clock rate be below
    // 10.
    taskDelay(std::max(1, sysClkRateGet() / 10));
    PMICSetVoltP3(1175);
    // Both basebands are loaded even when the first fails, so the report covers the two of them.
    const int masterFail = LoadFpgaIni(fpga, 0) != 0;
    const int slaveFail = LoadFpgaIni(fpga, 1) != 0;
    if (masterFail) consolePrintf("PBLoad: Master Fail at %d times\n", 0);
    if (slaveFail) consolePrintf("PBLoad: Slave Fail at %d times\n", 0);
    consolePrintf("PBLoad: Total %d time Master Fail %d times Slave Failed %d times\n", 0, masterFail,
                  slaveFail);
    consolePrintf(
        "\n\n|-------------------------------\n\nFileRead: Total %d times, pb load err %d times\n\n"
        "|-------------------------------\n\n",
        1, 0);
    return masterFail || slaveFail ? -1 : 0;
}

int CopyFile() {
    // Writes at most 64 KiB, the range 0xFE0000 to 0xFEFFFF, and reduces the result to 0 or -1.
    return UpdateRomData("/ram0/bds.alm", 0xFE0000, 64 * 1024) >= 0 ? 0 : -1;
}

namespace {

std::atomic<int> g_unzipPasses{2000};
std::atomic<int> g_unzipPauseMs{100};

// The whole file when it is at most `limit` bytes; false otherwise.
bool readWhole(const std::string& path, size_t limit, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(platformMapPath(path).c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // ftell gives -1 on failure, which the first test catches before the cast. The limit is
    // checked ahead of the resize, so an oversized file costs no memory.
    bool ok = size >= 0 && static_cast<size_t>(size) <= limit;
    if (ok) {
        out->resize(static_cast<size_t>(size));
        // A short read fails even though out then holds the part that was read. An empty file
        // succeeds with an empty result.
        ok = std::fread(out->data(), 1, out->size(), f) == out->size();
    }
    std::fclose(f);
    return ok;
}

// gunzip into out (its size is the bound); the bytes made, or -1 on a broken
// stream or an output that does not fit.
long gunzipBounded(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so the trailer's
    // checksum and length are verified as well.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return -1;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    // One call must do the whole job: if the output does not fit, the result is not Z_STREAM_END
    // and the function returns -1.
    const int r = inflate(&z, Z_FINISH);
    const long made = static_cast<long>(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END ? made : -1;
}

}  // namespace

void ShellTest_SetUnzipPasses(int passes, int pauseMs) {
    // Test_FileReadandUnzip reads the pass count once at its start but the pause after each pass,
    // so a new pause also reaches a running test.
    g_unzipPasses = passes;
    g_unzipPauseMs = pauseMs;
}

// Reads the packed file twice per pass, compares the copies, unpacks one and compares it with the
// plain file, while the voltage setting moves from pass to pass. A failure thus shows whether
// reading or unpacking went wrong.
int Test_FileReadandUnzip() {
    SetTrace(0);
    std::vector<uint8_t> plain, zipped, again;
    if (!readWhole("/tffs0/main_app.vxe.gz", UNZIP_FILE_MAX, &zipped)) {
        consolePrintf("FileRead: open or size err %s\n", "/tffs0/main_app.vxe.gz");
        return -1;
    }
    // Serves as the limit for the plain file and as the size of the unpack buffer: a packed file
    // of 1 MiB may grow to 8 MiB.
    const size_t outSize = zipped.size() * 8;
    if (!readWhole("/tffs0/main_app.vxe", outSize, &plain)) {
        consolePrintf("FileRead: Read File /ram0/main_app.vxe err %d != %d\n", 0,
                      static_cast<int>(zipped.size()));
        return -1;
    }
    std::vector<uint8_t> unzipped(outSize);
    int readErr = 0, unzipErr = 0, mv = 1200, dir = -25;
    const int passes = g_unzipPasses.load();
    for (int i = 0; i < passes; ++i) {
        PMICSetVoltP3(mv);
        // Prepares the next pass's setting and turns round at both ends: 1200, 1175, 1150, 1125,
        // 1100, 1125 and so on, back at 1200 on the ninth pass.
        mv += dir;
        if (mv <= 1100 || mv >= 1200) dir = -dir;
        std::vector<uint8_t> first;
        // Measured against the copy read before the loop, so a changed length is caught as a read
        // error and not blamed on unpacking.
        if (!readWhole("/tffs0/main_app.vxe.gz", UNZIP_FILE_MAX, &first) || first.size() != zipped.size()) {
            consolePrintf("FileRead: Read File 1 err at %d times %d != %d\n", i,
                          static_cast<int>(first.size()), static_cast<int>(zipped.size()));
            ++readErr;
        } else if (!readWhole("/tffs0/main_app.vxe.gz", UNZIP_FILE_MAX, &again) ||
                   again.size() != first.size()) {
            consolePrintf("FileRead: Read File 2 err at %d times\n", i);
            ++readErr;
        } else if (first != again) {
            int diff = 0;
            // Both copies have the same size here, as the branch above caught the rest, so one
            // index serves both.
            for (size_t k = 0; k < first.size(); ++k) diff += first[k] != again[k];
            consolePrintf("FileRead: File 1 cmp File 2 total %d err bytes at %d times\n", diff, i);
            ++readErr;
        } else {
            const long made = gunzipBounded(first, &unzipped);
            if (made < 0) {
                consolePrintf("FileRead: File 1 unzip err at %d times\n", i);
                ++unzipErr;
            } else if (static_cast<size_t>(made) != plain.size() ||
                       std::memcmp(unzipped.data(), plain.data(), plain.size()) != 0) {
                // Starts from the difference in length and adds the differing bytes of the common
                // part: 100 bytes against 103 with two of them wrong give 5.
                int diff = static_cast<int>(std::max<long>(made, static_cast<long>(plain.size())) -
                                            std::min<long>(made, static_cast<long>(plain.size())));
                for (size_t k = 0; k < std::min(plain.size(), static_cast<size_t>(made)); ++k)
                    diff += unzipped[k] != plain[k];
                consolePrintf("FileRead: File 1 uncmp total %d err bytes at %d times\n", diff, i);
                ++unzipErr;
            } else {
                consolePrintf("FileRead: Succed at %d times\n", i);
            }
        }
        if (i + 1 < passes) sleepms(g_unzipPauseMs.load());
    }
    // Reached by every run that changed the voltage; the two early returns above come before the
    // first change.
    PMICResetVoltP3();
    consolePrintf(
        "\n\n|-------------------------------\n\nFileRead: Total %d times, read err %d times, unzip err %d "
        "times\n\n|-------------------------------\n\n",
        passes, readErr, unzipErr);
    // A pass adds to at most one of the counters, so the sum is the number of failed passes.
    return readErr + unzipErr;
}

// ------------------------------------------------------------------ register bits

namespace {

// Start of the one register window that SetBit, ClrBit and Test_SpiClk may touch; with kSecureSize
// it ends at 0x020CFFFF.
constexpr uint64_t kSecurePhys = 0x020CC000;
constexpr uint32_t kSecureSize = 0x4000;

// Runs fn on the mapped word of a secure-block address; -1 for any other address.
int onSecureWord(uint32_t address, const std::function<void(uintptr_t)>& fn) {
    // The whole word must lie inside the window, so 0x020CFFFC is the last address accepted. The
    // sum is made in 64 bits, so an address near the 32-bit limit cannot wrap round.
    if (address < kSecurePhys || address + 4ULL > kSecurePhys + kSecureSize || address % 4 != 0) {
        consolePrintf("address 0x%08X is not in a mapped board window\n", address);
        return -1;
    }
    uintptr_t virt = 0;
    // Maps the whole window and adds the offset afterwards: 0x020CC010 becomes virt + 0x10.
    if (memMap(kSecurePhys, kSecureSize, &virt) != 0) return -1;
    fn(virt + (address - kSecurePhys));
    // The mapping lasts just for the call, so fn must not keep the address it was given.
    memUnmap(virt, kSecureSize);
    return 0;
}

}  // namespace

int SetBit(uint32_t address, uint32_t bits) {
    // Reads the word and writes it back, so bits outside the mask keep their value: 0x4 with bits
    // 0x3 becomes 0x7.
    return onSecureWord(address, [&](uintptr_t w) { memWrite32(w, memRead32(w) | bits); });
}

int ClrBit(uint32_t address, uint32_t bits) {
    // The inverse of SetBit: 0x7 with bits 0x3 becomes 0x4.
    return onSecureWord(address, [&](uintptr_t w) { memWrite32(w, memRead32(w) & ~bits); });
}

int Test_SpiClk(uint32_t address, uint32_t bits) {
    return onSecureWord(address, [&](uintptr_t w) {
        const uint64_t t0 = now();
        // Each round makes two reads and two writes, so the printed gap covers 400 register
        // accesses. The bits end up cleared whatever they were before.
        for (int i = 0; i < 100; ++i) {
            memWrite32(w, memRead32(w) | bits);
            memWrite32(w, memRead32(w) & ~bits);
        }
        consolePrintf("Time gap %llu us\n", static_cast<unsigned long long>(now() - t0));
    });
}

// ------------------------------------------------------------------ the shell's table

namespace {

// A parsed argument: str is filled when text is set, otherwise number. A text argument leaves
// number at 0.
struct Arg {
    bool text = false;
    long number = 0;
    std::string str;
};

// Splits "a, b, "c"" (optionally in parentheses); false on a malformed argument.
bool parseArgs(const std::string& in, std::vector<Arg>* out) {
    std::string s = in;
    auto trim = [](std::string& x) {
        size_t b = x.find_first_not_of(" \t"), e = x.find_last_not_of(" \t");
        x = b == std::string::npos ? "" : x.substr(b, e - b + 1);
    };
    trim(s);
    if (!s.empty() && s.front() == '(') {
        // Also refuses a lone "(", so the substr below has at least two characters to remove.
        if (s.back() != ')') return false;
        s = s.substr(1, s.size() - 2);
        trim(s);
    }
    // Nothing, or an empty pair of parentheses, is a valid call without arguments.
    if (s.empty()) return true;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t comma = s.find(',', pos);
        // Finds the first character that is not blank from pos on. With nothing but blanks left it
        // looks at s[pos], which for a std::string is a zero character when pos equals the size.
        if (s[s.find_first_not_of(" \t", pos) == std::string::npos ? pos : s.find_first_not_of(" \t", pos)] ==
            '"') {
            const size_t q0 = s.find('"', pos), q1 = s.find('"', q0 + 1);
            if (q1 == std::string::npos) return false;
            // Searches again behind the closing quote, so a comma inside the text does not split
            // it.
            comma = s.find(',', q1);
        }
        std::string item = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        trim(item);
        Arg a;
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
            a.text = true;
            a.str = item.substr(1, item.size() - 2);
        } else {
            // Refuses an empty place, as in "1,,2" or after a trailing comma.
            if (item.empty()) return false;
            char* end = nullptr;
            errno = 0;
            // Base 0 accepts 0x for hexadecimal and a leading 0 for octal: 0x10 is 16 and 010 is
            // 8.
            a.number = std::strtol(item.c_str(), &end, 0);
            // Out-of-range values set errno, and leftover characters such as the x in "12x" leave
            // end short of the terminator.
            if (errno != 0 || *end != 0) return false;
        }
        out->push_back(a);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return true;
}

// One shell command: ShellTestExec checks the arguments against numbers and text before it calls
// run, so run need not check their count or kind.
struct ShellTestRow {
    const char* name;
    const char* usage;
    int numbers = 0;    // arguments taken (missing ones are 0)
    bool text = false;  // the second argument is a text (the end point)
    std::function<long(const std::vector<Arg>&)> run;
};

// A missing argument reads as 0, which is how commands can be typed with fewer arguments than
// their row lists.
long n(const std::vector<Arg>& a, size_t i) {
    return i < a.size() ? a[i].number : 0;
}
// Narrows to int; the rows that take an address or a bit mask cast n to uint32_t instead.
int ni(const std::vector<Arg>& a, size_t i) {
    return static_cast<int>(n(a, i));
}

const std::vector<ShellTestRow>& rows() {
    // clang-format off
    static const std::vector<ShellTestRow> kRows = {
        {.name = "Test_Flash", .usage = "device, address, length", .numbers = 3, .run = [](const auto& a) -> long { return Test_Flash(ni(a, 0), static_cast<uint32_t>(n(a, 1)), ni(a, 2)); }},
        {.name = "Test_FlashErase", .usage = "device, address, length", .numbers = 3, .run = [](const auto& a) -> long { return Test_FlashErase(ni(a, 0), static_cast<uint32_t>(n(a, 1)), ni(a, 2)); }},
        {.name = "Test_FPGA_RANGE", .usage = "address, length, baseband", .numbers = 3, .run = [](const auto& a) -> long { return Test_FPGA_RANGE(static_cast<uint32_t>(n(a, 0)), ni(a, 1), ni(a, 2)); }},
        {.name = "Test_FPGA", .usage = "mode, start length, step", .numbers = 3, .run = [](const auto& a) -> long { return Test_FPGA(ni(a, 0), ni(a, 1), ni(a, 2)); }},
        {.name = "Test_GetTime", .usage = "", .numbers = 0, .run = [](const auto&) -> long { return Test_GetTime(); }},
        {.name = "Test_ImuRead", .usage = "", .numbers = 0, .run = [](const auto&) -> long { return Test_ImuRead(); }},
        {.name = "Test_RAMDISK", .usage = "mode, start length", .numbers = 2, .run = [](const auto& a) -> long { return Test_RAMDISK(ni(a, 0), ni(a, 1)); }},
        {.name = "Test_SDCARD_RW", .usage = "size, fixed, buffer size", .numbers = 3, .run = [](const auto& a) -> long { return Test_SDCARD_RW(ni(a, 0), ni(a, 1), ni(a, 2)); }},
        {.name = "Test_I2C", .usage = "register, length", .numbers = 2, .run = [](const auto& a) -> long { return Test_I2C(ni(a, 0), ni(a, 1)); }},
        {.name = "Test_ADC", .usage = "channel", .numbers = 1, .run = [](const auto& a) -> long { return Test_ADC(ni(a, 0)); }},
        {.name = "Test_ThermalSensor", .usage = "delay ticks, count", .numbers = 2, .run = [](const auto& a) -> long { return Test_ThermalSensor(ni(a, 0), ni(a, 1)); }},
        {.name = "Test_TaskDelay", .usage = "microseconds", .numbers = 1, .run = [](const auto& a) -> long { return Test_TaskDelay(ni(a, 0)); }},
        {.name = "Test_nssleep", .usage = "nanoseconds", .numbers = 1, .run = [](const auto& a) -> long { return Test_nssleep(ni(a, 0)); }},
        {.name = "Test_GetFirmwareInfo", .usage = "", .numbers = 0, .run = [](const auto&) -> long { return Test_GetFirmwareInfo(); }},
        {.name = "Test_Uart_Send", .usage = "port 0-2, pause us", .numbers = 2, .run = [](const auto& a) -> long { return Test_Uart_Send(ni(a, 0), ni(a, 1)); }},
        {.name = "Test_Uart_Recv", .usage = "", .numbers = 0, .run = [](const auto&) -> long { return Test_Uart_Recv(); }},
        {.name = "Test_Tcp_Udp_Send", .usage = "kind, \"host:port\", pause us", .numbers = 3, .text = true, .run = [](const auto& a) -> long { return Test_Tcp_Udp_Send(ni(a, 0), a.size() > 1 ? a[1].str.c_str() : "", ni(a, 2)); }},
        {.name = "Test_Tcp_Udp_Recv", .usage = "kind", .numbers = 1, .run = [](const auto& a) -> long { return Test_Tcp_Udp_Recv(ni(a, 0)); }},
        {.name = "Test_PinMUX", .usage = "", .numbers = 0, .run = [](const auto&) -> long { return Test_PinMUX(); }},
        {.name = "Test_GetEventTime", .usage = "event input, baseband", .numbers = 2, .run = [](const auto& a) -> long { return Test_GetEventTime(ni(a, 0), ni(a, 1)); }},
        {.name = "Test_PBLoad", .usage = "", .run = [](const auto&) -> long { return Test_PBLoad(); }},
        {.name = "CopyFile", .usage = "", .run = [](const auto&) -> long { return CopyFile(); }},
        {.name = "Test_FileReadandUnzip", .usage = "", .run = [](const auto&) -> long { return Test_FileReadandUnzip(); }},
        {.name = "Test_vxSpi", .usage = "mode, start length", .numbers = 2, .run = [](const auto& a) -> long { return Test_vxSpi(ni(a, 0), ni(a, 1)); }},
        {.name = "FpgaThread",
         .usage = "",
         .run = [](const auto&) -> long {
             // Prefers the record of an FPGA stream the program already has. Otherwise the tests'
             // own stream is used, and null goes on to FpgaThread, which refuses it, when that
             // stream is not open.
             void* record = GetStreamPort(STR_FPGA);
             if (!record) {
                 Stream* s = ShellTest_Baseband();
                 record = s && s->state == 1 ? s->object : nullptr;
             }
             return FpgaThread(static_cast<FpgaObject*>(record));
         }},
        {.name = "Test_Int", .usage = "", .run = [](const auto&) -> long { return Test_Int(); }},
        {.name = "Test_IntHal", .usage = "", .run = [](const auto&) -> long { return Test_IntHal(); }},
        {.name = "Test_Select", .usage = "", .run = [](const auto&) -> long { return Test_Select(); }},
        {.name = "Test_Put", .usage = "", .run = [](const auto&) -> long { return Test_Put(); }},
        {.name = "Test_Serial", .usage = "-, -, -, open mode", .numbers = 4, .run = [](const auto& a) -> long { return Test_Serial(ni(a, 0), ni(a, 1), ni(a, 2), ni(a, 3)); }},
        {.name = "Test_memAlloc", .usage = "", .run = [](const auto&) -> long { return Test_memAlloc(); }},
        {.name = "SetBit", .usage = "word address, bits", .numbers = 2, .run = [](const auto& a) -> long { return SetBit(static_cast<uint32_t>(n(a, 0)), static_cast<uint32_t>(n(a, 1))); }},
        {.name = "ClrBit", .usage = "word address, bits", .numbers = 2, .run = [](const auto& a) -> long { return ClrBit(static_cast<uint32_t>(n(a, 0)), static_cast<uint32_t>(n(a, 1))); }},
        {.name = "Test_SpiClk", .usage = "word address, bits", .numbers = 2, .run = [](const auto& a) -> long { return Test_SpiClk(static_cast<uint32_t>(n(a, 0)), static_cast<uint32_t>(n(a, 1))); }},
    };
    // clang-format on
    return kRows;
}

}  // namespace

std::string ShellTestNames() {
    std::string out;
    // The names come in table order, so a new row appears in the shell's help without further
    // change.
    for (const ShellTestRow& r : rows()) out += std::string(out.empty() ? "" : ", ") + r.name;
    return out;
}

// Returns 1 when the name is in the table, even if the arguments were refused, in which case the
// value is -1. Returns 0 for an unknown name and leaves the value untouched.
int ShellTestExec(const std::string& name, const std::string& arguments, long* value) {
    for (const ShellTestRow& r : rows()) {
        if (name != r.name) continue;
        std::vector<Arg> args;
        // Too many arguments are refused, while fewer are accepted and read as 0.
        bool ok = parseArgs(arguments, &args) && static_cast<int>(args.size()) <= r.numbers;
        // A text is required at index 1 of a row that takes one and refused elsewhere, so a quoted
        // number is not accepted in place of a plain one.
        for (size_t i = 0; ok && i < args.size(); ++i) ok = args[i].text == (r.text && i == 1);
        if (!ok) {
            consolePrintf("usage: %s %s\n", r.name, r.usage);
            *value = -1;
            return 1;
        }
        *value = r.run(args);
        return 1;
    }
    return 0;
}
