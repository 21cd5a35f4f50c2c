// TCP and UDP ports (stream types 3, 4, 12, 13), the transport of the NTRIP ports
// and casters, and the open-path decoder.
//
// Every socket is IPv4 and non-blocking in use: each poll has a zero time-out,
// sends and receives do not wait, and a client connects without blocking, one
// attempt per reconnect interval.  Address texts: a dotted number goes through
// the numeric parser, anything else through the resolver; nothing is ever added
// to a host table.  Servers listen on the address of the setting
// "net.listen_address" (default 0.0.0.0, every local address).
//
// The read, write, state and close functions run under the stream lock; the
// GetFd_/IsFdSet_/GetMaxFd_ functions are called without it by the receive and
// send tasks, and socketsChanged (read through Str_IsNetNeedUpdate) tells the
// receive task to rebuild its select sets.
#pragma once

#include <netinet/in.h>
#include <sys/select.h>

#include <cstdint>

#include "stream/stream.h"

constexpr int TCP_CLIENT_SLOTS = 32;
// The listen queue holds a whole burst of clients: a connection the kernel
// completes while the queue is full is lost to a client that believes it is
// connected.  Connections beyond the client slots are closed as they are taken.
constexpr int TCP_BACKLOG = TCP_CLIENT_SLOTS;
constexpr int TCP_SOCK_BUFFER = 131072;
constexpr int TCP_TEXT_LEN = 256;        // each decodetcppath output holds this many bytes
constexpr int TCP_CLIENT_LINES = 16384;  // bytes of a server client's command-line buffer
// A server client's commands are not read while more than this many bytes up to
// the end of the replies to its own commands wait to be sent to it: a client that
// writes commands faster than it reads is held back by its own reading, as a
// serial line's rate would hold it, and its replies are never lost to a full ring.
constexpr int TCP_REPLY_BOUND = 65536;

// One TCP end point.
struct TcpConnection {
    int32_t state;               // -1 failed, 0 closed, 1 waiting, 2 connected
    char address[TCP_TEXT_LEN];  // host or dotted address; the peer's for an accepted client
    int32_t port;                // remote port (client), listening port (server), peer port (slot)
    int32_t localPort;           // local port to bind a client to; -1 none
    sockaddr_in socketAddress;
    int32_t socket;             // -1 while none
    int32_t reconnectInterval;  // ms after a disconnect before the next connect; negative: never
    int32_t lastActive;         // tick of the last byte in or out, or of the connection
    int32_t idleTime;           // ms since lastActive when a poll last found the socket not ready
    int32_t disconnectTick;     // tick of the last disconnect or connect attempt
};

// What a server keeps per client slot beside its connection: the client's own
// place in the shared send ring, so that a slow client loses whole packets
// (logs) only and never holds back the others.
struct TcpSlotOutput {
    uint64_t pos;          // ring offset (SendMarks) of the next byte the client gets
    int32_t cut;           // lagging: finishes its packet, then skips to the newest
    uint32_t missedLogs;   // packets the client lost for being slow, this connection
    uint64_t missedBytes;  // their bytes
    uint32_t connection;   // accepts of this slot so far (a new client, a new number)
    // The tail of the packet a lagging client was inside when the ring filled,
    // copied out so that the ring need not keep it: the client gets it before
    // anything more from the ring (it still loses whole packets only).
    uint8_t* rest;
    int32_t restLength;
    int32_t restSent;
    // Ring offset just past the last reply to this client's own commands.
    uint64_t replyEnd;
};

struct TcpServer {
    TcpConnection svr;                        // the listening end point
    PortIo io;                                // shared by all clients
    TcpConnection clients[TCP_CLIENT_SLOTS];  // 0 free, 2 connected
    int32_t socketsChanged;                   // raised by accepts and drops
    // Counts accepts and drops (from 1 at open); the stream layer lists the
    // descriptors again only when it moved since the count it last listed at.
    uint32_t fdGeneration;
    uint32_t fdListed;
    int32_t idleLimit;  // ms without data before a client is dropped
    TcpSlotOutput out[TCP_CLIENT_SLOTS];
    // Each client's command lines apart (the receive task's, made at the client
    // slot's first bytes), and the connection whose bytes each one holds.
    FBuffer clientLines[TCP_CLIENT_SLOTS];
    uint32_t lineConnection[TCP_CLIENT_SLOTS];
    uint32_t readConnection;  // the connection of the last bytes readtcpsvr gave
};

struct TcpClient {
    TcpConnection con;
    PortIo io;
    int32_t inactivityTimeout;  // ms without data before the connection is dropped
    int32_t reconnectDelay;     // the reconnect interval restored after every disconnect
    int32_t socketsChanged;     // raised by connects and disconnects
};

struct UdpPort {
    int32_t state;  // -1 failed, 0 closed, 1 socket ready, 2 a datagram was received
    char address[TCP_TEXT_LEN];
    int32_t port;
    int32_t localPort;
    sockaddr_in socketAddress;  // destination; a client follows its peer's port
    int32_t socket;
    int32_t lastActive;
    int32_t idleTime;
    PortIo io;
    in_addr peerFilter;  // client: the only address whose datagrams are taken
};

struct UdpServer {
    UdpPort udp;
    char peerAddress[TCP_TEXT_LEN];  // source of the last datagram received
    int32_t peerPort;
    sockaddr_in peer;
};

// Path decoding: [user[:password]@]address[:port[:localport]][/mountpoint[:string]].
// Every output is optional and holds TCP_TEXT_LEN bytes (longer parts are cut).
// port, user, password, mount point and string are emptied first, the address is
// always written, the local port only when the path has one.  Without a local
// port output the port text keeps a second ":" and what follows.
void decodetcppath(const char* path, char* address, char* port, char* localPort, char* user, char* password,
                   char* mountPoint, char* string);
int errsock();
void trace_none();

// Socket creation.
int setsock(int socket, char* message);
int gentcp(TcpConnection* connection, int isClient, char* message);
int genudp(UdpPort* port, int isClient, char* message);
// The local port a socket is bound to; -1 when none.
int GetLocalPort(int socket);

// TCP server.
TcpServer* opentcpsvr(const char* path, char* message);
void closetcpsvr(TcpServer* server);
int waittcpsvr(TcpServer* server, char* message);
void updatetcpsvr(TcpServer* server, char* message);
int readtcpsvr(TcpServer* server, void* buffer, int size, int* client, char* message);
int writetcpsvr(TcpServer* server, const void* data, int length, char* message);
int statetcpsvr(TcpServer* server, char* text);
// The command-line buffer of a client slot, for the receive task right after
// readtcpsvr gave it bytes of that slot: emptied (and *fresh set) when they come
// from a new connection, so a half line a client left behind never joins the
// next client's line.  Null when the buffer cannot be made.
FBuffer* TcpSvr_ClientLines(TcpServer* server, int slot, bool* fresh);
// The send path of a server (under the stream lock): one pass over the clients,
// each offered up to 64 KiB from its own place in the ring; then
// the ring keeps only what the slowest client still needs (nothing without a
// client).  Gives the most bytes a client took (or, when that is 0, the bytes that
// left the ring); *written tells whether a client took any.
int SendQueued_TcpSvr(TcpServer* server, char* message, int* written);
// After a packet answering the client slot's command (Str_PackPush's message id
// for a server) went into the ring: the client's replies now end at the ring's head.
void Replied_TcpSvr(TcpServer* server, int client);
// Whether the slot's commands wait: more than TCP_REPLY_BOUND bytes up to the end
// of its replies have yet to reach the client.
bool TcpSvr_RepliesHeld(const TcpServer* server, int slot);
// After a packet went into the ring: with less than STR_SEND_RING / 8 free, a
// client more than half a ring behind a faster one loses the packets it has not
// begun (one inside a packet first finishes it).
void Relieve_TcpSvr(TcpServer* server);
// The ring is full: every client loses the packets it has not begun; one that
// was already told to finish its packet and did not gets the rest of that
// packet from a copy (dropped only when the copy cannot be made).
void DropQueued_TcpSvr(TcpServer* server, char* message);
int GetFd_TcpSvr(TcpServer* server, int slot);
int GetMaxFd_TcpSvr(TcpServer* server);
int IsFdSet_TcpSvr(TcpServer* server, fd_set* set, int* slot);
int CheckSendRng_TcpSvr(TcpServer* server);

// TCP client.
TcpClient* opentcpcli(const char* path, char* message);
void closetcpcli(TcpClient* client);
int consock(TcpClient* client, char* message);
int waittcpcli(TcpClient* client, char* message);
void discontcp(TcpClient* client);
int readtcpcli(TcpClient* client, void* buffer, int size, char* message);
int writetcpcli(TcpClient* client, const void* data, int length, char* message);
int statetcpcli(TcpClient* client, char* text);
int GetFd_TcpCli(TcpClient* client);
int IsFdSet_Tcp(TcpConnection* connection, fd_set* set);
int CheckSendRng_Tcp(TcpClient* client);
// State-text pieces appended to a text of STR_STAT_LEN bytes (also for NTRIP):
// the connection block and the buffer lines.
void StateConnBlock(const TcpConnection* connection, char* text);
void StateIoLines(const PortIo* io, char* text);

// UDP.
UdpServer* openudpsvr(const char* path, char* message);
UdpPort* openudpcli(const char* path, char* message);
void closeudpsvr(UdpServer* server);
void closeudpcli(UdpPort* client);
int readudpsvr(UdpServer* server, void* buffer, int size, char* message);
int writeudpsvr(UdpServer* server, const void* data, int length, char* message);
int readudpcli(UdpPort* client, void* buffer, int size, char* message);
int writeudpcli(UdpPort* client, const void* data, int length, char* message);
int stateudpsvr(UdpServer* server, char* text);
int stateudpcli(UdpPort* client, char* text);
int GetFd_UdpSvr(UdpServer* server);
int GetFd_UdpCli(UdpPort* client);
int IsFdSet_UdpSvr(UdpServer* server, fd_set* set);
int IsFdSet_UdpCli(UdpPort* client, fd_set* set);
