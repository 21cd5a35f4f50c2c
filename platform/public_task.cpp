#include "platform/public_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// "/tMainApp" -> "<root>/run/tMainApp<.tag>.pid"; "" for a name that is not one
// path component after the slash.
std::string announcePath(const char* name) {
    if (!name || name[0] != '/' || name[1] == 0 || std::strlen(name) > 128) return "";
    if (std::strchr(name + 1, '/') || std::strcmp(name + 1, ".") == 0 || std::strcmp(name + 1, "..") == 0)
        return "";
    return platformRoot() + "/run/" + platformIpcName(name).substr(1) + ".pid";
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
    std::string path = announcePath(name);
    if (path.empty()) return -1;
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
    std::string path = announcePath(name);
    if (path.empty()) return -1;
    std::lock_guard<std::mutex> lk(g_mutex);
    auto it = announced().find(path);
    if (it == announced().end()) return -1;
    ::unlink(path.c_str());
    ::close(it->second);
    announced().erase(it);
    return 0;
}

long publicTaskOpen(const char* name) {
    std::string path = announcePath(name);
    if (path.empty()) return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
