// NTRIP ports (version 1 style requests over HTTP/1.0): the NTRIP server that
// uploads to a caster (stream type 6), the NTRIP client that downloads a mount
// point (type 7), and the two casters: one that NTRIP servers upload to (type 10)
// and one that NTRIP clients download from (type 11).  Servers and clients run over
// a TcpClient, casters over a TcpServer (stream/tcpip.h), which also hold the
// ports' send rings, receive frame buffers and RTCM records.
//
// Every function runs under the stream lock of its port; the caster's source table
// has a lock of its own.  Nothing blocks: each socket poll has a zero time-out.
// The password is kept for the requests and the credential check only: no state
// text, message or trace of this file shows it.
#pragma once

#include <cstdint>

#include "platform/os.h"
#include "stream/tcpip.h"

constexpr int NTRIP_BUFF = 32768;  // reply and request buffers (at most 32,767 received)
constexpr int NTRIP_TEXT = 256;
constexpr int NTRIP_CLI_PORT = 2101;  // client and caster of clients
constexpr int NTRIP_SVR_PORT = 80;    // server and caster of servers
constexpr const char* NTRIP_AGENT = "KAVEX";
constexpr const char* NTRIP_SERVER_VER = "2.4.3";
constexpr const char* NTRIP_SERVER_BUILD = "b29";

// The object of stream types 6 (server) and 7 (client).
struct NtripPort {
    int32_t state;       // 0 request to send, 1 reply awaited, 2 streaming
    int32_t type;        // 0 server, 1 client
    int32_t replyCount;  // bytes held in reply
    char url[NTRIP_TEXT];
    char mountPoint[NTRIP_TEXT];
    char user[NTRIP_TEXT];
    char password[NTRIP_TEXT];
    char sourceString[NTRIP_TEXT];
    // The caster's reply while it is awaited; once accepted, the data bytes that
    // came with it, handed out from the head before the socket is read again.
    char reply[NTRIP_BUFF];
    TcpClient* tcp;
};

// One client slot of a caster.
struct CasterConnection {
    int32_t state;  // 0 not yet accepted, 1 accepted
    char mountPoint[NTRIP_TEXT];
    char sourceString[NTRIP_TEXT];
    int32_t requestCount;
    char request[NTRIP_BUFF];  // the request received so far
};

// The object of stream types 10 (caster of servers) and 11 (caster of clients).
struct NtripCaster {
    int32_t state;                     // the TCP server's state, refreshed on every read and write
    int32_t type;                      // 0 accepts NTRIP servers, 1 serves NTRIP clients
    char mountPoint[NTRIP_TEXT];       // of the connection that delivered the last data read
    char configuredMount[NTRIP_TEXT];  // the only mount point accepted; empty accepts any
    char user[NTRIP_TEXT];
    char password[NTRIP_TEXT];
    char* sourceTable;  // "STR;<mount point>;..." lines; null without a table
    SEM_ID lock;        // guards sourceTable
    TcpServer* server;
    CasterConnection connections[TCP_CLIENT_SLOTS];
};

// Base64 (RFC 4648 alphabet, "=" padding) of length bytes into out, NUL-terminated;
// the number of characters.  out must hold 4 * ceil(length / 3) + 1 bytes.
int encbase64(char* out, const unsigned char* data, int length);

// NTRIP server (type 0) and client (type 1).
NtripPort* openntrip(const char* path, int type, char* message);
void closentrip(NtripPort* port);
int waitntrip(NtripPort* port, char* message);
int readntrip(NtripPort* port, void* buffer, int size, char* message);
int writentrip(NtripPort* port, const void* data, int length, char* message);
int statentrip(NtripPort* port);
int statexntrip(NtripPort* port, char* text);

// Casters.
NtripCaster* openntripc(const char* path, int type, char* message);
void closentripc(NtripCaster* caster);
void wait_ntripc(NtripCaster* caster, char* message);
int readntripc(NtripCaster* caster, void* buffer, int size, int* client, char* message);
int writentripc(NtripCaster* caster, const void* data, int length, char* message);
// The piece rule of the send path: writes like writentripc and gives the bytes
// consumed (the whole piece once a connection took it whole or when no connection
// was tried, else 0).
int sendntripc(NtripCaster* caster, const void* data, int length, char* message);
int statentripc(NtripCaster* caster);
int statexntripc(NtripCaster* caster, char* text);
int test_mntpnt(NtripCaster* caster, const char* mountPoint);
