#include "platform/public_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/settings.h"

namespace {

std::mutex g_mutex;
std::map<std::string, int>& announced() {
    static auto* m = new std::map<std::string, int>;
    return *m;
}

constexpr size_t kAnnouncePath = 1024;  // a data root up to 863 characters

// "/tMainApp" -> "<root>/run/tMainApp<.tag>.pid" in out; false for a name that is
// not one path component after the slash, or a path longer than the buffer.
// Allocates nothing: MainApp's announcement is checked at every signal.
bool announcePath(const char* name, char (&out)[kAnnouncePath]) {
    out[0] = 0;
    if (!name || name[0] != '/' || name[1] == 0 || std::strlen(name) > 128) return false;
    if (std::strchr(name + 1, '/') || std::strcmp(name + 1, ".") == 0 || std::strcmp(name + 1, "..") == 0)
        return false;
    // Small buffers: the callers run on task stacks sized for their own work
    // (three PATH_MAX buffers overran tIMUProcess's).
    char root[kAnnouncePath - 160], tag[64];
    const size_t rootLen = platformSettingCopy("root", "./rcvroot", root, sizeof root);
    const size_t tagLen = platformSettingCopy("ipc_tag", "", tag, sizeof tag);
    if (rootLen >= sizeof root || tagLen >= sizeof tag) return false;
    const int n = std::snprintf(out, sizeof out, "%s/run/%s%s%s.pid", root, name + 1, tagLen ? "." : "", tag);
    if (n < 0 || static_cast<size_t>(n) >= sizeof out) {
        out[0] = 0;
        return false;
    }
    return true;
}

void makeDirs(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') ::mkdir(dir.substr(0, pos).c_str(), 0755);
    }
}

flock wholeFile(short type) {
    flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // to the end, however long
    return fl;
}

}  // namespace

int publicTaskAnnounce(const char* name) {
    char built[kAnnouncePath];
    if (!announcePath(name, built)) return -1;
    const std::string path = built;
    std::lock_guard<std::mutex> lk(g_mutex);
    if (announced().count(path)) return -1;
    makeDirs(path.substr(0, path.rfind('/')));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return -1;
    flock fl = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {  // a live program holds the name
        ::close(fd);
        return -1;
    }
    char text[32];
    int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, n, 0) != n) {
        ::close(fd);
        return -1;
    }
    announced()[path] = fd;
    return 0;
}

int publicTaskWithdraw(const char* name) {
    char built[kAnnouncePath];
    if (!announcePath(name, built)) return -1;
    const std::string path = built;
    std::lock_guard<std::mutex> lk(g_mutex);
    auto it = announced().find(path);
    if (it == announced().end()) return -1;
    ::unlink(path.c_str());
    ::close(it->second);
    announced().erase(it);
    return 0;
}

namespace {

// The announcement file publicTaskOpen read last, kept open: a caller that checks
// a name at every epoch (tOBS before each signal to MainApp) looks the path up
// and asks the kept file whether its lock is still held, and opens and reads the
// file again only when the path names another file or the file was written
// (another program announcing the name makes a new file, or writes its id into
// the one a dead program left).
struct Watched {
    std::string path;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    long id = -1;  // the id the file held when it was read
};

std::mutex g_watchMutex;
Watched& watched() {
    static auto* w = new Watched;
    return *w;
}

bool sameFile(const Watched& w, const char* path, const struct stat& st) {
    return w.fd >= 0 && w.path == path && w.dev == st.st_dev && w.ino == st.st_ino && w.size == st.st_size &&
           w.mtime.tv_sec == st.st_mtim.tv_sec && w.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           w.ctime.tv_sec == st.st_ctim.tv_sec && w.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// Opens the file at path into w and reads the id it holds; false when it cannot be opened.
bool watch(Watched& w, const char* path) {
    if (w.fd >= 0) ::close(w.fd);
    w = Watched{};
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    w.path = path;
    w.fd = fd;
    w.dev = st.st_dev;
    w.ino = st.st_ino;
    w.size = st.st_size;
    w.mtime = st.st_mtim;
    w.ctime = st.st_ctim;
    char text[32] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n > 0) {
        char* end = nullptr;
        long v = std::strtol(text, &end, 10);
        if (end != text && (*end == '\n' || *end == 0) && v > 0) w.id = v;
    }
    return true;
}

}  // namespace

long publicTaskOpen(const char* name) {
    char path[kAnnouncePath];
    if (!announcePath(name, path)) return -1;
    struct stat st;
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    std::lock_guard<std::mutex> lk(g_watchMutex);
    Watched& w = watched();
    // A file written between the look-up and the read reads as another file at
    // the next call, so its id is read again then.
    if (!sameFile(w, path, st) && !watch(w, path)) return -1;
    flock fl = wholeFile(F_RDLCK);
    if (::fcntl(w.fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK)
        return -1;  // not announced by a live program
    return w.id;
}
