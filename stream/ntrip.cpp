/*
 * Speaks NTRIP on top of the TCP client and TCP server, from both ends of the connection. An
 * NtripPort logs in to a caster: its read and write calls first run waitntrip, which sends the
 * request, gathers the reply and lets data through only in state 2. An NtripCaster accepts logins:
 * its read and write calls first run wait_ntripc, which gathers a header per slot and answers it.
 * Slot i of the caster's connections belongs to slot i of the TCP server's clients, so the two are
 * dropped together. Type 1 selects the GET side, other types the SOURCE side.
 */
#include "stream/ntrip.h"
#include "platform/os.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnss/gtime.h"
#include "runtime/trace.h"
#include "stream/port_io.h"

namespace {

// One byte less than the buffer, so the terminating NUL written after the received bytes has room
// even when the buffer is full.
constexpr int kMaxRecv = NTRIP_BUFF - 1;  // bytes a reply or request may hold
// A send returns at once when the socket buffer is full, and a peer that has closed yields an
// error instead of SIGPIPE.
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
constexpr const char* kIcyOk = "ICY 200 OK\r\n";

void CopyText(char* dst, const char* src) {
    std::snprintf(dst, NTRIP_TEXT, "%s", src ? src : "");
}

// Finds text in the first n bytes of buf (which may hold NUL bytes); null when absent.
const char* Find(const char* buf, int n, const char* text) {
    // The search goes by length and not by NUL, since binary correction data may follow the header
    // text in the same buffer.
    size_t k = std::strlen(text);
    if (n <= 0 || k > static_cast<size_t>(n)) return nullptr;
    const void* p = memmem(buf, static_cast<size_t>(n), text, k);
    return static_cast<const char*>(p);
}

// Finds text at or after `from` within buf[0..n).
const char* FindFrom(const char* buf, int n, const char* from, const char* text) {
    // A null start gives a null result, so searches can be nested and only the outermost result
    // needs a test.
    if (!from) return nullptr;
    return Find(from, static_cast<int>(n - (from - buf)), text);
}

// Asks without waiting: 1 ready, 0 not ready, -1 for no socket or a failed poll. Error and hang-up
// count as ready, so the caller goes on to the recv or send that reports the failure.
int PollSock(int sock, short events) {
    if (sock < 0) return -1;
    pollfd p{sock, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return r;
    return (p.revents & (events | POLLERR | POLLHUP)) ? 1 : 0;
}

// Sends a whole text when the socket is writable at once; true when all went.
bool SendWhenWritable(int sock, const void* data, size_t length) {
    if (length == 0) return true;
    if (PollSock(sock, POLLOUT) <= 0) return false;
    // A partial send counts as failure and the remainder is not sent later.
    ssize_t n = ::send(sock, data, length, kSendFlags);
    return n == static_cast<ssize_t>(length);
}

// ---- NTRIP server and client ----

void DisconnectNtrip(NtripPort* port) {
    // Login state and collected reply are cleared together with the connection, so the next
    // waitntrip begins again with a full request and does not match text of the old reply.
    port->reply[0] = 0;
    port->replyCount = 0;
    port->state = 0;
    discontcp(port->tcp);
}

// The request of a server or client into req; its length.
int BuildRequest(const NtripPort* port, char* req, size_t size) {
    int n;
    // The pieces are appended at offset n, and the blank line that ends the header comes last.
    // With a user name the Authorization line takes the place of the Accept and Connection lines.
    if (port->type == 1) {
        n = std::snprintf(req, size, "GET %s/%s HTTP/1.0\r\nUser-Agent: NTRIP %s\r\n", port->url,
                          port->mountPoint, NTRIP_AGENT);
        if (port->user[0]) {
            char credentials[2 * NTRIP_TEXT + 2];
            int c = std::snprintf(credentials, sizeof(credentials), "%s:%s", port->user, port->password);
            // Base64 turns 3 bytes into 4 characters; the 8 extra bytes cover padding and the
            // terminating NUL.
            char encoded[sizeof(credentials) * 4 / 3 + 8];
            encbase64(encoded, reinterpret_cast<const unsigned char*>(credentials), c);
            n += std::snprintf(req + n, size - n, "Authorization: Basic %s\r\n", encoded);
            // Both forms of the password are wiped from the stack, as base64 can be turned back
            // into the plain text.
            std::memset(credentials, 0, sizeof(credentials));
            std::memset(encoded, 0, sizeof(encoded));
        } else {
            n += std::snprintf(req + n, size - n, "Accept: */*\r\nConnection: close\r\n");
        }
        n += std::snprintf(req + n, size - n, "\r\n");
    } else {
        n = std::snprintf(req, size, "SOURCE %s %s\r\nSource-Agent: NTRIP %s\r\nSTR: %s\r\n\r\n",
                          port->password, port->mountPoint, NTRIP_AGENT, port->sourceString);
    }
    return n;
}

// The reply was accepted: the bytes after the accepting line start the data.
int Accept(NtripPort* port, const char* line, size_t lineLength, char* message) {
    const char* after = line + lineLength;
    // With 17 bytes collected and the 12-byte line "ICY 200 OK\r\n" at the start, rest is 5 and
    // those 5 bytes move to the front, where readntrip hands them out first. Anything before the
    // line is discarded with it. The ranges may overlap, hence memmove.
    int rest = static_cast<int>(port->replyCount - (after - port->reply));
    std::memmove(port->reply, after, static_cast<size_t>(rest));
    port->replyCount = rest;
    port->reply[rest] = 0;
    port->state = 2;
    SetMessage(message, "%s/%s", port->tcp->con.address, port->mountPoint);
    return 1;
}

// ---- casters ----

void EmptyConnection(CasterConnection* c) {
    // Count 0 and state 0 mean that a new header is being gathered, which is what wait_ntripc
    // expects of a slot when a client arrives.
    c->requestCount = 0;
    c->request[0] = 0;
    c->state = 0;
}

void DropSlot(NtripCaster* caster, int slot, char* message) {
    TcpServer* server = caster->server;
    TcpConnection* c = &server->clients[slot];
    // Traced before the fields are overwritten, while the socket number is still known.
    trace(1, "discontcp sock=%d addr=%s port=%d\n", c->socket, c->address, c->port);
    if (c->socket >= 0) ::close(c->socket);
    c->socket = -1;
    c->state = 0;
    c->reconnectInterval = 1000;
    c->disconnectTick = TickNow();
    updatetcpsvr(server, message);
    RaiseFlag(&server->socketsChanged);
    // The caster's record goes with the TCP slot; otherwise the next client in this slot would
    // inherit the old header, or state 1 without having logged in.
    EmptyConnection(&caster->connections[slot]);
}

void SourceTableReply(NtripCaster* caster, int sock) {
    // The lock is held from measuring the table to sending it, so the Content-Length in the header
    // fits the body that follows. Without a table the length is 0 and the header goes out alone.
    semTake(caster->lock, WAIT_FOREVER);
    int length = caster->sourceTable ? static_cast<int>(std::strlen(caster->sourceTable)) : 0;
    char head[512];
    int n = std::snprintf(head, sizeof(head),
                          "SOURCETABLE 200 OK\r\nServer: %s %s %s\r\nDate: %s UTC\r\nConnection: close\r\n"
                          "Content-Type: text/plain\r\nContent-Length: %d\r\n\r\n",
                          NTRIP_AGENT, NTRIP_SERVER_VER, NTRIP_SERVER_BUILD, time_str(timeget(), 0), length);
    if (SendWhenWritable(sock, head, static_cast<size_t>(n)) && length > 0)
        SendWhenWritable(sock, caster->sourceTable, static_cast<size_t>(length));
    semGive(caster->lock);
}

// The whole credential token of the "Authorization:" line must be the expected one.
bool CredentialsMatch(const NtripCaster* caster, const CasterConnection* conn) {
    char credentials[2 * NTRIP_TEXT + 2];
    int c = std::snprintf(credentials, sizeof(credentials), "%s:%s", caster->user, caster->password);
    char expected[32 + sizeof(credentials) * 4 / 3 + 8];
    // The expected line is built in full and compared as a whole. User "a" with password "b" gives
    // "a:b", encoded as "YTpi", so the client must send "Authorization: Basic YTpi" exactly,
    // including letter case and spacing.
    int e = std::snprintf(expected, sizeof(expected), "Authorization: Basic ");
    encbase64(expected + e, reinterpret_cast<const unsigned char*>(credentials), c);
    std::memset(credentials, 0, sizeof(credentials));
    const char* auth = Find(conn->request, conn->requestCount, "Authorization:");
    bool ok = false;
    if (auth) {
        const char* end = FindFrom(conn->request, conn->requestCount, auth, "\r\n");
        size_t have = static_cast<size_t>(end - auth);
        // The lengths must agree before the bytes are compared, so a token that merely begins with
        // the expected one is refused.
        ok = end && have == std::strlen(expected) && std::memcmp(auth, expected, have) == 0;
    }
    std::memset(expected, 0, sizeof(expected));
    return ok;
}

// Copies the request line that starts with verb into line (NTRIP_BUFF bytes) once the header holds the
// agent field after it and then terminator; the length of the line, -1 while the header is not complete.
int RequestLine(const CasterConnection* conn, const char* verb, const char* agent, const char* terminator,
                char* line) {
    const char* buf = conn->request;
    int n = conn->requestCount;
    const char* start = Find(buf, n, verb);
    const char* eol = FindFrom(buf, n, start, "\r\n");
    // Each search starts where the previous one matched, so the fields must come in the order
    // verb, line end, agent, terminator. A miss at any stage passes through as null and ends in
    // the single -1.
    if (!FindFrom(buf, n, FindFrom(buf, n, eol, agent), terminator)) return -1;
    const size_t length = static_cast<size_t>(eol - start);
    // The request holds at most NTRIP_BUFF - 1 bytes, so the line and its NUL fit the caller's
    // buffer.
    std::memcpy(line, start, length);
    line[length] = 0;
    return static_cast<int>(length);
}

// Answers a GET request of a complete header (caster of clients).
void AnswerGet(NtripCaster* caster, int slot, char* message) {
    CasterConnection* conn = &caster->connections[slot];
    int sock = caster->server->clients[slot].socket;
    char line[NTRIP_BUFF];
    // wait_ntripc calls this only once a blank line has arrived, so -1 means that a field is
    // absent or out of order, and waiting longer would not help.
    if (RequestLine(conn, "GET", "User-Agent:", "\r\n", line) < 0) {
        DropSlot(caster, slot, message);
        return;
    }
    char url[NTRIP_TEXT], protocol[NTRIP_TEXT];
    // The field widths bound what the client can write into the two arrays. A request for another
    // protocol version is dropped without a reply.
    if (std::sscanf(line, "GET %255s %255s", url, protocol) != 2 || std::strcmp(protocol, "HTTP/1.0") != 0) {
        DropSlot(caster, slot, message);
        return;
    }
    // "/MP1" yields "MP1"; "/" or a URL without a slash yields an empty name, which leads to the
    // source table below.
    const char* slash = std::strchr(url, '/');
    const char* mount = slash ? slash + 1 : "";
    if (*mount && test_mntpnt(caster, mount)) {
        // Credentials are asked for only when a user or password is configured, and only for a
        // mount point that exists; the source table is sent without them.
        if ((caster->user[0] || caster->password[0]) && !CredentialsMatch(caster, conn)) {
            const char* refusal = "HTTP/1.0 401 Unauthorized\r\n";
            SendWhenWritable(sock, refusal, std::strlen(refusal));
            DropSlot(caster, slot, message);
            return;
        }
        if (!SendWhenWritable(sock, kIcyOk, std::strlen(kIcyOk))) {
            DropSlot(caster, slot, message);
            return;
        }
        // Set only after the accepting line has gone out, because from here on WriteConnections
        // may send data to this client.
        conn->state = 1;
        CopyText(conn->mountPoint, mount);
        return;
    }
    // An empty or unknown mount point is answered with the source table, and the connection then
    // ends, as the reply's "Connection: close" announces.
    SourceTableReply(caster, sock);
    DropSlot(caster, slot, message);
}

// Answers a SOURCE request of a complete header (caster of servers).
void AnswerSource(NtripCaster* caster, int slot, char* message) {
    CasterConnection* conn = &caster->connections[slot];
    int sock = caster->server->clients[slot].socket;
    const char* buf = conn->request;
    int n = conn->requestCount;
    // The password and mount point come from the request line alone.
    char line[NTRIP_BUFF];
    const int lineLength = RequestLine(conn, "SOURCE", "Source-Agent:", "\r\n\r\n", line);
    if (lineLength < 0) {
        DropSlot(caster, slot, message);
        return;
    }
    char password[NTRIP_TEXT] = "", given[NTRIP_TEXT] = "";
    // With a single word after the verb, as in "SOURCE MP1", the word lands in password and given
    // stays empty, so the request is refused for its mount point.
    std::sscanf(line, "SOURCE %255s %255s", password, given);
    // Servers differ on the leading slash (a client's GET always carries it):
    // one is part of neither form.
    const char* mount = given[0] == '/' ? given + 1 : given;
    // The line contains the password; it is wiped once the two fields have been taken from it.
    std::memset(line, 0, static_cast<size_t>(lineLength));
    char str[NTRIP_TEXT] = "";
    const char* strAt = Find(buf, n, "STR: ");
    const char* strEnd = FindFrom(buf, n, strAt, "\r\n");
    if (strEnd) {
        // The 5 skips "STR: ". A longer text is cut so that the NUL still fits.
        size_t k = static_cast<size_t>(strEnd - (strAt + 5));
        if (k > NTRIP_TEXT - 1) k = NTRIP_TEXT - 1;
        std::memcpy(str, strAt + 5, k);
        str[k] = 0;
    }
    // The first failing test decides the reply: mount point, then password, then a mount point
    // already in use. A null refusal after all three means acceptance.
    const char* refusal = nullptr;
    if (!mount[0] || !test_mntpnt(caster, mount)) {
        refusal = "ERROR - Bad Mountpoint\r\n";
    } else if (caster->password[0] && std::strcmp(caster->password, password) != 0) {
        refusal = "ERROR - Bad Pasword\r\n";
    } else {
        // One source per mount point: a second server for a name that another accepted slot holds
        // gets the same reply as for an unknown name.
        for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
            if (i != slot && caster->connections[i].state == 1 &&
                std::strcmp(caster->connections[i].mountPoint, mount) == 0)
                refusal = "ERROR - Bad Mountpoint\r\n";
        }
    }
    std::memset(password, 0, sizeof(password));
    // A server that cannot be sent the accepting line is dropped too, in that case without an
    // error text.
    if (refusal || !SendWhenWritable(sock, kIcyOk, std::strlen(kIcyOk))) {
        if (refusal) SendWhenWritable(sock, refusal, std::strlen(refusal));
        DropSlot(caster, slot, message);
        return;
    }
    conn->state = 1;
    CopyText(conn->mountPoint, mount);
    CopyText(conn->sourceString, str);
}

bool Accepted(const NtripCaster* caster, int slot) {
    // Both states are needed: the TCP layer may have freed its slot while the caster's record
    // still says accepted, until wait_ntripc empties it.
    return caster->connections[slot].state == 1 && caster->server->clients[slot].state != 0;
}

}  // namespace

int encbase64(char* out, const unsigned char* data, int length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int n = 0;
    // Three bytes form a 24-bit value that is cut into four 6-bit indexes. Missing bytes count as
    // zero and their characters become '=': "a" gives "YQ==", "abc" gives "YWJj". The output needs
    // 4 characters per started group plus the NUL, which the returned length leaves out.
    for (int i = 0; i < length; i += 3) {
        uint32_t v = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < length) v |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < length) v |= data[i + 2];
        out[n++] = kAlphabet[(v >> 18) & 63];
        out[n++] = kAlphabet[(v >> 12) & 63];
        out[n++] = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out[n++] = i + 2 < length ? kAlphabet[v & 63] : '=';
    }
    out[n] = 0;
    return n;
}

// ---- NTRIP server and client ----

NtripPort* openntrip(const char* path, int type, char* message) {
    // Zeroed memory gives the starting condition waitntrip relies on: state 0 and an empty reply.
    NtripPort* port = static_cast<NtripPort*>(std::calloc(1, sizeof(NtripPort)));
    if (!port) return nullptr;
    char address[TCP_TEXT_LEN], portText[TCP_TEXT_LEN];
    decodetcppath(path, address, portText, nullptr, port->user, port->password, port->mountPoint,
                  port->sourceString);
    if (!portText[0])
        std::snprintf(portText, sizeof(portText), "%d", type == 0 ? NTRIP_SVR_PORT : NTRIP_CLI_PORT);
    char tcpPath[2 * TCP_TEXT_LEN + 2];
    std::snprintf(tcpPath, sizeof(tcpPath), "%s:%s", address, portText);
    port->tcp = opentcpcli(tcpPath, message);
    if (!port->tcp) {
        // Clears the decoded password before the memory goes back to the heap.
        std::memset(port, 0, sizeof(*port));
        std::free(port);
        return nullptr;
    }
    port->state = 0;
    port->type = type;
    return port;
}

void closentrip(NtripPort* port) {
    if (!port) return;
    closetcpcli(port->tcp);
    std::memset(port->password, 0, sizeof(port->password));
    std::free(port);
}

int waitntrip(NtripPort* port, char* message) {
    // One step of the login per call, repeated by the caller until the result is 1. State 0 means
    // that the request is still to be sent, 1 that the reply is awaited, 2 that data may flow.
    if (!port || !port->tcp || port->state < 0) return 0;
    TcpConnection* con = &port->tcp->con;
    // A lost TCP connection takes the login with it, so the request is sent again once the
    // connection is back.
    if (con->state < 2) port->state = 0;
    if (con->state >= 2 && port->state == 2) return 1;
    if (port->state == 0) {
        char req[4 * NTRIP_TEXT + 2 * NTRIP_TEXT * 4 / 3 + 256];
        int n = BuildRequest(port, req, sizeof(req));
        int sent = writetcpcli(port->tcp, req, n, message);
        std::memset(req, 0, sizeof(req));
        // State stays 0 when the request did not go out whole, and the next call sends it from the
        // beginning.
        if (sent != n) return 0;
        port->state = 1;
    }
    int room = kMaxRecv - port->replyCount;
    int n = room > 0 ? readtcpcli(port->tcp, port->reply + port->replyCount, room, message) : 0;
    // Nothing new means the reply is still awaited. With no room left n is 0 as well, but the code
    // goes on so that the full buffer is examined and reaches the overflow branch.
    if (n <= 0 && room > 0) return 0;
    port->replyCount += n;
    port->reply[port->replyCount] = 0;
    const char* buf = port->reply;
    int count = port->replyCount;
    if (port->type == 1) {
        if (const char* ok = Find(buf, count, kIcyOk)) return Accept(port, ok, std::strlen(kIcyOk), message);
        // A source table in answer to a named mount point means that the caster does not offer it,
        // so the port disconnects and tries anew. When no mount point was asked for, the table is
        // the wanted data: the reply stays in the buffer, header included, for readntrip.
        if (Find(buf, count, "SOURCETABLE 200 OK\r\n")) {
            if (port->mountPoint[0]) {
                SetMessage(message, "no mountp. reconnect...");
                DisconnectNtrip(port);
                return 0;
            }
            port->state = 2;
            SetMessage(message, "source table received");
            return 1;
        }
        // Tested after the two accepting replies, so what arrives here is a refusal such as
        // "HTTP/1.0 401 Unauthorized"; its first line becomes the message.
        if (const char* http = Find(buf, count, "HTTP/")) {
            int left = static_cast<int>(buf + count - http);
            const char* cr = static_cast<const char*>(std::memchr(http, '\r', static_cast<size_t>(left)));
            // Without a carriage return yet, the text is limited to what lies within the first 128
            // bytes of the reply. That goes negative when "HTTP/" starts later, hence the clamp to
            // 0.
            int length =
                cr ? static_cast<int>(cr - http) : static_cast<int>(buf + (count < 128 ? count : 128) - http);
            if (length < 0) length = 0;
            SetMessage(message, "%.*s", length, http);
            DisconnectNtrip(port);
            return 0;
        }
    } else {
        // The short pattern matches "ICY 200 OK" as well as a bare "OK"; 4 is its length, so the
        // data start right after the line end.
        if (const char* ok = Find(buf, count, "OK\r\n")) return Accept(port, ok, 4, message);
        if (Find(buf, count, "ERROR")) {
            int length = count < 32 ? count : 32;
            const char* cr = static_cast<const char*>(std::memchr(buf, '\r', static_cast<size_t>(length)));
            if (cr) length = static_cast<int>(cr - buf);
            SetMessage(message, "%.*s", length, buf);
            DisconnectNtrip(port);
            return 0;
        }
    }
    // Reached only when no known reply was recognised; a full buffer could never complete one, so
    // the login starts over.
    if (port->replyCount >= kMaxRecv) {
        SetMessage(message, "response overflow");
        DisconnectNtrip(port);
    }
    return 0;
}

int readntrip(NtripPort* port, void* buffer, int size, char* message) {
    if (waitntrip(port, message) != 1 || !buffer || size <= 0) return 0;
    // Bytes that came with the reply precede those still in the socket and must go out first. With
    // 100 kept and size 64, the calls return 64, then 36, and only then read the socket.
    if (port->replyCount > 0) {
        int n = size < port->replyCount ? size : port->replyCount;
        std::memcpy(buffer, port->reply, static_cast<size_t>(n));
        port->replyCount -= n;
        std::memmove(port->reply, port->reply + n, static_cast<size_t>(port->replyCount));
        port->reply[port->replyCount] = 0;
        return n;
    }
    return readtcpcli(port->tcp, buffer, size, message);
}

int writentrip(NtripPort* port, const void* data, int length, char* message) {
    // Data offered before the login is complete are not queued: the result is 0 and the caller
    // still has them.
    if (waitntrip(port, message) != 1) return 0;
    return writetcpcli(port->tcp, data, length, message);
}

int statentrip(NtripPort* port) {
    if (!port) return 0;
    // Before the request is sent the TCP state is shown, so a connection still being set up can be
    // told from a login in progress.
    return port->state == 0 && port->tcp ? port->tcp->con.state : port->state;
}

int statexntrip(NtripPort* port, char* text) {
    int state = statentrip(port);
    if (!StateTextHead(text, "ntrip", state)) return state;
    StatText t(text, true);
    t.add("  type    = %d\n", port->type);
    t.add("  nb      = %d\n", port->replyCount);
    t.add("  url     = %s\n", port->url);
    t.add("  mntpnt  = %s\n", port->mountPoint);
    t.add("  user    = %s\n", port->user);
    t.add("  str     = %s\n", port->sourceString);
    t.add("  svr:\n");
    StateConnBlock(&port->tcp->con, text);
    StateIoLines(&port->tcp->io, text);
    return state;
}

// ---- casters ----

NtripCaster* openntripc(const char* path, int type, char* message) {
    NtripCaster* caster = static_cast<NtripCaster*>(std::calloc(1, sizeof(NtripCaster)));
    if (!caster) {
        SetMessage(message, "ntripc: out of memory");
        return nullptr;
    }
    char address[TCP_TEXT_LEN], portText[TCP_TEXT_LEN];
    decodetcppath(path, address, portText, nullptr, caster->user, caster->password, caster->configuredMount,
                  nullptr);
    if (!portText[0])
        std::snprintf(portText, sizeof(portText), "%d", type == 0 ? NTRIP_SVR_PORT : NTRIP_CLI_PORT);
    // The type is fixed here for the caster's lifetime and decides in wait_ntripc whether GET or
    // SOURCE requests are answered.
    caster->type = type;
    caster->lock = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
    if (!caster->lock) consolePerror("semBCreate fail");
    char svrPath[TCP_TEXT_LEN + 2];
    // Only the port of the path is used; the address part is left empty for the server.
    std::snprintf(svrPath, sizeof(svrPath), ":%s", portText);
    caster->server = opentcpsvr(svrPath, message);
    if (!caster->server) {
        if (caster->lock) semDelete(caster->lock);
        std::memset(caster->password, 0, sizeof(caster->password));
        std::free(caster);
        return nullptr;
    }
    caster->state = caster->server->svr.state;
    return caster;
}

void closentripc(NtripCaster* caster) {
    if (!caster) return;
    // Connections end first, then the table and lock used in answering them. The caster owns the
    // source table, which must therefore come from the malloc family.
    closetcpsvr(caster->server);
    std::free(caster->sourceTable);
    if (caster->lock) semDelete(caster->lock);
    std::memset(caster->password, 0, sizeof(caster->password));
    std::free(caster);
}

int test_mntpnt(NtripCaster* caster, const char* mountPoint) {
    if (!caster || !mountPoint) return 0;
    // A caster configured with a mount point serves that one alone.
    if (caster->configuredMount[0] && std::strcmp(caster->configuredMount, mountPoint) != 0) return 0;
    // The lock is a binary semaphore and cannot be taken twice by one task, so callers must not
    // hold it here; AnswerGet calls this and SourceTableReply one after the other.
    semTake(caster->lock, WAIT_FOREVER);
    // Without a source table a name that got past the configured one is accepted; with a table it
    // must be listed.
    int pass = 1;
    if (caster->sourceTable) {
        pass = 0;
        for (const char* p = std::strstr(caster->sourceTable, "STR;"); p; p = std::strstr(p + 4, "STR;")) {
            char mount[NTRIP_TEXT];
            // "STR;MP1;..." yields "MP1". The whole name must match, so "MP" does not find "MP1",
            // and an entry with an empty name is skipped because the scan needs at least one
            // character.
            if (std::sscanf(p, "STR;%255[^;]", mount) == 1 && std::strcmp(mount, mountPoint) == 0) {
                pass = 1;
                break;
            }
        }
    }
    semGive(caster->lock);
    return pass;
}

void wait_ntripc(NtripCaster* caster, char* message) {
    if (!caster || !caster->server) return;
    TcpServer* server = caster->server;
    caster->state = server->svr.state;
    if (!waittcpsvr(server, message)) {
        caster->state = server->svr.state;
        return;
    }
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        TcpConnection* c = &server->clients[i];
        CasterConnection* conn = &caster->connections[i];
        if (c->state == 0) {
            // The TCP layer has freed the slot by itself; the leftovers must go before another
            // client is given the same slot.
            if (conn->state != 0 || conn->requestCount != 0) EmptyConnection(conn);
            continue;
        }
        // Only connected clients that have not logged in are handled here; accepted ones belong to
        // the read and write passes.
        if (c->state != 2 || conn->state != 0) continue;
        if (PollSock(c->socket, POLLIN) <= 0) {
            c->idleTime = TickSince(c->lastActive);
            // A client that connects and never finishes its header would hold its slot for good
            // without this limit.
            if (c->idleTime >= server->idleLimit) DropSlot(caster, i, message);
            continue;
        }
        errno = 0;
        // Appends to what came before, since a header may arrive in several pieces. The count
        // stays below kMaxRecv, so the room is at least 1 and a result of 0 means that the peer
        // has closed.
        ssize_t n = ::recv(c->socket, conn->request + conn->requestCount,
                           static_cast<size_t>(kMaxRecv - conn->requestCount), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) {
            if (n < 0) SetMessage(message, "accept_ntripc: recv error sock=%d err=%d\n", c->socket, errno);
            DropSlot(caster, i, message);
            continue;
        }
        c->lastActive = TickNow();
        conn->requestCount += static_cast<int32_t>(n);
        conn->request[conn->requestCount] = 0;
        // A full buffer is dropped; otherwise the rest of the header is waited for.
        if (conn->requestCount >= kMaxRecv) {
            DropSlot(caster, i, message);
            continue;
        }
        // The blank line ends the header; until then the bytes stay in the slot for the next call.
        if (!Find(conn->request, conn->requestCount, "\r\n\r\n")) continue;
        if (caster->type == 1)
            AnswerGet(caster, i, message);
        else
            AnswerSource(caster, i, message);
    }
    caster->state = server->svr.state;
}

int readntripc(NtripCaster* caster, void* buffer, int size, int* client, char* message) {
    if (!caster || !caster->server) return 0;
    wait_ntripc(caster, message);
    if (!buffer || size <= 0) return 0;
    TcpServer* server = caster->server;
    // A call returns the bytes of one client at most, the lowest accepted slot that has any, and
    // leaves the others in their sockets. Bytes of two sources are thus never mixed in one buffer.
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        if (!Accepted(caster, i)) continue;
        TcpConnection* c = &server->clients[i];
        if (PollSock(c->socket, POLLIN) <= 0) {
            c->idleTime = TickSince(c->lastActive);
            if (c->idleTime >= server->idleLimit) DropSlot(caster, i, message);
            continue;
        }
        errno = 0;
        ssize_t n = ::recv(c->socket, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
        if (n > 0) {
            c->lastActive = TickNow();
            server->io.received += static_cast<int32_t>(n);
            if (client) *client = i;
            // The mount point of the last data read also selects the receivers in
            // WriteConnections, so what is written next goes to connections on that mount point.
            std::memcpy(caster->mountPoint, caster->connections[i].mountPoint, NTRIP_TEXT);
            caster->state = server->svr.state;
            return static_cast<int>(n);
        }
        // The socket had nothing to give after all; the client is kept. Other errors and a closed
        // peer fall through to the drop.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n < 0) SetMessage(message, "readntripc: recv error i=%d sock=%d err=%d\n", i, c->socket, errno);
        DropSlot(caster, i, message);
    }
    caster->state = server->svr.state;
    return 0;
}

namespace {

// The write pass; the result of the last connection tried and whether one took
// the bytes whole or none was tried.
int WriteConnections(NtripCaster* caster, const void* data, int length, char* message, bool* whole,
                     bool* tried) {
    *whole = false;
    *tried = false;
    int result = 0;
    TcpServer* server = caster->server;
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        if (!Accepted(caster, i)) continue;
        CasterConnection* conn = &caster->connections[i];
        // While no data have been read the name is empty and every accepted connection receives
        // the bytes.
        if (caster->mountPoint[0] && std::strcmp(conn->mountPoint, caster->mountPoint) != 0) continue;
        *tried = true;
        TcpConnection* c = &server->clients[i];
        // A client whose socket buffer is full is dropped rather than skipped, so it does not go
        // on with a gap in its stream.
        if (PollSock(c->socket, POLLOUT) <= 0) {
            result = 0;
            DropSlot(caster, i, message);
            continue;
        }
        errno = 0;
        ssize_t n = ::send(c->socket, data, static_cast<size_t>(length), kSendFlags);
        if (n == length) {
            c->lastActive = TickNow();
            server->io.sent += static_cast<int32_t>(n);
            result = static_cast<int>(n);
            *whole = true;
            continue;
        }
        if (n < 0 && errno != 0)
            SetMessage(message, "writentripc: send error i=%d sock=%d err=%d\n", i, c->socket, errno);
        // A partly sent block cannot be resumed, as the rest is not kept; the client is dropped
        // and must log in again.
        result = -1;
        DropSlot(caster, i, message);
    }
    caster->state = server->svr.state;
    return result;
}

}  // namespace

int writentripc(NtripCaster* caster, const void* data, int length, char* message) {
    if (!caster || !caster->server) return 0;
    wait_ntripc(caster, message);
    if (!data || length <= 0) return 0;
    bool whole, tried;
    // The result is that of the last connection tried: if the first takes 200 bytes and the second
    // fails, it is -1, or 0 when the second was not writable.
    return WriteConnections(caster, data, length, message, &whole, &tried);
}

int sendntripc(NtripCaster* caster, const void* data, int length, char* message) {
    if (!caster || !caster->server || length <= 0) return 0;
    wait_ntripc(caster, message);
    if (!data) return 0;
    bool whole, tried;
    WriteConnections(caster, data, length, message, &whole, &tried);
    // Reports the data as taken when at least one client got the whole block, or when there was
    // none to send to. The 0 remains for the case that clients were tried and all failed.
    return whole || !tried ? length : 0;
}

int statentripc(NtripCaster* caster) {
    return caster ? caster->state : 0;
}

int statexntripc(NtripCaster* caster, char* text) {
    int state = statentripc(caster);
    if (!StateTextHead(text, "ntripc", state)) return state;
    StatText t(text, true);
    t.add("  type    = %d\n", caster->type);
    t.add("  mntpnt  = %s\n", caster->mountPoint);
    t.add("  user    = %s\n", caster->user);
    t.add("  svr:\n");
    TcpServer* server = caster->server;
    StateConnBlock(&server->svr, text);
    StateIoLines(&server->io, text);
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        // Connected clients that have not logged in are listed too; their mntpnt is empty and nb
        // shows how much of the header has arrived.
        if (server->clients[i].state == 0) continue;
        const CasterConnection* conn = &caster->connections[i];
        StatText(text, true).add("  cli#%d:\n", i);
        StateConnBlock(&server->clients[i], text);
        StatText(text, true)
            .add("    mntpnt= %s\n    str   = %s\n    nb    = %d\n", conn->mountPoint, conn->sourceString,
                 conn->requestCount);
    }
    return state;
}
