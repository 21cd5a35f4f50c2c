/*
 * Keeps subscription entries in a ring of nodes taken from a fixed array. SetUp clears that array
 * and takes its first node as the head, which must happen before entries can be added; the head
 * closes the ring, so linking and unlinking need no special case at the ends. An added entry goes
 * through create_node, which marks a free node and copies the payload, and then LinkAfter; a
 * removed one is unlinked and its mark cleared, which frees the node for reuse. The count has to
 * change together with the links, because the range checks and indexed walks rely on it.
 */
#include "runtime/dlink.h"
#include "platform/os.h"

#include <cstdio>
#include <cstring>

#include "runtime/trace.h"

DBLink FreqLink{};

namespace {

DBLinkNode g_freqPool[kFreqLinkNodes];

// Trigger, period, offset and hold are left out, so two requests that differ only in those count
// as the same subscription.
bool SameKey(const LogSubscription& a, const LogSubscription& b) {
    return a.active == b.active && a.port == b.port && a.logIndex == b.logIndex && a.format == b.format;
}

// Entry i (0 <= i < count), walking from the nearer end.
DBLinkNode* Reach(const DBLink* list, int i) {
    // The head sits one step before entry 0, so going forward takes i + 1 steps and going back
    // takes count - i. With 5 entries, entry 2 is reached by three next steps and entry 3 by two
    // prev steps.
    DBLinkNode* n = list->head;
    if (i <= list->count / 2) {
        for (int k = 0; k <= i; ++k) n = n->next;
    } else {
        for (int k = 0; k < list->count - i; ++k) n = n->prev;
    }
    return n;
}

// An empty list refuses any index because its count is 0; the head test also turns away a list
// that was never set up.
bool InRange(const DBLink* list, int index) {
    return list && list->head && index >= 0 && index < list->count;
}

void LinkAfter(DBLinkNode* at, DBLinkNode* n) {
    n->prev = at;
    n->next = at->next;
    // The old successor has to be redirected while at->next still names it. With the last two
    // steps swapped, n would become its own prev.
    at->next->prev = n;
    at->next = n;
}

void Unlink(DBLinkNode* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    // A removed node points only at itself, so a walk that goes on after a removal must have
    // fetched the next node beforehand.
    n->prev = n->next = n;
}

int SetUp(DBLink* list, DBLinkNode* pool, int capacity) {
    std::memset(pool, 0, static_cast<size_t>(capacity) * sizeof(DBLinkNode));
    list->pool = pool;
    list->head = pool;  // until the head is taken
    list->capacity = capacity;
    list->count = 0;
    // With the marks just zeroed this takes pool[0]. The head uses up one node of the capacity, so
    // a pool of one node gives a list that can hold no entry.
    list->head = create_node(list, nullptr);
    if (!list->head) return -1;
    list->lock = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
    if (!list->lock) consolePerror("semBCreate fail");
    return 0;
}

}  // namespace

DBLink* DBLink_Get() {
    return &FreqLink;
}

int DBLinkInitial() {
    return SetUp(&FreqLink, g_freqPool, kFreqLinkNodes);
}

// Bytes beyond the last whole node go unused. The list keeps pointing into the caller's memory,
// which must outlive it.
int create_dlink(void* pool, size_t poolBytes, DBLink* list) {
    if (!pool || !list || poolBytes / sizeof(DBLinkNode) < 1) return -1;
    size_t capacity = poolBytes / sizeof(DBLinkNode);
    if (capacity > 0x7FFFFFFF) return -1;
    return SetUp(list, static_cast<DBLinkNode*>(pool), static_cast<int>(capacity));
}

int DBLinkDeInit(DBLink* list) {
    // Clearing the handle makes a repeated call do nothing. The entries and the pool stay as they
    // are.
    if (list && list->lock) {
        if (semDelete(list->lock) != OK) consolePerror("semDelete fail");
        list->lock = nullptr;
    }
    return 0;
}

int DBLinkSetDefault() {
    return 0;
}

DBLinkNode* create_node(DBLink* list, const LogSubscription* payload) {
    if (!list || !list->pool) return nullptr;
    // The lowest free slot is taken, so a node's place in the pool says nothing about its place in
    // the list. The node comes back linked only to itself; linking and counting it is left to the
    // caller.
    for (int i = 0; i < list->capacity; ++i) {
        DBLinkNode* n = &list->pool[i];
        if (n->inUse) continue;
        n->inUse = 1;
        n->prev = n->next = n;
        if (payload) {
            n->payload.active = payload->active;
            n->payload.port = payload->port;
            n->payload.logIndex = payload->logIndex;
            n->payload.format = payload->format;
            n->payload.trigger = payload->trigger;
            n->payload.period = payload->period;
            n->payload.offset = payload->offset;
            n->payload.hold = payload->hold;
        }
        return n;
    }
    trace(1, "Memory allocated is full!\n");
    return nullptr;
}

int dlink_size(const DBLink* list) {
    return list ? list->count : 0;
}

int dlink_is_empty(const DBLink* list) {
    return dlink_size(list) == 0 ? 1 : 0;
}

LogSubscription* dlink_get(DBLink* list, int index) {
    if (!InRange(list, index)) {
        trace(1, "index out of bound!\n");
        trace(1, "dlink_get failed!\n");
        return nullptr;
    }
    // The result points into the node itself: writes through it change the entry, and it loses its
    // meaning once the entry is removed and the node reused.
    return &Reach(list, index)->payload;
}

LogSubscription* dlink_get_first(DBLink* list) {
    return dlink_get(list, 0);
}

LogSubscription* dlink_get_last(DBLink* list) {
    // An empty or null list gives index -1, which the range check refuses.
    return dlink_get(list, dlink_size(list) - 1);
}

DBLinkNode* get_node(DBLink* list, int index) {
    if (!InRange(list, index)) {
        trace(1, "index out of bound!\n");
        return nullptr;
    }
    return Reach(list, index);
}

DBLinkNode* get_first_node(DBLink* list) {
    return get_node(list, 0);
}

DBLinkNode* get_last_node(DBLink* list) {
    return get_node(list, dlink_size(list) - 1);
}

int dlink_insert_first(DBLink* list, const LogSubscription* payload) {
    if (!list || !list->head || !payload) return -1;
    DBLinkNode* n = create_node(list, payload);
    if (!n) return -1;
    LinkAfter(list->head, n);
    ++list->count;
    return 0;
}

// The new entry takes the given position and the one there moves back by one. An index equal to
// the count is refused unless it is 0, so adding at the end needs dlink_append_last. Entries of
// the same key are not looked for here.
int dlink_insert(DBLink* list, int index, const LogSubscription* payload) {
    if (index == 0) return dlink_insert_first(list, payload);
    if (!InRange(list, index)) {
        trace(1, "index out of bound!\n");
        return -1;
    }
    if (!payload) return -1;
    DBLinkNode* n = create_node(list, payload);
    if (!n) return -1;
    LinkAfter(Reach(list, index)->prev, n);
    ++list->count;
    return 0;
}

int dlink_append_last(DBLink* list, const LogSubscription* payload) {
    if (!list || !list->head || !payload) return -1;
    // A match is updated where it stands, so it keeps its position and needs no free node, even
    // when the pool is full.
    for (DBLinkNode* n = list->head->next; n != list->head; n = n->next) {
        if (SameKey(n->payload, *payload)) {
            n->payload.trigger = payload->trigger;
            n->payload.period = payload->period;
            n->payload.offset = payload->offset;
            n->payload.hold = payload->hold;
            return 0;
        }
    }
    DBLinkNode* n = create_node(list, payload);
    if (!n) return -1;
    // The node before the head is the last entry, or the head itself in an empty list, so this
    // appends in both cases.
    LinkAfter(list->head->prev, n);
    ++list->count;
    return 0;
}

namespace {

void Remove(DBLink* list, DBLinkNode* n) {
    Unlink(n);
    n->payload.active = 0;
    n->payload.port = 0;
    n->payload.logIndex = 0;
    n->payload.period = 0;
    n->inUse = 0;
    --list->count;
}

}  // namespace

int dlink_delete(DBLink* list, int index) {
    if (!InRange(list, index)) {
        trace(1, "index out of bound!\n");
        trace(1, "index in out of bound!\n");
        return -1;
    }
    Remove(list, Reach(list, index));
    return 0;
}

int dlink_delete_first(DBLink* list) {
    return dlink_delete(list, 0);
}

int dlink_delete_last(DBLink* list) {
    return dlink_delete(list, dlink_size(list) - 1);
}

int dlink_deleteFF(DBLink* list, const LogSubscription* payload) {
    if (!list || !list->head || !payload) return -1;
    for (DBLinkNode* n = list->head->next; n != list->head; n = n->next) {
        if (SameKey(n->payload, *payload)) {
            Remove(list, n);
            return 0;
        }
    }
    return -1;
}

DBLink* dlink_deleteNode(DBLink* list, int port, int force) {
    if (!list || !list->head) return list;
    DBLinkNode* n = list->head->next;
    while (n != list->head) {
        // Unlink makes n->next point back at n, so reading it afterwards would keep the loop on
        // the same node forever.
        DBLinkNode* next = n->next;
        if ((port == 0 || n->payload.port == port) && (force || n->payload.hold != 1)) {
            Unlink(n);
            n->inUse = 0;
            --list->count;
        }
        n = next;
    }
    return list;
}

// Entries go from the tail whatever their hold value. The head stays in place, so the list can be
// filled again without a new set-up.
int dlink_emptyFF(DBLink* list) {
    if (!list || !list->head || list->count == 0) return -1;
    while (list->count > 0) Remove(list, list->head->prev);
    return 0;
}
