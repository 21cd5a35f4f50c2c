// Helpers shared by the two message queues of the link ("/myMSGQ", "/mqEC20").
#pragma once

#include <atomic>

// Permission bits of the queues and mutexes: 0600, widened by the setting "ipc_mode".
unsigned kxipcObjectMode();
// The smaller of the wanted message count and the system's limit
// (/proc/sys/fs/mqueue/msg_max, 10 when unreadable).
long kxipcQueueLimit(long wanted);
// Opens a non-blocking queue of 16-byte messages under the tagged name.
// Create 1 asks for a new, exclusive queue; an existing one is unlinked (and a
// descriptor still held closed) and the queue opened with creation allowed.
// Create 0 opens the existing queue.  The descriptor (also kept in held), -1.
int kxipcOpenQueue(const char* baseName, long maxMsg, int create, std::atomic<int>& held);
