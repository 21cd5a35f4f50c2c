/*
 * Writes queued data to files and copies the ephemeris and almanac files into flash, in a task
 * that keeps flash work away from IMU and baseband interrupts. A signal wakes ProcFile_Main, and
 * ProcFile_Process then pops one request, writes its data with a time stamp behind it, gives the
 * buffer back and starts the flash copy if the path calls for one. ProcFile_UpdateFlash builds its
 * image from the file, not from the request, so the write has to be finished first. Before each
 * erase or write it waits until ProcFile_IsRightTime returns 0.
 */
#include "hal/storage/file_task.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "hal/base/data_queue.h"
#include "hal/base/file_request.h"
#include "hal/storage/state.h"
#include "hal/base/task_loop.h"
#include "ins/ins_context.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "runtime/checksum.h"
#include "runtime/trace.h"
#include "source/bus_access.h"
#include "source/imu.h"

namespace {

constexpr int kFileSignal = 51;
constexpr int kTaskPriority = 200;
// In VxWorks numbering the smaller value is the more urgent one, so the task runs at 24 during a
// flash update and goes back to 200 afterwards.
constexpr int kFlashPriority = 24;
// Guard times in microseconds: a flash step may not start within 2 ms of an IMU sample or within
// 20 ms of a baseband interrupt, before or after.
constexpr int64_t kImuGuardUs = 2000;
constexpr int64_t kBasebandGuardUs = 20000;
constexpr int64_t kTimeStampSize = sizeof(GnssTime);
// The stamp is written as the raw bytes of the structure, so its size is part of the file format.
static_assert(kTimeStampSize == 16);

// The hooks are not owned and must outlive their use. Release on storing and acquire on loading
// make the filled structure visible to the file task before it uses the pointer.
std::atomic<const FileTaskHooks*> g_hooks{nullptr};

void sleepTicks(int ticks) {
    const FileTaskHooks* h = g_hooks.load(std::memory_order_acquire);
    if (h && h->sleepTicks) {
        h->sleepTicks(ticks);
        return;
    }
    taskDelay(ticks);
}

void beforeFlash(char op, uint32_t address, uint32_t length) {
    const FileTaskHooks* h = g_hooks.load(std::memory_order_acquire);
    if (h && h->beforeFlash) h->beforeFlash(op, address, length);
}

void put32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The stream object of the first open stream of the type, or null.
void* streamObject(HalState* hal, int type) {
    for (Stream& s : hal->streams)
        if (s.state == 1 && s.type == type && s.object) return s.object;
    return nullptr;
}

// The IMU sample interval (s) of the running INS engine, else of the configured one.
double imuInterval(HalState* hal) {
    if (nav_context* ins = hal->ins) {
        // The running engine's settings are read under its own lock. An interval that is not
        // positive falls through to the configured one.
        std::lock_guard<std::mutex> g(ins->lock);
        if (ins->config.imu.interval > 0) return ins->config.imu.interval;
    }
    return hal->config.insConfig.imu.interval;
}

// Waits, in short random naps, until a flash step may start.  False when the
// module stops meanwhile (the step is then abandoned).
bool waitRightTime(HalState* hal) {
    while (ProcFile_IsRightTime() != 0) {
        if (!hal || !HalTaskRunning(hal)) return false;
        // The divisor lies between 17 and 26, so at 1000 ticks per second a nap lasts 38 to 58
        // ticks. Varying the length keeps the checks from meeting a periodic interrupt at the same
        // phase each time.
        sleepTicks(sysClkRateGet() / RandUByteRange(17, 27));
    }
    return true;
}

// Writes the request's data with the time stamp, reads it back when asked; false
// when the copy step must not run.
bool writeFile(HalStorageState* hal, const FileWriteRequest& req, const char* path) {
    uint32_t held = 0;
    const uint8_t* data = FileBuf_Data(req.dataHandle, &held);
    // A stale handle or a length beyond its buffer writes nothing (the file is not even truncated).
    if (!data || req.dataLength > held) {
        trace(1, "write file fail: %s\n", path);
        return false;
    }
    const std::string host = platformMapPath(std::string(path));
    FilePtr f(host.empty() ? nullptr : std::fopen(host.c_str(), req.binary ? "w+b" : "w+"));
    if (!f) {
        trace(1, "open file fail: %s\n", path);
        return false;
    }
    // The file is 16 bytes longer than the data: 100 bytes of data make a file of 116, with the
    // stamp at the end.
    const size_t total = static_cast<size_t>(req.dataLength) + kTimeStampSize;
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[total]);
    if (!out) {
        trace(1, "write buff malloc fail: %s\n", path);
        return false;
    }
    if (req.dataLength) std::memcpy(out.get(), data, req.dataLength);
    const GnssTime stamp = hal->epochTime;
    std::memcpy(out.get() + req.dataLength, &stamp, kTimeStampSize);
    if (std::fwrite(out.get(), 1, total, f.get()) != total) {
        trace(1, "write file fail: %s\n", path);
        return false;
    }
    if (req.readBack) {
        std::unique_ptr<uint8_t[]> back(new (std::nothrow) uint8_t[total]);
        if (!back) {
            trace(1, "write buff malloc fail: %s\n", path);
            return false;
        }
        if (std::fflush(f.get()) != 0 || std::fseek(f.get(), 0, SEEK_SET) != 0 ||
            std::fread(back.get(), 1, total, f.get()) != total) {
            trace(1, "read file fail: %s\n", path);
            return false;
        }
        // A difference is reported; the copy still runs.
        if (std::memcmp(back.get(), out.get(), total) != 0) trace(1, "write-read fail.\n");
    }
    // The file is closed by hand because FilePtr would discard the result, and buffered data can
    // still fail to be written at this point. release() keeps it from being closed a second time.
    if (std::fclose(f.release()) != 0) {
        trace(1, "write file fail: %s\n", path);
        return false;
    }
    return true;
}

void copyNavFile(const FileWriteRequest& req, const char* path) {
    struct Kind {
        const char* name;
        const char* start;
        const char* done;
    };
    static constexpr Kind kKinds[] = {
        {"eph.dat", "Copy nav file to flash...\n", "Nav file to flash done.\n"},
        {"alm.dat", "Copy alm file to flash...\n", "Alm file to flash done.\n"},
    };
    for (const Kind& k : kKinds) {
        // The name may stand anywhere in the path. A path with neither name is simply not copied
        // to flash.
        if (!std::strstr(path, k.name)) continue;
        trace(1, "%s", k.start);
        if (req.storeCopy)
            UpdateRomFile(path, 0);
        else
            ProcFile_UpdateFlash(path);
        trace(1, "%s", k.done);
    }
}

}  // namespace

void ProcFile_SetHooksForTest(const FileTaskHooks* hooks) {
    g_hooks.store(hooks, std::memory_order_release);
}

// The upper bound is not reached: for 17 and 27 the difference is 10 and the result is 17 to 26.
// The order of the arguments does not matter, and equal arguments give an arbitrary byte.
uint8_t RandUByteRange(int a, int b) {
    const uint8_t d = static_cast<uint8_t>(a > b ? a - b : b - a);
    const int low = a < b ? a : b;
    if (d == 0) return static_cast<uint8_t>(std::rand() + low);
    return static_cast<uint8_t>(std::rand() % d + low);
}

// Returns 0 when a flash step may start now and -1 otherwise. Without a HAL or an open FPGA stream
// the answer is also -1, so a waiting caller goes on waiting until one appears or the module
// stops.
int ProcFile_IsRightTime() {
    HalState* hal = GetGlobalHal();
    if (!hal) return -1;
    auto* fpga = static_cast<FpgaObject*>(streamObject(hal, STR_FPGA));
    if (!fpga) return -1;
    const int64_t now = tickgetus();
    if (hal->config.imuType != -1) {
        if (auto* imu = static_cast<ImuObject*>(streamObject(hal, STR_IMU))) {
            const int64_t age = now - static_cast<int64_t>(imu->tick.load(std::memory_order_acquire));
            const int64_t interval = static_cast<int64_t>(imuInterval(hal) * 1e6);
            // At an interval of 10 ms a step may start when the last sample is 2,000 to 8,000 us
            // old. An age of one second or more means the IMU has gone silent, and it no longer
            // holds up the flash.
            if (age < kImuGuardUs || (age < 1000000 && age > interval - kImuGuardUs)) {
                trace(1, "File Update Conflict with IMU\n");
                return -1;
            }
        }
    }
    const int64_t age = now - static_cast<int64_t>(fpga->masterTick.load(std::memory_order_acquire));
    const int64_t interval = static_cast<int64_t>(hal->config.obsInterval * 1e6);
    // An interrupt more than a second past its due time means the baseband has
    // stopped interrupting: no interrupt is due then (else the copy would wait forever).
    const bool stopped = age > interval + 1000000;
    // At an observation interval of 1 s the free range is 20,000 to 980,000 us after the last
    // interrupt. Above 980,000 us the next one is due and the answer is no, until the age passes
    // 2,000,000 us.
    if (age < kBasebandGuardUs || (!stopped && age > interval - kBasebandGuardUs)) {
        trace(1, "File Update Confilict with FPGA\n");
        return -1;
    }
    return 0;
}

void ProcFile_UpdateFlash(const char* path) {
    if (!path) return;
    const int type = GetUpdateFileType(path);
    if (type != 22 && type != 23) {
        trace(1, "File %s get type %d err\n", path, type);
        return;
    }
    // The preset -1 makes a lookup that sets no address fail the test below.
    int address = -1;
    GetUpdateAddrSize(path, &address);
    if (address < 0) {
        trace(1, "File %s get addr %d update err\n", path, address);
        return;
    }
    const std::string host = platformMapPath(std::string(path));
    FilePtr f(host.empty() ? nullptr : std::fopen(host.c_str(), "rb"));
    if (!f) {
        trace(1, "File %s open err\n", path);
        return;
    }
    long size = -1;
    if (std::fseek(f.get(), 0, SEEK_END) == 0) size = std::ftell(f.get());
    if (size < 0 || size > static_cast<long>(BOARD_FLASH_SIZE) || std::fseek(f.get(), 0, SEEK_SET) != 0) {
        trace(1, "File %s size %d read %d err\n", path, static_cast<int>(size), 0);
        return;
    }
    const uint32_t length = static_cast<uint32_t>(size);
    // The image is the length (4 bytes, low byte first), the data, and the CRC24 (3 bytes, high
    // byte first). The CRC covers the data alone; for 100 bytes of data it stands at offsets 104
    // to 106.
    const uint32_t total = length + kFileFlashImageExtra;
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[total]);
    if (!image) {
        trace(1, "File %s malloc err\n", path);
        return;
    }
    const size_t got = std::fread(image.get() + 4, 1, length, f.get());
    if (got != length) {
        trace(1, "File %s size %d read %d err\n", path, static_cast<int>(length), static_cast<int>(got));
        return;
    }
    put32le(image.get(), length);
    const uint32_t crc = RunCRC24_Auto(image.get() + 4, static_cast<int>(length));
    image[4 + length] = static_cast<uint8_t>(crc >> 16);
    image[5 + length] = static_cast<uint8_t>(crc >> 8);
    image[6 + length] = static_cast<uint8_t>(crc);

    HalState* hal = GetGlobalHal();
    // From here on errors leave the loops through ok and break, not by return, so that the
    // priority is set back at the end.
    taskPrioritySet(taskIdSelf(), kFlashPriority);
    trace(1, "File %s Flash Update Start\n", path);
    const int64_t start = tickgetus();
    const int rate = sysClkRateGet();
    bool ok = true;
    // Rounded up, so an image one byte longer than a block erases two. Whole blocks are erased,
    // including whatever lies behind the image in the last one.
    const uint32_t blocks = (total + kFileFlashBlock - 1) / kFileFlashBlock;
    for (uint32_t b = 0; ok && b < blocks; ++b) {
        const uint32_t at = static_cast<uint32_t>(address) + b * kFileFlashBlock;
        if (!waitRightTime(hal)) {
            trace(1, "File %s Flash Update stopped\n", path);
            ok = false;
            break;
        }
        beforeFlash('e', at, kFileFlashBlock);
        const int r = SpiErase(0, at, kFileFlashBlock);
        if (r != static_cast<int>(kFileFlashBlock)) {
            trace(1, "File %s FLash Erase 0x%X err %d\n", path, at, r);
            ok = false;
            break;
        }
        trace(1, "File %s FLash Erase 0x%X\n", path, at);
        // Half a second of rest after each erase lets other tasks run, since this one is at its
        // raised priority.
        sleepTicks(rate / 2);
    }
    // Writing begins only after all blocks are erased, as flash cells must be erased before they
    // can be programmed. Each piece waits for its own free moment, because the piece before it may
    // have used up the last one.
    for (uint32_t done = 0; ok && done < total;) {
        const uint32_t n =
            total - done < static_cast<uint32_t>(kFileFlashPiece) ? total - done : kFileFlashPiece;
        if (!waitRightTime(hal)) {
            trace(1, "File %s Flash Update stopped\n", path);
            ok = false;
            break;
        }
        const uint32_t at = static_cast<uint32_t>(address) + done;
        beforeFlash('w', at, n);
        const int64_t t0 = tickgetus();
        const int r = SpiWrite(0, at, image.get() + done, n);
        if (r != static_cast<int>(n)) {
            trace(1, "File %s FLash Write err %d\n", path, r);
            ok = false;
            break;
        }
        done += n;
        trace(1, "File %s FLash Write %d Bytes Left %d Bytes, Delay %.6f\n", path, static_cast<int>(n),
              static_cast<int>(total - done), static_cast<double>(tickgetus() - t0) / 1e6);
        sleepTicks(1);
    }
    if (ok)
        trace(1, "File %s Flash Update Success, Total Time %.6f\n", path,
              static_cast<double>(tickgetus() - start) / 1e6);
    taskPrioritySet(taskIdSelf(), kTaskPriority);
}

int ProcFile_Process(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal || !hal->dataQueue) return 0;
    FileWriteRequest req{};
    if (ProcDATA_Pop_Msg(hal->dataQueue, kDataQueueFileId, &req, sizeof req) != 1) return 0;
    // One byte more than the field, so that a path filling all of FILE_REQ_PATH still ends in a
    // zero.
    char path[FILE_REQ_PATH + 1] = {};
    std::memcpy(path, req.path, FILE_REQ_PATH);
    trace(1, "save file:%s\n", path);
    // A request that does not ask for a write goes straight to the copy and uses the file already
    // there; one whose write failed is not copied.
    const bool copy = req.write != 1 || writeFile(hal, req, path);
    // The request owns its buffer until here, whatever happened to the write.
    FileBuf_Release(req.dataHandle);
    if (copy) copyNavFile(req, path);
    return 1;
}

void ProcFile_Main(HalState* hal) {
    if (!hal) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kFileSignal);  // blocked in every task (InitSignals): taken here by sigtimedwait
    LogAdd(0, 4096);
    trace(1, "ProcFile_Main %d\n", static_cast<int>(taskIdSelf()));
    while (HalTaskRunning(hal)) {
        // The wait wakes once a second to see the run flag.
        timespec ts{1, 0};
        const int sig = sigtimedwait(&set, nullptr, &ts);
        if (sig != kFileSignal) {
            if (sig < 0 && errno != EAGAIN && errno != EINTR) trace(1, "error: %s\n", std::strerror(errno));
            continue;
        }
        // The run flag may have been cleared during the wait, so it is read again before a request
        // is started.
        if (!HalTaskRunning(hal)) break;
        ProcFile_Process(hal);
    }
    // Requests still queued are not written; their buffers go back to the pool.
    FileWriteRequest req{};
    // Each popped request hands over its buffer, so emptying the queue without the release would
    // lose those buffers to the pool.
    while (ProcDATA_Pop_Msg(hal->dataQueue, kDataQueueFileId, &req, sizeof req) == 1)
        FileBuf_Release(req.dataHandle);
    trace(1, "Exit File\n");
    LogDelete(0);
}
