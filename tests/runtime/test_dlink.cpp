/*
 * Exercises a doubly linked list of log subscriptions whose nodes come from a fixed pool. The list
 * is a ring closed by a head node that holds no entry, so a pool of n nodes stores n - 1 entries.
 * Most tests share the global FreqLink, set up and released around each one by the fixture; the
 * last builds a list over its own small pool. Failing calls are checked by return value and often
 * by the console messages they print.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "console_capture.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "platform/os.h"

namespace {

// The offset is not a parameter; a test that needs one sets it afterwards.
LogSubscription Sub(uint16_t port, uint16_t logIndex, uint8_t format = 1, uint8_t trigger = 0,
                    uint16_t period = 1000, uint8_t hold = 0) {
    LogSubscription s{};
    s.active = 1;
    s.port = port;
    s.logIndex = logIndex;
    s.format = format;
    s.trigger = trigger;
    s.period = period;
    s.offset = 0;
    s.hold = hold;
    return s;
}

// Log indexes of the entries in list order, read both by index and by walking back.
std::vector<int> Indexes(DBLink* list) {
    std::vector<int> v;
    for (int i = 0; i < dlink_size(list); ++i) v.push_back(dlink_get(list, i)->logIndex);
    // Walks the prev links from the head round to the head again and puts each entry in front,
    // which restores list order. A wrong prev link that the walk by index does not reveal shows up
    // as a difference between the two vectors.
    std::vector<int> back;
    for (DBLinkNode* n = list->head->prev; n != list->head; n = n->prev)
        back.insert(back.begin(), n->payload.logIndex);
    EXPECT_EQ(v, back);
    return v;
}

class FreqLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tracelevel(1);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a list that
        // was not created.
        ASSERT_EQ(DBLinkInitial(), 0);
        list_ = DBLink_Get();
    }
    void TearDown() override { DBLinkDeInit(list_); }
    DBLink* list_ = nullptr;
};

TEST_F(FreqLinkTest, FreshListAndOutOfRangeAccess) {
    EXPECT_EQ(list_, &FreqLink);
    EXPECT_EQ(dlink_size(list_), 0);
    EXPECT_EQ(dlink_is_empty(list_), 1);
    EXPECT_NE(list_->lock, nullptr);
    // Taking without waiting succeeds only if the semaphore is available, and it is given back at
    // once to leave the list as it was.
    EXPECT_EQ(semTake(list_->lock, NO_WAIT), OK);  // created full
    semGive(list_->lock);

    ConsoleCapture out;
    EXPECT_EQ(dlink_get(list_, 0), nullptr);
    EXPECT_EQ(dlink_get_first(list_), nullptr);
    EXPECT_EQ(dlink_get_last(list_), nullptr);
    EXPECT_EQ(get_first_node(list_), nullptr);
    EXPECT_EQ(dlink_delete(list_, 0), -1);
    EXPECT_EQ(dlink_emptyFF(list_), -1);
    // Six calls fail and six bound messages are expected, five with this text and one with the
    // other. The extra "in" keeps the two counts apart.
    EXPECT_EQ(out.count("index out of bound!\n"), 5);
    EXPECT_EQ(out.count("dlink_get failed!\n"), 3);
    EXPECT_EQ(out.count("index in out of bound!\n"), 1);
}

TEST_F(FreqLinkTest, InsertAppendDeleteKeepOrder) {
    for (int i : {10, 20, 30}) {
        LogSubscription s = Sub(1, static_cast<uint16_t>(i));
        ASSERT_EQ(dlink_append_last(list_, &s), 0);
    }
    LogSubscription s = Sub(1, 15);
    // Inserting at an index puts the entry before the one now there: index 1 is 20, so 15 lands
    // between 10 and 20.
    ASSERT_EQ(dlink_insert(list_, 1, &s), 0);
    EXPECT_EQ(Indexes(list_), (std::vector<int>{10, 15, 20, 30}));
    s = Sub(1, 5);
    ASSERT_EQ(dlink_insert(list_, 0, &s), 0);
    s = Sub(1, 25);
    ASSERT_EQ(dlink_insert(list_, 4, &s), 0);  // the last index: goes before it
    EXPECT_EQ(Indexes(list_), (std::vector<int>{5, 10, 15, 20, 25, 30}));

    {
        ConsoleCapture out;
        EXPECT_EQ(dlink_insert(list_, 6, &s), -1);  // == count: out of range
        EXPECT_EQ(dlink_insert(list_, -1, &s), -1);
        EXPECT_EQ(out.count("index out of bound!\n"), 2);
    }
    EXPECT_EQ(dlink_get_first(list_)->logIndex, 5);
    EXPECT_EQ(dlink_get_last(list_)->logIndex, 30);
    EXPECT_EQ(get_last_node(list_)->payload.logIndex, 30);
    EXPECT_EQ(get_node(list_, 3)->payload.logIndex, 20);

    // From 5, 10, 15, 20, 25, 30 this removes 15 at index 2, then 5 at the front and 30 at the
    // end.
    ASSERT_EQ(dlink_delete(list_, 2), 0);
    ASSERT_EQ(dlink_delete_first(list_), 0);
    ASSERT_EQ(dlink_delete_last(list_), 0);
    EXPECT_EQ(Indexes(list_), (std::vector<int>{10, 20, 25}));

    LogSubscription key = Sub(1, 20);
    EXPECT_EQ(dlink_deleteFF(list_, &key), 0);
    // The entry is gone after the first call, so the same key is no longer found.
    EXPECT_EQ(dlink_deleteFF(list_, &key), -1);
    key = Sub(1, 10, 2);  // another format: another key
    EXPECT_EQ(dlink_deleteFF(list_, &key), -1);
    EXPECT_EQ(Indexes(list_), (std::vector<int>{10, 25}));
}

TEST_F(FreqLinkTest, AppendOfTheSameKeyUpdatesInPlace) {
    LogSubscription a = Sub(3, 104, 1, 2, 1000, 0);
    LogSubscription other = Sub(3, 104, 2);
    ASSERT_EQ(dlink_append_last(list_, &a), 0);
    ASSERT_EQ(dlink_append_last(list_, &other), 0);
    // Port, log index and format equal those of a, so this append finds the first entry. Trigger,
    // period, offset and hold are not part of the key and take the new values.
    LogSubscription b = Sub(3, 104, 1, 4, 200, 1);
    b.offset = 50;
    ASSERT_EQ(dlink_append_last(list_, &b), 0);
    // Still two entries, and the updated one keeps index 0 instead of moving behind the other.
    ASSERT_EQ(dlink_size(list_), 2);
    const LogSubscription* e = dlink_get(list_, 0);
    EXPECT_EQ(e->trigger, 4);
    EXPECT_EQ(e->period, 200);
    EXPECT_EQ(e->offset, 50);
    EXPECT_EQ(e->hold, 1);
    EXPECT_EQ(dlink_get(list_, 1)->format, 2);
}

TEST_F(FreqLinkTest, PoolHolds255AndReusesFreedNodes) {
    // One node is the head, so 255 entries use up the pool.
    for (int i = 0; i < kFreqLinkNodes - 1; ++i) {
        LogSubscription s = Sub(1, static_cast<uint16_t>(i));
        ASSERT_EQ(dlink_append_last(list_, &s), 0) << i;
    }
    // The key must be new: an existing one would be updated in place and need no free node.
    LogSubscription extra = Sub(2, 999);
    {
        ConsoleCapture out;
        EXPECT_EQ(dlink_append_last(list_, &extra), -1);
        EXPECT_EQ(dlink_insert_first(list_, &extra), -1);
        EXPECT_EQ(out.count("Memory allocated is full!\n"), 2);
    }
    // Keeps the node's address so that its reuse can be recognised after the deletion.
    DBLinkNode* freed = get_node(list_, 100);
    ASSERT_EQ(dlink_delete(list_, 100), 0);
    EXPECT_EQ(freed->inUse, 0);
    EXPECT_EQ(dlink_append_last(list_, &extra), 0);
    // All the other nodes are in use, so the new entry can only get the freed one.
    EXPECT_EQ(get_last_node(list_), freed);
    EXPECT_EQ(dlink_size(list_), 255);
    // Entries on both sides of the middle are reached the short way and stay right.
    EXPECT_EQ(dlink_get(list_, 127)->logIndex, 128);
    // Entry i held log index i at first. Deleting index 100 moved the later ones down by one, so
    // index 128 now holds 129.
    EXPECT_EQ(dlink_get(list_, 128)->logIndex, 129);

    ConsoleCapture out;
    EXPECT_EQ(dlink_emptyFF(list_), 0);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(dlink_size(list_), 0);
}

TEST_F(FreqLinkTest, RemovalByPortRespectsHold) {
    struct {
        uint16_t port, index;
        uint8_t hold;
    } entries[] = {{3, 1, 0}, {3, 2, 1}, {4, 3, 0}, {3, 4, 0}, {5, 5, 1}};
    // Refills the list for each case. The result of dlink_emptyFF is ignored because it is -1 when
    // the list is already empty, and a failed ASSERT here leaves only the lambda, not the test.
    auto fill = [&] {
        dlink_emptyFF(list_);
        for (auto& e : entries) {
            LogSubscription s = Sub(e.port, e.index, 1, 0, 1000, e.hold);
            ASSERT_EQ(dlink_append_last(list_, &s), 0);
        }
    };
    // Port 0 stands for all ports, and force also removes held entries. Port 3 without force drops
    // 1 and 4 but keeps the held 2; port 0 without force leaves just the held 2 and 5; port 9
    // matches nothing.
    struct Case {
        int port, force;
        std::vector<int> left;
    } cases[] = {
        {3, 0, {2, 3, 5}}, {3, 1, {3, 5}}, {0, 0, {2, 5}}, {0, 1, {}}, {9, 1, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        fill();
        EXPECT_EQ(dlink_deleteNode(list_, c.port, c.force), list_);
        EXPECT_EQ(Indexes(list_), c.left) << c.port << "/" << c.force;
    }
    // Freed nodes are taken again.
    fill();
    // Port 0 with force empties the list; the 255 appends that follow succeed only if all five
    // nodes went back to the pool.
    dlink_deleteNode(list_, 0, 1);
    for (int i = 0; i < kFreqLinkNodes - 1; ++i) {
        LogSubscription s = Sub(1, static_cast<uint16_t>(i));
        ASSERT_EQ(dlink_append_last(list_, &s), 0);
    }
}

TEST(DBLinkOwnPool, CallerPoolAndBadArguments) {
    DBLinkNode pool[4];
    DBLink list{};
    // The pool size is given in bytes and turned into a node count, here 4.
    ASSERT_EQ(create_dlink(pool, sizeof(pool), &list), 0);
    EXPECT_EQ(list.capacity, 4);
    EXPECT_EQ(list.head, &pool[0]);
    for (int i = 0; i < 3; ++i) {
        LogSubscription s = Sub(1, static_cast<uint16_t>(i));
        EXPECT_EQ(dlink_insert_first(&list, &s), 0);
    }
    // Each entry went in at the front, so the order is reversed.
    EXPECT_EQ(Indexes(&list), (std::vector<int>{2, 1, 0}));
    LogSubscription s = Sub(1, 7);
    {
        ConsoleCapture out;
        EXPECT_EQ(dlink_append_last(&list, &s), -1);  // 4 nodes, one is the head
        EXPECT_EQ(out.count("Memory allocated is full!\n"), 1);
    }
    EXPECT_EQ(DBLinkDeInit(&list), 0);

    EXPECT_EQ(create_dlink(nullptr, sizeof(pool), &list), -1);
    // One byte short of a single node leaves no room even for the head.
    EXPECT_EQ(create_dlink(pool, sizeof(DBLinkNode) - 1, &list), -1);
    EXPECT_EQ(create_dlink(pool, sizeof(pool), nullptr), -1);
    EXPECT_EQ(dlink_append_last(nullptr, &s), -1);
    EXPECT_EQ(dlink_append_last(&list, nullptr), -1);
    EXPECT_EQ(dlink_insert_first(&list, nullptr), -1);
    EXPECT_EQ(dlink_deleteFF(nullptr, &s), -1);
    EXPECT_EQ(dlink_deleteNode(nullptr, 0, 1), nullptr);
    // A null list reads as an empty one.
    EXPECT_EQ(dlink_size(nullptr), 0);
    EXPECT_EQ(dlink_is_empty(nullptr), 1);
    EXPECT_EQ(create_node(nullptr, &s), nullptr);
    EXPECT_EQ(DBLinkSetDefault(), 0);
}

}  // namespace
