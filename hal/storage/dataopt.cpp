// Recorded-data list and DATAOPT requests.  The queue is guarded by the binary
// semaphore m_sDataOptMux (a failed take refuses the operation); the list by a
// mutex of its own, since the DATAOPT command and the list logs read it while
// tUpload rebuilds it.
#include "hal/storage/dataopt.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "hal/storage/state.h"
#include "hal/storage/config_file.h"
#include "platform/netfs.h"
#include "hal/storage/file_task.h"
#include "hal/base/task_loop.h"
#include "hal/storage/ftp.h"
#include "hal/storage/storage.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "ptl/maint_commands.h"
#include "ptl/port_logs.h"
#include "runtime/checksum.h"
#include "runtime/trace.h"
#include "source/board_state.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "DataOpt:";
constexpr const char* kQueueFile = "/sd0a/dataopt";
constexpr const char* kSdBase = "/sd0a/sd";
// Directory numbers run from 0 to 119, so the scans try "/sd0a/sd~0" up to "/sd0a/sd~119". A
// directory with a higher number would be missed both by the list and by a delete of everything.
constexpr int kSdDirs = 120;

// The index is the file type carried in a request, so the order of the names is part of the
// request format. Index 0 is no file on the card: FilesOf turns it into 1 to 7, which leaves out
// edrLog.txt unless type 8 asks for it.
constexpr const char* m_pRawDataName[9] = {"all",       "cnf.ini",   "eph.dat",   "alm.dat",   "log.txt",
                                           "kxRaw.bin", "kxAsc.asc", "kxBin.bin", "edrLog.txt"};

std::mutex g_listLock;
// Entry n describes directory n, so an index into entries is also a directory number. count is the
// highest number found on the card, and that directory itself has no entry.
DataList g_list{.count = 0, .entries = {}};
bool g_listBuilt = false;  // under g_listLock

// The static is initialised once, even when several tasks call at the same moment. A failed
// creation is not tried again: the null stays and each later Take returns false.
SEM_ID DataOptMux() {
    static SEM_ID m_sDataOptMux = [] {
        SEM_ID s = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
        if (!s) consolePrintf("semBCreate fail %s\n", std::strerror(errno));
        return s;
    }();
    return m_sDataOptMux;
}
std::deque<DataOptRequest> g_queue;  // under m_sDataOptMux
std::atomic<int> g_failures{0};      // consecutive failed uploads

// Give may follow only a true result. The semaphore is binary and not recursive, so code that
// holds it must not call Save, Pop, Flush or NPack, which take it themselves and would wait for
// ever.
bool Take() {
    SEM_ID s = DataOptMux();
    if (!s || semTake(s, WAIT_FOREVER) != 0) {
        consolePrintf("semTake fail %s\n", std::strerror(errno));
        return false;
    }
    return true;
}
void Give() {
    if (semGive(DataOptMux()) != 0) consolePrintf("semGive fail %s\n", std::strerror(errno));
}

std::string Numbered(int n) {
    char text[64];
    std::snprintf(text, sizeof text, "%s~%d", kSdBase, n);
    return text;
}

// IsDirExist answers 0 for a directory that is there; the sense is turned round here so that
// callers can read it as a condition.
bool IsDir(const std::string& board) {
    return IsDirExist(board.c_str()) == 0;
}

// Writing byte by byte, lowest first, keeps the file layout independent of the processor:
// 0x12345678 is stored as 78 56 34 12.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is widened to unsigned before its shift, because as a plain int a value of 0x80 or
// more would run into the sign bit.
uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Clearing all 32 bytes first leaves no stray bytes behind the text, which matters because the
// whole field goes into files and under their CRC. Text beyond 31 characters is cut, so a
// terminator is always left.
void SetText(char out[32], const char* text) {
    std::memset(out, 0, 32);
    std::memcpy(out, text, strnlen(text, 31));
}

// BeiDou week and second as the local text (UTC + 8 h).
std::string BdtText(int week, int sow) {
    // The 28800 s are added after gpst2utc has taken out the leap seconds. With 0 decimals the
    // text has the fixed 19 character form that GetDataNum compares.
    GnssTime t = timeadd(gpst2utc(bdt2gpst(bdt2time(week, sow))), 28800);
    char text[64];
    time2str(t, text, 0);
    return text;
}

// Lines of a file read backwards in blocks; the reader of a long trace log.
class BackLines {
  public:
    // Starts at the end of the file, so pos_ is at first the file size. The caller keeps ownership
    // of the file and must leave its position alone while lines are still being read.
    explicit BackLines(FILE* f) : f_(f) {
        std::fseek(f_, 0, SEEK_END);
        pos_ = std::ftell(f_);
    }
    // Hands out the last line not yet returned, without its newline: for "a\nb" the calls give
    // "b", then "a", then false. carry_ holds text that has been read but not returned; pos_ is
    // the offset below which nothing has been read yet.
    bool next(std::string* line) {
        for (;;) {
            const size_t lf = carry_.rfind('\n', carry_.empty() ? 0 : carry_.size() - 1);
            if (lf != std::string::npos && (lf + 1 < carry_.size() || pos_ == 0)) {
                *line = carry_.substr(lf + 1);
                carry_.erase(lf);
                return true;
            }
            // At the start of the file the rest of carry_ is the first line, which has no newline
            // in front of it. Clearing it makes the next call report the end.
            if (pos_ <= 0) {
                if (carry_.empty()) return false;
                *line = carry_;
                carry_.clear();
                return true;
            }
            // Only the block at the very start of the file is shorter than 1024 bytes. Reading
            // back through 2500 bytes uses the offsets 1476, 452 and 0, the last with 452 bytes.
            const long n = std::min<long>(1024, pos_);
            pos_ -= n;
            std::string block(static_cast<size_t>(n), 0);
            std::fseek(f_, pos_, SEEK_SET);
            if (std::fread(block.data(), 1, block.size(), f_) != block.size()) return false;
            // Reading goes backwards, so the new block belongs in front of the text already held;
            // this also joins a line that was split across two blocks.
            carry_ = block + carry_;
            if (carry_.size() > (1 << 20)) carry_.erase(0, carry_.size() - (1 << 20));  // no unbounded line
        }
    }

  private:
    FILE* f_;
    long pos_ = 0;
    std::string carry_;
};

// Both marks must be on the line, the second behind the first. The scan starts at "us;", skips
// that word and "flag:", and reads the number, so "us; flag: 4" gives 4. Every other line gives
// -1, which the caller uses as "no flag seen yet".
int FlagOf(const std::string& line) {
    const size_t obs = line.find("FPGA OBS_0: ");
    const size_t at = line.find("us; flag: ", obs == std::string::npos ? 0 : obs);
    if (obs == std::string::npos || at == std::string::npos) return -1;
    int flag = -1;
    if (std::sscanf(line.c_str() + at, "%*s%*s%d", &flag) != 1) return -1;
    return flag;
}

// Skips the word that holds the mark, reads the week, skips one more word and reads the second. It
// is true only when both numbers were read; a line that breaks off after the first has already
// changed week.
bool WeekOf(const std::string& line, int* week, int* sow) {
    const size_t at = line.find("-----------Week");
    return at != std::string::npos && std::sscanf(line.c_str() + at, "%*s%d%*s%d", week, sow) == 2;
}

// The span of directory n: from datainfo.txt, else from its trace log (and then
// datainfo.txt is written anew).
DataListEntry GetDataInfo(int n) {
    // datainfo.txt is 68 bytes: start text (32), end text (32) and the little-endian CRC of those
    // 64. It serves as a cache, so the log, which can be long, is scanned only when this file is
    // absent or does not check out.
    DataListEntry e{};
    const std::string dir = Numbered(n);
    const std::string info = dir + "/datainfo.txt";
    {
        FILE* f = std::fopen(platformMapPath(info).c_str(), "rb");
        // One byte more than the file should have: a longer file then reads as 69 bytes and fails
        // the test for 68, without a separate size query.
        uint8_t buf[69];
        const size_t got = f ? std::fread(buf, 1, sizeof buf, f) : 0;
        if (f) std::fclose(f);
        if (got == 68 && CalculateBlockCRC32(64, buf) == Le32(buf + 64)) {
            std::memcpy(e.start, buf, 32);
            std::memcpy(e.end, buf + 32, 32);
            // The CRC shows only that the bytes are as written, not that the texts end within
            // their fields, and they are used as C strings later.
            e.start[31] = e.end[31] = 0;
            return e;
        }
    }
    // The fallback gives start and end the same text. GetDataNum passes over such an entry, so a
    // directory without a known span is listed but is not found by time.
    char epoch[64];
    time2str(bdt2time(0, 0), epoch, 0);  // the text of BeiDou week 0, second 0
    SetText(e.start, epoch);
    SetText(e.end, epoch);
    const std::string log = dir + "/log.txt";
    FILE* f = std::fopen(platformMapPath(log).c_str(), "rb");
    if (!f) {
        trace(1, "GetDataInfo: %s no such file\n", log.c_str());
    } else {
        BackLines back(f);
        std::string line;
        int flag = -1, week = 0, sow = 0;
        while (back.next(&line)) {
            if (flag < 0) {
                flag = FlagOf(line);
                if (flag < 0) continue;
                trace(2, "GetDataInfo: Get End TimeMend Flag %d\n", flag);
                // Only the newest flag line in the log decides. If its flag is not 4 the search
                // ends here, and the entry keeps the fallback text whatever older lines say.
                if (flag != 4) break;
            } else if (WeekOf(line, &week, &sow)) {
                // The lines come newest first, so this is the last week line written before the
                // final flag line, and it gives the end of the span.
                trace(2, "GetDataInfo: Get End Time week %d sow %d\n", week, sow);
                break;
            }
        }
        if (flag == 4 && week != 0) {
            SetText(e.end, BdtText(week, sow).c_str());
            // The second pass runs forward for the start: first a line with flag 4, then the next
            // week line after it. Here the flag text alone is enough, without the "FPGA OBS_0: "
            // mark asked for in the backward pass.
            std::rewind(f);
            char buf[1025];
            bool fixed = false;
            int sweek = 0, ssow = 0;
            bool found = false;
            while (std::fgets(buf, sizeof buf, f)) {
                const std::string l = buf;
                if (!fixed) {
                    const size_t at = l.find("us; flag: ");
                    int v = -1;
                    if (at != std::string::npos && std::sscanf(buf + at, "%*s%*s%d", &v) == 1 && v == 4)
                        fixed = true;
                } else if (WeekOf(l, &sweek, &ssow)) {
                    found = true;
                    break;
                }
            }
            if (fixed) {
                // WeekOf may have set the week from a line it then rejected, so both numbers go
                // back to 0. The start then becomes the text of week 0, second 0.
                if (!found) sweek = ssow = 0;
                trace(2, "GetDataInfo: Get Start Time week %d sow %d\n", sweek, ssow);
                SetText(e.start, BdtText(sweek, ssow).c_str());
            } else {
                // Without a flag 4 line in the forward pass the start is unknown. Copying the end
                // gives a span of no length, which lookups by time skip.
                std::memcpy(e.start, e.end, 32);
            }
        }
        std::fclose(f);
    }
    // The result is stored even when the log gave no span, so the next build of the list reads
    // these 68 bytes and does not scan the log again. A failed write is only traced; the entry is
    // returned all the same.
    uint8_t out[68] = {};
    std::memcpy(out, e.start, 32);
    std::memcpy(out + 32, e.end, 32);
    PutLe32(out + 64, CalculateBlockCRC32(64, out));
    FILE* w = std::fopen(platformMapPath(info).c_str(), "wb+");
    const bool ok = w && std::fwrite(out, 1, sizeof out, w) == sizeof out;
    if (w) std::fclose(w);
    if (ok) {
        trace(2, "GetDataInfo: file msg %s~%s stored to %s ok\n", e.start, e.end, info.c_str());
    } else {
        trace(1, "GetDataInfo: file msg %s~%s stored err %s\n", e.start, e.end, info.c_str());
    }
    return e;
}

// The target directory name: printable characters only, "/" and "\" as "-".
std::string Clean(std::string s) {
    // With both slashes replaced the name stays a single path component, so characters from the
    // batch number cannot add a directory level.
    for (char& c : s) {
        if (c == '/' || c == '\\') c = '-';
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '_';
    }
    return s;
}

// The name depends only on the unit and the recorded span, so repeated attempts reach the same
// target and can go on where the last one ended. "2024/05/01 08:00:00" becomes "2024-05-01
// 08.00.00" in it.
std::string TargetName(const HalState* hal, const DataListEntry& e) {
    std::string start = e.start, end = e.end;
    for (std::string* s : {&start, &end})
        for (char& c : *s) {
            if (c == '/') c = '-';
            if (c == ':') c = '.';
        }
    char name[160];
    if (!hal || GetBoardHWType() == 0) {
        std::snprintf(name, sizeof name, "Unknown %s~%s", start.c_str(), end.c_str());
    } else {
        // batchNumber is copied as 16 raw bytes; the seventeenth byte here supplies the terminator
        // that the field need not have.
        char batch[17] = {};
        std::memcpy(batch, hal->batchNumber, 16);
        std::snprintf(name, sizeof name, "%s %s~%s", batch, start.c_str(), end.c_str());
    }
    return Clean(name);
}

// The files of a request: its own, or files 1-7 for "all"; none for 9 and above.
std::vector<int> FilesOf(uint32_t type) {
    // An empty result makes Upload succeed without sending a file, so a request with an unknown
    // type leaves the queue and does not block it.
    if (type == 0) return {1, 2, 3, 4, 5, 6, 7};
    if (type <= 8) return {static_cast<int>(type)};
    return {};
}

// Decides whether a failed upload is tried again. Counting from 0, the first five failures wait
// and return -1, which keeps the request queued; the sixth resets the counter and returns 0, which
// lets the caller remove it. With the default wait that is 50 s of waiting in all.
int Failed(HalStorageState* hal) {
    const int n = g_failures.load();
    if (n <= 4) {
        const int wait = static_cast<int>(platformSettingInt("upload.retry_ms", 10000));
        if (hal) {
            HalTaskNap(hal, wait);
        } else {
            taskDelay(wait * sysClkRateGet() / 1000);
        }
        g_failures.store(n + 1);
        return -1;
    }
    trace(1, "%s upload errcnt = %d, terminate process\n", kTag, n);
    g_failures.store(0);
    // The request is dropped: it would fail for ever.
    if (hal) std::atomic_ref<int32_t>(hal->dataOptState).store(0);
    return 0;
}

// Returns 0 when the request is finished or given up, 1 when an NFS copy has more to send, and -1
// after a failure that is to be tried again. Only 0 takes the request out of the queue. count is
// exclusive: with a count of 5 the numbers 0 to 4 are accepted.
int Upload(HalStorageState* hal, const DataOptRequest& r, int count) {
    if (r.number == -1) {
        if (hal) std::atomic_ref<int32_t>(hal->dataOptState).store(0);
        return 0;
    }
    if (r.number < 0 || r.number >= count) {
        trace(1, "DataOpt Upload: Invalid num\n");
        return 0;
    }
    const std::string dir = Numbered(r.number);
    if (!IsDir(dir)) {
        trace(1, "%s Upload Dir %s not exist\n", kTag, dir.c_str());
        return 0;
    }
    DataListEntry e{};
    {
        // The lock covers just the copy of one entry, so readers of the list do not wait for the
        // transfer. The size is tested again because count comes from an earlier copy and the list
        // may have been rebuilt since.
        std::lock_guard lk(g_listLock);
        if (r.number < static_cast<int>(g_list.entries.size()))
            e = g_list.entries[static_cast<size_t>(r.number)];
    }
    const std::string target = TargetName(hal, e);
    int result = 0;
    if (r.operation == kDataOptFtpUpload) {
        trace(1, "Sync dir %s -> %s start\n", dir.c_str(), target.c_str());
        for (int file : FilesOf(r.fileType)) {
            const std::string local = dir + "/" + m_pRawDataName[file];
            const std::string remote = target + "/" + m_pRawDataName[file];
            if (ProcFTPC_UploadFile(local.c_str(), remote.c_str(), 1) != 0) {
                result = -1;
                break;
            }
        }
    } else {
        const std::string to = "/vxnfs/" + target;
        if (GetNFSMountStat() == 0) {
            trace(1, "NFS not mounted, abort sync\n");
            result = -1;
        } else if (!IsDir("/vxnfs")) {
            trace(1, "NFS dir not exist\n");
            result = -1;
        } else if (MkDir(to.c_str()) != 0) {
            result = -1;
        } else {
            trace(1, "Sync dir %s -> %s start\n", dir.c_str(), to.c_str());
            for (int file : FilesOf(r.fileType)) {
                const std::string src = dir + "/" + m_pRawDataName[file];
                const std::string dst = to + "/" + m_pRawDataName[file];
                // 1 means that one portion was copied and more is left. The loop ends so that the
                // task can look at its run flag between portions; the next call goes through the
                // files from the first again, and those already complete return 0 at once.
                const int s = SyncFile_NFS(dst.c_str(), src.c_str());
                if (s != 0) {
                    result = s;
                    break;
                }
            }
        }
    }
    // Unfinished is neither success nor failure, so this leaves before the "done" trace and before
    // the failure counter and its wait.
    if (result == 1) return 1;
    if (result == 0) {
        trace(1, "Sync dir %s -> %s done\n", dir.c_str(), target.c_str());
        trace(1, "%s Upload Done\n", kTag);
    } else {
        result = Failed(hal);
    }
    trace(1, "%s Upload Exit update\n", kTag);
    return result;
}

// The queued requests, oldest first, without removing them (under the semaphore).
std::vector<DataOptRequest> Snapshot() {
    if (!Take()) return {};
    std::vector<DataOptRequest> out(g_queue.begin(), g_queue.end());
    Give();
    return out;
}

// Writes one 108 byte record per request and a CRC over all of them. A record holds operation
// (offset 0), number (4), file type (8), time (12), and the start (44) and end (76) of the
// directory's span. A full queue of nine gives 9 * 108 + 4 = 976 bytes, well under
// DATAOPT_FILE_MAX.
int Save() {
    const std::vector<DataOptRequest> q = Snapshot();
    const std::string host = platformMapPath(kQueueFile);
    if (q.empty()) {
        // An empty queue is stored as no file at all, and ProcUpload_DataOpt_Init then skips
        // loading.
        std::remove(host.c_str());
        return 0;
    }
    DataList list = ProcUpload_DataListCopy();
    std::vector<uint8_t> out;
    for (const DataOptRequest& r : q) {
        if (r.number < -1 || r.number > list.count) {
            trace(1, "%s file num %d illegal, max num %d\n", kTag, r.number, list.count);
            continue;
        }
        uint8_t rec[DATAOPT_RECORD] = {};
        PutLe32(rec, r.operation);
        PutLe32(rec + 4, static_cast<uint32_t>(r.number));
        PutLe32(rec + 8, r.fileType);
        std::memcpy(rec + 12, r.time, 32);
        rec[12 + 31] = 0;
        // The span is stored beside the number because Load finds the directory again by its span.
        // Number -1 has no directory, so its two texts stay zero.
        if (r.number >= 0 && r.number < static_cast<int>(list.entries.size())) {
            std::memcpy(rec + 44, list.entries[static_cast<size_t>(r.number)].start, 32);
            std::memcpy(rec + 76, list.entries[static_cast<size_t>(r.number)].end, 32);
        }
        out.insert(out.end(), rec, rec + DATAOPT_RECORD);
    }
    if (out.empty()) return 0;
    uint8_t crc[4];
    PutLe32(crc, CalculateBlockCRC32(static_cast<uint32_t>(out.size()), out.data()));
    out.insert(out.end(), crc, crc + 4);
    FILE* f = std::fopen(host.c_str(), "wb+");
    if (!f) {
        trace(1, "%s file open err %s\n", kTag, kQueueFile);
        return -1;
    }
    const size_t n = std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
    if (n != out.size()) {
        trace(1, "%s file save err %s %d != %d\n", kTag, kQueueFile, static_cast<int>(n),
              static_cast<int>(out.size()));
        return -1;
    }
    trace(2, "%s file %s save ok\n", kTag, kQueueFile);
    return 0;
}

int Load() {
    FILE* f = std::fopen(platformMapPath(kQueueFile).c_str(), "rb");
    if (!f) {
        trace(1, "%s file open failed %s\n", kTag, kQueueFile);
        return -1;
    }
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::rewind(f);
    // The size is checked before it is used for the allocation, so a damaged or foreign file
    // cannot ask for a large buffer.
    if (size < 0 || size > DATAOPT_FILE_MAX) {
        std::fclose(f);
        trace(1, "%s file size > %d\n", kTag, DATAOPT_FILE_MAX);
        return -1;
    }
    std::vector<uint8_t> data(static_cast<size_t>(size));
    const size_t got = std::fread(data.data(), 1, data.size(), f);
    std::fclose(f);
    if (got != data.size()) {
        trace(1, "%s file read err %s %d != %d\n", kTag, kQueueFile, static_cast<int>(got),
              static_cast<int>(size));
        return -1;
    }
    if (size < 4) {
        trace(1, "%s file info length not match %d != %d\n", kTag, static_cast<int>(size), 4);
        return -1;
    }
    const uint32_t want = Le32(data.data() + size - 4);
    const uint32_t crc = CalculateBlockCRC32(static_cast<uint32_t>(size - 4), data.data());
    if (crc != want) {
        trace(1, "%s file crc err %X != %X\n", kTag, crc, want);
        return -1;
    }
    const int n = static_cast<int>((size - 4) / DATAOPT_RECORD);
    // The division rounds down, so multiplying back shows any odd bytes: 220 bytes are two records
    // and the CRC, while 221 also give n = 2 but fail this test.
    if (n * DATAOPT_RECORD + 4 != size) {
        trace(1, "%s file info length not match %d != %d\n", kTag, static_cast<int>(size),
              n * DATAOPT_RECORD + 4);
        return -1;
    }
    // The list is copied before the semaphore is taken, so the list mutex is not requested while
    // the queue is held.
    const DataList list = ProcUpload_DataListCopy();
    if (!Take()) return -1;
    // The queue is emptied only after all checks of the file have passed; a rejected file leaves
    // it as it was.
    g_queue.clear();
    trace(1, "%s get saved data opt num %d\n", kTag, n);
    for (int i = 0; i < n; ++i) {
        const uint8_t* rec = data.data() + static_cast<size_t>(i) * DATAOPT_RECORD;
        DataOptRequest r{};
        r.operation = Le32(rec);
        r.number = static_cast<int32_t>(Le32(rec + 4));
        r.fileType = Le32(rec + 8);
        std::memcpy(r.time, rec + 12, 32);
        r.time[31] = 0;
        if (r.number < -1 || r.number > list.count) break;
        char start[32], end[32];
        std::memcpy(start, rec + 44, 32);
        std::memcpy(end, rec + 76, 32);
        start[31] = end[31] = 0;
        // The saved number may now belong to another directory, so the span decides. A request
        // saved as number 3 whose span now stands at entry 2 is queued with number 2. If several
        // entries have the same span, the last one wins.
        int found = -1;
        for (size_t m = 0; m < list.entries.size(); ++m)
            if (std::strcmp(list.entries[m].start, start) == 0 && std::strcmp(list.entries[m].end, end) == 0)
                found = static_cast<int>(m);
        if (found < 0 || static_cast<int>(g_queue.size()) >= DATAOPT_QUEUE_MAX) {
            trace(1, "%s Raw data %s ~ %s missing\n", kTag, start, end);
            continue;
        }
        r.number = found;
        trace(1, "%s Raw data opt num %d %s ~ %s found\n", kTag, found, start, end);
        g_queue.push_back(r);
    }
    Give();
    return 0;
}

}  // namespace

// ---- the list ----

int ProcUpload_GetDataList(DataList* list, int kind) {
    // The list is built in a local variable and put in place at the end, so the slow card scan
    // runs without g_listLock.
    DataList built{.count = 0, .entries = {}};
    HalState* hal = GetGlobalHal();
    const bool sd = hal && std::atomic_ref<uint8_t>(hal->board->sdReady).load() != 0;
    int result = -1;
    if (kind == 2 && sd) {
        // The search goes down from the top, so the first hit is the highest number. With
        // directories 0 to 5 count becomes 5 and entries 0 to 4 are read. A gap in the numbers
        // still gets an entry, which keeps index and directory number equal.
        for (int n = kSdDirs - 1; n >= 0; --n)
            if (IsDir(Numbered(n))) {
                built.count = n;
                break;
            }
        for (int n = 0; n < built.count; ++n) {
            built.entries.push_back(GetDataInfo(n));
            trace(2, "ProcUpload_GetDataList %d %s~%s\n", n, built.entries.back().start,
                  built.entries.back().end);
        }
        trace(1, "%s Get raw data list ok\n", kTag);
        result = 0;
    }
    if (list) {
        *list = built;
    } else {
        // The own list is replaced even when the build failed: it is then empty and marked as not
        // built, so the next lookup tries again.
        std::lock_guard lk(g_listLock);
        g_list = built;
        g_listBuilt = result == 0;
    }
    return result;
}

DataList ProcUpload_DataListCopy(bool* built) {
    // The flag and the list are read under one lock, so they belong to the same build.
    std::lock_guard lk(g_listLock);
    if (built) *built = g_listBuilt;
    return g_list;
}

int ProcUpload_GetDataNum(const DataList* list, const char* time) {
    // The time must have exactly 19 characters. In this fixed, zero-padded form, with the largest
    // unit first, comparing texts gives the same order as comparing times.
    if (!time || strnlen(time, 20) != 19) return -1;
    if (!list) {
        // A lookup before tUpload has built the list (its first pass waits after
        // start-up) builds it.
        bool built;
        {
            // The lock is released before the build starts, because ProcUpload_GetDataList takes
            // the same mutex to store its result.
            std::lock_guard lk(g_listLock);
            built = g_listBuilt;
        }
        if (!built) ProcUpload_GetDataList(nullptr, 2);
    }
    const DataList copy = list ? *list : ProcUpload_DataListCopy();
    int found = -1;
    for (size_t n = 0; n < copy.entries.size(); ++n) {
        const DataListEntry& e = copy.entries[n];
        // Entries without a span are passed over. Of the rest, both ends count as inside, and the
        // search runs on, so the highest matching directory is returned.
        if (std::strncmp(e.start, e.end, 19) == 0) continue;
        if (std::strncmp(time, e.start, 19) < 0 || std::strncmp(time, e.end, 19) > 0) continue;
        found = static_cast<int>(n);
        trace(1, "%s Get raw data list num %d time %s in scope %s ~ %s\n", kTag, found, time, e.start, e.end);
    }
    return found;
}

// ---- the queue ----

int ProcUpload_DataOpt_Push(const void* request, int size) {
    // Returns the number of bytes accepted: the full request size, or 0 when the request is
    // malformed, the queue is full or the semaphore fails.
    DataOptRequest r{};
    if (!request || size != kDataOptRequestSize ||
        !DataOptRequest_Decode(static_cast<const uint8_t*>(request), size, &r))
        return 0;
    if (!Take()) return 0;
    const bool full = static_cast<int>(g_queue.size()) >= DATAOPT_QUEUE_MAX;
    if (!full) g_queue.push_back(r);
    Give();
    if (full) return 0;
    // Save takes the semaphore itself through Snapshot, so it has to come after Give. Its result
    // is not passed on: a request that could not be written to the card is still queued.
    Save();
    return kDataOptRequestSize;
}

// With remove set it takes out the oldest request and returns 0 or 1. Otherwise it copies as many
// whole requests as fit, oldest first, and leaves the queue unchanged; room for two and a half
// requests gives 2.
int ProcUpload_DataOpt_Pop(void* buffer, int size, int remove) {
    if (!buffer || size < kDataOptRequestSize) return 0;
    if (!Take()) return 0;
    int n = 0;
    if (remove) {
        if (!g_queue.empty()) {
            DataOptRequest_Encode(g_queue.front(), static_cast<uint8_t*>(buffer), size);
            g_queue.pop_front();
            n = 1;
        }
    } else {
        for (const DataOptRequest& r : g_queue) {
            if ((n + 1) * kDataOptRequestSize > size) break;
            DataOptRequest_Encode(r, static_cast<uint8_t*>(buffer) + n * kDataOptRequestSize,
                                  kDataOptRequestSize);
            ++n;
        }
    }
    Give();
    return n;
}

// Empties the queue in memory only. The file on the card keeps its requests until the next Save,
// which is why ProcUpload_DataOpt_Reset calls both.
int ProcUpload_DataOpt_Flush() {
    if (!Take()) return -1;
    g_queue.clear();
    Give();
    return 0;
}

// 0 also stands for a failed take, so a caller cannot tell that from an empty queue.
int ProcUpload_DataOpt_NPack() {
    if (!Take()) return 0;
    const int n = static_cast<int>(g_queue.size());
    Give();
    return n;
}

const char* GetSyncFileName(int index) {
    return index >= 0 && index < 9 ? m_pRawDataName[index] : nullptr;
}

void ProcUpload_DataOpt_Reset() {
    if (HalStorageState* hal = StorageState(GetGlobalHal()))
        std::atomic_ref<int32_t>(hal->dataOptState).store(0);
    ProcUpload_DataOpt_Flush();
    Save();
}

int DataOpt_InfoSaveOrLoad(HalState*, int save) {
    return save ? Save() : Load();
}

int ProcUpload_DataOpt_Init(HalState* hal) {
    if (!DataOptMux()) {
        trace(0, "Dataopt rng create error\n");
        return -1;
    }
    // The list has to exist before the queue is loaded, since Load keeps only requests whose span
    // it finds there. A failed load does not fail the start; the task then works with what is
    // queued.
    ProcUpload_GetDataList(nullptr, 2);
    struct stat st {};
    if (::stat(platformMapPath(kQueueFile).c_str(), &st) == 0) DataOpt_InfoSaveOrLoad(hal, 0);
    return 0;
}

// Copies at most 1 MiB per call and returns 1 while more is left, 0 when complete and -1 on
// failure. A source of 2,500,000 bytes takes three calls: 1,048,576 bytes twice, then 402,848. No
// position is stored, since the size of the destination tells where to go on.
int SyncFile_NFS(const char* destination, const char* source) {
    if (!destination || !source) return -1;
    FILE* in = std::fopen(platformMapPath(source).c_str(), "rb");
    if (!in) {
        trace(1, "Sync file %s open err %s\n", source, std::strerror(errno));
        // A source that cannot be opened counts as done, so one file that was not recorded does
        // not stop the others of an "all" request.
        return 0;
    }
    // Append mode creates a missing file and keeps the contents of an existing one, which is what
    // lets a later call continue the copy.
    FILE* out = std::fopen(platformMapPath(destination).c_str(), "ab");
    if (!out) {
        trace(1, "Sync file %s open err %s\n", destination, std::strerror(errno));
        std::fclose(in);
        return -1;
    }
    std::fseek(in, 0, SEEK_END);
    const long srcSize = std::ftell(in);
    std::fseek(out, 0, SEEK_END);
    const long dstSize = std::ftell(out);
    // Only the sizes are compared: a destination at least as long as the source counts as
    // complete, whatever it contains.
    if (dstSize >= srcSize) {
        trace(1, "Sync file %s -> %s exist\n", source, destination);
        std::fclose(in);
        std::fclose(out);
        return 0;
    }
    trace(1, "Sync file %s -> %s start\n", source, destination);
    std::fseek(in, dstSize, SEEK_SET);
    char buf[8192];
    long copied = 0;
    int result = 0;
    while (copied < 1048576) {
        const size_t want = static_cast<size_t>(std::min<long>(sizeof buf, 1048576 - copied));
        const size_t n = std::fread(buf, 1, want, in);
        if (n == 0) break;
        const size_t w = std::fwrite(buf, 1, n, out);
        if (w < n) {
            trace(1, "Sync file %s -> %s write err %d < %d\n", source, destination, static_cast<int>(w),
                  static_cast<int>(n));
            result = -1;
            break;
        }
        copied += static_cast<long>(n);
    }
    std::fclose(in);
    // Buffered data may reach the server only when the file is closed, so a failure here counts as
    // a failed copy.
    if (std::fclose(out) != 0) result = -1;
    if (result < 0) return -1;
    const int more = dstSize + copied < srcSize ? 1 : 0;
    trace(1, "Sync file %s -> %s done %d total %d Bytes \n", source, destination, more,
          static_cast<int>(copied));
    return more;
}

namespace {
// One queued request worked off for the receiver state hal.
int WorkRequest(HalStorageState* hal, const void* request) {
    DataOptRequest r{};
    if (!request || !DataOptRequest_Decode(static_cast<const uint8_t*>(request), kDataOptRequestSize, &r))
        return 0;
    switch (r.operation) {
        case kDataOptRefresh:
            ProcUpload_GetDataList(nullptr, 2);
            if (hal) std::atomic_ref<int32_t>(hal->dataOptState).store(0);
            return 0;
        case kDataOptNfsUpload:
        case kDataOptFtpUpload:
            return Upload(hal, r, ProcUpload_DataListCopy().count);
        case kDataOptDelete:
            // A negative number deletes each numbered directory that exists. The list in memory is
            // not changed by this; a refresh request builds it anew.
            if (r.number >= 0) {
                xdelete(Numbered(r.number).c_str());
            } else {
                for (int n = 0; n < kSdDirs; ++n)
                    if (IsDir(Numbered(n))) xdelete(Numbered(n).c_str());
            }
            return 0;
        case kDataOptTerminate:
            ProcUpload_DataOpt_Reset();
            return 0;
        default:
            return 0;
    }
}
}  // namespace

// Runs the request in the caller's own task and past the queue, so the caller also sits through
// the wait that follows a failed upload.
int ProcUpload_DataOpt(const void* request) {
    return WorkRequest(StorageState(GetGlobalHal()), request);
}

void ProcUpload_Main(HalState* state) {
    HalStorageState* hal = StorageState(state);
    LogAdd(0, 16 * 1024);
    trace(1, "ProcUpload_Main 0x%x\n", static_cast<unsigned>(taskIdSelf()));
    HalTaskNap(hal, static_cast<int>(platformSettingInt("upload.start_ms", 5000)));
    if (HalTaskRunning(hal) && ProcUpload_DataOpt_Init(hal) == 0) {
        const int idle = static_cast<int>(platformSettingInt("upload.idle_ms", 200));
        while (HalTaskRunning(hal)) {
            uint8_t request[kDataOptRequestSize];
            if (ProcUpload_DataOpt_NPack() == 0) {
                HalTaskNap(hal, idle);
                continue;
            }
            // The request is only looked at here and is removed after it has been worked off. If
            // the receiver restarts in between, it is still in the queue file.
            if (ProcUpload_DataOpt_Pop(request, sizeof request, 0) != 1) {
                trace(1, "%s Pop data opt err\n", "Upload:");
                HalTaskNap(hal, idle);
                continue;
            }
            // Busy while requests are worked off; idle again once the last is done.
            std::atomic_ref<int32_t>(hal->dataOptState).store(1);
            // After a non-zero result the loop comes straight back to the same request: 1 goes on
            // with the next portion, and -1 has already waited in Failed.
            if (WorkRequest(hal, request) == 0) {
                uint8_t gone[kDataOptRequestSize];
                ProcUpload_DataOpt_Pop(gone, sizeof gone, 1);
                // Saving after the removal keeps the file in step with the queue, so a finished
                // request does not run again after a restart.
                DataOpt_InfoSaveOrLoad(hal, 1);
                if (ProcUpload_DataOpt_NPack() == 0) std::atomic_ref<int32_t>(hal->dataOptState).store(0);
            }
        }
    }
    LogDelete(0);
    trace(1, "Exit ProcUpload_Main\n");
}

// Returns room itself, so the result lives as long as the caller's buffer. When no list has been
// built it returns null and leaves room untouched.
const RawDataList* ProcUpload_RawDataList(RawDataList* room) {
    bool built = false;
    const DataList list = ProcUpload_DataListCopy(&built);
    if (!built) return nullptr;
    *room = RawDataList{};
    room->count = std::min<int32_t>(list.count, kRawDataListMax);
    // Both limits are needed: count is capped to the room in the log, while entries may hold fewer
    // elements than count says.
    for (int i = 0; i < room->count && i < static_cast<int>(list.entries.size()); ++i) {
        std::memcpy(room->entry[i].start, list.entries[i].start, kRawDataTextLen);
        std::memcpy(room->entry[i].end, list.entries[i].end, kRawDataTextLen);
    }
    return room;
}
