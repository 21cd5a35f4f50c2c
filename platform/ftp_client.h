// A small FTP client (RFC 959, passive mode, binary transfers as the caller
// sets them) in the shape of the network stack's ipftpc calls.  Connections are
// numbered from 1; every call on one connection is serialised by its own lock.
// No argument may carry CR, LF or NUL: such a call is refused.  Data
// connections go to the control connection's peer whatever address a PASV
// reply names.  Local paths are board paths (mapped below the data root);
// relative ones are taken from the directory set with ipcom_chdir.
//
// Results: ipftpc_open, ipftpc_list and ipftpc_close give IPFTPC_OK (299) on
// success; login, cmd, put and get the server's final reply code (200-299 on
// success).  Failures are negative codes that ipftpc_strerror names.
#pragma once

#include <netinet/in.h>

#include <cstdint>

constexpr int IPFTPC_OK = 299;
constexpr int IPFTPC_ERR_ARG = -1;      // missing or refused argument
constexpr int IPFTPC_ERR_CONNECT = -2;  // no connection to the server
constexpr int IPFTPC_ERR_IO = -3;       // the connection broke or timed out
constexpr int IPFTPC_ERR_REPLY = -4;    // a reply that is not FTP
constexpr int IPFTPC_ERR_ID = -5;       // no such connection
constexpr int IPFTPC_ERR_FILE = -6;     // the local file could not be read or written

// Receives the server's reply text of each command, and the listing of LIST.
using IpftpcConout = int (*)(void* user, const char* text, int length);
struct IpftpcAttr {
    IpftpcConout conout;  // null: none
    void* user;
    int timeoutMs;  // per reply and per transfer pause; 0: 10,000
};

int ipftpc_open(uint16_t* id, const sockaddr_in* server, const IpftpcAttr* attr);
int ipftpc_login(uint16_t id, const char* user, const char* password);
// Sends the command made from the format with one text argument ("MKD %s").
int ipftpc_cmd(uint16_t id, const char* format, const char* argument);
int ipftpc_list(uint16_t id, const char* format, const char* path);
int ipftpc_put(uint16_t id, const char* local, const char* remote, int append);
int ipftpc_get(uint16_t id, const char* local, const char* remote);
int ipftpc_close(uint16_t id);
const char* ipftpc_strerror(int code);
// Sets the local directory of a connection's file transfers; 0 or -1.
int ipcom_chdir(uint16_t id, const char* path);
// Parses a dotted IPv4 address: 1 parsed, 0 not.
int ipcom_inet_pton(int family, const char* text, void* out);
