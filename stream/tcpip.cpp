/*
 * Carries a byte stream over IPv4 sockets in four roles: a TCP server with a fixed set of client
 * slots, a TCP client that reconnects, and a UDP server and client. Open functions split a path
 * text, then create the socket and the buffers; accepting, connecting and idle checks happen
 * later, inside the read and write calls. A port's state is 0 when closed or disconnected, 1 while
 * waiting, 2 with a peer and -1 after a failed socket setup. Queued server output sits in one ring
 * shared by the clients, each with its own position, so bytes leave it when the slowest connected
 * client has passed them.
 */
#include "stream/tcpip.h"
#include "platform/os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/trace.h"
#include "platform/settings.h"
#include "stream/port_io.h"

namespace {

// MSG_DONTWAIT makes the single call non-blocking whatever mode the socket is in. MSG_NOSIGNAL
// turns a write to a closed peer into an EPIPE error; without it SIGPIPE would by default end the
// process.
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;

// Copies a path part, cut to the output's TCP_TEXT_LEN bytes.
void CopyText(char* dst, const char* src) {
    if (!dst) return;
    // One byte is kept for the terminator, so the longest part is TCP_TEXT_LEN - 1 characters. A
    // null source gives an empty text, and dst must have room for TCP_TEXT_LEN bytes.
    size_t n = src ? strnlen(src, TCP_TEXT_LEN - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

// 1 when the socket is ready for the events (or has an error or hang-up to
// report), 0 when not, -1 when the poll itself failed.
int PollSock(int sock, short events) {
    // poll() ignores a negative descriptor and would report it as merely not ready, so a closed
    // socket is told apart here.
    if (sock < 0) return -1;
    pollfd p{sock, events, 0};
    // The zero timeout makes this a pure look that returns at once. Errors and hang-ups are
    // reported even when not asked for, and they count as ready so that the caller's next send or
    // recv fetches the actual error.
    int n = ::poll(&p, 1, 0);
    if (n < 0) return -1;
    return n > 0 && p.revents != 0 ? 1 : 0;
}

// Errors after which no byte has moved and the connection is still good. EINTR belongs here
// because the callers don't loop: they treat the call as not ready and try again on a later pass.
bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// Takes the field's address so that it can be set to -1 along with the close. A second call then
// does nothing, where closing the old number again could hit a descriptor opened since.
void CloseSock(int32_t* sock) {
    if (*sock >= 0) ::close(*sock);
    *sock = -1;
}

// The address text as an IPv4 address: a dotted number through the numeric
// parser, anything else through the resolver.  0, or an error text.
const char* ResolveIPv4(const char* text, in_addr* out) {
    // The numeric parser comes first because it needs no lookup; getaddrinfo may block the caller
    // while a name server answers.
    if (inet_pton(AF_INET, text, out) == 1) return nullptr;
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the cast to sockaddr_in further down valid. If the
    // name has several addresses, the first in the list is used.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(text, nullptr, &hints, &res);
    if (rc != 0 || !res) {
        if (res) freeaddrinfo(res);
        return rc != 0 ? gai_strerror(rc) : "no address";
    }
    *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    // The address was copied out by value just before, so the list can go; out keeps no pointer
    // into it.
    freeaddrinfo(res);
    return nullptr;
}

// The setting is read again at each bind. An empty one means all local interfaces, and a given one
// has to be a dotted number, since it goes through inet_pton and not through the resolver.
in_addr ListenAddress() {
    in_addr a{};
    a.s_addr = htonl(INADDR_ANY);
    std::string text = platformSetting("net.listen_address", "");
    if (!text.empty()) inet_pton(AF_INET, text.c_str(), &a);
    return a;
}

// Binds to the port on the listening address; 0, or the error.  A TCP port is
// bound with address reuse (a restarted server takes its port at once, past the
// old connections' TIME_WAIT); a UDP port alone: with reuse a second receiver
// would bind it too and each datagram reach only one of them.
int BindPort(int sock, int port) {
    int type = 0;
    socklen_t typeLength = sizeof(type);
    const int one = 1;
    // The type is asked of the socket itself, so TCP and UDP ports share this function without a
    // parameter telling them apart. If the query fails, the bind goes on without reuse.
    if (getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM)
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr = ListenAddress();
    return ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 ? 0 : errno;
}

// Zero is a valid descriptor, so a zeroed struct would look like one that owns descriptor 0 and
// CloseSock would close it. The -1 marks no socket, and for localPort no fixed local port.
void ClearConnection(TcpConnection* c) {
    std::memset(c, 0, sizeof(*c));
    c->socket = -1;
    c->localPort = -1;
}

// Reads the leading number, so "5000:6000" gives 5000. On an empty or non-numeric text the result
// is 0 and *port keeps its old value, which is why callers with an optional port set their own
// default afterwards.
int ReadPortText(const char* text, int* port) {
    return std::sscanf(text, "%d", port) == 1 ? 1 : 0;
}

// ---- TCP server ----

// A client came or went: the receive tasks rebuild their set, the stream layer
// lists the descriptors again.
void SocketsChanged(TcpServer* server) {
    ++server->fdGeneration;
    RaiseFlag(&server->socketsChanged);
}

// The slot's copied packet tail is gone (sent, or its client left).
void ForgetRest(TcpSlotOutput* o) {
    std::free(o->rest);
    o->rest = nullptr;
    o->restLength = 0;
    o->restSent = 0;
}

// Ends one client's connection and frees its slot. The trace comes first because CloseSock
// overwrites the socket number it prints. The state must be 0 before updatetcpsvr counts the
// clients, or the server would still count this one. The slot's position and missed totals stay
// until TakeClient sets the slot up for the next client.
void DropSlot(TcpServer* server, int slot, char* message) {
    TcpConnection* c = &server->clients[slot];
    TcpSlotOutput& o = server->out[slot];
    trace(1, "discontcp sock=%d addr=%s port=%d\n", c->socket, c->address, c->port);
    trace(1, "discontcp: cli#%d missed(logs/bytes) = %u | %llu\n", slot, o.missedLogs,
          static_cast<unsigned long long>(o.missedBytes));
    ForgetRest(&o);
    CloseSock(&c->socket);
    c->state = 0;
    c->reconnectInterval = 1000;
    c->disconnectTick = TickNow();
    updatetcpsvr(server, message);
    SocketsChanged(server);
}

// The slot looked at was not ready: drop it once it was idle too long.
void CheckIdle(TcpServer* server, int slot, const char* what, char* message) {
    TcpConnection* c = &server->clients[slot];
    // lastActive is moved by successful reads and successful sends alike, so a client that only
    // listens stays connected as long as it takes data. Reaching the limit exactly is enough: with
    // a limit of 60000, a client quiet for 60000 ms is dropped.
    c->idleTime = TickSince(c->lastActive);
    if (c->idleTime >= server->idleLimit) {
        SetMessage(message, "%s: tcp cli inact overtime i=%d sock=%d\n", what, slot, c->socket);
        DropSlot(server, slot, message);
    }
}

// The write pass over the connected clients; `whole` tells whether a client took
// the piece whole.
void WriteClients(TcpServer* server, const void* data, int length, char* message, bool* whole) {
    *whole = false;
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        TcpConnection* c = &server->clients[i];
        if (c->state != 2) continue;
        // Unlike the queued path, this one keeps no position for the client. A piece taken in part
        // could not be continued later and the next one would start in the middle of a packet, so
        // a short send ends the connection.
        int ready = PollSock(c->socket, POLLOUT);
        ssize_t n = 0;
        int err = 0;
        if (ready > 0 && length > 0) {
            errno = 0;
            n = ::send(c->socket, data, static_cast<size_t>(length), kSendFlags);
            err = n < 0 ? errno : 0;
            if (n < 0 && WouldBlock(err)) ready = 0;  // nothing was sent: as not ready
        }
        // A call with length 0 sends nothing but still runs the idle check on the connected
        // clients. A failed poll (-1) is handled like a socket that isn't ready.
        if (ready <= 0 || length <= 0) {
            CheckIdle(server, i, "writetcpsvr", message);
            continue;
        }
        if (n == length) {
            c->lastActive = TickNow();
            server->io.sent += static_cast<int32_t>(n);
            *whole = true;
            continue;
        }
        // A failed or partial send: this client goes, the others still get the piece.
        if (err != 0) SetMessage(message, "writetcpsvr: send error i=%d sock=%d err=%d\n", i, c->socket, err);
        DropSlot(server, i, message);
    }
}

// Bytes offered to one client's socket at once: what the socket takes of them
// is kept, the rest waits at the client's place in the ring.
constexpr int kTcpSendPiece = 64 * 1024;

// Sends n bytes that lie `offset` bytes past the ring's read end, straight from the ring.
ssize_t SendFromRing(int sock, const Rng* ring, int offset, int n) {
    // The piece may run past the end of the storage and go on at its start. With dataSize 100,
    // readIndex 90, offset 5 and n 20, at is 95, the first part is 5 bytes and the second is the
    // 15 bytes from index 0. Sending both parts in one call avoids a copy.
    const int at = (ring->readIndex + offset) % ring->dataSize;
    const int first = std::min(n, ring->dataSize - at);
    iovec parts[2] = {{ring->data + at, static_cast<size_t>(first)},
                      {ring->data, static_cast<size_t>(n - first)}};
    msghdr h{};
    h.msg_iov = parts;
    h.msg_iovlen = n > first ? 2 : 1;
    return ::sendmsg(sock, &h, kSendFlags);
}

// The client goes on with the newest packet; what it skips is counted.
void SkipToHead(TcpServer* server, int slot) {
    TcpSlotOutput& o = server->out[slot];
    const SendMarks* m = server->io.marks;
    // Positions are running byte counts, not ring indexes, so they can be compared and subtracted
    // directly. With pos 6500 and head 9000, 2500 bytes are added to missedBytes; a client already
    // at the head adds nothing.
    if (o.pos < m->head) {
        const int logs = MarksCount(m, o.pos, m->head);
        o.missedLogs += static_cast<uint32_t>(logs);
        o.missedBytes += m->head - o.pos;
        trace(2, "writetcpsvr: cli %d too slow, %d packets (%llu bytes) skipped\n", slot, logs,
              static_cast<unsigned long long>(m->head - o.pos));
    }
    o.pos = m->head;
    // The new position is a packet boundary, so an earlier order to finish a packet is fulfilled
    // and must not limit the next send.
    o.cut = 0;
}

// The ring is full and a lagging client is still inside the packet it was told
// to finish: the rest of that packet is copied out for it, and it skips to the
// newest packet; the ring no longer keeps anything for it.  False when the copy
// cannot be made.
bool DetachRest(TcpServer* server, int slot) {
    TcpSlotOutput& o = server->out[slot];
    const SendMarks* m = server->io.marks;
    Rng* ring = server->io.sendRing;
    const uint64_t tail = MarksTail(server->io.marks, ring);
    const uint64_t end = MarksEndAfter(m, o.pos);
    // The bytes still owed of the broken packet. With tail 1000, pos 1040 and a packet ending at
    // 1100, 60 bytes are copied, starting 40 bytes past the ring's read end.
    const int n = static_cast<int>(end - o.pos);
    uint8_t* rest = n > 0 ? static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n))) : nullptr;
    // Nothing has been changed yet at this point, so the caller can still deal with the client as
    // it was.
    if (n > 0 && !rest) return false;
    const int at = (ring->readIndex + static_cast<int>(o.pos - tail)) % ring->dataSize;
    const int first = std::min(n, ring->dataSize - at);
    if (n > 0) {
        std::memcpy(rest, ring->data + at, static_cast<size_t>(first));
        if (n > first) std::memcpy(rest + first, ring->data, static_cast<size_t>(n - first));
    }
    // From here the slot owns the malloc'ed copy. ForgetRest frees it once it is sent, when the
    // client leaves or when the server closes.
    ForgetRest(&o);
    o.rest = rest;
    o.restLength = n;
    // Moved to the packet's end before skipping, so that SkipToHead counts just the packets after
    // it as missed. The copied packet is still delivered and must not be in that count.
    o.pos = end;
    SkipToHead(server, slot);
    return true;
}

// A lagging client: at a packet start it skips at once; inside a packet it
// finishes that packet first.
void CutLoose(TcpServer* server, int slot) {
    // TCP gives the peer one unbroken byte stream, so a jump from inside a packet would join its
    // first half to the start of another. The cut mark makes SendQueued_TcpSvr send up to the
    // packet's end and jump from there.
    if (MarksAtStart(server->io.marks, server->out[slot].pos))
        SkipToHead(server, slot);
    else
        server->out[slot].cut = 1;
}

// The ring keeps only what the slowest connected client still needs; the bytes
// that left it.
int ReleaseRing(TcpServer* server) {
    SendMarks* m = server->io.marks;
    const uint64_t tail = MarksTail(m, server->io.sendRing);
    // Starting at the head means that with no client connected the whole ring is released. With
    // tail 1000, head 5000 and clients at 2000 and 4000, low becomes 2000 and 1000 bytes go. A
    // position behind the tail is taken as the tail, so gone can't be negative.
    uint64_t low = m->head;
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        if (server->clients[i].state == 2) low = std::min(low, std::max(server->out[i].pos, tail));
    }
    const int gone = static_cast<int>(low - tail);
    if (gone > 0) {
        rngMoveRead(server->io.sendRing, gone);
        MarksTail(m, server->io.sendRing);
    }
    return gone;
}

// ---- TCP client ----

void Disconnect(TcpClient* client) {
    // Closes the connection but keeps the client object and its buffers. With state 0 the next
    // waittcpcli makes a new socket, and the tick set here makes consock wait reconnectDelay
    // before it tries to connect.
    TcpConnection* c = &client->con;
    trace(1, "discontcp sock=%d addr=%s port=%d\n", c->socket, c->address, c->port);
    CloseSock(&c->socket);
    c->reconnectInterval = client->reconnectDelay;
    c->state = 0;
    c->disconnectTick = TickNow();
    RaiseFlag(&client->socketsChanged);
}

// ---- UDP ----

void UdpIdle(UdpPort* p) {
    // Just records the quiet time for the state text; a UDP port is not closed for being idle.
    p->idleTime = TickSince(p->lastActive);
}

// Receives one datagram; the count, 0 for nothing (with *err set on an error).
ssize_t UdpReceive(UdpPort* p, void* buffer, int size, sockaddr_in* from, int* err) {
    *err = 0;
    socklen_t len = sizeof(*from);
    errno = 0;
    ssize_t n = ::recvfrom(p->socket, buffer, static_cast<size_t>(size), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(from), &len);
    if (n < 0) {
        *err = WouldBlock(errno) ? 0 : errno;
        return 0;
    }
    return n;
}

int UdpSend(UdpPort* p, const sockaddr_in* to, const void* data, int length, const char* what,
            char* message) {
    // An empty send ends here, before the poll, so it changes neither the idle time nor the state.
    if (length <= 0 || !data) return 0;
    if (PollSock(p->socket, POLLOUT) <= 0) {
        UdpIdle(p);
        return 0;
    }
    errno = 0;
    ssize_t n = ::sendto(p->socket, data, static_cast<size_t>(length), kSendFlags,
                         reinterpret_cast<const sockaddr*>(to), sizeof(*to));
    if (n == length) {
        p->lastActive = TickNow();
        p->io.sent += static_cast<int32_t>(n);
        return static_cast<int>(n);
    }
    int err = n < 0 ? errno : 0;
    if (n < 0 && WouldBlock(err)) {
        UdpIdle(p);
        return 0;
    }
    // A failed or partial datagram: the port waits for its peer again.
    if (err != 0) SetMessage(message, "%s: send error sock=%d err=%d\n", what, p->socket, err);
    // State 1 affects the two roles differently: writeudpsvr stops sending until a new datagram
    // names a peer, while writeudpcli goes on, since its peer address is known from the path.
    p->state = 1;
    return 0;
}

// Polls for and receives one datagram for a read; the count, 0 for nothing (an
// error is told in the message and the port goes back to waiting).
ssize_t UdpRead(UdpPort* p, void* buffer, int size, sockaddr_in* from, const char* what, char* message) {
    if (PollSock(p->socket, POLLIN) <= 0) {
        UdpIdle(p);
        return 0;
    }
    int err = 0;
    ssize_t n = UdpReceive(p, buffer, size, from, &err);
    // UdpReceive has already turned failures into a count of 0, so err is what separates an error
    // from an empty datagram. Both readers treat an empty datagram as nothing received: it sets no
    // peer and doesn't refresh lastActive.
    if (n <= 0 && err != 0) {
        SetMessage(message, "%s: recv error sock=%d err=0x%x\n", what, p->socket, err);
        p->state = 1;
    }
    return n;
}

// A datagram taken: the port is active and has a peer.
int UdpTook(UdpPort* p, ssize_t n) {
    // Called by the readers after they have stored the sender's address, so that state 2 goes with
    // a usable address to answer to.
    p->lastActive = TickNow();
    p->state = 2;
    p->io.received += static_cast<int32_t>(n);
    return static_cast<int>(n);
}

void ReportUdpIoFailure(int step) {
    switch (step) {
        case PORTIO_SEND_RING:
            trace(1, "init udp sendRng error\n");
            break;
        case PORTIO_RX_ALLOC:
        case PORTIO_RX_RING:
            trace(1, "init udp rcvRng error\n");
            break;
        case PORTIO_RTCM_ALLOC:
            trace(1, "rtcm malloc error");
            break;
        case PORTIO_RTCM_INIT:
            trace(1, "rtcm init error");
            break;
        default:
            break;
    }
}

// Creates the port's buffers at open; on a failure the report names the step and
// the socket is closed.
bool CreatePortIo(PortIo* io, int32_t* sock, void (*report)(int step)) {
    // The socket is already open when this runs, so a failure has to close it here; the open
    // functions then just free their struct. The report is passed in because openudpcli words its
    // failures differently from the other three.
    int step = PortIoCreate(io);
    if (step == PORTIO_OK) return true;
    report(step);
    CloseSock(sock);
    return false;
}

void ReportPortIoFailure(int step) {
    consolePerror(PortIoFailText(step));
}

// The same rule as for a TCP connection: after zeroing, the socket and the local port need -1 to
// mean none.
void ClearUdp(UdpPort* p) {
    std::memset(p, 0, sizeof(*p));
    p->socket = -1;
    p->localPort = -1;
}

}  // namespace

// ---- path decoding ----

void decodetcppath(const char* path, char* address, char* port, char* localPort, char* user, char* password,
                   char* mountPoint, char* string) {
    // The text is split by writing terminators into this copy, so the caller's path stays as it
    // was; a longer path is cut to the buffer. For example, "me:pw@host:2101/MP:abc" gives user
    // me, password pw, address host, port 2101, mount point MP and string abc. localPort is
    // written only when a second port is found, so callers give it an initial value.
    char buf[STR_PATH_LEN];
    std::snprintf(buf, sizeof(buf), "%s", path ? path : "");
    if (port) port[0] = 0;
    if (user) user[0] = 0;
    if (password) password[0] = 0;
    if (mountPoint) mountPoint[0] = 0;
    if (string) string[0] = 0;

    // The last '@' ends the login part, so a password may contain one. The slash is looked for
    // after it, which lets a password contain a slash as well.
    char* at = std::strrchr(buf, '@');
    char* slash = std::strchr(at ? at : buf, '/');
    // The tail is taken off first, because its own colon would otherwise be mistaken for one
    // belonging to the address and port.
    if (slash) {
        char* colon = std::strchr(slash + 1, ':');
        if (colon) {
            *colon = 0;
            CopyText(string, colon + 1);
        }
        *slash = 0;
        CopyText(mountPoint, slash + 1);
    }
    char* rest = buf;
    if (at) {
        *at = 0;
        // The first colon separates user and password, so further colons stay in the password.
        char* colon = std::strchr(buf, ':');
        if (colon) {
            *colon = 0;
            CopyText(password, colon + 1);
        }
        CopyText(user, buf);
        rest = at + 1;
    }
    char* colon = std::strchr(rest, ':');
    if (colon) {
        *colon = 0;
        char* portText = colon + 1;
        // "host:5000:6000" gives port 5000 and local port 6000 when the caller asks for a local
        // port. Otherwise the port text stays "5000:6000", from which ReadPortText still takes
        // 5000.
        if (localPort) {
            char* second = std::strchr(portText, ':');
            if (second) {
                *second = 0;
                CopyText(localPort, second + 1);
            }
        }
        CopyText(port, portText);
    }
    CopyText(address, rest);
}

// errno is per thread and overwritten by later calls, so this is meaningful just after the failed
// call and on the same thread.
int errsock() {
    return errno;
}

void trace_none() {}

// ---- sockets ----

int setsock(int socket, char* message) {
    (void)message;
    int size = TCP_SOCK_BUFFER;
    if (setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0 ||
        setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
        trace(1, "Set_Sock: setsockopt error 2 sock=%d err=%d bs=%d\n", socket, errno, size);
        ::close(socket);
        // On failure the socket has already been closed here. Callers must drop the number and not
        // close it again.
        return 0;
    }
    return 1;
}

// Asks the kernel, so it also finds a port the system picked itself. The result is in host byte
// order, or -1 for a closed, failed or non-IPv4 socket.
int GetLocalPort(int socket) {
    if (socket < 0) return -1;
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return -1;
    return ntohs(a.sin_port);
}

namespace {

// Opens the port's socket of the type with its buffers set, and readies the
// peer address (family and port); the socket, or -1 with the port failed.
template <typename P>
int OpenPortSocket(P* p, int type, char* message) {
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs the process starts; an
    // inherited copy would keep the port in use after this side has closed it.
    int sock = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        p->state = -1;
        trace(1, "socket err %d\n", errno);
        return -1;
    }
    if (!setsock(sock, message)) {
        // setsock has closed the socket already, so the field is just set to -1.
        p->socket = -1;
        p->state = -1;
        return -1;
    }
    p->socket = sock;
    std::memset(&p->socketAddress, 0, sizeof(p->socketAddress));
    p->socketAddress.sin_family = AF_INET;
    p->socketAddress.sin_port = htons(static_cast<uint16_t>(p->port));
    return sock;
}

// Binds the port's socket to a local port; false with the socket closed and the
// port failed.
template <typename P>
bool BindPortSocket(P* p, int port) {
    int sock = p->socket;
    int err = BindPort(sock, port);
    if (err == 0) return true;
    trace(1, "bind sock %d err %d\n", sock, err);
    CloseSock(&p->socket);
    p->state = -1;
    return false;
}

}  // namespace

// Makes the socket ready but does not connect. A server is bound and listening at the end, while a
// client has its peer address resolved and leaves the connect to consock. Success gives state 1;
// where this returns 0, the socket is closed.
int gentcp(TcpConnection* c, int isClient, char* message) {
    int sock = OpenPortSocket(c, SOCK_STREAM, message);
    if (sock < 0) return 0;
    if (!isClient) {
        if (!BindPortSocket(c, c->port)) return 0;
        ::listen(sock, TCP_BACKLOG);
    } else {
        if (c->localPort >= 1 && !BindPortSocket(c, c->localPort)) return 0;
        const char* why = ResolveIPv4(c->address, &c->socketAddress.sin_addr);
        if (why) {
            // A name that can't be resolved is treated as a lost connection and not as a broken
            // port: state 0 lets waittcpcli call this function again, whereas -1 would stop it for
            // good.
            CloseSock(&c->socket);
            c->reconnectInterval = TcpReconnectMs();
            c->state = 0;
            c->disconnectTick = TickNow();
            trace(1, "gethostbyname %s err: %s\n", c->address, why);
            return 0;
        }
    }
    c->state = 1;
    c->lastActive = TickNow();
    trace(1, "gentcp sock=%d\n", sock);
    return 1;
}

int genudp(UdpPort* p, int isClient, char* message) {
    int sock = OpenPortSocket(p, SOCK_DGRAM, message);
    if (sock < 0) return 0;
    int bindPort = isClient ? p->localPort : p->port;
    // A server has to bind to its port, but a client does so only when the path names a local
    // port. Otherwise the system picks one at the first send.
    if ((!isClient || bindPort >= 1) && !BindPortSocket(p, bindPort)) return 0;
    if (isClient) {
        if (ResolveIPv4(p->address, &p->socketAddress.sin_addr)) {
            CloseSock(&p->socket);
            p->state = 0;
            return 0;
        }
        // readudpcli later overwrites socketAddress with the sender's, so the resolved address is
        // kept apart as the one datagrams are accepted from.
        p->peerFilter = p->socketAddress.sin_addr;
    }
    p->state = 1;
    p->lastActive = TickNow();
    trace(1, "genudp sock=%d\n", sock);
    return 1;
}

// ---- TCP server ----

TcpServer* opentcpsvr(const char* path, char* message) {
    TcpServer* s = static_cast<TcpServer*>(std::calloc(1, sizeof(TcpServer)));
    if (!s) return nullptr;
    // calloc leaves the sockets at 0, a valid descriptor, so the listening entry and the slots are
    // set to -1 before a later step can fail or close them.
    ClearConnection(&s->svr);
    for (TcpConnection& c : s->clients) ClearConnection(&c);
    char portText[TCP_TEXT_LEN];
    decodetcppath(path, s->svr.address, portText, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!ReadPortText(portText, &s->svr.port)) {
        trace(1, "opentcpsvr: port error port=%s\n", portText);
        std::free(s);
        return nullptr;
    }
    // gentcp closes its socket when it fails, so freeing the struct is enough here; the same holds
    // for CreatePortIo further down.
    if (!gentcp(&s->svr, 0, message)) {
        std::free(s);
        return nullptr;
    }
    s->svr.reconnectInterval = 0;
    s->fdGeneration = 1;  // never listed yet
    s->idleLimit = TcpIdleLimitMs();
    if (!CreatePortIo(&s->io, &s->svr.socket, ReportPortIoFailure)) {
        std::free(s);
        return nullptr;
    }
    return s;
}

// Frees what the server owns: client sockets, copied packet tails, line buffers, port buffers, the
// listening socket and the struct itself. Null is accepted.
void closetcpsvr(TcpServer* server) {
    if (!server) return;
    for (TcpConnection& c : server->clients) CloseSock(&c.socket);
    for (TcpSlotOutput& o : server->out) ForgetRest(&o);
    for (FBuffer& lines : server->clientLines) FBufferDelete(&lines);
    PortIoRelease(&server->io);
    CloseSock(&server->svr.socket);
    std::free(server);
}

// Derives the server's state from its slots: 1 with no client, 2 with at least one. A single
// client is named by its address in the message, several by their number. It has to run after a
// change to the slots, since nothing else moves a running server between 1 and 2.
void updatetcpsvr(TcpServer* server, char* message) {
    if (!server || server->svr.state == 0) return;
    int count = 0;
    int last = -1;
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        if (server->clients[i].state != 0) {
            ++count;
            last = i;
        }
    }
    if (count == 0) {
        server->svr.state = 1;
        SetMessage(message, "waiting...");
    } else if (count == 1) {
        server->svr.state = 2;
        SetMessage(message, "%s", server->clients[last].address);
    } else {
        server->svr.state = 2;
        SetMessage(message, "%d clients", count);
    }
}

namespace {

int FreeSlot(const TcpServer* server) {
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i)
        if (server->clients[i].state == 0) return i;
    return -1;
}

// Drops the clients whose peers have closed but whose end the read path has not
// reached yet (a busy receive task): their slots are free for a new client.  A
// peer that closed with unread data resets the connection, and a peek then
// fails with ECONNRESET instead of giving 0 bytes: any failure but "nothing
// yet" is a closed peer.
void DropClosedPeers(TcpServer* server, char* message) {
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        const TcpConnection* c = &server->clients[i];
        if (c->state != 2) continue;
        char byte;
        errno = 0;
        // MSG_PEEK leaves the byte in the socket, so a live client with unread input loses nothing
        // and readtcpsvr still gets it. A result of 1, or nothing to read yet, keeps the client.
        const ssize_t n = ::recv(c->socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && !WouldBlock(errno))) DropSlot(server, i, message);
    }
}

// Takes the accepted socket into a free slot, or closes it at once when every
// slot is taken by a live client (the peer sees its connection end rather than
// hang unserved).
void TakeClient(TcpServer* server, int sock, const sockaddr_in& peer, char* message) {
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
    // Peers are probed only when the slots are full. FreeSlot is asked again afterwards, because
    // the probe may have freed one.
    if (FreeSlot(server) < 0) DropClosedPeers(server, message);
    const int slot = FreeSlot(server);
    if (slot < 0) {
        ::close(sock);
        trace(1, "accsock: all %d slots taken, refused addr=%s port=%d\n", TCP_CLIENT_SLOTS, address,
              ntohs(peer.sin_port));
        return;
    }
    // setsock closes the socket on failure, and the slot has not been touched yet, so returning
    // leaves it free.
    if (!setsock(sock, message)) return;
    TcpConnection* c = &server->clients[slot];
    ClearConnection(c);
    TcpSlotOutput& o = server->out[slot];
    // Has to come before the whole slot is overwritten, or the pointer to a copied tail would be
    // lost with its memory.
    ForgetRest(&o);
    const uint64_t head = server->io.marks ? server->io.marks->head : 0;
    // The new client starts at the head, so it gets what is queued from now on and not the
    // backlog. The connection number goes up by one, which lets TcpSvr_ClientLines tell this
    // client from the slot's previous one. replyEnd equals the position, so no replies are owed.
    o = TcpSlotOutput{head, 0, 0, 0, o.connection + 1, nullptr, 0, 0, head};
    c->socket = sock;
    c->socketAddress = peer;
    CopyText(c->address, address);
    c->port = ntohs(peer.sin_port);
    c->state = 2;
    c->lastActive = TickNow();
    SocketsChanged(server);
    trace(1, "accsock: connected sock=%d addr=%s port=%d\n", sock, c->address, c->port);
}

}  // namespace

int waittcpsvr(TcpServer* server, char* message) {
    if (!server) return 0;
    // Every connection waiting is taken in one pass, so that a burst of clients
    // never overflows the listen queue (a connection the kernel completes while
    // the queue is full is lost, yet its client believes it is connected).
    while (server->svr.state >= 1) {
        // The loop ends when no connection is waiting, on an accept problem, or when the server
        // isn't running. A failed poll takes the error path below without calling accept.
        const int ready = PollSock(server->svr.socket, POLLIN);
        if (ready == 0) break;
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        const int sock = ready < 0 ? -1
                                   : ::accept4(server->svr.socket, reinterpret_cast<sockaddr*>(&peer), &len,
                                               SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (sock < 0) {
            // A connection can vanish between the poll and the accept. That is no error, merely
            // the end of the waiting ones.
            if (ready > 0 && WouldBlock(errno)) break;
            SetMessage(message, "accsock: accept error sock=%d err=%d\n", server->svr.socket, errno);
            break;
        }
        TakeClient(server, sock, peer, message);
    }
    // TakeClient doesn't update the server's state itself; this call turns state 1 into 2 after
    // the first client. The result is 1 while at least one client is connected.
    updatetcpsvr(server, message);
    return server->svr.state == 2 ? 1 : 0;
}

// Returns one piece from the first slot that has data, so several calls are needed to empty
// several clients. *client is set only when bytes are returned.
int readtcpsvr(TcpServer* server, void* buffer, int size, int* client, char* message) {
    if (!waittcpsvr(server, message) || !buffer || size <= 0) return 0;
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        TcpConnection* c = &server->clients[i];
        // A client that is owed too many reply bytes isn't read, so it can't ask for more until it
        // has taken what is waiting. Its unread input stays in the socket, and the idle check is
        // passed over here too.
        if (c->state != 2 || TcpSvr_RepliesHeld(server, i)) continue;
        int ready = PollSock(c->socket, POLLIN);
        ssize_t n = 0;
        int err = 0;
        if (ready > 0) {
            errno = 0;
            n = ::recv(c->socket, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
            err = n < 0 ? errno : 0;
            if (n < 0 && WouldBlock(err)) ready = 0;
        }
        if (ready <= 0) {
            CheckIdle(server, i, "readtcpsvr", message);
            continue;
        }
        if (n > 0) {
            c->lastActive = TickNow();
            server->io.received += static_cast<int32_t>(n);
            if (client) *client = i;
            // Remembers which connection the bytes came from. TcpSvr_ClientLines compares this
            // number, so it should be called for this slot before the next read.
            server->readConnection = server->out[i].connection;
            return static_cast<int>(n);
        }
        if (err != 0) SetMessage(message, "readtcpsvr: recv error sock=%d err=0x%x\n", c->socket, err);
        // Reached on a receive error and on a count of 0, which means the peer has closed. The
        // pass ends here, and the remaining slots are looked at on the next call.
        DropSlot(server, i, message);
        return 0;
    }
    return 0;
}

int writetcpsvr(TcpServer* server, const void* data, int length, char* message) {
    if (!waittcpsvr(server, message)) return 0;
    bool whole = false;
    WriteClients(server, data, length, message, &whole);
    return whole ? length : 0;
}

FBuffer* TcpSvr_ClientLines(TcpServer* server, int slot, bool* fresh) {
    if (fresh) *fresh = false;
    if (!server || slot < 0 || slot >= TCP_CLIENT_SLOTS) return nullptr;
    FBuffer* lines = &server->clientLines[slot];
    // The buffer is created when a slot first needs it and kept for later clients of the slot
    // until the server closes.
    if (!lines->ring && FBufferCreate(lines, TCP_CLIENT_LINES) != 0) return nullptr;
    // A different number means that the slot has a new client, and a half line left by the
    // previous one must not be joined to its input. Connection numbers start at 1 and the zeroed
    // record at 0, so a slot's first use is fresh as well.
    if (server->lineConnection[slot] != server->readConnection) {
        FBufferFlush(lines);
        server->lineConnection[slot] = server->readConnection;
        if (fresh) *fresh = true;
    }
    return lines;
}

// Gives each connected client one turn at the ring: first the rest of a copied packet, then up to
// one piece from its own position. Clients don't wait for each other, and the ring is released at
// the end, up to the slowest one.
int SendQueued_TcpSvr(TcpServer* server, char* message, int* written) {
    if (written) *written = 0;
    if (!server || !server->io.marks || !server->io.sendRing) return 0;
    waittcpsvr(server, message);
    SendMarks* m = server->io.marks;
    Rng* ring = server->io.sendRing;
    // Taken once for the pass. The offsets below are measured from this tail, so the ring's read
    // end must not move until every slot has been served, which is why ReleaseRing comes after the
    // loop.
    const uint64_t tail = MarksTail(m, ring);
    int most = 0;
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        TcpConnection* c = &server->clients[i];
        TcpSlotOutput& o = server->out[i];
        if (c->state != 2) continue;
        o.pos = std::clamp(o.pos, tail, m->head);  // the ring may have been emptied under it
        // Sends one piece to the client: the bytes its socket took, or 0 when it
        // took nothing (not ready: its idle time is checked; a failed send: it is
        // dropped).
        auto sendPiece = [&](auto&& send) -> ssize_t {
            int ready = PollSock(c->socket, POLLOUT);
            ssize_t k = 0;
            int err = 0;
            if (ready > 0) {
                errno = 0;
                k = send();
                err = k < 0 ? errno : 0;
                if (k < 0 && WouldBlock(err)) ready = 0;  // nothing was sent: as not ready
            }
            if (ready <= 0) {
                CheckIdle(server, i, "writetcpsvr", message);
                // Returning 0 makes the loop leave this slot. That matters after a drop, when the
                // socket is closed and the copied tail has been freed.
                return 0;
            }
            if (k <= 0) {
                if (err != 0)
                    SetMessage(message, "writetcpsvr: send error i=%d sock=%d err=%d\n", i, c->socket, err);
                DropSlot(server, i, message);
                return 0;
            }
            c->lastActive = TickNow();
            server->io.sent += static_cast<int32_t>(k);
            most = std::max(most, static_cast<int>(k));
            return k;
        };
        if (o.rest) {
            // The tail of the packet it was cut off in comes before anything more.
            const int n = o.restLength - o.restSent;
            const ssize_t k = sendPiece(
                [&] { return ::send(c->socket, o.rest + o.restSent, static_cast<size_t>(n), kSendFlags); });
            if (k <= 0) continue;
            o.restSent += static_cast<int32_t>(k);
            // The copy isn't fully sent, so nothing from the ring may follow yet; the new bytes
            // would land in the middle of the old packet.
            if (o.restSent < o.restLength) continue;
            ForgetRest(&o);
        }
        // A cut client is sent no further than the end of its packet. With pos 1040, a packet
        // ending at 1100 and the head at 9000, that is 60 bytes instead of 7960.
        const uint64_t end = o.cut ? MarksEndAfter(m, o.pos) : m->head;
        const int n = static_cast<int>(std::min<uint64_t>(end - o.pos, kTcpSendPiece));
        // With nothing queued the socket isn't polled and the idle time isn't checked in this
        // pass.
        if (n > 0) {
            const ssize_t k =
                sendPiece([&] { return SendFromRing(c->socket, ring, static_cast<int>(o.pos - tail), n); });
            if (k <= 0) continue;
            // What the socket took; the client's rest waits at its place in the ring.
            o.pos += static_cast<uint64_t>(k);
        }
        // The packet is finished, so the client stands at a boundary and can jump to the newest
        // packet. A partial send leaves pos short of end and the mark stays for the next pass.
        if (o.cut && o.pos == end) SkipToHead(server, i);
    }
    const int left = ReleaseRing(server);
    if (written) *written = most > 0 ? 1 : 0;
    // The largest number of bytes taken by one client in one send, not the sum over the clients.
    // If no socket took anything, it is the number of bytes the ring released; *written tells the
    // two cases apart.
    return most > 0 ? most : left;
}

void Replied_TcpSvr(TcpServer* server, int client) {
    if (!server || !server->io.marks || client < 0 || client >= TCP_CLIENT_SLOTS) return;
    // Everything queued up to now counts as owed to this client until its position passes this
    // point, so the call belongs after the reply has been put into the ring.
    if (server->clients[client].state == 2) server->out[client].replyEnd = server->io.marks->head;
}

bool TcpSvr_RepliesHeld(const TcpServer* server, int slot) {
    const TcpSlotOutput& o = server->out[slot];
    // A client that was moved past replyEnd owes nothing for the ring, hence the guard against an
    // unsigned wrap. With replyEnd 5000, pos 4200 and a copied tail of 300 bytes with 100 sent,
    // 800 + 200 = 1000 bytes are compared with the bound. The slot must be in range; it isn't
    // checked.
    const uint64_t owed = o.replyEnd > o.pos ? o.replyEnd - o.pos : 0;
    return owed + static_cast<uint64_t>(o.restLength - o.restSent) > TCP_REPLY_BOUND;
}

void Relieve_TcpSvr(TcpServer* server) {
    // Acts when less than an eighth of the send ring is free. Clients more than half a ring behind
    // are then cut loose, provided another connected client is within that half.
    if (!server || !server->io.marks || rngFreeBytes(server->io.sendRing) >= STR_SEND_RING / 8) return;
    const SendMarks* m = server->io.marks;
    const uint64_t far = STR_SEND_RING / 2;
    // Only a client that holds back a faster one is cut loose here; when all lag,
    // the full ring decides (DropQueued_TcpSvr).
    bool fastOne = false;
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i)
        fastOne = fastOne || (server->clients[i].state == 2 && m->head - server->out[i].pos <= far);
    if (!fastOne) return;
    bool cut = false;
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        TcpSlotOutput& o = server->out[i];
        // A client that is already cut is passed over, since it has its order to finish the packet
        // and skip.
        if (server->clients[i].state != 2 || o.cut || m->head - o.pos <= far) continue;
        CutLoose(server, i);
        cut = true;
    }
    // Clients that skipped at once no longer hold bytes, so the ring can shrink now. Those still
    // inside a packet hold it until they finish.
    if (cut) ReleaseRing(server);
}

// The stronger step after Relieve_TcpSvr: the connected clients are moved on regardless of how far
// behind they are. Those at a packet start skip at once, and those inside a packet get one chance
// to finish it before the copy is made.
void DropQueued_TcpSvr(TcpServer* server, char* message) {
    if (!server || !server->io.marks) return;
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        TcpConnection* c = &server->clients[i];
        if (c->state != 2) continue;
        TcpSlotOutput& o = server->out[i];
        if (o.cut && !o.rest && !MarksAtStart(server->io.marks, o.pos)) {
            // Told to finish its packet long ago and still inside it: it would
            // hold the ring.  It gets the rest of that packet from a copy and
            // stays connected; a client is dropped only by a failed send or the
            // idle limit.
            if (DetachRest(server, i)) continue;
            SetMessage(message, "writetcpsvr: tcp cli too slow i=%d sock=%d\n", i, c->socket);
            trace(1, "writetcpsvr: tcp cli too slow i=%d sock=%d\n", i, c->socket);
            // The skip and its counting come before DropSlot because DropSlot writes the missed
            // totals to the trace.
            ++o.missedLogs;
            SkipToHead(server, i);
            DropSlot(server, i, message);
            continue;
        }
        CutLoose(server, i);
    }
    ReleaseRing(server);
}

void StateConnBlock(const TcpConnection* c, char* text) {
    StatText t(text, true);
    t.add("    state = %d\n", c->state);
    t.add("    saddr = %s\n", c->address);
    t.add("    port  = %d\n", c->port);
    t.add("    port_local = %d\n", c->localPort);
    t.add("    sock  = %d\n", c->socket);
    t.add("    inactime  = %d\n", c->idleTime);
}

void StateIoLines(const PortIo* io, char* text) {
    StatText t(text, true);
    Rng* rx = io->rxBuffer ? io->rxBuffer->ring : nullptr;
    t.add("  rcvbuf(free/used) = %d | %d\n", rngFreeBytes(rx), rngNBytes(rx));
    t.add("  sndbuf(free/used) = %d | %d\n", rngFreeBytes(io->sendRing), rngNBytes(io->sendRing));
    t.add("  total(send/recv)  = %d | %d\n", io->sent, io->received);
}

// A null server counts as state 0. Free slots are left out of the text, and a client's missed line
// appears only once it has lost packets.
int statetcpsvr(TcpServer* server, char* text) {
    int state = server ? server->svr.state : 0;
    if (!StateTextHead(text, "tcpsvr", state)) return state;
    StatText t(text, true);
    t.add("  svr:\n");
    StateConnBlock(&server->svr, text);
    StateIoLines(&server->io, text);
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        if (server->clients[i].state == 0) continue;
        StatText(text, true).add("  cli#%d:\n", i);
        StateConnBlock(&server->clients[i], text);
        const TcpSlotOutput& o = server->out[i];
        if (o.missedLogs > 0)
            StatText(text, true)
                .add("    missed(logs/bytes) = %u | %llu\n", o.missedLogs,
                     static_cast<unsigned long long>(o.missedBytes));
    }
    return state;
}

// Slot -1 stands for the listening socket, 0 and up for the clients. A result of -1 means there is
// no descriptor to wait on, and a slot out of range gives the same.
int GetFd_TcpSvr(TcpServer* server, int slot) {
    if (!server || server->svr.state <= 0 || slot < -1 || slot >= TCP_CLIENT_SLOTS) return -1;
    if (slot == -1) return server->svr.socket;
    const TcpConnection& c = server->clients[slot];
    return c.state != 0 ? c.socket : -1;
}

// The highest descriptor of the listening socket and the connected clients; select() wants this
// value plus one.
int GetMaxFd_TcpSvr(TcpServer* server) {
    if (!server || server->svr.state < 1) return -1;
    int fd = server->svr.socket;
    for (const TcpConnection& c : server->clients) {
        if (c.state != 0 && c.socket > fd) fd = c.socket;
    }
    return fd;
}

int IsFdSet_TcpSvr(TcpServer* server, fd_set* set, int* slot) {
    if (!server || server->svr.state <= 0 || !set) return 0;
    // FD_ISSET on a descriptor of FD_SETSIZE or more would read outside the set, so such sockets
    // count as not set.
    auto inSet = [set](int fd) { return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, set); };
    // The listening socket is looked at first and hides ready clients in the same set. Just one
    // hit is reported per call, with *slot -1 for a new connection.
    if (inSet(server->svr.socket)) {
        if (slot) *slot = -1;
        return 1;
    }
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) {
        const TcpConnection& c = server->clients[i];
        if (c.state != 0 && inSet(c.socket)) {
            if (slot) *slot = i;
            return 1;
        }
    }
    return 0;
}

int CheckSendRng_TcpSvr(TcpServer* server) {
    if (!server || server->svr.state == 0) return 0;
    // The ring is released by the slowest client, so this is the backlog of the one furthest
    // behind and can stay above 0 while others have received everything.
    return rngNBytes(server->io.sendRing);
}

// ---- TCP client ----

TcpClient* opentcpcli(const char* path, char* message) {
    TcpClient* cl = static_cast<TcpClient*>(std::calloc(1, sizeof(TcpClient)));
    if (!cl) return nullptr;
    TcpConnection* c = &cl->con;
    ClearConnection(c);
    char portText[TCP_TEXT_LEN];
    char localText[TCP_TEXT_LEN] = "";
    decodetcppath(path, c->address, portText, localText, nullptr, nullptr, nullptr, nullptr);
    if (!ReadPortText(portText, &c->port)) {
        SetMessage(message, "port error: %s", portText);
        std::free(cl);
        return nullptr;
    }
    // The local port is optional; -1 tells gentcp to skip the bind.
    if (!ReadPortText(localText, &c->localPort)) c->localPort = -1;
    c->reconnectInterval = TcpReconnectMs();
    // Counted from now, so the first connect also waits out the reconnect interval. Opening the
    // client never yields a finished connection; that comes with later calls of waittcpcli.
    c->disconnectTick = TickNow();
    cl->reconnectDelay = TcpReconnectMs();
    cl->inactivityTimeout = TcpInactivityMs();
    if (!gentcp(c, 1, message)) {
        std::free(cl);
        return nullptr;
    }
    if (!CreatePortIo(&cl->io, &c->socket, ReportPortIoFailure)) {
        std::free(cl);
        return nullptr;
    }
    return cl;
}

void closetcpcli(TcpClient* client) {
    if (!client) return;
    PortIoRelease(&client->io);
    CloseSock(&client->con.socket);
    std::free(client);
}

int consock(TcpClient* client, char* message) {
    if (!client) return 0;
    TcpConnection* c = &client->con;
    // A negative interval turns connecting off, and 0 connects on every call without waiting.
    if (c->reconnectInterval < 0) return 0;
    int32_t gap = TickSince(c->disconnectTick);
    if (c->reconnectInterval != 0 && gap < c->reconnectInterval) return 0;
    trace(1, "tcon %d tdis %d tick gap %d\n", TickNow(), c->disconnectTick, gap);
    // Set at each attempt, so looking again at a connect still in progress is also spaced by the
    // interval.
    c->disconnectTick = TickNow();

    // Without O_NONBLOCK the connect would hold the caller until the peer answers or the system
    // gives up.
    int flags = fcntl(c->socket, F_GETFL, 0);
    if (flags >= 0) fcntl(c->socket, F_SETFL, flags | O_NONBLOCK);
    int err = 0;
    if (::connect(c->socket, reinterpret_cast<sockaddr*>(&c->socketAddress), sizeof(c->socketAddress)) != 0)
        err = errno;
    // These results mean connected or still on the way. A later call repeats the connect on the
    // same socket and gets EALREADY or EISCONN, so one attempt can span several calls.
    if (err == 0 || err == EISCONN || err == EINPROGRESS || err == EALREADY) {
        if (PollSock(c->socket, POLLIN | POLLOUT) <= 0) {
            SetMessage(message, "connecting...");
            trace(1, "hal sock connecting...\n");
            return 0;
        }
        // A refused connect also reads as ready: the socket's error tells.
        int soerr = 0;
        socklen_t len = sizeof(soerr);
        if (getsockopt(c->socket, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
        err = soerr;
    }
    if (err != 0 && err != EISCONN) {
        SetMessage(message, "connect error (%d)", err);
        trace(1, "consock: connect error sock=%d addr=%s:%d err=%d\n", c->socket, c->address, c->port, err);
        // A socket whose connect failed isn't reused. State 0 makes waittcpcli open a new one
        // through gentcp.
        CloseSock(&c->socket);
        c->state = 0;
        return 0;
    }
    SetMessage(message, "%s", c->address);
    int32_t tact = TickSince(c->lastActive);
    c->state = 2;
    RaiseFlag(&client->socketsChanged);
    c->lastActive = TickNow();
    trace(1, "consock: connected sock=%d addr=%s:%d tact %ums\n", c->socket, c->address, c->port,
          static_cast<unsigned>(tact));
    return 1;
}

// Moves the client forward through its states: 0 gets a new socket, 1 tries to connect, 2 is
// checked for silence. One call can pass through several of them. It returns 1 only when
// connected, and the read and write functions start with it, so they also drive the reconnecting.
int waittcpcli(TcpClient* client, char* message) {
    if (!client) return 0;
    TcpConnection* c = &client->con;
    if (c->state < 0) return 0;
    if (c->state == 0 && !gentcp(c, 1, message)) return 0;
    if (c->state == 1 && !consock(client, message)) return 0;
    // A timeout of 0 or less turns this check off. Reads and writes both refresh lastActive, so
    // either direction keeps the connection alive.
    if (c->state == 2 && client->inactivityTimeout > 0 &&
        TickSince(c->lastActive) > client->inactivityTimeout) {
        SetMessage(message, "timeout");
        trace(1, "waittcpcli: inactive timeout %u %u %u sock=%d\n", static_cast<unsigned>(TickNow()),
              static_cast<unsigned>(c->lastActive), static_cast<unsigned>(client->inactivityTimeout),
              c->socket);
        Disconnect(client);
        return 0;
    }
    return c->state == 2 ? 1 : 0;
}

void discontcp(TcpClient* client) {
    if (client) Disconnect(client);
}

int readtcpcli(TcpClient* client, void* buffer, int size, char* message) {
    if (!waittcpcli(client, message) || !buffer || size <= 0) return 0;
    TcpConnection* c = &client->con;
    if (PollSock(c->socket, POLLIN) <= 0) {
        c->idleTime = TickSince(c->lastActive);
        return 0;
    }
    errno = 0;
    ssize_t n = ::recv(c->socket, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0) {
        c->lastActive = TickNow();
        client->io.received += static_cast<int32_t>(n);
        return static_cast<int>(n);
    }
    // A count of 0 is the peer's orderly close and leaves err at 0, which selects the
    // "disconnected" message.
    int err = n < 0 ? errno : 0;
    if (n < 0 && WouldBlock(err)) return 0;
    if (err != 0) {
        trace(1, "readtcpcli: recv error sock=%d err=%d\n", c->socket, err);
        SetMessage(message, "recv error (%d)", err);
    } else {
        SetMessage(message, "disconnected");
    }
    Disconnect(client);
    return 0;
}

int writetcpcli(TcpClient* client, const void* data, int length, char* message) {
    if (!waittcpcli(client, message) || !data || length <= 0) return 0;
    TcpConnection* c = &client->con;
    if (PollSock(c->socket, POLLOUT) <= 0) {
        c->idleTime = TickSince(c->lastActive);
        return 0;
    }
    errno = 0;
    ssize_t n = ::send(c->socket, data, static_cast<size_t>(length), kSendFlags);
    // A partial send is a success here, unlike in the direct server write. The caller must go on
    // from the returned count.
    if (n > 0) {
        // What the peer's socket took; the rest waits in the send ring.
        c->lastActive = TickNow();
        client->io.sent += static_cast<int32_t>(n);
        return static_cast<int>(n);
    }
    int err = n < 0 ? errno : 0;
    if (n < 0 && WouldBlock(err)) return 0;
    if (err != 0)
        SetMessage(message, "send error (%d)", err);
    else
        SetMessage(message, "disconnected");
    Disconnect(client);
    return 0;
}

int statetcpcli(TcpClient* client, char* text) {
    int state = client ? client->con.state : 0;
    if (!StateTextHead(text, "tcpcli", state)) return state;
    StatText t(text, true);
    t.add("  svr:\n");
    StateConnBlock(&client->con, text);
    StatText a(text, true);
    // The first value counts from the last transfer or successful connect, the second from the
    // last connect attempt or disconnect, since consock rewrites that tick.
    a.add("  act(ms)   = %d\n", TickSince(client->con.lastActive));
    a.add("  dis(ms)   = %d\n", TickSince(client->con.disconnectTick));
    StateIoLines(&client->io, text);
    return state;
}

int GetFd_TcpCli(TcpClient* client) {
    // While the client is still connecting the result is -1, so a task waiting on descriptors sees
    // the socket only after consock has raised socketsChanged.
    return client && client->con.state >= 2 ? client->con.socket : -1;
}

int IsFdSet_Tcp(TcpConnection* c, fd_set* set) {
    if (!c || c->state == 0 || !set || c->socket < 0 || c->socket >= FD_SETSIZE) return 0;
    return FD_ISSET(c->socket, set) ? 1 : 0;
}

int CheckSendRng_Tcp(TcpClient* client) {
    if (!client || client->con.state == 0) return 0;
    return rngNBytes(client->io.sendRing);
}

// ---- UDP ----

UdpServer* openudpsvr(const char* path, char* message) {
    UdpServer* s = static_cast<UdpServer*>(std::calloc(1, sizeof(UdpServer)));
    if (!s) return nullptr;
    ClearUdp(&s->udp);
    char portText[TCP_TEXT_LEN];
    decodetcppath(path, s->udp.address, portText, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!ReadPortText(portText, &s->udp.port)) {
        SetMessage(message, "openudpsvr: port error port=%s\n", portText);
        std::free(s);
        return nullptr;
    }
    // The server has no peer at this point. It stays in state 1 until a first datagram arrives,
    // and writes do nothing before that.
    if (!genudp(&s->udp, 0, message)) {
        std::free(s);
        return nullptr;
    }
    if (!CreatePortIo(&s->udp.io, &s->udp.socket, ReportPortIoFailure)) {
        std::free(s);
        return nullptr;
    }
    return s;
}

UdpPort* openudpcli(const char* path, char* message) {
    UdpPort* p = static_cast<UdpPort*>(std::calloc(1, sizeof(UdpPort)));
    if (!p) return nullptr;
    ClearUdp(p);
    char portText[TCP_TEXT_LEN];
    char localText[TCP_TEXT_LEN] = "";
    decodetcppath(path, p->address, portText, localText, nullptr, nullptr, nullptr, nullptr);
    if (!ReadPortText(portText, &p->port)) {
        SetMessage(message, "openudpcli: port error port=%s\n", portText);
        std::free(p);
        return nullptr;
    }
    if (!ReadPortText(localText, &p->localPort)) p->localPort = -1;
    if (!genudp(p, 1, message)) {
        std::free(p);
        return nullptr;
    }
    if (!CreatePortIo(&p->io, &p->socket, ReportUdpIoFailure)) {
        std::free(p);
        return nullptr;
    }
    return p;
}

void closeudpsvr(UdpServer* server) {
    if (!server) return;
    PortIoRelease(&server->udp.io);
    CloseSock(&server->udp.socket);
    std::free(server);
}

void closeudpcli(UdpPort* client) {
    if (!client) return;
    PortIoRelease(&client->io);
    CloseSock(&client->socket);
    std::free(client);
}

int readudpsvr(UdpServer* server, void* buffer, int size, char* message) {
    if (!server || server->udp.state == 0 || !buffer || size <= 0) return 0;
    sockaddr_in from{};
    ssize_t n = UdpRead(&server->udp, buffer, size, &from, "readudpsvr", message);
    if (n <= 0) return 0;
    // The latest sender becomes the peer, so answers go to whoever sent last. A datagram longer
    // than the buffer is cut by recvfrom and its remainder is lost.
    server->peer = from;
    inet_ntop(AF_INET, &from.sin_addr, server->peerAddress, sizeof(server->peerAddress));
    server->peerPort = ntohs(from.sin_port);
    return UdpTook(&server->udp, n);
}

int writeudpsvr(UdpServer* server, const void* data, int length, char* message) {
    // State 2 is required because the peer's address is known only from a received datagram.
    if (!server || server->udp.state != 2) return 0;
    return UdpSend(&server->udp, &server->peer, data, length, "writeudpsvr", message);
}

int readudpcli(UdpPort* p, void* buffer, int size, char* message) {
    if (!p || p->state == 0 || !buffer || size <= 0) return 0;
    sockaddr_in from{};
    ssize_t n = UdpRead(p, buffer, size, &from, "readudpcli", message);
    if (n <= 0) return 0;
    // The address alone is compared, not the port. A datagram from elsewhere is consumed and
    // dropped without refreshing lastActive or changing the state.
    if (from.sin_addr.s_addr != p->peerFilter.s_addr) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        trace(1, "readudpcli: datagram from %s:%d dropped\n", text, ntohs(from.sin_port));
        return 0;
    }
    p->socketAddress = from;  // the peer may answer from another port
    return UdpTook(p, n);
}

int writeudpcli(UdpPort* p, const void* data, int length, char* message) {
    // State 1 is enough here, since the address comes from the path; the client can send before it
    // has received anything.
    if (!p || p->state == 0) return 0;
    return UdpSend(p, &p->socketAddress, data, length, "writeudpcli", message);
}

namespace {
void UdpBlock(const UdpPort* p, char* text) {
    StatText t(text, true);
    t.add("    state = %d\n", p->state);
    t.add("    saddr = %s\n", p->address);
    t.add("    port  = %d\n", p->port);
    t.add("    port_local  = %d\n", p->localPort);
    t.add("    sock  = %d\n", p->socket);
    t.add("    inactime  = %d\n", p->idleTime);
}
}  // namespace

int stateudpsvr(UdpServer* server, char* text) {
    int state = server ? server->udp.state : 0;
    if (!StateTextHead(text, "udpsvr", state)) return state;
    UdpBlock(&server->udp, text);
    StatText a(text, true);
    a.add("  cli:\n");
    // State 1 also returns after a failed send or receive, and the last peer is then no longer
    // shown.
    if (state == 1) {
        a.add("      none");
    } else {
        a.add("    saddr = %s\n", server->peerAddress);
        a.add("    port  = %d\n", server->peerPort);
    }
    a.add("  act(ms)   = %d\n", TickSince(server->udp.lastActive));
    StateIoLines(&server->udp.io, text);
    return state;
}

int stateudpcli(UdpPort* client, char* text) {
    int state = client ? client->state : 0;
    if (!StateTextHead(text, "udpcli", state)) return state;
    StatText t(text, true);
    t.add("  svr:\n");
    UdpBlock(client, text);
    StatText(text, true).add("  act(ms)   = %d\n", TickSince(client->lastActive));
    StateIoLines(&client->io, text);
    return state;
}

int GetFd_UdpSvr(UdpServer* server) {
    // State 1 is enough, unlike for the TCP client: a bound UDP socket can receive before it has a
    // peer.
    return server && server->udp.state != 0 ? server->udp.socket : -1;
}

int GetFd_UdpCli(UdpPort* client) {
    return client && client->state != 0 ? client->socket : -1;
}

int IsFdSet_UdpSvr(UdpServer* server, fd_set* set) {
    // The server holds a UdpPort of the same type as the client's, so the client's check serves
    // both.
    return server ? IsFdSet_UdpCli(&server->udp, set) : 0;
}

int IsFdSet_UdpCli(UdpPort* client, fd_set* set) {
    if (!client || client->state == 0 || !set) return 0;
    int fd = client->socket;
    return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, set) ? 1 : 0;
}
