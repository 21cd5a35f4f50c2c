/*
 * Moves navigation data between files on the RAM disk, the receiver state, the shared-memory
 * navigation channel and the FPGA stream. Loading reads a file into HalStorageState; the ephemeris
 * load then settles the leap-second table, publishes the block and copies it to the stream. The
 * two save functions write no file themselves: they fill a file buffer, queue a request that takes
 * the buffer over, and signal the file task. They share navPendingTime, so an almanac save also
 * restarts the wait of the next ephemeris save. The geoid grid is separate, a single global object
 * whose heap array is replaced on each load.
 */
#include "hal/storage/navfiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "gnss/geoid.h"
#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "hal/base/data_queue.h"
#include "hal/base/file_request.h"
#include "hal/storage/state.h"
#include "ins/imu_temp.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/bus_access.h"
#include "source/clock_steering.h"
#include "source/event_timer.h"
#include "source/imu.h"
#include "source/imu_chips.h"
#include "source/rf_chips.h"
#include "runtime/trace.h"
#include "ipc/kxipc.h"
#include "platform/settings.h"

namespace {

constexpr char kEphPath[] = "/ram0/eph.dat";
constexpr char kAlmPath[] = "/ram0/alm.dat";
constexpr char kCnfPath[] = "/ram0/cnf.ini";
constexpr char kGeoidPath[] = "/ram0/geoid.bin";
// The count at which queueWrite refuses a request. It protects queued buffers only while it is no
// larger than the real depth of the queue.
constexpr int kFileQueueSlots = 40;

// time_str and satid share per-thread buffers: copy before the next call.
struct TimeText {
    // Made as a temporary inside a trace call, it lives until that call ends, so two TimeText
    // arguments in one call keep separate texts.
    char s[64];
    explicit TimeText(GnssTime t, int n = 0) { std::snprintf(s, sizeof s, "%s", time_str(t, n)); }
};
struct SatText {
    char s[16];
    explicit SatText(int sat) { std::snprintf(s, sizeof s, "%s", satid(sat)); }
};

FILE* openBoard(const char* path, const char* mode) {
    return std::fopen(platformMapPath(path).c_str(), mode);
}

// NaN compares false here, so a field holding NaN is never near anything.
bool near(double v, double want) {
    return std::fabs(v - want) <= 1e-6;
}

// The saved leap table is used only when it is whole and its newest row is a
// leap second of 2017 or later.
bool savedUtcUsable(const IonUtcRecord& r) {
    // Row 0 is the newest leap second and this is the last row copied; a NaN in it means the table
    // was not filled to its end.
    const double* last = r.leapTable[LEAP_COPY_ROWS - 1];
    if (std::isnan(r.utcGps.utcBias) || std::isnan(last[0]) || std::isnan(last[1]) || std::isnan(last[2]) ||
        std::isnan(last[6]))
        return false;
    const double* first = r.leapTable[0];
    // Written as a negated >= so that a NaN year is refused too.
    if (!(first[0] >= 2017.0 - 1e-6)) return false;
    // Leap seconds take effect at 0h on 1 January or 1 July, so the month must be 1 or 7, the day
    // 1 and the time zero.
    if (!near(first[1], 1.0) && !near(first[1], 7.0)) return false;
    if (!near(first[2], 1.0) || !near(first[3], 0.0) || !near(first[4], 0.0) || !near(first[5], 0.0))
        return false;
    // Column 6 is a negative whole number of seconds: -18 passes, -17 is too small in size, and
    // -18.5 leaves a remainder of 0.5 and fails.
    return first[6] <= -17.5 && std::fabs(std::fmod(first[6], 1.0)) <= 1e-6;
}

// Hands a buffer to the file task.  The request owns the buffer from here on;
// when it cannot be queued the buffer is released.  1 queued, 0 not.
int queueWrite(HalState* hal, const char* path, uint32_t handle, uint32_t length, int storeCopy) {
    FileWriteRequest req{};
    req.write = 1;
    req.readBack = 1;
    req.binary = 1;
    req.storeCopy = storeCopy == 1 ? 1 : 0;
    std::snprintf(req.path, sizeof req.path, "%s", path);
    req.dataHandle = handle;
    req.dataLength = length;
    // A full queue would drop its oldest requests and with them their buffers.
    if (ProcDATA_Num_Msg(hal->dataQueue, kDataQueueFileId) >= kFileQueueSlots ||
        ProcDATA_Push_Msg(hal->dataQueue, kDataQueueFileId, &req, sizeof req) != 1) {
        // Whatever the result, the caller must not use or release the handle after this call.
        FileBuf_Release(handle);
        return 0;
    }
    return 1;
}

// The first satellite whose shared ephemeris is new or at least 30 min newer
// than the one last loaded or saved; traces it.  False when there is none.
bool ephemerisChanged(const NavBlock& fresh, const NavBlock& held) {
    for (int sat = 1; sat <= kMaxSat; ++sat) {
        int prn = 0;
        int sys = satsys(sat, &prn);
        GnssTime tNew{}, tOld{};
        bool hasNew = false, hasOld = false;
        // GLONASS records sit in an array of their own, indexed by slot number; the other systems
        // are indexed by satellite number. An entry counts as filled only when its sat field
        // equals the satellite looked for, so a zeroed one is empty.
        if (sys == SYS_GLO) {
            if (prn < 1 || prn > kNSatGlo) continue;
            const GloEphemeris& n = fresh.geph[prn - 1];
            const GloEphemeris& o = held.geph[prn - 1];
            hasNew = n.sat == sat;
            hasOld = o.sat == sat;
            tNew = n.toe;
            tOld = o.toe;
        } else {
            const Ephemeris& n = fresh.eph[sat - 1];
            const Ephemeris& o = held.eph[sat - 1];
            hasNew = n.sat == sat;
            hasOld = o.sat == sat;
            tNew = n.toe;
            tOld = o.toe;
        }
        const bool glo = sys == SYS_GLO;
        if (hasNew && !hasOld) {
            trace(1, glo ? "EPH Update New   %s %s\n" : "EPH Update New   %s %s sat\n", SatText(sat).s,
                  TimeText(tNew).s);
            return true;
        }
        // The difference is signed: a toe moving from 10:00 to 10:30 counts, one from 10:00 to
        // 10:29 does not, and an older toe is ignored.
        if (hasNew && hasOld && timediff(tNew, tOld) >= 1800.0) {
            trace(1, glo ? "EPH Update Overwrite   %s %s -> %s\n" : "EPH Update OverWrite   %s %s -> %s\n",
                  SatText(sat).s, TimeText(tOld).s, TimeText(tNew).s);
            return true;
        }
    }
    return false;
}

}  // namespace

// Writes to a side file and renames it over the target at the end, so a failed copy leaves the
// earlier target in place. The side file is in the target's directory, which keeps the rename
// within one file system.
int ProcHal_CopyFile(const char* from, const char* to) {
    if (!from || !to) return -1;
    FILE* in = openBoard(from, "rb");
    if (!in) return -1;
    std::string dst = platformMapPath(to);
    std::string tmp = dst + ".copy";
    FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return -1;
    }
    char buf[8192];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        if (std::fwrite(buf, 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    ok = ok && !std::ferror(in);
    std::fclose(in);
    // fclose flushes the last buffered bytes and can fail on a full disk. It stands before the &&
    // so that the file is closed even after an earlier error.
    ok = (std::fclose(out) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), dst.c_str()) != 0) {
        std::remove(tmp.c_str());
        return -1;
    }
    return 0;
}

// A missing or short file does not end the load: the block as it stands still gets its leap table,
// is published and is copied to the stream.
void ProcHal_LoadEph(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return;
    NavBlock* block = reinterpret_cast<NavBlock*>(hal->ephBlock);
    static_assert(sizeof(NavBlock) == HAL_NAV_BLOCK_SIZE);
    trace(1, "Load eph start\n");
    FILE* f = openBoard(kEphPath, "rb");
    if (!f) {
        trace(1, "open file %s fail: %s\n", kEphPath, std::strerror(errno));
    } else {
        // Read aside first: a cut file leaves the block as it was.
        std::unique_ptr<NavBlock> fresh(new (std::nothrow) NavBlock);
        if (!fresh || std::fread(fresh.get(), 1, sizeof *block, f) != sizeof *block) {
            trace(1, "read file %s fail: %s\n", kEphPath,
                  std::ferror(f) ? std::strerror(errno) : "short file");
        } else {
            std::memcpy(block, fresh.get(), sizeof *block);
            GnssTime written{};
            // The trailer is optional; without it the ephemerides are still used and navSavedTime
            // keeps its earlier value.
            if (std::fread(&written, 1, sizeof written, f) == sizeof written) {
                hal->navSavedTime = written;
            } else {
                trace(1, "nav file update time missing\n");
            }
            for (Ephemeris& e : block->eph) {
                // The whole record is cleared, which sets sat to 0 and makes the entry read as
                // empty in ephemerisChanged.
                if (std::isnan(e.groupDelay[5])) {
                    std::memset(&e, 0, sizeof e);
                    continue;
                }
                if (e.sat < 1 || e.sat > kMaxSat) continue;
                // System and prn take precedence over the satellite number stored in the file; a
                // record with system 0 keeps the stored one.
                if (e.system != 0) e.sat = static_cast<int16_t>(satno(e.system, e.prn));
                trace(1, "EPH   %s %s\n", SatText(e.sat).s, TimeText(e.toe).s);
            }
            for (GloEphemeris& g : block->geph) {
                // A negative flags value rejects the GLONASS record in the same way as the NaN
                // above.
                if (g.flags < 0) {
                    std::memset(&g, 0, sizeof g);
                    continue;
                }
                if (g.sat < 1 || g.sat > kMaxSat) continue;
                if (g.slot >= 1 && g.slot <= kNSatGlo) g.sat = static_cast<int16_t>(satno(SYS_GLO, g.slot));
                trace(1, "EPH   %s %s\n", SatText(g.sat).s, TimeText(g.toe).s);
            }
        }
        std::fclose(f);
        trace(1, "Load eph end\n");
    }

    IonUtcRecord& utc = block->ionUtc;
    // Has to come before the push below, because readers of the navigation channel receive the
    // leap table as part of the block.
    if (savedUtcUsable(utc)) {
        trace(1, "use saved utc paras\n");
        UpdateLeapTable(&utc.leapTable[0][0]);
    } else {
        trace(1, "use default utc paras\n");
        GetLeapTable(&utc.leapTable[0][0]);
    }
    trace(1, "leaps=%.0f\n", utc.leapTable[0][6]);

    // The main application is signalled only when the block really went into the channel.
    if (ProcSHM_Push_Msg(SHM_CH_NAV, 0, block, sizeof *block) == 1) KXIPC_SendSig(1, KXIPC_SIG_MAINAPP, 100);
    ProcHal_CopyEph(block, hal);
}

// Serves the first FPGA stream in state 1 and then returns. Only the two ephemeris arrays are
// copied; the ionosphere and UTC part of the block is not.
void ProcHal_CopyEph(const NavBlock* block, HalState* hal) {
    if (!block || !hal) return;
    for (Stream& s : hal->streams) {
        if (s.state != 1 || s.type != STR_FPGA) continue;
        Str_Lock(&s);  // the object stays while it is held
        // The raw lock is taken inside the stream lock and released before it. Keep this order,
        // since taking the two the other way round elsewhere could deadlock.
        FPGA_RawLock(static_cast<FpgaObject*>(s.object));
        for (int which = 0; which < 2; ++which) {
            NavData* nav = FPGA_RawNav(s.object, which);
            if (!nav) continue;
            if (nav->eph) std::memcpy(nav->eph, block->eph, sizeof block->eph);
            if (nav->geph) std::memcpy(nav->geph, block->geph, sizeof block->geph);
        }
        FPGA_RawUnlock(static_cast<FpgaObject*>(s.object));
        Str_Unlock(&s);
        return;
    }
}

void ProcHal_LoadAlm(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return;
    FILE* f = openBoard(kAlmPath, "rb");
    if (!f) {
        trace(1, "open file %s fail: %s\n", kAlmPath, std::strerror(errno));
        return;
    }
    Almanac* alm = reinterpret_cast<Almanac*>(hal->almanac);
    static_assert(sizeof(hal->almanac) == NAV_ALM_FILE_SIZE && sizeof(Almanac) == HAL_ALMANAC_SIZE);
    // Reads straight into the held almanacs, unlike the ephemeris load, so a short file has to
    // clear them all rather than leave a mix of old and new. The write time that follows in the
    // file is not read.
    if (std::fread(alm, 1, NAV_ALM_FILE_SIZE, f) != static_cast<size_t>(NAV_ALM_FILE_SIZE)) {
        trace(1, "read file %s fail: %s\n", kAlmPath, std::ferror(f) ? std::strerror(errno) : "short file");
        std::memset(alm, 0, NAV_ALM_FILE_SIZE);
        std::fclose(f);
        return;
    }
    for (int i = 0; i < HAL_ALMANAC_NUM; ++i) {
        Almanac& a = alm[i];
        if (a.sat < 1 || a.sat > kMaxSat) continue;
        if (a.system != 0) a.sat = static_cast<int16_t>(satno(a.system, a.prn));
        if (a.system == SYS_GLO) {
            // The sign is printed apart from the absolute value, so that channel 0 shows as +0 and
            // -7 as -7.
            trace(1, "ALM %s%c%d %s\n", SatText(a.sat).s, a.gloChannel >= 0 ? '+' : '-',
                  std::abs(a.gloChannel), TimeText(a.toa).s);
        } else {
            trace(1, "ALM %s   %s\n", SatText(a.sat).s, TimeText(a.toa).s);
        }
    }
    std::fclose(f);
}

// Unforced, it saves only with something pending for more than 35 s, an hour after the last save,
// and with a changed ephemeris. force skips these tests, but the channel must still deliver a
// block.
int ProcHal_SaveEph(HalState* state, int force, int storeCopy) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return 0;
    if (!force) {
        if (hal->navPendingCount < 1) return 0;
        if (timediff(hal->epochTime, hal->navPendingTime) <= 35.0) return 0;
    }
    uint32_t handle = FileBuf_Alloc(nullptr, HAL_NAV_BLOCK_SIZE);
    if (!handle) return 0;
    auto* fresh = reinterpret_cast<NavBlock*>(FileBuf_Data(handle, nullptr));
    // The block is popped directly into the file buffer. Until queueWrite takes the handle, each
    // early return has to release it.
    if (ProcSHM_Pop_Msg(SHM_CH_NAV, 0, fresh, HAL_NAV_BLOCK_SIZE) != 1) {
        FileBuf_Release(handle);
        return 0;
    }
    if (!force) {
        // The hour counts only once ephSaved is set, so a time loaded from eph.dat does not hold
        // back the first save. fabs lets a clock that jumped back by an hour or more pass as well.
        if (hal->ephSaved && std::fabs(timediff(hal->epochTime, hal->navSavedTime)) < 3600.0) {
            FileBuf_Release(handle);
            return 0;
        }
        trace(1, "Load eph.dat last update time %s\n", TimeText(hal->navSavedTime).s);
        if (!ephemerisChanged(*fresh, *reinterpret_cast<const NavBlock*>(hal->ephBlock))) {
            FileBuf_Release(handle);
            return 0;
        }
    }
    // The bookkeeping below waits for a queued request: on failure the pending count and saved
    // time stay, and the next call can try again.
    if (!queueWrite(hal, kEphPath, handle, HAL_NAV_BLOCK_SIZE, storeCopy)) return 0;
    trace(1, "Save %d Eph to File...\n", hal->navPendingCount);
    hal->navPendingCount = 0;
    hal->navSavedTime = hal->epochTime;
    hal->ephSaved = 1;
    KXIPC_SendSig(0, KXIPC_SIG_FILE, 0);
    return 1;
}

// Merges newer almanacs from nav into the held set, then queues the whole set. A null nav merges
// nothing, and with force the held set can still be saved.
int ProcHal_SaveAlm(HalState* state, const NavData* nav, int sysMask, int force, int storeCopy) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return 0;
    Almanac* held = reinterpret_cast<Almanac*>(hal->almanac);
    int replaced = 0;
    // Limits the loop to entries that are both in use and allocated; 0 when there is no array.
    const int count = nav && nav->alm ? (nav->na < nav->namax ? nav->na : nav->namax) : 0;
    for (int sat = 1; sat <= kMaxSat && sat <= count; ++sat) {
        int prn = 0;
        if (!(satsys(sat, &prn) & sysMask)) continue;
        const Almanac& a = nav->alm[sat - 1];
        if (a.week <= 0) continue;
        Almanac& old = held[sat - 1];
        // An almanac is replaced when its reference time differs by more than two days (172800 s)
        // in either direction, or when the held one is marked bad and the new one is not. Small
        // updates in between are skipped.
        bool apart = std::fabs(timediff(a.toa, old.toa)) > 172800.0;
        bool healed = almbadnavmsg(sysMask, old.health) && !almbadnavmsg(sysMask, a.health);
        if (!apart && !healed) continue;
        old = a;
        trace(1, "ALM Update %s %s %04X\n", SatText(sat).s, TimeText(old.toa).s,
              static_cast<unsigned>(static_cast<uint16_t>(old.health)));
        // The satellite is carried in the signal value: satellite 5 sends 1305.
        KXIPC_SendSig(0, KXIPC_SIG_PACK, 1300 + sat);
        ++replaced;
    }
    if (!force && (replaced == 0 || timediff(hal->epochTime, hal->navPendingTime) < 60.0)) return 0;
    // Applies to forced saves too: force skips the test above but not the one-hour spacing.
    if (hal->almSaved && std::fabs(timediff(hal->epochTime, hal->almSavedTime)) < 3600.0) return 0;
    hal->almSavedTime = hal->epochTime;
    // Restarts the 60 s wait above and the 35 s wait in ProcHal_SaveEph, which measure from the
    // same time.
    hal->navPendingTime = hal->epochTime;
    hal->almSaved = 1;
    uint32_t handle = FileBuf_Alloc(hal->almanac, NAV_ALM_FILE_SIZE);
    if (!handle || !queueWrite(hal, kAlmPath, handle, NAV_ALM_FILE_SIZE, storeCopy)) return 0;
    KXIPC_SendSig(0, KXIPC_SIG_FILE, 0);
    trace(1, "Update %d Alm to File...\n", replaced);
    return 1;
}

void ProcHal_BackFile() {
    // An existing directory means the copies were made by an earlier start.
    if (::mkdir(platformMapPath("/ram0/bak").c_str(), 0777) != 0) return;
    // Each copy stands alone: a missing source only returns -1, which is ignored, and the next
    // file is still tried.
    ProcHal_CopyFile(kEphPath, "/ram0/bak/eph.dat");
    ProcHal_CopyFile(kCnfPath, "/ram0/bak/cnf.ini");
    ProcHal_CopyFile(kAlmPath, "/ram0/bak/alm.dat");
}

// Clearing the pointer makes a second call harmless, as free(nullptr) does nothing. The other
// fields of the grid stay as they were.
void ProcHal_FreeGeoid() {
    GeoidGrid* g = GetGeoidValue();
    std::free(g->values);
    g->values = nullptr;
}

void ProcHal_LoadGeoid(HalState* hal) {
    (void)hal;
    GeoidGrid* g = GetGeoidValue();
    // The old array must be freed before the memset, which would otherwise erase the only pointer
    // to it.
    ProcHal_FreeGeoid();
    std::memset(g, 0, sizeof *g);
    FILE* f = openBoard(kGeoidPath, "rb");
    if (!f) {
        trace(1, "GEOID CONFIG: Model Missing\r\n");
        return;
    }
    auto bad = [&]() {
        trace(1, "bad geoid file\n");
        ProcHal_FreeGeoid();
        std::memset(g, 0, sizeof *g);
        std::fclose(f);
    };
    uint8_t countBytes[4];
    if (std::fread(countBytes, 1, 4, f) != 4 || std::fread(g, 1, 56, f) != 56) return bad();
    // Built byte by byte, so the host's byte order does not matter: 00 10 00 00 gives 4096. The
    // top byte is widened to unsigned first because shifting it into bit 31 of an int could
    // overflow; from 0x80 up it makes n negative.
    const int32_t n = static_cast<int32_t>(countBytes[0] | (countBytes[1] << 8) | (countBytes[2] << 16) |
                                           (static_cast<uint32_t>(countBytes[3]) << 24));
    // Null until the malloc below, so a bad() from the size check has nothing to free.
    g->values = nullptr;
    if (n < 0) {  // a count no allocation can hold: no grid
        std::memset(g, 0, sizeof *g);
        std::fclose(f);
        return;
    }
    // Never allocate more than the file can hold.
    struct stat st {};
    long pos = std::ftell(f);
    // pos is 60 here, after the count and the header: n = 400 needs a file of at least 460 bytes.
    // Extra bytes at the end are accepted.
    if (fstat(fileno(f), &st) != 0 || pos < 0 || st.st_size - pos < n) return bad();
    // An empty grid asks for one byte, so a null result can only mean that the allocation failed.
    g->values = static_cast<float*>(std::malloc(n ? static_cast<size_t>(n) : 1));
    if (!g->values) {
        std::memset(g, 0, sizeof *g);
        std::fclose(f);
        return;
    }
    if (std::fread(g->values, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) return bad();
    // 400 bytes give 100 values. A count that is not a multiple of 4, such as 402, is marked with
    // -1 while the bytes stay loaded.
    g->valueCount = n % 4 == 0 ? static_cast<int64_t>(n) / 4 : -1;
    std::fclose(f);
}
