/*
 * Runs FTP control connections held in a table by number, and moves files and listings over
 * passive data connections. Login, command and transfer calls look up their connection, take its
 * lock and then exchange commands and replies. A transfer asks for a data port, connects to it,
 * sends its command, copies until the data ends and then reads the final reply. The table lock
 * covers only look-up, insertion and removal, so slow traffic on one connection does not hold up
 * the others.
 */
#include "platform/ftp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/settings.h"

namespace {

struct Conn {
    std::mutex lock;
    int fd = -1;
    sockaddr_in peer{};
    IpftpcAttr attr{};
    std::string localDir = "/";
    std::string pending;  // bytes read past the last reply
};

std::mutex g_lock;
// Shared ownership keeps a connection's object alive for a call that has found it while another
// call removes it from the table.
std::map<uint16_t, std::shared_ptr<Conn>> g_conns;
uint16_t g_next = 1;

std::shared_ptr<Conn> Find(uint16_t id) {
    std::lock_guard lk(g_lock);
    auto it = g_conns.find(id);
    return it == g_conns.end() ? nullptr : it->second;
}

// A CR or LF inside an argument would end the command line early and make the rest a second
// command. Null is refused as well.
bool Clean(const char* s) {
    return s && !std::strpbrk(s, "\r\n");
}

// Negative values also take the default, since poll would read them as an endless wait.
int Timeout(const Conn& c) {
    return c.attr.timeoutMs > 0 ? c.attr.timeoutMs : 10000;
}

// A hang-up counts as ready, so that the next recv can drain what is left and see the end. A
// time-out or a failed poll gives false.
bool WaitFd(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & (events | POLLHUP));
}

// send may take only part of the data, so the loop waits and sends until nothing is left; ms
// limits each wait, not the whole. MSG_NOSIGNAL makes a closed peer an error return instead of a
// SIGPIPE.
bool SendAll(int fd, const void* data, size_t n, int ms) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        if (!WaitFd(fd, POLLOUT, ms)) return false;
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// One reply line (without CR LF), at most 4 KiB; false on a broken connection.
bool ReadLine(Conn& c, std::string* line) {
    for (;;) {
        const size_t lf = c.pending.find('\n');
        if (lf != std::string::npos) {
            *line = c.pending.substr(0, lf);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            c.pending.erase(0, lf + 1);
            return true;
        }
        // Tested before a read of up to 1024 bytes, so the buffer can reach 5120 bytes before an
        // unfinished line is given up.
        if (c.pending.size() > 4096) return false;
        if (!WaitFd(c.fd, POLLIN, Timeout(c))) return false;
        char buf[1024];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        c.pending.append(buf, static_cast<size_t>(n));
    }
}

void Tell(Conn& c, const std::string& text) {
    // Login, command and transfer calls hold the connection's lock here. The callback must not
    // call back on the same connection, as the mutex is not recursive.
    if (c.attr.conout) c.attr.conout(c.attr.user, text.c_str(), static_cast<int>(text.size()));
}

// A complete reply (multi-line ones too); its code, or a negative code.
int Reply(Conn& c, std::string* text = nullptr) {
    std::string line, all;
    if (!ReadLine(c, &line)) return IPFTPC_ERR_IO;
    if (line.size() < 3 || !isdigit(line[0]) || !isdigit(line[1]) || !isdigit(line[2]))
        return IPFTPC_ERR_REPLY;
    const int code = std::atoi(line.substr(0, 3).c_str());
    all = line + "\n";
    // A dash after the code opens a multi-line reply, which ends at the line with the same code
    // and a space: "230-Welcome" runs on to "230 Logged in".
    if (line.size() > 3 && line[3] == '-') {
        const std::string end = line.substr(0, 3) + " ";
        int lines = 0;
        do {
            if (!ReadLine(c, &line) || ++lines > 1000) return IPFTPC_ERR_IO;
            // Text past the limit is dropped but its lines are still read, so the next command
            // starts at its own reply.
            if (all.size() < 65536) all += line + "\n";
        } while (line.compare(0, 4, end) != 0);
    }
    if (text) *text = all;
    Tell(c, all);
    return code;
}

// Gives the first reply only. After a preliminary one (1xx) the caller has to fetch the final one
// with Reply.
int Command(Conn& c, const std::string& line, std::string* text = nullptr) {
    const std::string out = line + "\r\n";
    if (!SendAll(c.fd, out.data(), out.size(), Timeout(c))) return IPFTPC_ERR_IO;
    return Reply(c, text);
}

// The socket is non-blocking, so connect normally returns at once; writability then tells that the
// attempt has ended, and SO_ERROR how. The descriptor stays non-blocking, which is why sends and
// receives wait in WaitFd first.
int Connect(const sockaddr_in& to, int ms) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (!WaitFd(fd, POLLOUT, ms) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens the data connection of a passive transfer; -1 on failure (*code set).
int Passive(Conn& c, int* code) {
    std::string text;
    *code = Command(c, "PASV", &text);
    if (*code != 227) {
        // A well-formed reply with another code, say 502, becomes IPFTPC_ERR_REPLY; negative codes
        // pass through unchanged.
        if (*code >= 0) *code = IPFTPC_ERR_REPLY;
        return -1;
    }
    unsigned h[4], p[2];
    const size_t open = text.find('(');
    if (open == std::string::npos ||
        std::sscanf(text.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) !=
            6 ||
        p[0] > 255 || p[1] > 255) {
        *code = IPFTPC_ERR_REPLY;
        return -1;
    }
    sockaddr_in to = c.peer;  // never another host than the server's
    // The port comes high byte first: 4 and 1 give 4 * 256 + 1 = 1025.
    to.sin_port = htons(static_cast<uint16_t>(p[0] << 8 | p[1]));
    const int fd = Connect(to, Timeout(c));
    if (fd < 0) *code = IPFTPC_ERR_CONNECT;
    return fd;
}

std::string LocalHost(const Conn& c, const char* local) {
    std::string board = local[0] == '/' ? std::string(local) : c.localDir + "/" + local;
    return platformMapPath(board);
}

// The transfer's end: the preliminary reply, then the final one after the data.
int Transfer(Conn& c, const std::string& command, int fileFd, bool upload) {
    int code = 0;
    // In passive mode the server listens and the client connects, so the data connection is opened
    // before the command that uses it.
    const int data = Passive(c, &code);
    if (data < 0) return code;
    code = Command(c, command);
    // Only 125 and 150 announce data. After another code there is nothing to copy, and the caller
    // gets that code.
    if (code != 125 && code != 150) {
        ::close(data);
        return code;
    }
    char buf[65536];
    std::string listing;
    bool ok = true;
    for (;;) {
        if (upload) {
            const ssize_t n = ::read(fileFd, buf, sizeof buf);
            if (n < 0) ok = false;
            if (n <= 0) break;
            if (!SendAll(data, buf, static_cast<size_t>(n), Timeout(c))) {
                ok = false;
                break;
            }
        } else {
            if (!WaitFd(data, POLLIN, Timeout(c))) {
                ok = false;
                break;
            }
            const ssize_t n = ::recv(data, buf, sizeof buf, 0);
            if (n < 0) ok = false;
            if (n <= 0) break;
            if (fileFd >= 0) {
                // A short write marks the transfer as failed, but receiving goes on so that the
                // server can finish sending.
                if (::write(fileFd, buf, static_cast<size_t>(n)) != n) ok = false;
            } else if (listing.size() < 65536) {
                listing.append(buf, static_cast<size_t>(n));
            }
        }
    }
    ::close(data);
    // In an upload the close above marks the end of the file, so the final reply can only follow
    // it. It is read after a failed copy too, or the next command would take it for its own.
    code = Reply(c);
    if (!ok) return IPFTPC_ERR_IO;
    if (!upload && fileFd < 0) Tell(c, listing);  // the listing is the text a LIST leaves
    return code;
}

}  // namespace

int ipftpc_open(uint16_t* id, const sockaddr_in* server, const IpftpcAttr* attr) {
    if (!id || !server) return IPFTPC_ERR_ARG;
    // The connection enters the table only after the greeting, so a failure leaves nothing to
    // remove and *id untouched.
    auto c = std::make_shared<Conn>();
    if (attr) c->attr = *attr;
    c->peer = *server;
    c->fd = Connect(*server, Timeout(*c));
    if (c->fd < 0) return IPFTPC_ERR_CONNECT;
    const int code = Reply(*c);
    if (code != 220) {
        ::close(c->fd);
        return code < 0 ? code : IPFTPC_ERR_REPLY;
    }
    // The search skips 0 and numbers in use: after 65535 the counter wraps to 0 and goes on from
    // 1.
    std::lock_guard lk(g_lock);
    while (g_next == 0 || g_conns.count(g_next)) ++g_next;
    *id = g_next++;
    g_conns[*id] = c;
    return IPFTPC_OK;
}

int ipftpc_login(uint16_t id, const char* user, const char* password) {
    auto c = Find(id);
    if (!c) return IPFTPC_ERR_ID;
    if (!Clean(user) || !Clean(password)) return IPFTPC_ERR_ARG;
    std::lock_guard lk(c->lock);
    int code = Command(*c, std::string("USER ") + user);
    // 331 asks for a password. A server content with the user name answers otherwise, and PASS is
    // not sent.
    if (code == 331) code = Command(*c, std::string("PASS ") + password);
    return code;
}

// The format goes to snprintf, so it may hold at most one %s and no other conversion.
int ipftpc_cmd(uint16_t id, const char* format, const char* argument) {
    auto c = Find(id);
    if (!c) return IPFTPC_ERR_ID;
    if (!Clean(format) || (argument && !Clean(argument))) return IPFTPC_ERR_ARG;
    char line[1200];
    const int n = std::snprintf(line, sizeof line, format, argument ? argument : "");
    // snprintf returns the full length wanted; 1200 or more means the line was cut, and a cut
    // command is not sent.
    if (n < 0 || n >= static_cast<int>(sizeof line)) return IPFTPC_ERR_ARG;
    std::lock_guard lk(c->lock);
    return Command(*c, line);
}

int ipftpc_list(uint16_t id, const char* format, const char* path) {
    auto c = Find(id);
    if (!c) return IPFTPC_ERR_ID;
    if (!Clean(format) || !Clean(path)) return IPFTPC_ERR_ARG;
    char line[1200];
    const int n = std::snprintf(line, sizeof line, format, path);
    if (n < 0 || n >= static_cast<int>(sizeof line)) return IPFTPC_ERR_ARG;
    std::lock_guard lk(c->lock);
    const int code = Transfer(*c, line, -1, false);
    // 226 becomes 299, -3 stays -3, and 550 becomes -4.
    return code >= 200 && code <= 299 ? IPFTPC_OK : (code < 0 ? code : IPFTPC_ERR_REPLY);
}

int ipftpc_put(uint16_t id, const char* local, const char* remote, int append) {
    auto c = Find(id);
    if (!c) return IPFTPC_ERR_ID;
    if (!Clean(local) || !Clean(remote) || !*local || !*remote) return IPFTPC_ERR_ARG;
    std::lock_guard lk(c->lock);
    const std::string host = LocalHost(*c, local);
    // Opened before any traffic, so an unreadable file costs no exchange with the server.
    const int fd = host.empty() ? -1 : ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return IPFTPC_ERR_FILE;
    const int code = Transfer(*c, std::string(append ? "APPE " : "STOR ") + remote, fd, true);
    ::close(fd);
    return code;
}

int ipftpc_get(uint16_t id, const char* local, const char* remote) {
    auto c = Find(id);
    if (!c) return IPFTPC_ERR_ID;
    if (!Clean(local) || !Clean(remote) || !*local || !*remote) return IPFTPC_ERR_ARG;
    std::lock_guard lk(c->lock);
    const std::string host = LocalHost(*c, local);
    const int fd = host.empty() ? -1 : ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return IPFTPC_ERR_FILE;
    const int code = Transfer(*c, std::string("RETR ") + remote, fd, false);
    ::close(fd);
    return code;
}

int ipftpc_close(uint16_t id) {
    std::shared_ptr<Conn> c;
    {
        // Leaving the table first stops new look-ups; taking the connection's lock afterwards lets
        // a running call finish before QUIT.
        std::lock_guard lk(g_lock);
        auto it = g_conns.find(id);
        if (it == g_conns.end()) return IPFTPC_ERR_ID;
        c = it->second;
        g_conns.erase(it);
    }
    std::lock_guard lk(c->lock);
    Command(*c, "QUIT");
    ::close(c->fd);
    return IPFTPC_OK;
}

const char* ipftpc_strerror(int code) {
    switch (code) {
        case IPFTPC_OK:
            return "ok";
        case IPFTPC_ERR_ARG:
            return "bad argument";
        case IPFTPC_ERR_CONNECT:
            return "cannot connect";
        case IPFTPC_ERR_IO:
            return "connection broken or timed out";
        case IPFTPC_ERR_REPLY:
            return "unexpected reply";
        case IPFTPC_ERR_ID:
            return "no such connection";
        case IPFTPC_ERR_FILE:
            return "local file error";
        default:
            // Codes from 300 up are final replies handed on by login, cmd, put or get.
            return code >= 300 ? "refused by the server" : "unknown error";
    }
}

int ipcom_chdir(uint16_t id, const char* path) {
    auto c = Find(id);
    if (!c || !Clean(path) || path[0] != '/' ||
        (std::strcmp(path, "/") != 0 && platformMapPath(path).empty()))
        return -1;
    std::lock_guard lk(c->lock);
    c->localDir = path;
    return 0;
}

int ipcom_inet_pton(int family, const char* text, void* out) {
    // Other families give 0 here, so inet_pton's -1 for an unsupported family does not reach the
    // caller.
    return text && out && family == AF_INET ? (inet_pton(AF_INET, text, out) == 1 ? 1 : 0) : 0;
}
