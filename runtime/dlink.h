// A circular doubly linked list whose nodes come from a fixed pool.  Its one
// instance, FreqLink, holds the log subscriptions.  The list functions do not lock:
// every user takes the list's lock (a binary semaphore, priority-ordered, created
// full) around its walk or change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/os.h"

// One log subscription; its key is (active, port, logIndex, format).
struct LogSubscription {
    uint16_t active;    // 1 for an entry in use
    uint16_t port;      // port id of the output port
    uint16_t logIndex;  // row of the log table
    uint8_t format;
    uint8_t trigger;
    uint16_t period;  // milliseconds
    uint16_t offset;  // milliseconds
    uint8_t hold;     // 1: kept by a removal without force
};
static_assert(sizeof(LogSubscription) == 14 && std::is_standard_layout_v<LogSubscription>);
static_assert(offsetof(LogSubscription, format) == 6 && offsetof(LogSubscription, period) == 8 &&
              offsetof(LogSubscription, hold) == 12);

struct DBLinkNode {
    DBLinkNode* prev;
    DBLinkNode* next;
    LogSubscription payload;
    uint8_t inUse;  // 0: free
};

struct DBLink {
    DBLinkNode* head;  // the pool's first node; never carries a payload
    int capacity;      // nodes of the pool
    int count;         // entries, head excluded
    SEM_ID lock;
    DBLinkNode* pool;
};

constexpr int kFreqLinkNodes = 256;  // so at most 255 subscriptions

extern DBLink FreqLink;
DBLink* DBLink_Get();

int DBLinkInitial();                                                    // FreqLink over its own pool; 0
int create_dlink(void* pool, size_t poolBytes, DBLink* list);           // 0, -1
int DBLinkDeInit(DBLink* list);                                         // deletes the lock; 0
int DBLinkSetDefault();                                                 // 0
DBLinkNode* create_node(DBLink* list, const LogSubscription* payload);  // null when the pool is full

int dlink_size(const DBLink* list);
int dlink_is_empty(const DBLink* list);
LogSubscription* dlink_get(DBLink* list, int index);
LogSubscription* dlink_get_first(DBLink* list);
LogSubscription* dlink_get_last(DBLink* list);
DBLinkNode* get_node(DBLink* list, int index);
DBLinkNode* get_first_node(DBLink* list);
DBLinkNode* get_last_node(DBLink* list);

// Changes: 0 done, -1 refused.
int dlink_insert_first(DBLink* list, const LogSubscription* payload);
int dlink_insert(DBLink* list, int index, const LogSubscription* payload);
int dlink_append_last(DBLink* list, const LogSubscription* payload);  // updates an entry of the same key
int dlink_delete(DBLink* list, int index);
int dlink_delete_first(DBLink* list);
int dlink_delete_last(DBLink* list);
int dlink_deleteFF(DBLink* list, const LogSubscription* payload);  // the first entry of the same key
// Removes every entry of the port (0: every port) whose hold is not 1 (force: any hold).
DBLink* dlink_deleteNode(DBLink* list, int port, int force);
int dlink_emptyFF(DBLink* list);  // -1 when already empty
