// The network file system client, the host table and the file commands of the
// board's shell, as the storage and upload tasks use them.  NFS is simulated:
// the setting "nfs.export.<a.b.c.d>" names, relative to the data root, the
// directory that the server at that address exports; only such servers answer
// nfsPing, and nfsMount binds the board path to that directory.  Nothing here
// touches the host's mounts.  The host table and the credentials live in memory
// under one mutex.
#pragma once

#include <cstdint>

// Credentials of the NFS client (kept, and shown by nfsAuthUnixGet); 0.
int nfsAuthUnixSet(const char* machine, int uid, int gid, int ngids, const int* gids);
void nfsAuthUnixGet(char machine[64], int* uid, int* gid);

// The host table: the address of a name (-1 when unknown, network byte order
// otherwise), add and delete; 0 or -1.  An address text is a name like any
// other; nothing is sent to a system resolver.  Add refuses a malformed address,
// an empty or over-long name and a full table; a name already present takes the
// new address.
constexpr int HOST_TABLE_SIZE = 64;
int32_t hostGetByName(const char* name);
int hostAdd(const char* name, const char* address);
int hostDelete(const char* name, const char* address);
void hostTableReset();

// One echo to an address ("a.b.c.d"): 0 when a server answers, -1 otherwise.
int nfsPing(const char* address, int timeoutMs);

// Mounts the export of the host (a host-table name) on a board path; 0 or -1.
int nfsMount(const char* host, const char* exportPath, const char* localPath);
// 1 while something is mounted on the board path.
int nfsMountExists(const char* localPath);
// Unmounts a board path mounted by nfsMount; 0, -1 when it is not a mount.
int nfsUnmount(const char* localPath);

// The address of a network interface as dotted text; 0, -1 unknown interface.
int ifAddrGet(const char* interfaceName, char* address);

// Formats a RAM-disk volume: everything under the board path goes; 0 or -1.
int dosFsVolFormat(const char* boardPath, int options);
// Copies a board file to another board path; 0 or -1.
int copy(const char* from, const char* to);
// Removes a tree of the board's file systems (below the data root); 0, or the
// error number (ENOENT for a missing tree, EINVAL for a refused path).
int xdelete(const char* boardPath);
