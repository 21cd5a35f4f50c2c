// tNFS: once a pass (a second by default) filters the processor temperature and
// drains the recorded memory ports into the current recording directory on the
// SD card or the NFS mount.  The current directories and the mount state are
// shared with the shell and the DATAOPT task: one mutex guards the texts, the
// mount state is an atomic.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "hal/base/board_identity.h"
#include "hal/storage/state.h"
#include "source/board_periph.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "hal/base/task_loop.h"
#include "hal/storage/storage.h"
#include "ipc/lte_queue.h"
#include "platform/clock.h"
#include "platform/netfs.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "ptl/command_tables.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "source/board_state.h"
#include "stream/netcfg.h"
#include "stream/stream.h"

namespace fs = std::filesystem;

namespace {

// SD recordings use the numbers ~0 to ~119. Once ~119 exists and no directory is chosen,
// DeleteRedundantDir frees a number by dropping ~0 and moving the others down.
constexpr int kSdDirs = 120;
// NFS numbers are not recycled: when ~0 to ~1999 all exist for this board,
// ProcLogMsg_CreateStorageDir fails.
constexpr int kNfsDirs = 2000;
constexpr const char* kSdBase = "/sd0a/sd";
constexpr int kPiece = 8192;
// Tested before each piece, so full pieces stop after 32 of them (262144 bytes). What is left in
// the ring waits for the next pass, and one busy port cannot hold up the others for long.
constexpr int kPassLimit = 262143;
constexpr int kRecorded[] = {0, 1, 2, 4};  // MCOM1, MCOM2, MCOM3, MCOM5
// Memory port index 0 to 5 maps to stream slots 16 to 21.
constexpr int kMcomSlot = 16;

// Held only while a text is copied in or out, never across file system work, so a copy returned by
// Current() may already be outdated when it is used.
std::mutex g_dirLock;
char g_sdDir[256];
char g_nfsDir[256];
std::atomic<int> g_nfsMounted{0};
// Keeps the raw reading taken after the last filtering, not the filtered value, so the filter
// reaches back one pass and no further.
std::atomic<double> g_prevTemp{0};

std::string Host(const char* boardPath) {
    return platformMapPath(boardPath);
}

// Returns a copy made under the lock. Any device other than SD or NFS gives an empty text, which
// callers take as "no directory chosen".
std::string Current(int device) {
    std::lock_guard lk(g_dirLock);
    return device == STORAGE_SD ? g_sdDir : device == STORAGE_NFS ? g_nfsDir : "";
}
// Every device other than STORAGE_SD writes the NFS text, so callers must pass one of the two. An
// empty dir means that a new directory has to be chosen.
void SetCurrent(int device, const std::string& dir) {
    std::lock_guard lk(g_dirLock);
    char* d = device == STORAGE_SD ? g_sdDir : g_nfsDir;
    std::snprintf(d, 256, "%s", dir.c_str());
}

// "/sd0a/sd" with 5 gives "/sd0a/sd~5".
std::string Numbered(const std::string& base, int n) {
    char text[300];
    std::snprintf(text, sizeof text, "%s~%d", base.c_str(), n);
    return text;
}

bool IsDir(const std::string& boardPath) {
    return IsDirExist(boardPath.c_str()) == 0;
}

const char* DevName(int device) {
    return GetStorageDevName(device);
}

// The cnf.ini copy keeps every setting but the NTRIP passwords.
bool CopyConfigMasked(const char* from, const char* to) {
    FILE* in = std::fopen(Host(from).c_str(), "rb");
    if (!in) return false;
    FILE* out = std::fopen(Host(to).c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, in)) {
        std::string s = line;
        if (s.rfind("ntrip_", 0) == 0 && s.find("_config") != std::string::npos) {
            // "mode v1 protocol end-point mount user password": the last word goes.
            size_t end = s.find_last_not_of("\r\n");
            if (end != std::string::npos) {
                // The search runs backwards from the last character before the line end, so "...
                // user word" followed by CR LF becomes "... user ********" with the same line end.
                // An '=' also counts as a separator, for a line with a single word after it.
                size_t start = s.find_last_of(" =", end);
                if (start != std::string::npos && start < end)
                    s = s.substr(0, start + 1) + "********" + s.substr(end + 1);
            }
        }
        std::fputs(s.c_str(), out);
    }
    std::fclose(in);
    // Closing writes out the last buffered bytes, so a full volume may show up only here. That is
    // why its result decides the answer.
    return std::fclose(out) == 0;
}

}  // namespace

// ---- directories ----

int MkDir(const char* path) {
    if (!path || !*path) return -1;
    // A directory that is already there counts as success, so callers may ask for it again.
    if (IsDirExist(path) == 0) return 0;
    const std::string host = Host(path);
    if (!host.empty() && ::mkdir(host.c_str(), 0755) == 0) return 0;
    // errno is saved before trace() runs, since the calls inside it may change it. With an empty
    // host path mkdir was not called and errno would mean nothing, hence EINVAL.
    const int err = host.empty() ? EINVAL : errno;
    trace(1, "mkdir %s err %s\n", path, std::strerror(err));
    // Only a file that blocks the name goes (a directory is never erased here),
    // and the creation is tried once more.
    struct stat st {};
    // lstat judges a symbolic link itself and not its target, so a dangling link that blocks the
    // name is removed as well.
    if (!host.empty() && ::lstat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (::unlink(host.c_str()) == 0 && ::mkdir(host.c_str(), 0755) == 0) return 0;
    }
    return -1;
}

// Mind the sense of the result: 0 means the directory is there. The test is a real opendir, so one
// that cannot be opened counts as absent, which is how the services notice a lost card or mount.
int IsDirExist(const char* path) {
    if (!path || !*path) return -1;
    const std::string host = Host(path);
    DIR* d = host.empty() ? nullptr : ::opendir(host.c_str());
    if (!d) return -1;
    ::closedir(d);
    return 0;
}

int UsrRamDisk_Init() {
    return dosFsVolFormat("/ram0", 6);
}

int GetNFSMountStat() {
    return g_nfsMounted.load();
}

void ProcLogMsg_CurrentDir(int device, char out[256]) {
    std::snprintf(out, 256, "%s", Current(device).c_str());
}

// Only forgets the texts and the flag; nothing is unmounted or deleted. The next service pass then
// chooses a directory again.
void ProcLogMsg_ResetState() {
    SetCurrent(STORAGE_SD, "");
    SetCurrent(STORAGE_NFS, "");
    g_nfsMounted.store(0);
}

void SyncConfigFile(const char* directory) {
    if (!directory || !*directory || IsDirExist(directory) != 0) return;
    struct Row {
        const char *from, *name;
    };
    constexpr Row rows[] = {
        {"/ram0/bak/cnf.ini", "cnf.ini"}, {"/ram0/bak/eph.dat", "eph.dat"}, {"/ram0/bak/alm.dat", "alm.dat"}};
    // Each file stands on its own: one that is missing or fails is traced and the others are still
    // copied.
    for (const Row& r : rows) {
        char to[512];
        std::snprintf(to, sizeof to, "%s/%s", directory, r.name);
        // Only cnf.ini is text with passwords to mask; the other two are copied as they are.
        const bool ok =
            std::strcmp(r.name, "cnf.ini") == 0 ? CopyConfigMasked(r.from, to) : copy(r.from, to) == 0;
        if (!ok) trace(2, "copy %s -> %s err\n", r.from, to);
    }
}

// Rotates the SD directories when space or numbers run out: ~0 is deleted, the others move down by
// one, and the current text is renamed along with its directory or cleared. NFS is left alone.
void DeleteRedundantDir(int device) {
    if (device != STORAGE_SD) return;
    // Number ~119 being taken matters only while no directory is chosen; a recording that runs in
    // ~119 itself must not start a rotation.
    const bool allTaken = IsDir(Numbered(kSdBase, kSdDirs - 1)) && Current(STORAGE_SD).empty();
    // With numbers to spare, rotation starts only below 64 MiB of free space (67108864 bytes).
    if (!allTaken && vxSDHC_GetFreeBytes() > 67108863) return;
    const std::string oldest = Numbered(kSdBase, 0);
    std::error_code ec;
    // The error_code form does not throw, so a failed deletion cannot end the task. The renames
    // below are tried in either case.
    fs::remove_all(Host(oldest.c_str()), ec);
    trace(1, "Delete %s\n", oldest.c_str());
    std::string current = Current(STORAGE_SD);
    if (current == oldest) current.clear();
    // The order must be ascending: ~1 goes to the place ~0 left, then ~2 to the place ~1 left.
    // Going downwards, each target would still be occupied.
    for (int n = 1; n < kSdDirs; ++n) {
        const std::string from = Numbered(kSdBase, n), to = Numbered(kSdBase, n - 1);
        if (!IsDir(from)) continue;
        if (std::rename(Host(from.c_str()).c_str(), Host(to.c_str()).c_str()) != 0) continue;
        if (current == from) current = to;  // the recording follows its directory
    }
    // If less than 1 GiB is free even after the deletion, the recording leaves its directory. The
    // next service pass finds no current one and opens a new number.
    if (vxSDHC_GetFreeBytes() <= 1073741823) current.clear();
    SetCurrent(STORAGE_SD, current);
}

int ProcLogMsg_CreateStorageDir(int device) {
    // Rotation comes first, because it may free the number that the search below needs and may
    // clear the current text.
    DeleteRedundantDir(device);
    std::string dir = Current(device);
    if (dir.empty()) {
        std::string base;
        int count = 0;
        if (device == STORAGE_SD) {
            base = kSdBase;
            count = kSdDirs;
        } else {
            char address[16] = {};
            // The directory name carries the board's own eth0 address, so several boards can
            // record to one server without mixing their files.
            if (ifAddrGet("eth0", address) != 0) {
                trace(1, "%s: Get dir name err\n", DevName(device));
                return -1;
            }
            base = std::string("/vxnfs/") + address;
            count = kNfsDirs;
        }
        // Takes the first number without a directory: with ~0, ~1 and ~2 present, n stops at 3.
        // Reaching count means that none is free.
        int n = 0;
        while (n < count && IsDir(Numbered(base, n))) ++n;
        if (n == count) {
            trace(1, "%s: Get dir name err\n", DevName(device));
            return -1;
        }
        dir = Numbered(base, n);
        trace(1, "Get Dir Name: %s\n", dir.c_str());
        SetCurrent(device, dir);
    }
    if (MkDir(dir.c_str()) != 0) {
        trace(0, "%s make err\n", dir.c_str());
        // The text was set before the directory existed. It is cleared again so that the next pass
        // chooses anew instead of treating the failed name as a lost directory.
        SetCurrent(device, "");
        return -1;
    }
    return 0;
}

// ---- memory ports ----

MemoryPort* GetMemBuf(int index) {
    HalState* hal = GetGlobalHal();
    if (!hal || index < 0 || index > 5) return nullptr;
    Stream* s = &hal->streams[kMcomSlot + index];
    if (std::atomic_ref<int32_t>(s->type).load() != STR_MEMBUF) return nullptr;
    return static_cast<MemoryPort*>(s->object);
}

int GetMComSendLine(int index, char* text, int limit) {
    HalState* hal = GetGlobalHal();
    if (!hal || index < 0 || index > 5) return 0;
    return Str_GetSendLine(&hal->streams[kMcomSlot + index], text, limit);
}

int GetMComSendData(int index, void* data, int limit) {
    HalState* hal = GetGlobalHal();
    if (!hal || index < 0 || index > 5) return 0;
    return Str_GetSendData(&hal->streams[kMcomSlot + index], data, limit);
}

// A nonzero which selects the output side, the one DrainMemoryPorts records; 0 selects the input
// side. A port that is not open gives null.
FBuffer* GetMCOMFrameBuf(int index, int which) {
    MemoryPort* m = GetMemBuf(index);
    if (!m || m->open == 0) return nullptr;
    return which ? &m->output : &m->input;
}

namespace {
// Appends the waiting output bytes of each recorded port to a file named after the port. The
// stream lock is held only to look at or advance the ring, never during file work, so a slow card
// does not block the port's users.
void DrainMemoryPorts(HalState* hal, int device) {
    const std::string dir = Current(device);
    if (!hal || dir.empty()) return;
    for (int index : kRecorded) {
        Stream* s = &hal->streams[kMcomSlot + index];
        Str_Lock(s);
        MemoryPort* m = std::atomic_ref<int32_t>(s->type).load() == STR_MEMBUF
                            ? static_cast<MemoryPort*>(s->object)
                            : nullptr;
        const bool waiting = m && m->name[0] && m->output.ring && rngNBytes(m->output.ring) > 0;
        // The name is copied under the lock because the port object may be gone once the lock is
        // released.
        const std::string name = m ? m->name : "";
        Str_Unlock(s);
        if (!waiting) continue;
        char path[256 + sizeof m->name + 2];
        std::snprintf(path, sizeof path, "%s/%s", dir.c_str(), name.c_str());
        // Append mode creates the file on the first pass and continues it on later ones.
        FILE* f = std::fopen(Host(path).c_str(), "a+");
        if (!f) {
            trace(1, "%s file %s open err\n", DevName(device), path);
            continue;
        }
        std::unique_ptr<char[]> data(new (std::nothrow) char[kPiece]);
        std::unique_ptr<char[]> io(new (std::nothrow) char[kPiece]);
        if (!data || !io) {
            trace(1, "Storage malloc fail.\n");
            std::fclose(f);
            continue;
        }
        // setvbuf has to come before any other use of the file, and io must outlive the fclose
        // below. It does, since it is released only at the end of this round.
        std::setvbuf(f, io.get(), _IOFBF, kPiece);
        const int64_t start = tickgetus();
        int moved = 0;
        while (moved <= kPassLimit) {
            Str_Lock(s);
            // The port may have closed since: take only from the object still there.
            MemoryPort* now = std::atomic_ref<int32_t>(s->type).load() == STR_MEMBUF
                                  ? static_cast<MemoryPort*>(s->object)
                                  : nullptr;
            // The bytes are copied but stay in the ring until the file has taken them, so a failed
            // write loses nothing.
            const int got =
                now == m && m->output.ring ? rngBufGetNoDel(m->output.ring, data.get(), kPiece) : 0;
            Str_Unlock(s);
            if (got <= 0) break;
            const int wrote = static_cast<int>(std::fwrite(data.get(), 1, static_cast<size_t>(got), f));
            Str_Lock(s);
            // The port may have closed during the write, so the object is compared again. Only
            // accepted bytes are removed: with 8192 read and 5000 written, 3192 stay for the next
            // pass.
            if (s->object == m && m->output.ring) {
                rngMoveRead(m->output.ring, wrote);
                m->sent += wrote;
            }
            Str_Unlock(s);
            moved += wrote;
            if (wrote < got) {
                trace(1, "%s Write %d Abnormal %d %d\n", DevName(device), index, wrote, got);
                break;
            }
        }
        std::fclose(f);
        if (gettracelevel() >= 2)
            trace(2, "%s Write %s %d bytes %lluus\n", DevName(device), path, moved,
                  static_cast<unsigned long long>(tickgetus() - start));
    }
}
}  // namespace

// Shares the drain with the services but not their checks; with no directory chosen for the device
// nothing happens.
void ProcLogMsg_MCOMBuf2Server(int device) {
    DrainMemoryPorts(GetGlobalHal(), device);
}

// ---- the services ----

int MountNfs(const char* address) {
    if (!address) return -1;
    // A server that does not answer ends the attempt before the host table or an existing mount is
    // touched.
    if (nfsPing(address, 100) != 0) {
        trace(1, "ping: %s not reachable\n", address);
        return -1;
    }
    trace(1, "ping: host %s is alive\n", address);
    const int32_t have = hostGetByName("PC");
    char haveText[16] = {};
    if (have != -1) {
        // The octets are taken in memory order, the first one at the lowest address, to compare as
        // text with the wanted address.
        const auto* b = reinterpret_cast<const uint8_t*>(&have);
        std::snprintf(haveText, sizeof haveText, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    }
    // An entry "PC" with another address is deleted before the new one is added. With the same
    // address both steps are skipped.
    if (have != -1 && std::strcmp(haveText, address) != 0 && hostDelete("PC", haveText) != 0) {
        trace(1, "hostDelete: %s %s err %s\n", "PC", haveText, std::strerror(errno));
        return -1;
    }
    if (have == -1 || std::strcmp(haveText, address) != 0) {
        if (hostAdd("PC", address) != 0) {
            trace(1, "hostAdd: \"%s %s err %s\"\n", "PC", address, std::strerror(errno));
            return -1;
        }
        trace(1, "hostAdd: \"%s %s ok\"\n", "PC", address);
    }
    if (nfsMountExists("/vxnfs") && nfsUnmount("/vxnfs") != 0) {
        trace(1, "nfsUnmount: err %s\n", std::strerror(errno));
        return -1;
    }
    if (nfsMount("PC", "/server", "/vxnfs") != 0) {
        trace(1, "nfsMount: \"%s %s err %s\"\n", "PC", "/server", std::strerror(errno));
        return -1;
    }
    // A successful mount call is not enough: the directory must also open. Otherwise the mount is
    // undone, so the next attempt starts from nothing.
    if (IsDirExist("/vxnfs") == 0) {
        trace(1, "nfsMount: \"%s %s ok\"\n", "PC", "/server");
        return 0;
    }
    trace(1, "nfsMount: \"%s %s failed, unMounting...\n", "PC", "/server");
    nfsUnmount("/vxnfs");
    return -1;
}

// Takes one step a pass: drain into a directory that is there, forget one that has vanished, or
// create one when none is chosen. After a loss, recording therefore resumes over the following
// passes.
void ProcLogMsg_SDCardService(HalState* hal) {
    if (!hal || std::atomic_ref<uint8_t>(hal->board->sdReady).load() == 0) return;
    const std::string dir = Current(STORAGE_SD);
    if (!dir.empty() && IsDir(dir)) {
        // Rotation may rename or clear the current directory, so the drain reads the text afresh
        // and does nothing in this pass if it was cleared.
        DeleteRedundantDir(STORAGE_SD);
        DrainMemoryPorts(hal, STORAGE_SD);
        return;
    }
    if (!dir.empty()) {
        trace(0, "%s: %s open err", DevName(STORAGE_SD), dir.c_str());
        SetCurrent(STORAGE_SD, "");
        return;
    }
    const int r = ProcLogMsg_CreateStorageDir(STORAGE_SD);
    const std::string made = Current(STORAGE_SD);
    trace(1, "%s: dir create %s\n", DevName(STORAGE_SD), r == 0 ? "ok" : "err");
    if (r == 0) SyncConfigFile(made.c_str());
}

void ProcLogMsg_NFSService(HalState* hal) {
    if (!hal) return;
    const std::string dir = Current(STORAGE_NFS);
    if (!dir.empty() && IsDir(dir)) {
        DrainMemoryPorts(hal, STORAGE_NFS);
        return;
    }
    uint8_t a[4];
    std::memcpy(a, hal->eth.nfs, 4);
    if (!dir.empty()) {
        trace(1, "nfs dir open err, nfssvr ip %d.%d.%d.%d\n", a[0], a[1], a[2], a[3]);
        // A failed unmount is only traced. Unlike the SD service, this one goes on to mount again
        // and choose a directory in the same pass.
        if (nfsUnmount("/vxnfs") != 0) trace(1, "nfsUnmount: err %s\n", std::strerror(errno));
        g_nfsMounted.store(0);
        SetCurrent(STORAGE_NFS, "");
    }
    if ((a[0] | a[1] | a[2] | a[3]) == 0) return;
    char address[16];
    std::snprintf(address, sizeof address, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    if (MountNfs(address) != 0) return;
    // Set before the directory is made, so the state can read mounted while no directory is
    // chosen. The next pass then runs the whole mount again.
    g_nfsMounted.store(1);
    if (ProcLogMsg_CreateStorageDir(STORAGE_NFS) == 0) {
        SyncConfigFile(Current(STORAGE_NFS).c_str());
    } else {
        trace(1, "nfs create dir err\n");
    }
}

void TemperatureMonitorRoutine(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return;
    const double t1 = ProcHal_GetARMTemp();
    osUsDelay(10);
    const double t2 = ProcHal_GetARMTemp();
    // With a previous reading of 50 and new ones of 60 and 62, the result is 0.2 * 50 + 0.8 * 61 =
    // 58.8.
    const double filtered = 0.2 * g_prevTemp.load() + 0.8 * (t1 + t2) / 2;
    SetBoardTemperature(hal, filtered);
    trace(3, "Arm Temp %.3f C\n", filtered);
    g_prevTemp.store(ProcHal_GetARMTemp());
}

void ProcLogMsg_NFSServiceRoutine(HalState* state) {
    HalStorageState* hal = StorageState(state);
    LogAdd(0, 4096);
    trace(1, "ProcLogMsg_NFSServiceRoutine 0x%x\n", static_cast<unsigned>(taskIdSelf()));
    // Seeds the filter, so that the first pass is not pulled towards 0.
    g_prevTemp.store(ProcHal_GetARMTemp());
    HalTaskNap(hal, 1000);
    if (KXIPC_EC20_Init_CFG() != 0) trace(0, "EC20 not connected\n");
    // A card that start-up found usable is not probed again (probing takes it
    // out of use for seconds); otherwise it is brought up here.
    if (std::atomic_ref<uint8_t>(hal->board->sdReady).load() == 0) vxSDHC_Init(hal->board);
    const int passMs = static_cast<int>(platformSettingInt("storage.pass_ms", 1000));
    int64_t last = tickgetus();
    while (HalTaskRunning(hal)) {
        const int64_t elapsed = tickgetus() - last;
        // Naps only for the rest of the period: after 300 ms of work in a 1000 ms pass, 700 ms
        // remain. A pass that overran is followed by the next one at once.
        if (elapsed < passMs * 1000LL) HalTaskNap(hal, static_cast<int>((passMs * 1000LL - elapsed) / 1000));
        if (!HalTaskRunning(hal)) break;
        last = tickgetus();
        // During a firmware update the temperature, the PHY check and the recording all pause.
        // last is already set, so the loop keeps its rhythm instead of spinning.
        if (std::atomic_ref<int32_t>(hal->firmwareUpdate).load() != 0) continue;
        TemperatureMonitorRoutine(hal);
        if (GetSysIfStat() != 0) ResetPhy();
        const int device = std::atomic_ref<int32_t>(hal->storageDevice).load();
        if (device == STORAGE_SD) {
            ProcLogMsg_SDCardService(hal);
        } else if (device == STORAGE_NFS) {
            ProcLogMsg_NFSService(hal);
        }
    }
    LogDelete(0);
    trace(1, "Exit NFS\n");
}

int Test_NFSRoutine(HalState* hal) {
    if (!hal) return 0;
    // The SD volume that is there already is usable at once (the records of the
    // first seconds go to it); the task brings up a card that is not.
    std::atomic_ref<uint8_t>(hal->board->sdReady).store(IsDirExist("/sd0a") == 0 ? 1 : 0);
    // The NFS identity and sdReady are both set before the task is created, because the task reads
    // sdReady early and mounts with this identity.
    nfsAuthUnixSet(platformSetting("nfs.machine", "W8").c_str(),
                   static_cast<int>(platformSettingInt("nfs.uid", 1000)),
                   static_cast<int>(platformSettingInt("nfs.gid", 200)), 0, nullptr);
    TASK_ID id = CreateThreadEx("tNFS", 201, 0, 32 * 1024, ProcLogMsg_NFSServiceRoutine, hal);
    if (id == TASK_ID_ERROR) consolePrintf("NFSServiceRoutine task create failed\n");
    return static_cast<int>(id);
}
