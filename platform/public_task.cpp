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

long publicTaskOpen(const char* name) {
    char path[kAnnouncePath];
    if (!announcePath(name, path)) return -1;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    long id = -1;
    flock fl = wholeFile(F_RDLCK);
    if (::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {  // announced by a live program
        char text[32] = {};
        ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        if (n > 0) {
            char* end = nullptr;
            long v = std::strtol(text, &end, 10);
            if (end != text && (*end == '\n' || *end == 0) && v > 0) id = v;
        }
    }
    ::close(fd);
    return id;
}
