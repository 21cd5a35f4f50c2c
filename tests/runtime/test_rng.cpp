/*
 * Checks byte rings and a fixed-size packet ring, on private memory and on memory shared between
 * programs. Both byte rings run the same cases through one table of functions, first with chosen
 * numbers and then with random operations against a plain queue. The rings keep one position
 * unused, so that equal read and write indices can mean empty. A shared ring stores the offset of
 * its data from a base address, and each program must record its own base before using the ring.
 * The fixture imitates two programs by mapping one memory object at two addresses.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console_capture.h"
#include "runtime/rng.h"
#include "platform/os.h"

namespace {

// One interface over the two byte rings so that every case runs on both.
struct ByteRing {
    // The functions return the number of bytes moved or the state as an int, except moveRead,
    // which returns nothing; its effect is seen through the counts afterwards.
    std::function<int(const void*, int)> put;
    std::function<int(void*, int)> get, peek;
    std::function<int()> nbytes, freeBytes, isEmpty, isFull;
    std::function<void(int)> moveRead;
};

// The lambdas hold the bare pointer, so the ring must outlive the table made from it.
ByteRing ops(Rng* g) {
    return {[g](const void* s, int n) { return rngBufPut(g, s, n); },
            [g](void* d, int n) { return rngBufGet(g, d, n); },
            [g](void* d, int n) { return rngBufGetNoDel(g, d, n); },
            [g] { return rngNBytes(g); },
            [g] { return rngFreeBytes(g); },
            [g] { return rngIsEmpty(g); },
            [g] { return rngIsFull(g); },
            [g](int n) { rngMoveRead(g, n); }};
}

ByteRing ops(SrRng* g) {
    return {[g](const void* s, int n) { return Sr_BufPut(g, s, n); },
            [g](void* d, int n) { return Sr_BufGet(g, d, n); },
            [g](void* d, int n) { return Sr_BufGetNoDel(g, d, n); },
            [g] { return Sr_NBytes(g); },
            [g] { return Sr_FreeBytes(g); },
            [g] { return Sr_IsEmpty(g); },
            [g] { return Sr_IsFull(g); },
            [g](int n) { Sr_MoveRead(g, n); }};
}

// The values wrap at 256, so a long sequence repeats; a fragment is told apart by its start value
// and order.
std::vector<uint8_t> seq(int n, int start = 0) {
    std::vector<uint8_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
    return v;
}

// The cases every byte ring of capacity 16 must pass.
void byteRingCases(const ByteRing& r) {
    // Accepts exactly its capacity.
    auto a = seq(20);
    // A put that does not fit is cut short, not refused: 16 of the 20 bytes go in, and the caller
    // learns this from the result alone.
    EXPECT_EQ(r.put(a.data(), 20), 16);
    EXPECT_EQ(r.freeBytes(), 0);
    EXPECT_EQ(r.isFull(), 1);
    EXPECT_EQ(r.put(a.data(), 1), 0);
    std::vector<uint8_t> out(32);
    // Asking for 32 gives the 16 that are held, in the order they were put.
    EXPECT_EQ(r.get(out.data(), 32), 16);
    EXPECT_EQ(0, std::memcmp(out.data(), a.data(), 16));
    EXPECT_EQ(r.isEmpty(), 1);

    // From w = S - 3 = 14 and r = 5 a put of 10 stores 3 at the end and r - 1 = 4 at the start.
    auto filler = seq(14, 100);
    ASSERT_EQ(r.put(filler.data(), 14), 14);
    ASSERT_EQ(r.get(out.data(), 5), 5);
    auto b = seq(10, 200);
    // 14 - 5 = 9 bytes are held, which leaves room for 16 - 9 = 7 of the 10.
    EXPECT_EQ(r.put(b.data(), 10), 7);
    EXPECT_EQ(r.isFull(), 1);
    EXPECT_EQ(r.nbytes(), 16);
    // A peek and a get across the end return the same bytes, in order.
    std::vector<uint8_t> want(filler.begin() + 5, filler.end());
    // The expected bytes are what is left of the filler, 105 to 113, followed by 200 to 206, the
    // part of the last put that fitted.
    want.insert(want.end(), b.begin(), b.begin() + 7);
    std::vector<uint8_t> peeked(16), got(16);
    EXPECT_EQ(r.peek(peeked.data(), 16), 16);
    // The count is checked between the peek and the get, to show that the peek removed nothing.
    EXPECT_EQ(r.nbytes(), 16);
    EXPECT_EQ(r.get(got.data(), 16), 16);
    EXPECT_EQ(peeked, want);
    EXPECT_EQ(got, want);

    // Non-positive counts and null buffers move nothing.
    EXPECT_EQ(r.put(a.data(), 0), 0);
    EXPECT_EQ(r.put(a.data(), -5), 0);
    EXPECT_EQ(r.put(nullptr, 5), 0);
    EXPECT_EQ(r.get(out.data(), -1), 0);
}

// Random puts, gets, peeks and read skips against a plain queue.
void byteRingAgainstModel(const ByteRing& r, int capacity, unsigned seed) {
    // A fixed seed makes the sequence of operations the same in each run, so a failure can be
    // repeated.
    std::mt19937 rng(seed);
    std::deque<uint8_t> model;
    for (int step = 0; step < 4000; ++step) {
        // Runs from 0 to capacity + 3, so some requests are empty and some are larger than the
        // ring could ever serve.
        int n = static_cast<int>(rng() % (capacity + 4));
        // The extra byte keeps the buffer's pointer valid when n is 0, so that case tests the
        // count and not a null buffer.
        std::vector<uint8_t> buf(n + 1);
        switch (rng() % 4) {
            case 0: {
                for (auto& c : buf) c = static_cast<uint8_t>(rng());
                int stored = r.put(buf.data(), n);
                // The queue has no limit of its own, so the ring's cut at the free space is worked
                // out here. With capacity 16, 10 held and n = 9, only 6 may be stored.
                int expect = std::min(n, capacity - static_cast<int>(model.size()));
                ASSERT_EQ(stored, expect);
                model.insert(model.end(), buf.begin(), buf.begin() + stored);
                break;
            }
            case 1:
            case 2: {
                bool peek = rng() % 2;
                int taken = peek ? r.peek(buf.data(), n) : r.get(buf.data(), n);
                ASSERT_EQ(taken, std::min(n, static_cast<int>(model.size())));
                for (int i = 0; i < taken; ++i) ASSERT_EQ(buf[i], model[i]) << "step " << step;
                if (!peek) model.erase(model.begin(), model.begin() + taken);
                break;
            }
            default: {
                // The skip is held to what the ring contains, because moveRead has no result that
                // could report a shorter move.
                int k = std::min(n, static_cast<int>(model.size()));
                r.moveRead(k);
                model.erase(model.begin(), model.begin() + k);
            }
        }
        // All four queries are compared after every step, so an error shows at the operation that
        // caused it and not at a later read.
        ASSERT_EQ(r.nbytes(), static_cast<int>(model.size()));
        ASSERT_EQ(r.freeBytes(), capacity - static_cast<int>(model.size()));
        ASSERT_EQ(r.isEmpty(), model.empty() ? 1 : 0);
        ASSERT_EQ(r.isFull(), static_cast<int>(model.size()) == capacity ? 1 : 0);
    }
}

TEST(Rng, ByteRingsOnHeapAndCallerMemory) {
    Rng* g = rngCreate(16);
    ASSERT_NE(g, nullptr);
    // Capacity 16 needs 17 bytes of storage because of the position that stays unused.
    EXPECT_EQ(g->dataSize, 17);
    byteRingCases(ops(g));
    // Puts the ring back to empty, since the random run starts with an empty queue as its model.
    rngFlush(g);
    byteRingAgainstModel(ops(g), 16, 1);
    rngDelete(g);

    SrRng h;
    // Memory supplied by the caller must have room for the capacity plus one, here 17 bytes.
    std::vector<uint8_t> area(17);
    // A null base means that the ring belongs to this program alone, so its offset stays 0 and no
    // shared base has to be recorded.
    ASSERT_EQ(Sr_Create(16, &h, area.data(), nullptr), &h);
    EXPECT_EQ(h.dataOffset, 0);
    EXPECT_EQ(h.dataAddr, 0u);  // a 64-bit pointer is never cut into the 4-byte field
    byteRingCases(ops(&h));
    Sr_Flush(&h);
    byteRingAgainstModel(ops(&h), 16, 2);

    Rng* big = rngCreate(1000);
    byteRingAgainstModel(ops(big), 1000, 3);
    rngDelete(big);

    EXPECT_EQ(rngCreate(-1), nullptr);
    EXPECT_EQ(Sr_Create(16, nullptr, area.data(), nullptr), nullptr);
    EXPECT_EQ(Sr_Create(16, &h, nullptr, nullptr), nullptr);
    EXPECT_EQ(rngBufPut(nullptr, area.data(), 1), 0);
    EXPECT_EQ(rngNBytes(nullptr), 0);
}

TEST(Rng, WriteAheadThenCommit) {
    Rng* g = rngCreate(8);
    auto a = seq(7);
    rngBufPut(g, a.data(), 7);
    uint8_t tmp[7];
    rngBufGet(g, tmp, 5);  // w = 7, r = 5: the next bytes wrap
    // The last argument counts from the write index, which does not move. In a ring of 9
    // positions, 7 + 0 and 7 + 1 are the last two and 7 + 2 wraps to 0.
    rngPutAhead(g, 0xA1, 0);
    rngPutAhead(g, 0xA2, 1);
    rngPutAhead(g, 0xA3, 2);     // wraps to position 0
    EXPECT_EQ(rngNBytes(g), 2);  // not part of the ring yet
    // The commit moves the write index over all three bytes at once: 7 + 3 = 10, less 9, is 1.
    // Until then a reader cannot see any of them.
    rngMoveAhead(g, 3);
    EXPECT_EQ(g->writeIndex, 1);
    uint8_t out[8];
    // The 2 old bytes, 5 and 6, come out before the 3 committed ones.
    ASSERT_EQ(rngBufGet(g, out, 8), 5);
    const uint8_t want[] = {5, 6, 0xA1, 0xA2, 0xA3};
    EXPECT_EQ(0, std::memcmp(out, want, 5));
    rngDelete(g);
}

// Made of bytes alone, so it has no padding and whole packets can be compared with memcmp.
struct Pkt {
    uint8_t b[24];
};

// Fills the packet with the low byte of v and puts the high byte first. For 999, which is 0x3E7,
// that is 03 followed by 23 bytes of E7, so numbers above 255 remain distinct.
Pkt pkt(int v) {
    Pkt p;
    std::memset(p.b, v & 0xFF, sizeof(p.b));
    p.b[0] = static_cast<uint8_t>(v >> 8);
    return p;
}

bool isPkt(const void* got, int v) {
    Pkt want = pkt(v);
    return std::memcmp(got, &want, sizeof(want)) == 0;
}

TEST(PackRng, FullRingRewindsBeforeThePush) {
    // The slot counts 49 and 50 stand on the two sides of the limit at which the rewind stops
    // being printed.
    struct {
        int slots;
        bool traced;
    } cases[] = {{20, true}, {50, false}, {49, true}};
    for (auto& c : cases) {
        std::vector<uint8_t> area(c.slots * sizeof(Pkt));
        PackRng h;
        ASSERT_EQ(PackRng_Create(c.slots, &h, area.data(), sizeof(Pkt), nullptr), &h);
        // One slot stays unused, so 20 slots hold 19 packets.
        EXPECT_EQ(PackRng_FreePack(&h), c.slots - 1);
        for (int i = 0; i < c.slots - 1; ++i) {
            Pkt p = pkt(i);
            ASSERT_EQ(PackRng_Push(&h, &p, sizeof(p)), 1);
        }
        EXPECT_EQ(PackRng_IsFull(&h), 1);
        EXPECT_EQ(PackRng_FreePack(&h), 0);
        std::string said;
        {
            ConsoleCapture con;
            Pkt p = pkt(999);
            // A push into a full ring succeeds by giving up everything that was waiting. The
            // newest packet goes in, and the older ones are lost without a failure result.
            ASSERT_EQ(PackRng_Push(&h, &p, sizeof(p)), 1);
            said = con.text();
        }
        char line[80];
        // The index printed is the write position at that moment. For 20 slots filled with 19
        // packets it is 19, and it goes back to 0.
        snprintf(line, sizeof(line), "PackRng 24 bytes rewind from %2d to  0\r\n", c.slots - 1);
        if (c.traced) {
            EXPECT_NE(said.find(line), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
        // Of the earlier packets none is left; the count is that of the new packet alone.
        EXPECT_EQ(PackRng_NPack(&h), 1) << c.slots;
        Pkt out;
        ASSERT_EQ(PackRng_Pop_Copy(&h, &out, sizeof(out)), 1);
        EXPECT_TRUE(isPkt(&out, 999));
        EXPECT_EQ(PackRng_IsEmpty(&h), 1);
    }
}

TEST(PackRng, RefusalsLeaveTheRingAlone) {
    std::vector<uint8_t> area(20 * sizeof(Pkt));
    PackRng h;
    ASSERT_NE(PackRng_Create(20, &h, area.data(), sizeof(Pkt), nullptr), nullptr);
    Pkt p = pkt(1);
    ASSERT_EQ(PackRng_Push(&h, &p, sizeof(p)), 1);
    // A copy of the header, compared byte for byte after the refused calls, so that even a moved
    // index with an unchanged count would be noticed.
    PackRng before = h;
    // One byte more than a slot, so the buffer is large enough for all the sizes tried below.
    std::vector<uint8_t> bigger(sizeof(Pkt) + 1, 7);
    // The size given must equal the slot size: 25 and 23 bytes are both refused for a slot of 24.
    // Push reports this with -1, whereas the copying pops report 0.
    EXPECT_EQ(PackRng_Push(&h, bigger.data(), sizeof(Pkt) + 1), -1);
    EXPECT_EQ(PackRng_Push(&h, bigger.data(), sizeof(Pkt) - 1), -1);
    EXPECT_EQ(PackRng_Push(&h, nullptr, sizeof(Pkt)), -1);
    EXPECT_EQ(PackRng_Pop_Copy(&h, bigger.data(), sizeof(Pkt) - 1), 0);  // one byte too small
    EXPECT_EQ(PackRng_Pop_NoDel(&h, bigger.data(), sizeof(Pkt) - 1, 1), 0);
    EXPECT_EQ(PackRng_Pop_NoDel(&h, bigger.data(), sizeof(Pkt), 0), 0);
    EXPECT_EQ(0, std::memcmp(&before, &h, sizeof(h)));
    // The packet stored at the start is still there after all the refusals.
    EXPECT_EQ(PackRng_Pop_Copy(&h, bigger.data(), sizeof(Pkt)), 1);
    EXPECT_EQ(PackRng_Pop(&h), nullptr);  // empty
    EXPECT_EQ(PackRng_Pop_Copy(&h, bigger.data(), sizeof(Pkt)), 0);

    // Bad shapes are refused at creation.
    struct {
        // A ring of 1 slot is refused because the slot that stays unused would leave no room for a
        // packet.
        int slots, size;
        bool header, data;
    } bad[] = {{20, 24, false, true},
               {20, 24, true, false},
               {1, 24, true, true},
               {0, 24, true, true},
               {20, 0, true, true}};
    for (auto& b : bad) {
        PackRng x;
        EXPECT_EQ(
            PackRng_Create(b.slots, b.header ? &x : nullptr, b.data ? area.data() : nullptr, b.size, nullptr),
            nullptr);
    }
}

TEST(PackRng, PeekWrapsInSlotOrder) {
    const int slots = 6;
    std::vector<uint8_t> area(slots * sizeof(Pkt));
    PackRng h;
    PackRng_Create(slots, &h, area.data(), sizeof(Pkt), nullptr);
    for (int i = 0; i < 5; ++i) {
        Pkt p = pkt(i);
        PackRng_Push(&h, &p, sizeof(p));
    }
    // Five packets were pushed into slots 0 to 4 and four are popped, so the read index is 4 and
    // packet 4 is the oldest left.
    for (int i = 0; i < 4; ++i) ASSERT_NE(PackRng_Pop(&h), nullptr);
    for (int i = 5; i < 7; ++i) {  // wraps: slots 5 and 0
        Pkt p = pkt(i);
        PackRng_Push(&h, &p, sizeof(p));
    }
    ASSERT_EQ(PackRng_NPack(&h), 3);
    std::vector<Pkt> out(5);
    // Five are asked for and three are held, in slots 4, 5 and 0. The copy has to continue at slot
    // 0 to bring them out in the order they were pushed.
    EXPECT_EQ(PackRng_Pop_NoDel(&h, out.data(), 5 * sizeof(Pkt), 5), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(isPkt(&out[i], 4 + i)) << i;
    EXPECT_EQ(PackRng_NPack(&h), 3);
    // Here the limit is the number asked for, not the number held.
    EXPECT_EQ(PackRng_Pop_NoDel(&h, out.data(), 2 * sizeof(Pkt), 2), 2);
    // The two peeks left the read index alone, so the pop still gives packet 4.
    uint8_t* oldest = static_cast<uint8_t*>(PackRng_Pop(&h));
    ASSERT_NE(oldest, nullptr);
    EXPECT_TRUE(isPkt(oldest, 4));
}

// A POSIX shared memory object mapped twice, at two addresses, as two programs would.
class TwoMappings : public ::testing::Test {
  protected:
    static constexpr size_t kSize = 64 * 1024;
    void SetUp() override {
        // The process number and the test name keep the object apart from those of other tests and
        // of other runs at the same time. With O_EXCL a leftover of the same name makes the set-up
        // fail instead of being reused.
        snprintf(name_, sizeof(name_), "/rcv_rng_test_%d_%s", getpid(),
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        int fd = shm_open(name_, O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kSize), 0);
        a_ = static_cast<uint8_t*>(mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        b_ = static_cast<uint8_t*>(mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        // The mappings stay valid after the descriptor is closed.
        close(fd);
        ASSERT_NE(a_, MAP_FAILED);
        ASSERT_NE(b_, MAP_FAILED);
        // With equal addresses an absolute pointer stored in the shared header would go unnoticed.
        ASSERT_NE(a_, b_);
    }
    void TearDown() override {
        // The recorded base is shared by the whole process, so it must not keep pointing into a
        // mapping that is about to go away.
        KXIPC_SetSHMAddr(nullptr);
        // The pointer can be null if set-up stopped early, or MAP_FAILED if the mapping did not
        // succeed; neither may be unmapped.
        if (a_ && a_ != MAP_FAILED) munmap(a_, kSize);
        if (b_ && b_ != MAP_FAILED) munmap(b_, kSize);
        shm_unlink(name_);
    }
    template <class T>
    T le(const uint8_t* p) {
        // Puts the number together byte by byte, lowest first, so the header is checked as bytes
        // in memory and not through the struct. The bytes 8F 01 00 00 give 0x18F = 399.
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(p[i]) << (8 * i);
        return v;
    }
    char name_[128];
    uint8_t* a_ = nullptr;
    uint8_t* b_ = nullptr;
};

TEST_F(TwoMappings, ByteRingWrittenHereReadThere) {
    // Program A makes the ring and writes.
    KXIPC_SetSHMAddr(a_);
    // The header lies at offset 64 and the data at 4096 of the same mapping, well apart, since
    // 1000 bytes of capacity take 1001.
    SrRng* ha = Sr_Create(1000, reinterpret_cast<SrRng*>(a_ + 64), a_ + 4096, a_);
    ASSERT_NE(ha, nullptr);
    auto text = seq(700, 3);
    ASSERT_EQ(Sr_BufPut(ha, text.data(), 700), 700);
    uint8_t drop[600];
    ASSERT_EQ(Sr_BufGet(ha, drop, 600), 600);
    // 100 bytes are still held, so all 700 fit. The write index becomes 700 + 700 - 1001 = 399.
    ASSERT_EQ(Sr_BufPut(ha, text.data(), 700), 700);  // wraps the end of the area

    // The header bytes as the other program sees them.
    const uint8_t* hb = b_ + 64;
    EXPECT_EQ(le<uint32_t>(hb + 0), 0u);
    EXPECT_EQ(le<uint32_t>(hb + 4), 399u);  // write index after the wrap
    EXPECT_EQ(le<uint32_t>(hb + 8), 600u);
    EXPECT_EQ(le<uint32_t>(hb + 12), 1001u);
    // The header holds the distance from the base, 4096, which is equally true in both mappings.
    EXPECT_EQ(le<int64_t>(hb + 16), 4096);
    EXPECT_EQ(le<uint32_t>(hb + 24), 0u);
    EXPECT_EQ(le<uint32_t>(hb + 28), 0u);

    // Program B reads through its own mapping.
    KXIPC_SetSHMAddr(b_);
    SrRng* hbRing = reinterpret_cast<SrRng*>(b_ + 64);
    // 100 bytes left from the first put and 700 from the second.
    EXPECT_EQ(Sr_NBytes(hbRing), 800);
    std::vector<uint8_t> got(800);
    ASSERT_EQ(Sr_BufGet(hbRing, got.data(), 800), 800);
    // The first 100 bytes are the tail of the first put, from 600 on; the whole second put
    // follows.
    EXPECT_EQ(0, std::memcmp(got.data(), text.data() + 600, 100));
    EXPECT_EQ(0, std::memcmp(got.data() + 100, text.data(), 700));

    // With no base recorded, a shared ring moves nothing rather than guessing.
    KXIPC_SetSHMAddr(nullptr);
    EXPECT_EQ(Sr_BufPut(hbRing, text.data(), 10), 0);
    // A data area before the base is refused.
    SrRng local;
    // The data would lie 100 bytes before the base.
    EXPECT_EQ(Sr_Create(10, &local, a_, a_ + 100), nullptr);
}

TEST_F(TwoMappings, PacketRingWrittenHereReadThere) {
    const int slots = 20;
    KXIPC_SetSHMAddr(a_);
    PackRng* ha = PackRng_Create(slots, reinterpret_cast<PackRng*>(a_ + 128), a_ + 8192, sizeof(Pkt), a_);
    ASSERT_NE(ha, nullptr);
    for (int i = 0; i < 3; ++i) {
        Pkt p = pkt(i + 1);
        ASSERT_EQ(PackRng_Push(ha, &p, sizeof(p)), 1);
    }
    const uint8_t* hb = b_ + 128;
    // Three pushes have moved the write index at offset 0 to 3, while the read index behind it is
    // still 0.
    EXPECT_EQ(le<int32_t>(hb + 0), 3);
    EXPECT_EQ(le<int32_t>(hb + 4), 0);
    EXPECT_EQ(le<int32_t>(hb + 8), slots);
    EXPECT_EQ(le<int32_t>(hb + 12), static_cast<int32_t>(sizeof(Pkt)));
    EXPECT_EQ(le<int64_t>(hb + 16), 8192);
    EXPECT_EQ(le<uint32_t>(hb + 24), 0u);

    KXIPC_SetSHMAddr(b_);
    PackRng* hbRing = reinterpret_cast<PackRng*>(b_ + 128);
    std::vector<Pkt> out(5);
    EXPECT_EQ(PackRng_Pop_NoDel(hbRing, out.data(), 5 * sizeof(Pkt), 5), 3);
    EXPECT_EQ(PackRng_NPack(hbRing), 3);
    uint8_t* p = static_cast<uint8_t*>(PackRng_Pop(hbRing));
    ASSERT_NE(p, nullptr);
    // Pop returns a pointer into the data area, not a copy. It must be worked out from the base
    // recorded last, b_, and not from the address used by the side that made the ring.
    EXPECT_GE(p, b_);
    EXPECT_LT(p, b_ + kSize);  // inside this program's mapping
    EXPECT_TRUE(isPkt(p, 1));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(isPkt(&out[i + 1], i + 2));

    // Indices spoiled by the other side are refused instead of addressing outside the area.
    reinterpret_cast<PackRng*>(a_ + 128)->writeIndex = 5000;
    // The write index is now 5000 in a ring of 20 slots. Used as it stands it would address byte
    // 5000 x 24 = 120000 of the data, beyond the 65536 bytes mapped.
    Pkt q = pkt(9);
    EXPECT_EQ(PackRng_Push(hbRing, &q, sizeof(q)), -1);
    EXPECT_EQ(PackRng_Pop(hbRing), nullptr);
    EXPECT_EQ(PackRng_NPack(hbRing), 0);
    // A size of 0 leaves no position to write to, so the put must return before it does any index
    // arithmetic.
    reinterpret_cast<SrRng*>(a_ + 64)->dataSize = 0;  // not a ring at all
    EXPECT_EQ(Sr_BufPut(reinterpret_cast<SrRng*>(b_ + 64), &q, 4), 0);
}

TEST(ByteCopies, WordsAndBytes) {
    const uint8_t src[] = {1, 2, 3, 4, 5, 6, 0xFF};
    uint8_t dst[7] = {};
    // The argument order differs within this family: bbcopy, bread and breadLong take the source
    // first, bwrite and bwriteLong the destination.
    bbcopy(src, dst, 7);
    EXPECT_EQ(0, std::memcmp(src, dst, 7));
    uint8_t dst2[7] = {};
    bwrite(dst2, src, 5);
    EXPECT_EQ(0, std::memcmp(src, dst2, 5));
    // The byte after the five copied ones is still 0, so the copy stopped at its count.
    EXPECT_EQ(dst2[5], 0);
    bread(src, dst2, -3);  // nothing
    uint32_t words[7] = {};
    bwriteLong(words, src, 7);
    // Each byte gets a 32-bit word of its own. FF must arrive as 0xFF; a copy through a signed
    // char would give 0xFFFFFFFF.
    EXPECT_EQ(words[6], 0xFFu);
    // Reading back takes the lowest byte of each word, so the upper three bytes are filled with
    // noise here and 03 is still expected.
    words[2] = 0xABCD1203;
    uint8_t back[7] = {};
    breadLong(words, back, 7);
    const uint8_t want[] = {1, 2, 3, 4, 5, 6, 0xFF};
    EXPECT_EQ(0, std::memcmp(back, want, 7));
}

}  // namespace
