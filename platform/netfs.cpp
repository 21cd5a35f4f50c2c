/*
 * Simulates NFS mounts with symbolic links: mounting puts a link to the export directory at the
 * board path, and unmounting turns it back into an empty directory. The link is the only record of
 * a mount, so there is no mount table to keep in step. A mount needs its host in the host table
 * and an export setting for that host's address. The file commands work directly on mapped host
 * paths, without the mutex.
 */
#include "platform/netfs.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/netsim.h"
#include "platform/settings.h"

namespace fs = std::filesystem;

namespace {
std::mutex g_lock;
std::map<std::string, std::string> g_hosts;  // name -> dotted address
std::string g_machine;
int g_uid = 0, g_gid = 0;

// The export directory (host path) that the server at the address serves, "" for none.
std::string ExportOf(const std::string& address) {
    const std::string rel = platformSetting("nfs.export." + address);
    // Keeps the export below the data root. The test is for the two dots anywhere, so a name such
    // as "a..b" is refused too.
    if (rel.empty() || rel.find("..") != std::string::npos) return "";
    return platformRoot() + "/" + rel;
}
}  // namespace

// The group list is accepted but not kept.
int nfsAuthUnixSet(const char* machine, int uid, int gid, int, const int*) {
    std::lock_guard lk(g_lock);
    g_machine = machine ? machine : "";
    g_uid = uid;
    g_gid = gid;
    return 0;
}

void nfsAuthUnixGet(char machine[64], int* uid, int* gid) {
    std::lock_guard lk(g_lock);
    if (machine) std::snprintf(machine, 64, "%s", g_machine.c_str());
    if (uid) *uid = g_uid;
    if (gid) *gid = g_gid;
}

int32_t hostGetByName(const char* name) {
    std::lock_guard lk(g_lock);
    // A null name goes straight to end(), as a std::string key cannot be made from null.
    auto it = name ? g_hosts.find(name) : g_hosts.end();
    if (it == g_hosts.end()) return -1;
    in_addr a{};
    // Cannot fail: hostAdd stores only addresses that inet_pton has accepted.
    inet_pton(AF_INET, it->second.c_str(), &a);
    return static_cast<int32_t>(a.s_addr);
}

int hostAdd(const char* name, const char* address) {
    in_addr a{};
    if (!name || !*name || std::strlen(name) > 255 || !address || inet_pton(AF_INET, address, &a) != 1)
        return -1;
    std::lock_guard lk(g_lock);
    // The limit holds for new names only; with 64 entries a known name can still change its
    // address.
    if (!g_hosts.count(name) && g_hosts.size() >= HOST_TABLE_SIZE) return -1;
    g_hosts[name] = address;
    return 0;
}

int hostDelete(const char* name, const char* address) {
    std::lock_guard lk(g_lock);
    auto it = name ? g_hosts.find(name) : g_hosts.end();
    // A null address deletes the name whatever its address; otherwise the texts must match.
    if (it == g_hosts.end() || (address && it->second != address)) return -1;
    g_hosts.erase(it);
    return 0;
}

void hostTableReset() {
    std::lock_guard lk(g_lock);
    g_hosts.clear();
}

// Sends nothing: the answer depends on the export directory existing, and the time-out is unused.
int nfsPing(const char* address, int) {
    if (!address) return -1;
    const std::string dir = ExportOf(address);
    struct stat st {};
    return !dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int nfsMount(const char* host, const char*, const char* localPath) {
    if (!host || !localPath) return -1;
    std::string address;
    {
        // The address is copied out so that the file system work below runs without the lock.
        std::lock_guard lk(g_lock);
        auto it = g_hosts.find(host);
        if (it == g_hosts.end()) return -1;
        address = it->second;
    }
    const std::string dir = ExportOf(address);
    const std::string local = platformMapPath(localPath);
    struct stat st {};
    if (dir.empty() || local.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    std::error_code ec;
    // The mount point is an empty directory (or nothing); a mount is there already: refused.
    if (fs::is_symlink(fs::symlink_status(local, ec))) return -1;
    if (fs::is_directory(local, ec) && !fs::is_empty(local, ec)) return -1;
    // symlink fails on an existing name, so the empty directory has to go first. An error here
    // shows up as symlink's failure.
    fs::remove(local, ec);
    fs::create_directories(fs::path(local).parent_path(), ec);
    return ::symlink(dir.c_str(), local.c_str()) == 0 ? 0 : -1;
}

int nfsMountExists(const char* localPath) {
    const std::string local = localPath ? platformMapPath(localPath) : "";
    std::error_code ec;
    // symlink_status does not follow the link, so a mount whose export directory has vanished
    // still counts.
    return !local.empty() && fs::is_symlink(fs::symlink_status(local, ec)) ? 1 : 0;
}

int nfsUnmount(const char* localPath) {
    const std::string local = localPath ? platformMapPath(localPath) : "";
    std::error_code ec;
    if (local.empty() || !fs::is_symlink(fs::symlink_status(local, ec))) return -1;
    // Removes the link alone; the exported files stay.
    if (::unlink(local.c_str()) != 0) return -1;
    fs::create_directory(local, ec);  // the empty mount point again
    return 0;
}

int ifAddrGet(const char* interfaceName, char* address) {
    uint8_t a[4];
    if (!interfaceName || !address || netsimIfAddress(interfaceName, a) != 0) return -1;
    std::snprintf(address, 16, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return 0;
}

int dosFsVolFormat(const char* boardPath, int) {
    const std::string host = boardPath ? platformMapPath(boardPath) : "";
    if (host.empty()) return -1;
    std::error_code ec;
    fs::create_directories(host, ec);
    for (const auto& e : fs::directory_iterator(host, ec)) fs::remove_all(e.path(), ec);
    return ec ? -1 : 0;
}

int copy(const char* from, const char* to) {
    const std::string a = from ? platformMapPath(from) : "", b = to ? platformMapPath(to) : "";
    if (a.empty() || b.empty()) return -1;
    std::error_code ec;
    fs::copy_file(a, b, fs::copy_options::overwrite_existing, ec);
    return ec ? -1 : 0;
}

int xdelete(const char* boardPath) {
    const std::string path = boardPath ? platformMapPath(std::string(boardPath)) : std::string();
    if (path.empty()) return EINVAL;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return ENOENT;
    // Links are removed, not followed, so a mount inside the tree goes while its exported files
    // stay.
    std::filesystem::remove_all(path, ec);
    return ec ? ec.value() : 0;
}
