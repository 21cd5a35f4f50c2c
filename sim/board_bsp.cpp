// The board-support functions over the simulated board.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <fstream>
#include <vector>

#include "platform/board.h"
#include "runtime/checksum.h"
#include "platform/settings.h"
#include "platform/update_support.h"
#include "sim/board_sim.h"
#include "sim/fixture_sim.h"
#include "sim/board_bus.h"
#include "sim/sim_internal.h"

namespace fs = std::filesystem;

namespace {

// A store file starts with these four bytes; the loaders refuse a file without them before they
// look at its length or CRC.
constexpr char kStoreMagic[4] = {'R', 'M', 'F', '1'};
constexpr size_t kStoreHeader = 12;  // magic, length, CRC-32 (little-endian)
// Rail voltages before any divider, indexed by ADC channel 0 to 6.
const double kRailDefault[7] = {1.20, 1.35, 1.80, 3.10, 5.00, 5.00, 5.00};

// ---- watchdog timer ----
struct Watchdog {
    // Guards stop, armed and deadline; period is set before the thread starts and not changed
    // afterwards, and expiries is atomic, so it can be counted without this lock.
    std::mutex m;
    std::condition_variable cv;
    std::thread thread;
    bool stop = false;
    bool armed = false;
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds period{0};
    std::atomic<int> expiries{0};
};
Watchdog* g_wd = nullptr;  // made by BoardSim_Init, released by BoardSim_DeInit
// Guards the life of g_wd and is taken before the watchdog's own mutex. The watchdog thread must
// not take it: BoardSim_DeInit holds it while joining that thread, so the join would never end.
std::mutex g_wdLife;
std::atomic<int> g_powerOffs{0};

// Counts before giving the semaphore, so a task woken by it already finds the new count. It runs
// either on the watchdog thread with wd->m held or in BoardSim_WatchdogExpire under g_wdLife; both
// keep the semaphore from being deleted meanwhile.
void expire(Watchdog* wd) {
    wd->expiries.fetch_add(1);
    if (SemID_VESK) semGive(SemID_VESK);
}

// Sleeps without a limit while disarmed and until the deadline while armed. Feeding and stopping
// notify the condition variable, so the loop starts again and reads the flags and the deadline
// afresh.
void watchdogLoop(Watchdog* wd) {
    std::unique_lock<std::mutex> lk(wd->m);
    while (!wd->stop) {
        if (!wd->armed) {
            wd->cv.wait(lk);
            continue;
        }
        // A timeout alone is not enough: a feed or a cancel may take the mutex between the timeout
        // and this thread's wake-up. With a 500 ms period, a feed at 499 ms moves the deadline to
        // 999 ms, and the clock test then rejects the old timeout.
        if (wd->cv.wait_until(lk, wd->deadline) == std::cv_status::timeout && wd->armed && !wd->stop &&
            std::chrono::steady_clock::now() >= wd->deadline) {
            wd->armed = false;  // fires once per feed
            expire(wd);
        }
    }
}

// Opens and closes the log for each event, so the line has left the stdio buffer when the call
// returns. When the log can't be opened the event is dropped and the caller goes on.
void appendEvent(const std::string& line) {
    FILE* f = std::fopen((BoardSim_Dir() + "/events.log").c_str(), "a");
    if (!f) return;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

int openFlash(int flags) {
    return ::open(BoardSim_FlashPath().c_str(), flags | O_CLOEXEC, 0644);
}

// The sum is made in 64 bits because a 32-bit one could wrap: offset 0xFFFFFFFF with length 2
// would give 1 and pass. An area that ends exactly at BOARD_FLASH_SIZE is accepted.
bool areaOk(uint32_t offset, uint32_t length) {
    return static_cast<uint64_t>(offset) + length <= BOARD_FLASH_SIZE;
}

// Replaces the contents of *out. An empty file succeeds with no bytes; after a read error the
// result is false and *out may hold the part read so far.
bool readAll(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    uint8_t buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Writes through a temporary file and a rename, so a reader never sees half a file.
bool writeAtomic(const std::string& path, const uint8_t* data, size_t length) {
    // The temporary file lies in the same directory as the target, since rename replaces a file in
    // one step only within one file system.
    std::string tmp = path + ".tmp";
    // Owner-only: the store holds the configuration file with its NTRIP password.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        // When fdopen fails it leaves the descriptor open, so it has to be closed here; after
        // success fclose closes it.
        if (fd >= 0) ::close(fd);
        return false;
    }
    bool ok = std::fwrite(data, 1, length, f) == length;
    // fclose stands first so that it runs even after a short write. Its result counts too, because
    // buffered bytes may reach the file, and fail, only here.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// The store keeps one file per board path, named after the path with '/' as '%',
// and one per installed component, named after its update file type.
std::string storeName(const char* path) {
    // Turning every slash into '%' keeps the store flat: "/tffs0/a.cfg" becomes "%tffs0%a.cfg",
    // and no subdirectory has to exist.
    std::string name = path;
    for (char& c : name) {
        if (c == '/') c = '%';
    }
    return BoardSim_StorePath() + "/" + name;
}

// Lowest byte first, whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    // The top byte is cast before the shift, because a value of 0x80 or more moved up 24 bits does
    // not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// These names can't clash with those of storeName: a valid board path starts with '/', so its
// store name starts with '%'.
std::string componentName(int type) {
    return BoardSim_StorePath() + "/component_" + std::to_string(type);
}

// One store file: magic, length, CRC-32 of the bytes, the bytes.
bool storeBytes(const std::string& name, const uint8_t* data, size_t length) {
    // The header and the bytes are built in one buffer and written in one go: 5 bytes of content
    // make a file of 17.
    std::vector<uint8_t> out(kStoreHeader + length);
    std::memcpy(out.data(), kStoreMagic, 4);
    put32(out.data() + 4, static_cast<uint32_t>(length));
    put32(out.data() + 8, CalculateBlockCRC32(static_cast<uint32_t>(length), data));
    // An empty vector may give a null data pointer, which memcpy must not get even for length 0.
    if (length) std::memcpy(out.data() + kStoreHeader, data, length);
    return writeAtomic(name, out.data(), out.size());
}

// The bytes of one store file; false when missing or damaged.
bool loadBytes(const std::string& name, std::vector<uint8_t>* bytes) {
    std::vector<uint8_t> data;
    if (!readAll(name, &data)) return false;
    // The size test comes first, as the magic, length and CRC are read from the first 12 bytes.
    if (data.size() < kStoreHeader || std::memcmp(data.data(), kStoreMagic, 4) != 0) return false;
    const uint32_t length = get32(data.data() + 4);
    // The stored length must match the rest of the file exactly, so both a cut file and one with
    // extra bytes are refused.
    if (length != data.size() - kStoreHeader) return false;
    if (CalculateBlockCRC32(length, data.data() + kStoreHeader) != get32(data.data() + 8)) return false;
    // The output is assigned only after every check, so a failed load leaves the caller's vector
    // as it was.
    bytes->assign(data.begin() + kStoreHeader, data.end());
    return true;
}

// Accepts absolute paths of at most 255 characters. Any ".." is refused, even inside a name such
// as "/a..b".
bool validBoardPath(const char* path) {
    return path && path[0] == '/' && std::strstr(path, "..") == nullptr && std::strlen(path) < 256;
}

}  // namespace

// ---- the simulated board ----

std::string BoardSim_Dir() {
    return platformRoot() + "/board";
}
std::string BoardSim_FlashPath() {
    return BoardSim_Dir() + "/flash.bin";
}
std::string BoardSim_StorePath() {
    return BoardSim_Dir() + "/romfs";
}
std::string BoardSim_ThermalPath() {
    return BoardSim_Dir() + "/thermal-sensor";
}

// The code is always four characters: a shorter setting is padded with blanks, "P33" becoming "P33
// ", and a longer one is cut.
std::string BoardSim_ModelCode() {
    std::string code = platformSetting("board_model", "P33H");
    code.resize(4, ' ');
    return code;
}

// Registers the operations, makes the directories, creates the flash file if there is none, then
// sets up the fixture, the temperature file and the optional watchdog. Returns 0, or -1 when the
// board directory or a new flash file can't be made.
int BoardSim_Init() {
    Board_Register(BoardSim_Ops());
    // Errors of the single directories are collected here instead of thrown; only the board
    // directory is checked afterwards.
    std::error_code ec;
    const std::string root = platformRoot();
    for (const char* d : {"/board", "/board/romfs", "/ram0", "/tffs0", "/tffs1", "/sd0a", "/vxnfs", "/run"})
        fs::create_directories(root + d, ec);
    if (!fs::is_directory(BoardSim_Dir())) return -1;

    // Remembered before the file is created, because simFlashEnsureProgram needs to know later
    // whether the flash is new.
    const bool made = !fs::exists(BoardSim_FlashPath());
    if (made) {
        int fd = openFlash(O_RDWR | O_CREAT);
        if (fd < 0 || ftruncate(fd, BOARD_FLASH_SIZE) != 0) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        // The board record holds the type in bytes 0 to 3, little-endian, then a batch text of at
        // most 15 characters and its terminator; the rest stays zero.
        uint8_t rec[BOARD_INFO_SIZE] = {};
        put32(rec, static_cast<uint32_t>(platformSettingInt("board_type", 4)));
        std::snprintf(reinterpret_cast<char*>(rec + 4), 16, "%s",
                      platformSetting("board_batch", "SIM00001").c_str());
        bool ok = pwrite(fd, rec, sizeof rec, BOARD_INFO_OFFSET) == static_cast<ssize_t>(sizeof rec);
        ::close(fd);
        if (!ok) return -1;
    }

    simFlashEnsureProgram(made);  // the baseband program when the flash is new or its area blank
    simFixtureReset();            // the fixture pins (GPIO 30 high off the fixture)

    // The temperature is stored as the raw bytes of a double in the host's format, not as text.
    double temp = std::strtod(platformSetting("cpu_temp", "45.0").c_str(), nullptr);
    writeAtomic(BoardSim_ThermalPath(), reinterpret_cast<const uint8_t*>(&temp), sizeof temp);

    std::lock_guard<std::mutex> life(g_wdLife);
    long ms = platformSettingInt("watchdog_ms", 0);
    // Without a positive watchdog_ms there is no watchdog, and feeding or cancelling it does
    // nothing. A second call keeps a watchdog that already runs.
    if (ms > 0 && !g_wd) {
        SemID_VESK = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
        g_wd = new Watchdog;
        g_wd->period = std::chrono::milliseconds(ms);
        // Started last, as the thread uses the object at once. It begins disarmed, so nothing can
        // expire before the first feed.
        g_wd->thread = std::thread(watchdogLoop, g_wd);
    }
    return 0;
}

// Sets the stop flag, wakes the thread and joins it before releasing anything it uses. Without a
// watchdog the call does nothing, so it may be repeated.
void BoardSim_DeInit() {
    std::lock_guard<std::mutex> life(g_wdLife);
    if (!g_wd) return;
    {
        std::lock_guard<std::mutex> lk(g_wd->m);
        g_wd->stop = true;
    }
    g_wd->cv.notify_all();
    g_wd->thread.join();
    delete g_wd;
    g_wd = nullptr;
    // Deleted only after the join, since the watchdog thread may give this semaphore until it
    // ends.
    if (SemID_VESK) semDelete(SemID_VESK);
    SemID_VESK = nullptr;
}

void BoardSim_WatchdogExpire() {
    std::lock_guard<std::mutex> life(g_wdLife);
    if (g_wd) expire(g_wd);
}

bool BoardSim_WatchdogArmed() {
    std::lock_guard<std::mutex> life(g_wdLife);
    if (!g_wd) return false;
    std::lock_guard<std::mutex> lk(g_wd->m);
    return g_wd->armed;
}

int BoardSim_WatchdogExpiries() {
    std::lock_guard<std::mutex> life(g_wdLife);
    return g_wd ? g_wd->expiries.load() : 0;
}

// The factor by which a rail is divided before the ADC sees it, by board type. Channel 4 is halved
// on type 4 and quartered on type 0; combinations not listed give 1.0.
double BoardSim_Divider(int boardType, int channel) {
    auto in = [boardType](std::initializer_list<int> types) {
        for (int t : types) {
            if (t == boardType) return true;
        }
        return false;
    };
    if (channel == 3 && in({7, 9, 10})) return 2.0;
    if (channel >= 4 && channel <= 6) {
        if (in({4, 7, 9, 10})) return 2.0;
        if (in({0, 2, 3})) return 4.0;
    }
    return 1.0;
}

// A voltage forced by the fixture wins over the setting "adc_<channel>", which wins over the
// default table. Channels outside 0 to 6 read 0.0, which also keeps the table index in range.
double BoardSim_RailVolt(int channel) {
    if (channel < 0 || channel > 6) return 0.0;
    double pulled = 0.0;
    if (simFixtureRail(channel, &pulled)) return pulled;
    std::string v = platformSetting("adc_" + std::to_string(channel), "");
    return v.empty() ? kRailDefault[channel] : std::strtod(v.c_str(), nullptr);
}

// Only counts and logs the request; the process goes on running.
void BoardSim_PowerOff() {
    g_powerOffs.fetch_add(1);
    appendEvent("power-off requested (not done)");
}

int BoardSim_PowerOffCount() {
    return g_powerOffs.load();
}

// Does not return: the process ends with the status BOARD_REBOOT_EXIT after the boot type and the
// cause, if there is one, are logged.
void BoardSim_Reboot(int bootType) {
    std::string line = "reboot, boot type " + std::to_string(bootType);
    if (const char* cause = BoardRebootCause()) {
        std::string c = cause;
        while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.pop_back();
        line += ", cause: " + c;
    }
    appendEvent(line);
    // _exit does not flush stdio streams, so output still buffered in any of them would be lost
    // without this.
    std::fflush(nullptr);
    _exit(BOARD_REBOOT_EXIT);
}

// ---- watchdog ----

bool BoardSim_Component(int type, std::string* bytes) {
    std::vector<uint8_t> data;
    // A null output, a missing component and a damaged one all give false, and *bytes is then
    // unchanged.
    if (!bytes || !loadBytes(componentName(type), &data)) return false;
    bytes->assign(data.begin(), data.end());
    return true;
}

namespace {

// Arms the watchdog, or moves its deadline to one period from now: with 500 ms, feeds at 0 and 300
// ms put the expiry at 800 ms. After an expiry the next feed arms it again.
int Sim_FeedWatchDog(int hint) {
    (void)hint;
    std::lock_guard<std::mutex> life(g_wdLife);
    if (!g_wd) return 0;
    {
        std::lock_guard<std::mutex> lk(g_wd->m);
        g_wd->armed = true;
        g_wd->deadline = std::chrono::steady_clock::now() + g_wd->period;
    }
    g_wd->cv.notify_all();
    return 0;
}

// No notify is needed: the thread wakes at the old deadline, finds armed false and goes back to
// waiting.
void Sim_CancelWatchDog() {
    std::lock_guard<std::mutex> life(g_wdLife);
    if (!g_wd) return;
    std::lock_guard<std::mutex> lk(g_wd->m);
    g_wd->armed = false;
}

void Sim_WatchDogTimeOutHandler() {
    BoardSim_WatchdogExpire();
}

// ---- firmware identity ----

const char* Sim_GetFirmwareVer(int which) {
    (void)which;
    // Keeps the text alive after the return; the pointer holds until the same thread calls again.
    thread_local std::string text;
    text = platformSetting("firmware_version", "V1.00_sim");
    return text.c_str();
}

// The firmware line, then one line per installed component: type, length, CRC-32.
int Sim_OutFirmwareCrc(char* text) {
    if (!text) return 0;
    std::string report = platformSetting("firmware_version", "V1.00_sim") + " CRC " +
                         platformSetting("firmware_crc", "00000000") + "\r\n";
    for (int type = 16; type <= 30; ++type) {
        std::string bytes;
        // Component types that are missing or damaged are left out of the report.
        if (!BoardSim_Component(type, &bytes)) continue;
        char line[64];
        std::snprintf(line, sizeof line, "type %d length %zu CRC %08X\r\n", type, bytes.size(),
                      CalculateBlockCRC32(static_cast<uint32_t>(bytes.size()),
                                          reinterpret_cast<const uint8_t*>(bytes.data())));
        report += line;
    }
    // The caller's buffer must hold BOARD_FIRMWARE_CRC_TEXT bytes. A longer report is cut to leave
    // room for the terminator, which the returned length does not count.
    const size_t n = std::min(report.size(), static_cast<size_t>(BOARD_FIRMWARE_CRC_TEXT - 1));
    std::memcpy(text, report.data(), n);
    text[n] = 0;
    return static_cast<int>(n);
}

// ---- file store ----

int Sim_LoadRomFile(const char* path) {
    if (!validBoardPath(path)) return -1;
    std::vector<uint8_t> data;
    if (!readAll(storeName(path), &data)) return 0;
    if (data.size() < kStoreHeader || std::memcmp(data.data(), kStoreMagic, 4) != 0) return -1;
    uint32_t length = get32(data.data() + 4);
    if (length != data.size() - kStoreHeader) return -1;
    if (CalculateBlockCRC32(length, data.data() + kStoreHeader) != get32(data.data() + 8)) return -1;
    return writeAtomic(platformMapPath(path), data.data() + kStoreHeader, length) ? 1 : -1;
}

// A result of 0 also stands for a null path or a file that can't be read.
uint32_t Sim_CheckSumFile(const char* path, int mode) {
    (void)mode;
    std::vector<uint8_t> data;
    if (!path || !readAll(platformMapPath(path), &data)) return 0;
    return CalculateBlockCRC32(static_cast<uint32_t>(data.size()), data.data());
}

int Sim_flash_erase(uint32_t offset, uint32_t length);
int Sim_flash_write(const void* source, uint32_t offset, uint32_t length);

// The RAM-disk file's bytes into the flash file at the offset (area erased first).
int Sim_UpdateRomData(const char* path, uint32_t flashOffset, uint32_t maxLength) {
    // The offset is tested first, so the subtraction can't go below zero and the area's end needs
    // no sum that could wrap.
    if (!path || flashOffset >= BOARD_FLASH_SIZE || maxLength > BOARD_FLASH_SIZE - flashOffset) return -1;
    std::ifstream in(platformMapPath(path), std::ios::binary);
    if (!in) return -1;
    std::vector<char> data(maxLength);
    in.read(data.data(), static_cast<std::streamsize>(maxLength));
    const auto n = static_cast<uint32_t>(in.gcount());
    // The whole area is erased, not just the bytes to be written, so after a shorter file the rest
    // reads 0xFF.
    if (Sim_flash_erase(flashOffset, maxLength) != 0) return -1;
    if (n > 0 && Sim_flash_write(data.data(), flashOffset, n) != 0) return -1;
    return static_cast<int>(n);
}

// The reverse of Sim_LoadRomFile: wraps the mapped file with the store header and keeps it under
// its board path. A non-zero store_refuse setting makes this and the other store updates fail.
int Sim_UpdateRomFile(const char* path, int mode) {
    (void)mode;
    if (!validBoardPath(path) || platformSettingInt("store_refuse", 0) != 0) return -1;
    std::vector<uint8_t> data;
    if (!readAll(platformMapPath(path), &data)) return -1;
    return storeBytes(storeName(path), data.data(), data.size()) ? 0 : -1;
}

int Sim_GetUpdateFileType(const char* path);

// A component goes into the store under its update file type.
int Sim_UpdateFile(const char* path) {
    if (!validBoardPath(path) || platformSettingInt("store_refuse", 0) != 0) return -1;
    const int type = Sim_GetUpdateFileType(path);
    // Known names start at type 16, so this turns away the -1 of an unknown one.
    if (type < 16) return -1;
    std::vector<uint8_t> data;
    if (!readAll(platformMapPath(path), &data)) return -1;
    if (!storeBytes(componentName(type), data.data(), data.size())) return -1;
    appendEvent("update file type " + std::to_string(type) + " length " + std::to_string(data.size()));
    return 0;
}

// The window holds the type byte 29, then L (big-endian), its complement, the
// body and the body's CRC-24Q: L bytes in all.
int Sim_UpdateFsFromRam() {
    if (platformSettingInt("store_refuse", 0) != 0) return -1;
    uint8_t head[9] = {};
    if (physWindowRead(0, head, sizeof head) != sizeof head) return -1;
    auto be32 = [](const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    };
    const uint32_t length = be32(head + 1);
    // L counts 9 head bytes, the body and 3 CRC bytes, so 13 is the least that leaves a body of
    // one byte. The upper limit is checked before L sizes the buffer below.
    if (head[0] != 29 || be32(head + 5) != ~length || length < 13 || length > PHYS_WINDOW_SIZE) return -1;
    std::vector<uint8_t> image(length);
    if (physWindowRead(0, image.data(), length) != length) return -1;
    // For L = 100 the body is 88 bytes, at 9 to 96, and the CRC follows at 97 to 99, highest byte
    // first.
    const uint32_t body = length - 12;
    const uint32_t crc = RunCRC24_Auto(image.data() + 9, static_cast<int>(body));
    const uint8_t* sent = image.data() + 9 + body;
    if (crc != (static_cast<uint32_t>(sent[0]) << 16 | static_cast<uint32_t>(sent[1]) << 8 | sent[2]))
        return -1;
    if (!storeBytes(componentName(29), image.data() + 9, body)) return -1;
    appendEvent("update file system length " + std::to_string(body));
    return 0;
}
int Sim_UpdateFileInfoType(int type, uint32_t length, uint32_t headerWord) {
    appendEvent("update info type " + std::to_string(type) + " length " + std::to_string(length) + " word " +
                std::to_string(headerWord));
    return 1;
}
// Update file types by name: the file name without its directory, "_tmp" or
// extension ("/ram0/eph.dat" 22, "/ram0/bootrom_tmp" 16); -1 for other names.
int Sim_GetUpdateFileType(const char* path) {
    static const char* const kNames[13] = {"bootrom",   "image", "imx6ull", "fpga",     "pb",
                                           "cnf",       "eph",   "alm",     "main_app", "main_hal",
                                           "webserver", "web",   "geoid"};
    if (!path) return -1;
    std::string name = path;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    // The suffix goes before the extension is cut, so "eph.dat_tmp" becomes "eph" and is found,
    // while "eph_tmp.dat" ends as "eph_tmp" and gives -1.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "_tmp") == 0) name.resize(name.size() - 4);
    // The cut is at the first dot, so "web.tar.gz" counts as "web".
    const size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    for (int i = 0; i < 13; ++i)
        if (name == kNames[i]) return 16 + i;
    return -1;
}
// Flash areas of the navigation files: 128 KiB each, clear of the boot area
// (below 0x60000) and of the areas at 0x7F0000 and 0xFF0000.
int Sim_GetUpdateAddrSize(const char* path, int* address) {
    // Returns the area's size and puts its start in *address; for other types it returns -1 and
    // leaves *address alone.
    const int type = Sim_GetUpdateFileType(path);
    if (!address) return -1;
    if (type == 22)
        *address = 0x100000;
    else if (type == 23)
        *address = 0x120000;
    else
        return -1;
    return 0x20000;
}

// ---- raw flash ----

// Reads and writes go through SPI device 0 (its transfer log and faults).
int Sim_flash_read(void* destination, uint32_t offset, uint32_t length) {
    if (!destination || !areaOk(offset, length)) return -1;
    // A transfer shorter than asked counts as a failure, so 0 means that every byte arrived.
    return BoardSim_SpiOps()->read(0, offset, destination, length) == static_cast<int>(length) ? 0 : -1;
}

// Writes 0xFF straight into the flash file, without going through the SPI device. The file must
// exist already, as it is opened without O_CREAT.
int Sim_flash_erase(uint32_t offset, uint32_t length) {
    if (!areaOk(offset, length)) return -1;
    int fd = openFlash(O_WRONLY);
    if (fd < 0) return -1;
    std::vector<uint8_t> ff(length, 0xFF);
    ssize_t n = pwrite(fd, ff.data(), length, offset);
    ::close(fd);
    return n == static_cast<ssize_t>(length) ? 0 : -1;
}

int Sim_flash_write(const void* source, uint32_t offset, uint32_t length) {
    if (!source || !areaOk(offset, length)) return -1;
    return BoardSim_SpiOps()->write(0, offset, source, length) == static_cast<int>(length) ? 0 : -1;
}

// Fills exactly four bytes and adds no terminator.
void Sim_GetBoardModelCode(char code[4]) {
    std::string c = BoardSim_ModelCode();
    std::memcpy(code, c.data(), 4);
}

// Only the thermal sensor is redirected, to the file written by BoardSim_Init; any other path,
// null included, comes back unchanged. The redirected pointer holds until the same thread asks for
// that path again.
const char* Sim_BoardDevicePath(const char* boardPath) {
    thread_local std::string path;
    if (boardPath && std::strcmp(boardPath, "/thermal-sensor") == 0) {
        path = BoardSim_ThermalPath();
        return path.c_str();
    }
    return boardPath;
}

}  // namespace

// The table is static, so the pointer given to Board_Register stays valid until the program ends.
const BoardOps* BoardSim_Ops() {
    static const BoardOps ops{
        .feedWatchDog = Sim_FeedWatchDog,
        .cancelWatchDog = Sim_CancelWatchDog,
        .watchDogTimeOutHandler = Sim_WatchDogTimeOutHandler,
        .firmwareVer = Sim_GetFirmwareVer,
        .firmwareCrc = Sim_OutFirmwareCrc,
        .loadRomFile = Sim_LoadRomFile,
        .checkSumFile = Sim_CheckSumFile,
        .updateRomFile = Sim_UpdateRomFile,
        .updateFile = Sim_UpdateFile,
        .updateFsFromRam = Sim_UpdateFsFromRam,
        .updateFileInfoType = Sim_UpdateFileInfoType,
        .updateFileType = Sim_GetUpdateFileType,
        .updateAddrSize = Sim_GetUpdateAddrSize,
        .updateRomData = Sim_UpdateRomData,
        .flashRead = Sim_flash_read,
        .flashErase = Sim_flash_erase,
        .flashWrite = Sim_flash_write,
        .modelCode = Sim_GetBoardModelCode,
        .devicePath = Sim_BoardDevicePath,
        .reboot = BoardSim_Reboot,
        .powerOff = BoardSim_PowerOff,
        .adcVolt =
            [](int boardType, int channel) {
                // Gives the voltage at the ADC pin, not the rail's: the default 5.00 V of channel
                // 4 reads 2.5 on board type 4 and 1.25 on type 0.
                return BoardSim_RailVolt(channel) / BoardSim_Divider(boardType, channel);
            },
    };
    return &ops;
}
