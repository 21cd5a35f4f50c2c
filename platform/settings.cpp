/*
 * Resolves named settings and derives from them the host paths, IPC names and lock files of a run.
 * The data root and the IPC tag are themselves settings, looked up afresh at each use, so a change
 * affects later calls but not locks already taken. One mutex guards the values set in the process.
 * A lock is represented only by the descriptor handed to the caller, who must keep it open.
 */
#include "platform/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

std::mutex g_mutex;
std::map<std::string, std::string>& overrides() {
    // Never freed, so settings stay usable while static objects are destroyed at exit.
    static auto* m = new std::map<std::string, std::string>;
    return *m;
}

const char* const kBoardRoots[] = {"/ram0", "/tffs0", "/tffs1", "/sd0a", "/vxnfs"};

std::string envKey(const std::string& key) {
    std::string k = "RCV_";
    for (char c : key) k += (c == '.' || c == '-') ? '_' : static_cast<char>(std::toupper((unsigned char)c));
    return k;
}

// RCV_<KEY> of a key into out (64 bytes); false when the key does not fit.
bool envKey(const char* key, char (&out)[68]) {
    size_t n = std::strlen(key);
    // 63 characters, the 4 of the prefix and the terminator fill the 68 bytes exactly.
    if (n > 63) return false;
    std::memcpy(out, "RCV_", 4);
    for (size_t i = 0; i < n; i++) {
        char c = key[i];
        out[4 + i] = (c == '.' || c == '-') ? '_' : static_cast<char>(std::toupper((unsigned char)c));
    }
    out[4 + n] = 0;
    return true;
}

// Returns the uncut length, so a result of outSize or more means truncation: "abcdef" into 4 bytes
// leaves "abc" and returns 6.
size_t copyOut(const char* value, size_t length, char* out, size_t outSize) {
    if (out && outSize > 0) {
        size_t n = length < outSize - 1 ? length : outSize - 1;
        std::memcpy(out, value, n);
        out[n] = 0;
    }
    return length;
}

}  // namespace

size_t platformSettingCopy(const char* key, const char* def, char* out, size_t outSize) {
    if (out && outSize > 0) out[0] = 0;
    if (!def) def = "";
    char env[68];
    // An overlong key goes straight to the default, skipping the override map as well, unlike
    // platformSetting.
    if (!key || !envKey(key, env)) return copyOut(def, std::strlen(def), out, outSize);
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        // the keys are short: the lookup's key string stays in its own storage
        auto it = overrides().find(std::string(key));
        // Copied while the lock is held, since another thread may replace or erase the string. An
        // empty override still counts as set and hides the environment.
        if (it != overrides().end()) return copyOut(it->second.data(), it->second.size(), out, outSize);
    }
    const char* v = std::getenv(env);
    if (!v) v = def;
    return copyOut(v, std::strlen(v), out, outSize);
}

std::string platformSetting(const std::string& key, const std::string& def) {
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        auto it = overrides().find(key);
        if (it != overrides().end()) return it->second;
    }
    const char* env = std::getenv(envKey(key).c_str());
    return env ? std::string(env) : def;
}

long platformSettingInt(const std::string& key, long def) {
    std::string v = platformSetting(key, "");
    if (v.empty()) return def;
    char* end = nullptr;
    // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. Trailing text, as in "10ms", gives the
    // default.
    long r = std::strtol(v.c_str(), &end, 0);
    return (end && *end == 0) ? r : def;
}

void platformSetSetting(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lk(g_mutex);
    overrides()[key] = value;
}

void platformClearSetting(const std::string& key) {
    // Erasing uncovers the environment value or the default again, which setting "" would not do.
    std::lock_guard<std::mutex> lk(g_mutex);
    overrides().erase(key);
}

std::string platformRoot() {
    return platformSetting("root", "./rcvroot");
}
void platformSetRoot(const std::string& root) {
    platformSetSetting("root", root);
}
std::string platformIpcTag() {
    return platformSetting("ipc_tag", "");
}
void platformSetIpcTag(const std::string& tag) {
    platformSetSetting("ipc_tag", tag);
}

std::string platformIpcName(const char* name) {
    std::string n = name ? name : "";
    std::string tag = platformIpcTag();
    if (!tag.empty()) n += "." + tag;
    return n;
}

namespace {

std::atomic<void (*)(const char*)> g_pathRefused{nullptr};

// True when the path names a place on one of the board's file systems: it starts
// with a board root and no component climbs ("..").
bool onBoard(const std::string& p) {
    bool rooted = false;
    for (const char* root : kBoardRoots) {
        size_t len = std::strlen(root);
        // The root must end at a component boundary: "/ram0/a" matches, "/ram01" does not.
        if (p.compare(0, len, root) == 0 && (p.size() == len || p[len] == '/')) rooted = true;
    }
    if (!rooted) return false;
    // Compares whole components, so "/ram0/../x" is refused while "/ram0/..x" passes.
    for (size_t start = 0; start <= p.size();) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        if (p.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

void platformSetPathRefusedHook(void (*hook)(const char* boardPath)) {
    g_pathRefused.store(hook);
}

std::string platformMapPath(const std::string& boardPath) {
    if (onBoard(boardPath)) return platformRoot() + boardPath;
    // Loaded once, so a hook cleared by another thread cannot turn null between test and call. It
    // runs on the calling thread.
    if (auto hook = g_pathRefused.load()) hook(boardPath.c_str());
    return "";
}

int platformMapPath(const char* boardPath, char* out, size_t outSize) {
    if (!out || outSize == 0) return -1;
    out[0] = 0;
    if (!boardPath) return -1;
    // The hook is told of a refusal inside this call; a result that is merely too long gives -1
    // without it.
    std::string r = platformMapPath(std::string(boardPath));
    if (r.empty() || r.size() + 1 > outSize) return -1;
    std::memcpy(out, r.c_str(), r.size() + 1);
    return static_cast<int>(r.size());
}

int platformTryRootLock(const std::string& holder, std::string* found) {
    if (found) found->clear();
    const std::string dir = platformRoot() + "/run";
    ::mkdir(platformRoot().c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    // Opened without truncating: a start that finds it taken reads the holder's line.
    const int fd = ::open((dir + "/receiver.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // The lock belongs to the open file, so a second try within the same process is refused as
    // well. Closing the returned descriptor releases it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char text[256];
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        if (found && n > 0) found->assign(text, static_cast<size_t>(n));
        while (found && !found->empty() && (found->back() == '\n' || found->back() == '\r'))
            found->pop_back();
        ::close(fd);
        return -1;
    }
    // A line that cannot be written leaves the lock held all the same (a refused
    // start then names no holder).
    const std::string line = holder + "\n";
    // Emptied first, so a shorter line does not keep the tail of the previous holder's.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, line.data(), line.size(), 0);
    }
    return fd;
}

namespace {

std::string ipcLockName(const char* name) {
    std::string path = "/";
    path += name;
    path += ".lock";
    return platformIpcName(path.c_str());
}

// Start and length stay zero, which covers the whole object whatever its size. Open-file locks
// also require the zeroed l_pid.
struct flock wholeObject(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return fl;
}

}  // namespace

int platformTryIpcLock(const char* name) {
    if (!name || !*name) return -1;
    const std::string n = ipcLockName(name);
    // Another round follows only when the name was removed or replaced meanwhile; a lock held
    // elsewhere returns at once.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        struct flock fl = wholeObject(F_WRLCK);
        if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
            ::close(fd);
            return -1;
        }
        // The last holder may have removed the name between the open and the lock:
        // the lock counts only on the object the name still gives.
        struct stat mine {
        }, named{};
        // Opened without O_CREAT, so a removed name fails here instead of making a new object.
        int again = ::shm_open(n.c_str(), O_RDONLY | O_CLOEXEC, 0);
        bool same = again >= 0 && ::fstat(fd, &mine) == 0 && ::fstat(again, &named) == 0 &&
                    mine.st_ino == named.st_ino && mine.st_dev == named.st_dev;
        // Closing this second descriptor leaves the lock on fd alone, because an open-file lock is
        // tied to its own open file; a classic process-wide lock would be lost.
        if (again >= 0) ::close(again);
        if (same) return fd;
        ::close(fd);
    }
    return -1;
}

void platformReleaseIpcLock(const char* name, int fd) {
    if (fd < 0) return;
    // The name goes while the lock is still held. In the reverse order another process could take
    // the lock in between and have its name removed.
    if (name && *name) ::shm_unlink(ipcLockName(name).c_str());
    ::close(fd);
}

bool platformIpcLockHeld(const char* name) {
    if (!name || !*name) return false;
    int fd = ::shm_open(ipcLockName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    // A write lock conflicts with any other, so the query finds every kind of holder, including
    // this process through another descriptor. F_UNLCK comes back when nothing conflicts.
    struct flock fl = wholeObject(F_WRLCK);
    bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}
