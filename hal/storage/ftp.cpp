// The raw-data and firmware FTP connections.  Each connection's id and login
// flag are atomics; the reply-text buffer m_pBuf, which both share, is under
// its own lock.
#include "hal/storage/ftp.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "hal/storage/state.h"
#include "hal/storage/firmware_update.h"
#include "hal/storage/storage.h"
#include "platform/clock.h"
#include "platform/ftp_client.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "source/board_state.h"

namespace {

constexpr const char* kTag = "FTP:";
// Bytes per pass of a resumed upload. It is 128 times kPiece (128 * 131072 = 16777216), so a full
// pass ends on a piece boundary.
constexpr long kPass = 16777216;
constexpr int kPiece = 131072;

// An id of 0 means no connection is held. passwordSetting is the name of the setting, and the
// password itself is looked up at login.
struct Connection {
    std::atomic<uint16_t> id{0};  // ftpc_id_rawdata / ftpc_id_firmware
    std::atomic<int> login{0};    // bFTPC_login_rawdata / bFTPC_login_firmware
    const char* user;
    const char* passwordSetting;
};
Connection g_raw{.user = "kavex_rawdata", .passwordSetting = "ftp.rawdata_password"};
Connection g_fw{.user = "kavex_firmware", .passwordSetting = "ftp.firmware_password"};

std::mutex g_bufLock;
char m_pBuf[4096];

// Any nonzero selector picks the raw-data connection; 0 picks the firmware one.
Connection& Of(int selector) {
    return selector ? g_raw : g_fw;
}

// Returns a copy, so the caller can parse the text after the lock is released while the callback
// refills the buffer.
std::string ReplyText() {
    std::lock_guard lk(g_bufLock);
    return m_pBuf;
}

// reply must already hold a terminated string in a buffer of 4096 bytes. Text that does not fit is
// cut, and a null reply is ignored.
void Append(char* reply, const char* text) {
    if (!reply) return;
    const size_t held = std::strlen(reply);
    std::snprintf(reply + held, 4096 > held ? 4096 - held : 0, "%s", text);
}

// A null dir leaves the connection's local directory as it is and counts as success.
bool LocalDir(uint16_t id, const char* dir) {
    if (!dir) return true;
    if (ipcom_chdir(id, dir) != 0) {
        trace(1, "%s %s\n", kTag, "local directory refused");
        return false;
    }
    return true;
}

}  // namespace

// Reply callback handed to the FTP client in ProcFTPC_Open. Each call replaces the buffer from its
// start, so only the latest text is held.
int ProcFTPC_conout(void*, const char* text, int length) {
    if (!text) return -1;
    std::lock_guard lk(g_bufLock);
    // The limit of 4095 leaves one byte for the terminator; a negative length stores an empty
    // string.
    const int n = length < 0 ? 0 : (length > 4095 ? 4095 : length);
    std::memcpy(m_pBuf, text, static_cast<size_t>(n));
    m_pBuf[n] = 0;
    return n;
}

// Connects, logs in and sets the local directory to the root. After a failure the caller still has
// to call ProcFTPC_Close, because the id may already be stored.
int ProcFTPC_Open(int selector) {
    Connection& c = Of(selector);
    HalState* hal = GetGlobalHal();
    if (!hal) return -1;
    uint8_t a[4];
    std::memcpy(a, hal->eth.ftp, 4);
    // Four zero bytes mean that no server is configured.
    if ((a[0] | a[1] | a[2] | a[3]) == 0) {
        trace(1, "%s FTPS Ip is empty\n", kTag);
        return -1;
    }
    char text[20];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // A configured port of 0 selects the standard FTP port 21.
    to.sin_port = htons(hal->eth.ftpPort ? hal->eth.ftpPort : 21);
    if (ipcom_inet_pton(AF_INET, text, &to.sin_addr) != 1) {
        trace(1, "%s Bad IPv4 address\n", kTag);
        return -1;
    }
    const IpftpcAttr attr{.conout = ProcFTPC_conout,
                          .user = nullptr,
                          .timeoutMs = static_cast<int>(platformSettingInt("ftp.timeout_ms", 10000))};
    uint16_t id = 0;
    int r = ipftpc_open(&id, &to, &attr);
    if (r != IPFTPC_OK) {
        trace(1, "%s open err %s\n", kTag, ipftpc_strerror(r));
        return -1;
    }
    // Stored before the login so that ProcFTPC_Close can find and close the connection when a
    // later step fails.
    c.id.store(id);
    r = ipftpc_login(id, c.user, platformSetting(c.passwordSetting).c_str());
    if (r < 200 || r > 299) {
        trace(1, "%s %s login err %s\n", kTag, c.user, ipftpc_strerror(r));
        return -1;
    }
    if (ipcom_chdir(id, "/") != 0) {
        trace(1, "%s %s\n", kTag, "local directory refused");
        return -1;
    }
    // Set last: ProcFTPC_PutFile and ProcFTPC_GetFile refuse to run until login and directory are
    // both in place.
    c.login.store(1);
    return 0;
}

int ProcFTPC_Close(int selector) {
    Connection& c = Of(selector);
    const uint16_t id = c.id.load();
    // Closing with nothing open succeeds, so callers may close again on their way out.
    if (id == 0) return 0;
    const int r = ipftpc_close(id);
    if (r == IPFTPC_OK) {
        // Cleared only after a successful close; on failure the id stays, and a later call can try
        // again.
        c.id.store(0);
        c.login.store(0);
        return 0;
    }
    trace(1, "%s %s\n", kTag, ipftpc_strerror(r));
    return -1;
}

// Gets the size from the server's LIST reply, which the callback leaves in m_pBuf. It returns 0
// when the listing fails, no size is found or the size exceeds 0x7FFFFFFF.
int ProcFTPC_GetFileSize(int selector, const char* remote) {
    Connection& c = Of(selector);
    int size = 0;
    if (!remote) return 0;
    const int r = ipftpc_list(c.id.load(), "LIST %s", remote);
    if (r == IPFTPC_OK) {
        const std::string text = ReplyText();
        trace(2, "%s Get file %s info\n%s\n", kTag, remote, text.c_str());
        // After the first token: a run of "ftp" tokens (owner, group), then the size.
        char copy[4096];
        // strtok_r writes terminators into its input, so it works on a copy.
        std::snprintf(copy, sizeof copy, "%s", text.c_str());
        char* save = nullptr;
        char* tok = strtok_r(copy, " \t\r\n", &save);
        bool inFtp = false;
        // For "-rw-r--r-- 1 ftp ftp 1234 Jan", the first token is dropped, "1" is passed over, the
        // two "ftp" tokens set inFtp, and "1234" becomes the size.
        while (tok && (tok = strtok_r(nullptr, " \t\r\n", &save))) {
            if (std::strcmp(tok, "ftp") == 0) {
                inFtp = true;
            } else if (inFtp) {
                long long v = 0;
                if (std::sscanf(tok, "%lld", &v) == 1 && v >= 0 && v <= 0x7FFFFFFF)
                    size = static_cast<int>(v);
                break;
            }
        }
    } else {
        trace(1, "%s Get file %s info err\n", kTag, remote);
    }
    trace(1, "%s get file %s size %d\n", kTag, remote, size);
    return size;
}

// Uploads whole, or with resume sends only what the server lacks. 0 also covers the cases where
// nothing is sent: a local file that cannot be opened, or a remote file at least as large as the
// local one.
int ProcFTPC_PutFile(int selector, const char* localDir, const char* local, const char* remote, int resume) {
    Connection& c = Of(selector);
    if (!local || !remote) return -1;
    if (!c.login.load()) {
        trace(1, "%s ftpc %d not login\n", kTag, selector);
        return -1;
    }
    const uint16_t id = c.id.load();
    // The directory is what precedes the last slash: "/logs/a.bin" gives "/logs", while "/a.bin"
    // needs none.
    if (const char* slash = std::strrchr(remote, '/'); slash && slash != remote) {
        const size_t len = static_cast<size_t>(slash - remote);
        if (len >= 256) {
            trace(1, "%s path %d len exceeded\n", kTag, static_cast<int>(len));
            return -1;
        }
        const std::string dir(remote, len);
        ipftpc_cmd(id, "MKD %s", dir.c_str());  // it may exist already
    }
    // Binary type keeps the bytes unchanged; the resume offset relies on remote and local sizes
    // counting the same bytes.
    int r = ipftpc_cmd(id, "TYPE I", nullptr);
    if (r < 200 || r > 299 || !LocalDir(id, localDir)) {
        if (r < 200 || r > 299) trace(1, "%s %s\n", kTag, ipftpc_strerror(r));
        return -1;
    }
    const int remoteSize = resume ? ProcFTPC_GetFileSize(selector, remote) : 0;
    // Builds the host path for this function's own fopen calls; the FTP client gets the board path
    // instead. A relative name is placed under localDir, or under the root when that is null.
    auto hostOf = [&](const char* path) {
        std::string board = path[0] == '/' ? path : std::string(localDir ? localDir : "") + "/" + path;
        return platformMapPath(board);
    };
    // A remote size of 0, whether empty, absent or unreadable, falls back to a whole upload.
    if (!resume || remoteSize == 0) {
        // Opened only to see that the file can be read; ipftpc_put reads it by its own path.
        FILE* f = std::fopen(hostOf(local).c_str(), "rb");
        if (!f) {
            trace(1, "%s Local file %s open failed\n", kTag, local);
            return 0;
        }
        std::fclose(f);
        r = ipftpc_put(id, local, remote, 0);
        if (r < 200 || r > 299) {
            trace(1, "%s %s\n", kTag, ipftpc_strerror(r));
            return -1;
        }
        return 0;
    }
    FILE* f = std::fopen(hostOf(local).c_str(), "rb");
    if (!f) {
        trace(1, "%s %s open err\n", kTag, local);
        return 0;
    }
    std::fseek(f, 0, SEEK_END);
    const long localSize = std::ftell(f);
    // Only sizes are compared, not contents.
    if (localSize == remoteSize) {
        trace(1, "%s %s size equal to local file %d = %d, skip upload\n", kTag, remote, remoteSize,
              static_cast<int>(localSize));
        std::fclose(f);
        return 0;
    }
    if (localSize < remoteSize) {
        trace(1, "%s %s size larger than local file %d > %d, skip upload\n", kTag, remote, remoteSize,
              static_cast<int>(localSize));
        std::fclose(f);
        return 0;
    }
    // Skips the bytes the server already has. With 40 MiB local and 4 MiB remote, 36 MiB remain
    // and go out in passes of 16, 16 and 4 MiB.
    std::fseek(f, remoteSize, SEEK_SET);
    static char piece[kPiece];
    static std::mutex pieceLock;  // the pass buffer of both connections
    // Held until the function returns, so it also covers the temporary file, whose name both
    // connections share.
    std::lock_guard lk(pieceLock);
    int result = 0;
    for (;;) {
        // Mode "wb" empties the file, so each pass holds only its own bytes.
        FILE* tmp = std::fopen(platformMapPath("/ram0/ftp_tmp.txt").c_str(), "wb");
        if (!tmp) {
            result = -1;
            break;
        }
        long copied = 0;
        size_t n = 0;
        bool shortWrite = false;
        while (copied < kPass &&
               (n = std::fread(piece, 1, static_cast<size_t>(std::min<long>(kPiece, kPass - copied)), f)) >
                   0) {
            if (std::fwrite(piece, 1, n, tmp) != n) {
                shortWrite = true;
                break;
            }
            copied += static_cast<long>(n);
        }
        // Closing flushes the buffered bytes before the client reads the file by name.
        std::fclose(tmp);
        if (shortWrite) {
            result = -1;
            break;
        }
        r = ipftpc_put(id, "/ram0/ftp_tmp.txt", remote, 1);
        if (r < 200 || r > 299) {
            trace(1, "%s %s\n", kTag, ipftpc_strerror(r));
            result = -1;
            break;
        }
        // A short read sets end of file and ends the loop. When the rest is an exact multiple of
        // kPass, the last full pass does not see the end, so one more pass with 0 bytes follows.
        if (copied == 0 || std::feof(f)) break;
    }
    // Failures inside the loop break out to here, so the source is closed and the temporary file
    // removed on those paths too.
    std::fclose(f);
    std::remove(platformMapPath("/ram0/ftp_tmp.txt").c_str());
    return result;
}

int ProcFTPC_GetFile(int selector, const char* localDir, const char* local, const char* remote) {
    Connection& c = Of(selector);
    if (!local || !remote) return -1;
    if (!c.login.load()) {
        trace(1, "%s ftpc %d not login\n", kTag, selector);
        return -1;
    }
    const uint16_t id = c.id.load();
    int r = ipftpc_cmd(id, "TYPE I", nullptr);
    if (r < 200 || r > 299) {
        trace(1, "%s %s\n", kTag, ipftpc_strerror(r));
        return -1;
    }
    if (!LocalDir(id, localDir)) return -1;
    r = ipftpc_get(id, local, remote);
    if (r < 200 || r > 299) {
        trace(1, "%s %s\n", kTag, ipftpc_strerror(r));
        return -1;
    }
    return 0;
}

// One complete session on the raw-data connection: open, put, close. With no local directory
// given, a relative local name is taken from the root.
int ProcFTPC_UploadFile(const char* local, const char* remote, int resume) {
    if (ProcFTPC_Open(1) != 0) {
        ProcFTPC_Close(1);
        return -1;
    }
    const int64_t start = tickgetus();
    const int r = ProcFTPC_PutFile(1, nullptr, local, remote, resume);
    if (r == 0)
        trace(1, "%s %s -> %s upload time %.3f s\n", kTag, local, remote, (tickgetus() - start) / 1e6);
    ProcFTPC_Close(1);
    return r;
}

// Downloads the image for this board type to a local file, then feeds it to the update decoder.
// reply collects text for the caller and may be null.
int ProcFTPC_UpdateFirmware(int, int target, char* reply) {
    HalStorageState* hal = StorageState(GetGlobalHal());
    if (!hal) return -1;
    const char* dir =
        std::atomic_ref<uint8_t>(hal->board->sdReady).load() ? "/sd0a/firmware" : "/ram0/firmware";
    struct Row {
        int first, last;
        const char *remote, *local;
    };
    // clang-format off
    static constexpr Row kFiles[] = {
        {.first = 2, .last = 4, .remote = "firmware-P3/firmware_P3.dat", .local = "%s/firmware_P3.dat"},
        {.first = 11, .last = 15, .remote = "firmware-P3/firmware_P3.dat", .local = "%s/firmware_P3.dat"},
        {.first = 7, .last = 7, .remote = "firmware-W9_1/firmware_W9_1.dat", .local = "%s/firmware_W9_1.dat"},
        {.first = 9, .last = 9, .remote = "firmware-W9_2/firmware_W9_2.dat", .local = "%s/firmware_W9_2.dat"},
        {.first = 10, .last = 10, .remote = "firmware-W9_3/firmware_W9_3.dat", .local = "%s/firmware_W9_3.dat"},
    };
    // clang-format on
    const int board = GetBoardHWType();
    if (board == 0) return -1;
    const Row* row = nullptr;
    // The ranges do not overlap, so at most one row matches: board 12 takes the 11 to 15 row,
    // while board 5 matches none.
    for (const Row& r : kFiles)
        if (board >= r.first && board <= r.last) row = &r;
    if (!row) {
        Append(reply, "firmware name not found\n");
        return -1;
    }
    char local[128];
    // The row's local name is itself the format, and dir fills its "%s"; board 12 with a ready SD
    // card gives "/sd0a/firmware/firmware_P3.dat".
    std::snprintf(local, sizeof local, row->local, dir);
    const int64_t start = tickgetus();
    if (ProcFTPC_Open(0) != 0) {
        Append(reply, "ftpc open err\n");
        ProcFTPC_Close(0);
        return -1;
    }
    MkDir(dir);
    const int got = ProcFTPC_GetFile(0, nullptr, local, row->remote);
    ProcFTPC_Close(0);
    if (got != 0) {
        char text[300];
        std::snprintf(text, sizeof text, "ftpc get %s -> %s err\n", row->remote, local);
        Append(reply, text);
        return -1;
    }
    // Entered only after the download, since update mode ends when no byte arrives within its
    // time-out. From here on, each return has to pass through ProcUpdate_Reset.
    if (ProcUpdate_Init(hal, -1, target) != 0) {
        Append(reply, "update init err\n");
        return -1;
    }
    FILE* f = std::fopen(platformMapPath(local).c_str(), "rb");
    if (!f) {
        Append(reply, "local firmware open err\n");
        ProcUpdate_Reset(hal);
        return -1;
    }
    char text[96];
    std::snprintf(text, sizeof text, "Firmware donwload time %.3f s\n", (tickgetus() - start) / 1e6);
    Append(reply, text);
    trace(1, "%s", text);
    std::fseek(f, 0, SEEK_END);
    const long total = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    long fed = 0;
    uint8_t buf[1024];
    // The flag drops to 0 when update mode is left, and feeding stops then even if file data
    // remains.
    while (fed < total && std::atomic_ref<int32_t>(hal->firmwareUpdate).load() != 0) {
        // A file of 2500 bytes is read as 1024, 1024 and 452, so a count other than want means a
        // read error.
        const size_t want = static_cast<size_t>(std::min<long>(sizeof buf, total - fed));
        const size_t n = std::fread(buf, 1, want, f);
        if (n != want) {
            Append(reply, "Firmware read err\n");
            break;
        }
        const int took = ProcUpdate_Update(hal, buf, static_cast<int>(n), 1);
        fed += took;
        // Taking fewer bytes than offered means the frame was completed or rejected; what follows
        // it in the file is not fed.
        if (took < static_cast<int>(n)) break;
    }
    std::fclose(f);
    // Success only for a frame that was installed, whatever followed it.
    const bool installed = ProcUpdate_LastInstall() == 1;
    ProcUpdate_Reset(hal);
    // Does nothing if the close after the download succeeded; otherwise it is a second try.
    ProcFTPC_Close(0);
    Append(reply, installed ? "Firmware update success\n" : "Firmware update err\n");
    return installed ? 0 : -1;
}
