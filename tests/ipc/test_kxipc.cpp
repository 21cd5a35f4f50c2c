// The link with MainApp: objects, channels, settings, signals, and one epoch
// across two processes (the stand-in) and through an independent peer.
#include <fcntl.h>
#include <mqueue.h>
#include <semaphore.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "../gnss/pntpos_test_util.h"
#include "console_capture.h"
#include "gnss/rtcm.h"
#include "ipc_fixture.h"
#include "platform/os.h"
#include "platform/public_task.h"
#include "run_command.h"
#include "stream/shm_station.h"
#include "joined_threads.h"

using namespace ipc_test;

namespace {

// The position in this table is the semaphore index: SemaphoreIndexAndNames checks that
// KXIPC_GetSemName(i) yields entry i. Reordering entries therefore breaks the tests even though
// the same objects exist.
const char* const kSemBase[SHM_SEM_NUM] = {"/SEM_OBS",  "/SEM_LOG", "/SEM_IMU", "/SEM_DMI",
                                           "/SEM_RTCM", "/SEM_RTK", "/SEM_NAV", "/SEM_PARA"};

// Byte i is (31 * i + seed) mod 256, so seed 1 gives 1, 32, 63 and so on. Two seeds below 256
// differ at every position, which exposes records that were swapped, and a shifted copy shows too
// unless the shift is a multiple of 256.
std::vector<uint8_t> pattern(int seed, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
    return v;
}

// Null while no block is mapped, so callers initialise the link before they add an offset to it.
uint8_t* blockBytes() {
    return static_cast<uint8_t*>(KXIPC_GetSHMAddr());
}

// A rover epoch whose first observation record carries the time.
std::vector<uint8_t> roverEpoch(int32_t seconds, double fraction) {
    // The zero fill matters beyond the three fields set below: bytes 84 to 87, between the 4-byte
    // seconds and the 8-byte fraction, stay 0, and the cross-process test compares all 16 bytes
    // from offset 80 with the start of the solution.
    std::vector<uint8_t> e(SHM_OBS_SIZE, 0);
    int32_t count = 1;
    std::memcpy(e.data() + 4, &count, 4);
    std::memcpy(e.data() + 80, &seconds, 4);
    std::memcpy(e.data() + 88, &fraction, 8);
    return e;
}

// The search resumes one character after each hit, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
int countOf(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// Opened without O_CREAT, so the probe cannot create the queue it asks about. Any failure to open
// reads as absent, and the descriptor is closed at once so that the probe holds no reference to
// the queue.
bool queueExists(const char* name) {
    mqd_t q = mq_open(platformIpcName(name).c_str(), O_RDONLY);
    if (q == (mqd_t)-1) return false;
    mq_close(q);
    return true;
}

// The value stays 10, the usual Linux default, when the proc file cannot be opened, because
// extraction from a failed stream leaves its target alone. Expected queue depths are computed from
// this, so the tests also pass where the limit has been changed.
long systemQueueLimit() {
    long v = 10;
    std::ifstream("/proc/sys/fs/mqueue/msg_max") >> v;
    return v;
}

// The module side of the start-up exchange: wait for the solution version,
// open "/tMainApp", register it for 48 and this program for 49.
long registerMainApp(int ms) {
    // The version doubles as the ready mark: a first byte of 0 means not announced yet. Both waits
    // have the full ms to themselves, so a call with 5000 can take about 10 seconds before it
    // gives -1.
    uint8_t ver[4] = {};
    if (!eventually([&] { return ProcSHM_LoadSolVer(ver) == 1 && ver[0] != 0; }, ms)) return -1;
    long id = -1;
    if (!eventually([&] { return (id = publicTaskOpen("/tMainApp")) > 0; }, ms)) return -1;
    // Slot 49 is filled before slot 48, so the address for wake-ups is in place before this side
    // can send MainApp a request that leads to one.
    ProcSHM_SetPid(49, getpid());
    ProcSHM_SetPid(48, id);
    return id;
}

// For tests that need a live link. Those that check creation, attaching or the absence of objects
// use LinkTest directly and start with nothing open.
class KxipcTest : public LinkTest {
  protected:
    // The order is fixed: the base class sets the tag from which object names are built,
    // KXIPC_Init creates and maps the block, and ProcSHM_Init lays it out, returning -1 when
    // nothing is mapped. Clean-up is the inherited TearDown.
    void SetUp() override {
        LinkTest::SetUp();
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
    }
};

}  // namespace

// ---- objects ----

TEST_F(LinkTest, ObjectsExistWhileRunningAndVanishAtDeInit) {
    ASSERT_EQ(KXIPC_Init(1), 0);
    struct stat st {};
    ASSERT_EQ(stat(shmPath("/myshm").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, SHM_SIZE);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Named semaphores appear on Linux as files called "sem." plus the name under /dev/shm, so
    // their existence and mode can be read with stat, without opening them.
    for (const char* s : kSemBase) {
        ASSERT_EQ(stat(semPath(s).c_str(), &st), 0) << s;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << s;
    }
    EXPECT_TRUE(queueExists("/myMSGQ"));
    EXPECT_TRUE(queueExists("/mqEC20"));

    mqd_t q = mq_open(platformIpcName("/myMSGQ").c_str(), O_RDONLY);
    mq_attr attr{};
    ASSERT_EQ(mq_getattr(q, &attr), 0);
    mq_close(q);
    // The depth is 100 messages unless the system allows fewer: with a limit of 10 the expected
    // value is 10.
    EXPECT_EQ(attr.mq_maxmsg, std::min(100L, systemQueueLimit()));
    EXPECT_EQ(attr.mq_msgsize, 16);

    // The checks after this go by name, so they fail if the objects are merely closed and not
    // unlinked. TearDown calls KXIPC_DeInit again, so a second call must be harmless.
    EXPECT_EQ(KXIPC_DeInit(), 0);
    EXPECT_EQ(KXIPC_GetSHMAddr(), nullptr);
    EXPECT_NE(stat(shmPath("/myshm").c_str(), &st), 0);
    for (const char* s : kSemBase) EXPECT_NE(stat(semPath(s).c_str(), &st), 0) << s;
    EXPECT_FALSE(queueExists("/myMSGQ"));
    EXPECT_FALSE(queueExists("/mqEC20"));
}

TEST_F(LinkTest, ModeSettingWidensTheMutexes) {
    // Has to be set before KXIPC_Init, which creates the objects with their modes. TearDown clears
    // it, so the wider mode does not carry over to the next test in this process.
    platformSetSetting("ipc_mode", "0644");
    ASSERT_EQ(KXIPC_Init(1), 0);
    struct stat st {};
    ASSERT_EQ(stat(semPath("/SEM_PARA").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(stat(shmPath("/myshm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the block stays owner-only
}

TEST_F(LinkTest, MutexLeftTakenByAnEarlierRunIsReplaced) {
    // An earlier run died holding "/SEM_OBS".
    sem_t* stale = sem_open(platformIpcName("/SEM_OBS").c_str(), O_CREAT | O_EXCL, 0600, 1);
    ASSERT_NE(stale, SEM_FAILED);
    // Takes the count from 1 to 0. Closing the handle does not give it back, and a named semaphore
    // keeps its count until it is unlinked, so the next opener would wait on it.
    ASSERT_EQ(sem_trywait(stale), 0);
    sem_close(stale);

    std::string out;
    {
        ConsoleCapture cap;
        ASSERT_EQ(KXIPC_Init_SEM(1), 0);
        out = cap.text();
    }
    // One line although KXIPC_Init_SEM opens the whole set: the message belongs to the semaphore
    // that was found taken, not to those created fresh.
    EXPECT_EQ(countOf(out, "unlink last sem\n"), 1) << out;
    // Opened by name with no creation flag, so this sees what KXIPC_Init_SEM left behind. The
    // trywait below proves the count is above 0, and the post puts it back.
    sem_t* fresh = sem_open(platformIpcName("/SEM_OBS").c_str(), 0);
    ASSERT_NE(fresh, SEM_FAILED);
    EXPECT_EQ(sem_trywait(fresh), 0);  // free again
    sem_post(fresh);
    sem_close(fresh);
}

TEST_F(LinkTest, AttachRefusesWhatIsNotThereOrHasAnotherSize) {
    // Argument 0 attaches to existing objects and creates none, so before any KXIPC_Init(1) each
    // of the three calls has to fail.
    EXPECT_EQ(KXIPC_Init_SHM(0), -1);
    EXPECT_EQ(KXIPC_Init_SEM(0), -1);
    EXPECT_EQ(KXIPC_Init_MSGQ(0), -1);
    // An object with the right name but only 4096 bytes. Mapping it as the full block would fault
    // on access past its end, so the size must be compared first, and the refusal must leave no
    // address behind.
    int fd = shm_open(platformIpcName("/myshm").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    close(fd);
    EXPECT_EQ(KXIPC_Init_SHM(0), -1);
    EXPECT_EQ(KXIPC_GetSHMAddr(), nullptr);
}

TEST_F(LinkTest, SemaphoreIndexAndNames) {
    char name[16];
    for (int i = 0; i < SHM_SEM_NUM; ++i) {
        ASSERT_EQ(KXIPC_GetSemName(i, name), 0);
        EXPECT_STREQ(name, kSemBase[i]);
    }
    // Valid indexes are 0 to 7. The first value past the end and a negative one are refused by the
    // name lookup, and 8 also by the open, close, wait and post calls.
    EXPECT_EQ(KXIPC_GetSemName(8, name), -1);
    EXPECT_EQ(KXIPC_GetSemName(-1, name), -1);
    EXPECT_EQ(KXIPC_Init_OneSem(1, 8), -1);
    EXPECT_EQ(KXIPC_DeInit_OneSem(8), -1);
    EXPECT_EQ(KXIPC_Sem_Wait(8), -1);
    EXPECT_EQ(KXIPC_Sem_Post(8), -1);
    EXPECT_EQ(KXIPC_Sem_Wait(0), -1);  // not open: refused, no crash
}

// ---- channels ----

TEST_F(LinkTest, NothingMappedMeansNothingMoves) {
    uint8_t buf[64] = {};
    // Without a mapping the calls report failure through their return value and do not touch
    // memory: -1 here, null for an address, 0 for messages and settings.
    EXPECT_EQ(ProcSHM_Init(1), -1);
    EXPECT_EQ(ProcSHM_GetRng(0), nullptr);
    for (int ch = 0; ch <= 6; ++ch) {
        EXPECT_EQ(ProcSHM_Push_Msg(ch, 1, buf, 32), 0) << ch;
        EXPECT_EQ(ProcSHM_Pop_Msg(ch, 1, buf, 32), 0) << ch;
        EXPECT_EQ(ProcSHM_Num_Msg(ch), 0) << ch;
    }
    double d;
    EXPECT_EQ(ProcSHM_UpdateElmin(10), 0);
    EXPECT_EQ(ProcSHM_LoadElmin(&d), 0);
    EXPECT_EQ(ProcSHM_LoadINSIGNOREGNSS(), 0);
    EXPECT_EQ(ProcSHM_LoadVeskFinish(), 0);
}

TEST_F(KxipcTest, BeforeMainAppRegistersChannel0RefusesAndOthersReportZero) {
    auto epoch = pattern(1, SHM_OBS_SIZE);
    // A push can return 0 in two ways. Channel 0 stores nothing until 48 is registered, as the
    // count of 0 shows, while channel 4 returns 0 but keeps the record, which the pop then
    // delivers. Tests that expect 1 from a push call actAsMainApp first.
    EXPECT_EQ(ProcSHM_Push_Msg(0, 0, epoch.data(), SHM_OBS_SIZE), 0);
    EXPECT_EQ(ProcSHM_Num_Msg(0), 0);
    EXPECT_EQ(ProcSHM_Push_Msg(4, 0, epoch.data(), SHM_OBS_SIZE), 0);  // stored all the same
    std::vector<uint8_t> back(SHM_OBS_SIZE);
    EXPECT_EQ(ProcSHM_Pop_Msg(4, 0, back.data(), SHM_OBS_SIZE), 1);
    EXPECT_EQ(back, epoch);
}

TEST_F(KxipcTest, PacketChannelsCheckSizes) {
    actAsMainApp();
    struct Case {
        int channel, size;
    } cases[] = {{0, SHM_OBS_SIZE}, {3, SHM_DMI_SIZE}, {5, SHM_RTK_SIZE}};
    // These channels take exactly one record size. One byte more or less gives -1, distinct from
    // the 0 of a push without MainApp, and leaves the count at 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        // One byte longer than the record, so that the oversized push is given a buffer that
        // really holds that many bytes.
        auto rec = pattern(c.channel, c.size + 1);
        EXPECT_EQ(ProcSHM_Push_Msg(c.channel, 0, rec.data(), c.size + 1), -1);
        EXPECT_EQ(ProcSHM_Push_Msg(c.channel, 0, rec.data(), c.size - 1), -1);
        EXPECT_EQ(ProcSHM_Num_Msg(c.channel), 0);
        EXPECT_EQ(ProcSHM_Push_Msg(c.channel, 0, rec.data(), c.size), 1);
        std::vector<uint8_t> out(c.size);
        EXPECT_EQ(ProcSHM_Pop_Msg(c.channel, 0, out.data(), c.size - 1), 0);  // too small: kept
        EXPECT_EQ(ProcSHM_Num_Msg(c.channel), 1);
        EXPECT_EQ(ProcSHM_Pop_Msg(c.channel, 0, out.data(), c.size), 1);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), rec.begin()));
        EXPECT_EQ(ProcSHM_Pop_Msg(c.channel, 0, out.data(), c.size), 0);  // empty
    }
}

TEST_F(KxipcTest, TraceChannelStoresWhatFits) {
    actAsMainApp();
    auto big = pattern(3, SHM_LOG_CAPACITY + 100);
    // This channel carries a byte stream: push returns the number of bytes stored, and
    // ProcSHM_Num_Msg counts bytes, not records. The 100 bytes that do not fit are cut, and a push
    // into the full channel stores 0.
    EXPECT_EQ(ProcSHM_Push_Msg(1, 0, big.data(), static_cast<int>(big.size())), SHM_LOG_CAPACITY);
    EXPECT_EQ(ProcSHM_Num_Msg(1), SHM_LOG_CAPACITY);
    EXPECT_EQ(ProcSHM_Push_Msg(1, 0, "x", 1), 0);
    std::vector<uint8_t> out(16384);
    EXPECT_EQ(ProcSHM_Pop_Msg(1, 0, out.data(), 16384), 16384);
    // Shows that the tail was cut and not the head: the first byte out must be 3, whereas dropping
    // the oldest 100 bytes would make it 31, since 100 * 31 + 3 is 31 modulo 256.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), big.begin()));
    EXPECT_EQ(ProcSHM_Num_Msg(1), SHM_LOG_CAPACITY - 16384);
}

TEST_F(KxipcTest, BaseEpochChannelNeverOverrunsTheNextChannel) {
    actAsMainApp();
    auto sol = pattern(9, SHM_RTK_SIZE);
    // Fills channel 5 with known bytes first, so that a channel 4 write running into it would
    // change the 64 bytes saved below.
    ASSERT_EQ(ProcSHM_Push_Msg(5, 0, sol.data(), SHM_RTK_SIZE), 1);
    uint8_t* rtk = blockBytes() + offsetof(ShmBlock, rtkData);
    std::vector<uint8_t> before(rtk, rtk + 64);

    auto tooLong = pattern(4, SHM_OBS_SIZE + 64);
    // Channel 4 answers a wrong length with 0, where channels 0, 3 and 5 answer -1. What counts
    // here is that the saved bytes of channel 5 stay the same.
    EXPECT_EQ(ProcSHM_Push_Msg(4, 0, tooLong.data(), SHM_OBS_SIZE + 64), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), rtk));
    std::vector<uint8_t> out(SHM_OBS_SIZE + 64, 0xEE);
    EXPECT_EQ(ProcSHM_Pop_Msg(4, 0, out.data(), SHM_OBS_SIZE + 64), 0);
    EXPECT_EQ(out[0], 0xEE);  // nothing copied

    EXPECT_EQ(ProcSHM_Push_Msg(4, 0, tooLong.data(), SHM_OBS_SIZE), 1);
    EXPECT_EQ(ProcSHM_Pop_Msg(4, 0, out.data(), SHM_OBS_SIZE), 1);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + SHM_OBS_SIZE, tooLong.begin()));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), rtk));
}

// The length selects the area and the index the slot, counted from 1. Ephemerides lie at (index -
// 1) * 288, so 198 lands at 56736. Records of SHM_GEPH_SIZE start at 57024 in steps of 168, so 27
// lands at 57024 + 26 * 168 = 61392. The SHM_IONUTC_SIZE record follows at 61560 and ignores the
// index, as 0 and 77 show.
TEST_F(KxipcTest, NavigationChannelPlacesRecordsByLength) {
    actAsMainApp();
    uint8_t* nav = blockBytes() + offsetof(ShmBlock, navBlock);
    struct Case {
        int index, length, first;  // first byte written, -1 refused
    } cases[] = {
        {0, SHM_EPH_SIZE, -1},
        {199, SHM_EPH_SIZE, -1},
        {198, SHM_EPH_SIZE, 56736},
        {1, SHM_EPH_SIZE, 0},
        {27, SHM_GEPH_SIZE, 61392},
        {1, SHM_GEPH_SIZE, 57024},
        {28, SHM_GEPH_SIZE, -1},
        {0, SHM_GEPH_SIZE, -1},
        {0, SHM_IONUTC_SIZE, 61560},
        {77, SHM_IONUTC_SIZE, 61560},
        {5, 100, -1},
        {5, SHM_EPH_SIZE + 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << "/" << c.length);
        // Clearing the area for each case lets the zero counts below show a stray write anywhere
        // in the navigation block, not just near the expected slot.
        std::memset(nav, 0, SHM_NAV_SIZE);
        auto rec = pattern(c.index + 1, c.length);
        rec[0] = 0xA5;
        int r = ProcSHM_Push_Msg(6, c.index, rec.data(), c.length);
        std::vector<uint8_t> out(c.length, 0);
        int p = ProcSHM_Pop_Msg(6, c.index, out.data(), c.length);
        if (c.first < 0) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(p, 0);
            // A refused push must leave the whole area at zero, so the index and length have to be
            // checked before anything is copied.
            EXPECT_EQ(std::count(nav, nav + SHM_NAV_SIZE, 0), SHM_NAV_SIZE);
        } else {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(p, 1);
            EXPECT_TRUE(std::equal(rec.begin(), rec.end(), nav + c.first));
            EXPECT_EQ(out, rec);
            // Zeros are counted only before and after the record, because the pattern itself may
            // contain zero bytes. The sum equals the block size minus the record only if nothing
            // outside the slot was written.
            long untouched = std::count(nav, nav + c.first, 0) +
                             std::count(nav + c.first + c.length, nav + SHM_NAV_SIZE, 0);
            EXPECT_EQ(untouched, SHM_NAV_SIZE - c.length);
        }
    }
    // A length equal to the whole area is a further accepted case: it replaces everything from
    // byte 0. The cross-process test loads its navigation data this way.
    auto whole = pattern(66, SHM_NAV_SIZE);
    EXPECT_EQ(ProcSHM_Push_Msg(6, 0, whole.data(), SHM_NAV_SIZE), 1);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), nav));
}

TEST_F(KxipcTest, ChannelsOutsideTheTableAndTheInPlaceChannel) {
    actAsMainApp();
    uint8_t buf[64] = {};
    for (int ch : {7, 8, 100, -1}) {
        EXPECT_EQ(ProcSHM_Push_Msg(ch, 0, buf, 32), 0) << ch;
        EXPECT_EQ(ProcSHM_Pop_Msg(ch, 0, buf, 32), 0) << ch;
        EXPECT_EQ(ProcSHM_Num_Msg(ch), 0) << ch;
        EXPECT_EQ(ProcSHM_GetRng(ch), nullptr) << ch;
    }
    // Channel 2 cannot be pushed or popped. Its users work on the record in place through
    // ProcSHM_GetRng, holding semaphore 2 while they do.
    EXPECT_EQ(ProcSHM_Push_Msg(2, 0, buf, 32), 0);
    EXPECT_EQ(ProcSHM_Pop_Msg(2, 0, buf, 32), 0);
    EXPECT_EQ(ProcSHM_GetRng(2), blockBytes() + 551128);
    // A null buffer is refused with 0 even when channel and size are right.
    EXPECT_EQ(ProcSHM_Push_Msg(0, 0, nullptr, SHM_OBS_SIZE), 0);
    EXPECT_EQ(ProcSHM_Pop_Msg(5, 0, nullptr, SHM_RTK_SIZE), 0);
}

// ---- settings ----

TEST_F(KxipcTest, SettingsLandAtTheirOffsetsAndSignalMainApp) {
    actAsMainApp();  // this program stands in for MainApp
    const double base[2] = {1.5, 0.25};
    EXPECT_EQ(ProcSHM_UpdateElmin(12.5), 1);
    EXPECT_EQ(ProcSHM_UpdateTraceLevel(3), 1);
    EXPECT_EQ(ProcSHM_UpdateKfAssist(0x40), 1);
    EXPECT_EQ(ProcSHM_UpdateBaseLine(1, base), 1);
    EXPECT_EQ(ProcSHM_UpdateQualityCheck(2), 1);
    // Checks order as well as arrival: waitValue discards other values while it waits, so a 301
    // that came before 300 would be lost and its own wait would fail. Real-time signals of one
    // number are delivered in the order they were queued.
    for (int value : {300, 301, 302, 303, 304}) EXPECT_TRUE(waitValue(48, value, 1000)) << value;

    // Reads raw bytes at literal offsets and not through ShmBlock. An update and a load that share
    // a moved field would still agree with each other, but the other process would read the wrong
    // place.
    const uint8_t* b = blockBytes();
    double d;
    int32_t w;
    std::memcpy(&d, b + 128, 8);
    EXPECT_EQ(d, 12.5);
    std::memcpy(&w, b + 3928, 4);
    EXPECT_EQ(w, 3);
    std::memcpy(&w, b + 2660, 4);
    EXPECT_EQ(w, 0x40);
    EXPECT_EQ(b[152], 1);
    std::memcpy(&d, b + 160, 8);
    EXPECT_EQ(d, 1.5);
    std::memcpy(&d, b + 168, 8);
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(b[180], 2);

    int level = 0;
    int32_t assist = 0;
    uint8_t flag = 0, bits = 0;
    double values[2] = {};
    EXPECT_EQ(ProcSHM_LoadElmin(&d), 1);
    EXPECT_EQ(d, 12.5);
    EXPECT_EQ(ProcSHM_LoadTraceLevel(&level), 1);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(ProcSHM_LoadKfAssist(&assist), 1);
    EXPECT_EQ(assist, 0x40);
    EXPECT_EQ(ProcSHM_LoadBaseLine(&flag, values), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(values[1], 0.25);
    EXPECT_EQ(ProcSHM_LoadQualityCheck(&bits), 1);
    EXPECT_EQ(bits, 2);

    auto align = pattern(8, 288);
    std::vector<uint8_t> alignBack(288);
    EXPECT_EQ(ProcSHM_UpdateSavedAlign(align.data()), 1);
    EXPECT_TRUE(std::equal(align.begin(), align.end(), b + 2664));
    EXPECT_EQ(ProcSHM_LoadSavedAlign(alignBack.data()), 1);
    EXPECT_EQ(alignBack, align);
    const uint8_t ver[4] = {7, 0, 0, 1};
    uint8_t verBack[4] = {};
    EXPECT_EQ(ProcSHM_UpdateSolVer(ver), 1);
    EXPECT_EQ(std::memcmp(b + 801320, ver, 4), 0);
    EXPECT_EQ(ProcSHM_LoadSolVer(verBack), 1);
    EXPECT_EQ(std::memcmp(verBack, ver, 4), 0);

    // Signals only where the table says so.
    siginfo_t info{};
    // The five signals were consumed above, so a 48 arriving now would come from the saved
    // alignment or the version, neither of which may send one.
    EXPECT_FALSE(waitSignal(48, 20, &info));
}

TEST_F(KxipcTest, HandshakeFlagsAtTheirBytes) {
    struct Case {
        int (*update)(uint8_t);
        uint8_t (*load)();
        size_t offset;
    } cases[] = {
        {ProcSHM_UpdateVeskFinish, ProcSHM_LoadVeskFinish, 801324},
        {ProcSHM_UpdateKfFinish, ProcSHM_LoadKfFinish, 801325},
        {ProcSHM_UpdateGetUpt, ProcSHM_LoadGetUpt, 801326},
        {ProcSHM_UpdateGetAlign, ProcSHM_LoadGetAlign, 801327},
        {ProcSHM_UpdateINSIGNOREGNSS, ProcSHM_LoadINSIGNOREGNSS, 801328},
    };
    uint8_t* b = blockBytes();
    // Writing the byte directly after the setter and then loading it again proves that the getter
    // reads shared memory and not a copy kept in this process. It also puts the byte back to 0 for
    // the count at the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(c.update(0x5A), 1);
        EXPECT_EQ(b[c.offset], 0x5A);
        EXPECT_EQ(c.load(), 0x5A);
        b[c.offset] = 0;
        EXPECT_EQ(c.load(), 0);
    }
    // With the five flags back at 0, the end of the block must be entirely zero, so no setter
    // wrote wider than its own byte.
    EXPECT_EQ(std::count(b + 801324, b + SHM_SIZE, 0), SHM_SIZE - 801324);
}

TEST_F(KxipcTest, BaseStationStatusCarriesTheStationRecord) {
    auto rtcm = std::make_unique<RtcmControl>();
    // With 63 characters kept, byte 63 is the terminator and the position starts at 64. The
    // std::string built from the record below relies on that terminator.
    std::memset(rtcm->station.name, 'A', sizeof rtcm->station.name);  // no terminator: cut at 63
    rtcm->station.referencePosition[0] = -2148744.25;
    rtcm->station.referencePosition[2] = 4426641.5;
    rtcm->stationId = 1234;
    EXPECT_EQ(ProcSHM_UpdateSta(rtcm.get(), 7), 1);
    // The refused null must not disturb what the call before it stored: the record read below is
    // still the first one.
    EXPECT_EQ(ProcSHM_UpdateSta(nullptr, 7), 0);

    uint8_t sta[SHM_STA_SIZE];
    ASSERT_EQ(ProcSHM_LoadSta(sta), 1);
    EXPECT_EQ(std::memcmp(sta, blockBytes() + 801224, SHM_STA_SIZE), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sta)), std::string(63, 'A'));
    double x, z;
    int32_t id, status;
    std::memcpy(&x, sta + 64, 8);
    std::memcpy(&z, sta + 80, 8);
    std::memcpy(&id, sta + 88, 4);
    std::memcpy(&status, sta + 92, 4);
    EXPECT_EQ(x, -2148744.25);
    EXPECT_EQ(z, 4426641.5);
    EXPECT_EQ(id, 1234);
    EXPECT_EQ(status, 7);
}

// ---- signals and the message queue ----

TEST(KxipcValues, SigPara2DataType) {
    // Values 100 to 299 give code 6 with sub = value - 100, so 299 gives 199. From 300 on the code
    // is 7 with sub = value - 300, so 305 gives 5. 0, 2 and 5 stand for themselves, while
    // unassigned values such as 6, 50, 99 or -1 give 8.
    struct Case {
        int value, code, sub;
    } cases[] = {{0, 0, 0},   {2, 2, 0},   {5, 5, 0},     {6, 8, 0},   {50, 8, 0},  {99, 8, 0},
                 {100, 6, 0}, {101, 6, 1}, {299, 6, 199}, {300, 7, 0}, {305, 7, 5}, {-1, 8, 0}};
    for (const Case& c : cases) {
        // -7 is no expected result, so a case whose sub is 0 passes only if the function really
        // writes it. A null pointer is accepted when the caller wants just the code.
        int sub = -7;
        EXPECT_EQ(KXIPC_SigPara2DataType(c.value, &sub), c.code) << c.value;
        EXPECT_EQ(sub, c.sub) << c.value;
    }
    EXPECT_EQ(KXIPC_SigPara2DataType(305, nullptr), 7);
}

TEST_F(KxipcTest, TaskIdsBySignalAndKind) {
    for (int s = 48; s <= 53; ++s) ProcSHM_SetPid(s, 1000 + s);
    ProcSHM_SetPid(54, 7);
    const uint8_t* b = blockBytes();
    for (int s = 48; s <= 51; ++s) {
        int32_t w;
        // Four consecutive 32-bit slots: 48 is at 3944 and 51 at 3956.
        std::memcpy(&w, b + 3944 + 4 * (s - 48), 4);
        EXPECT_EQ(w, 1000 + s);
    }
    // Kind 1 means MainApp and yields the id of slot 48 whichever signal is asked for. Kind 0
    // yields the slot of the signal itself, except that 48 gives 0 because that route uses the
    // message queue. Signal 54 has no slot, so the id set for it is dropped.
    for (int s : {47, 48, 49, 53, 60}) EXPECT_EQ(ProcSHM_GetPid(1, s), 1048) << s;
    EXPECT_EQ(ProcSHM_GetPid(0, 48), 0);
    for (int s = 49; s <= 53; ++s) EXPECT_EQ(ProcSHM_GetPid(0, s), 1000 + s);
    EXPECT_EQ(ProcSHM_GetPid(0, 54), 0);
    EXPECT_EQ(ProcSHM_GetPid(2, 49), 0);
}

TEST_F(KxipcTest, WakeUpValueGoesAsTextOnTheQueue) {
    EXPECT_EQ(KXIPC_SendSig(0, 48, 5), 0);
    EXPECT_EQ(KXIPC_MSGQ_GETATT(), 1);
    // A second, non-blocking descriptor shows the raw message: if nothing had been queued, the
    // receive would fail and not hang the test.
    mqd_t q = mq_open(platformIpcName("/myMSGQ").c_str(), O_RDONLY | O_NONBLOCK);
    char msg[16];
    unsigned prio = 0;
    // The length is 2 because the terminator travels with the text. The comparison below passes
    // the length 2 explicitly, as a plain C string would stop before that byte.
    EXPECT_EQ(mq_receive(q, msg, sizeof msg, &prio), 2);
    mq_close(q);
    EXPECT_EQ(std::string(msg, 2), std::string("5\0", 2));
    EXPECT_EQ(prio, 1u);

    EXPECT_EQ(KXIPC_SendSig(0, 48, -1234567), 0);
    char got[16] = {};
    EXPECT_EQ(KXIPC_MSGQ_RECEIVE(got, sizeof got), 0);
    EXPECT_STREQ(got, "-1234567");
    EXPECT_EQ(KXIPC_MSGQ_RECEIVE(got, sizeof got), -1);  // empty, no wait
}

TEST_F(KxipcTest, QueueHoldsTheSystemLimitAndNotifiesOnce) {
    const long limit = std::min(100L, systemQueueLimit());
    // Armed while the queue is empty. A registration is used up by one notification, which comes
    // when a message reaches an empty queue, so filling it to the limit yields a single signal 49.
    ASSERT_EQ(KXIPC_MSGQ_NOTIFY(), 0);
    for (long i = 0; i < limit; ++i) ASSERT_EQ(KXIPC_SendSig(0, 48, static_cast<int>(i)), 0);
    EXPECT_EQ(KXIPC_SendSig(0, 48, 99), -1);  // full: refused, never blocks
    EXPECT_EQ(KXIPC_MSGQ_GETATT(), limit);

    siginfo_t info{};
    ASSERT_TRUE(waitSignal(49, 1000, &info));
    EXPECT_EQ(info.si_code, SI_MESGQ);
    EXPECT_FALSE(waitSignal(49, 20, &info));  // only on empty -> non-empty

    char msg[16];
    for (long i = 0; i < limit; ++i) {
        ASSERT_EQ(KXIPC_MSGQ_RECEIVE(msg, sizeof msg), 0);
        // Messages of equal priority leave in the order they were sent, so the text of entry i
        // must read i.
        EXPECT_EQ(std::atoi(msg), i);
    }
    ASSERT_EQ(KXIPC_MSGQ_NOTIFY(), 0);  // re-armed after the drain
    EXPECT_EQ(KXIPC_SendSig(0, 48, 0), 0);
    ASSERT_TRUE(waitSignal(49, 1000, &info));
    EXPECT_EQ(info.si_code, SI_MESGQ);
}

TEST_F(KxipcTest, SignalsReachTheTaskThatWaitsForThem) {
    // Tasks register their own task id (a thread of this program); each signal
    // number reaches the one thread that waits for it, with its value.
    struct Waiter {
        int sig;
        // The thread publishes its id here before it waits, and the main thread polls until it is
        // above 0. The value stays -1 when the wait times out.
        std::atomic<long> tid{0};
        std::atomic<int> value{-1};
    };
    Waiter waiters[2];
    waiters[0].sig = 53;
    waiters[1].sig = 49;
    // Declared after the waiters and so destroyed before them, which matters because the threads
    // hold references into that array.
    Threads threads;  // each ends after its wait
    for (Waiter& w : waiters) {
        threads.all.emplace_back([&w] {
            w.tid = taskIdSelf();
            siginfo_t info{};
            if (waitSignal(w.sig, 2000, &info)) w.value = info.si_value.sival_int;
        });
    }
    for (Waiter& w : waiters) {
        ASSERT_TRUE(eventually([&] { return w.tid.load() > 0; }, 1000));
        ProcSHM_SetPid(w.sig, w.tid);
    }
    usleep(20000);  // both are waiting
    EXPECT_EQ(KXIPC_SendSig(0, 53, 1005), 0);
    EXPECT_EQ(KXIPC_SendSig(0, 49, 1299), 0);
    // The values are read only after the joins: until a thread has finished its wait, its value
    // may still be -1.
    for (std::thread& t : threads.all) t.join();
    EXPECT_EQ(waiters[0].value, 1005);
    EXPECT_EQ(waiters[1].value, 1299);
}

TEST_F(KxipcTest, UnregisteredOrInvalidTargetsSendNothing) {
    // No id for 48 (MainApp), 50, 52: refused before any system call.
    for (auto [kind, sig] : {std::pair{1, 48}, {0, 50}, {0, 52}, {2, 48}}) {
        // A value that no system call sets. If a send were attempted and failed, errno would be
        // overwritten, so finding 4321 afterwards shows that the target was refused up front.
        errno = 4321;
        EXPECT_EQ(KXIPC_SendSig(kind, sig, 0), -1) << kind << "/" << sig;
        EXPECT_EQ(errno, 4321) << kind << "/" << sig;
    }
    // Only the link's signals: a registered MainApp id never gets another one.
    sigset_t usr;
    sigemptyset(&usr);
    sigaddset(&usr, SIGUSR1);
    sigset_t old;
    // By default SIGUSR1 ends the process. Blocked, a wrongly sent one stays pending, where
    // sigpending can find it. The old mask is restored before the test goes on.
    pthread_sigmask(SIG_BLOCK, &usr, &old);
    actAsMainApp();
    EXPECT_EQ(KXIPC_SendSig(1, SIGUSR1, 0), -1);
    EXPECT_EQ(KXIPC_SendSig(1, 54, 0), -1);
    EXPECT_EQ(KXIPC_SendSig(1, 47, 0), -1);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGUSR1));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // An id whose process is gone: traced failure, -1.
    ProcSHM_SetPid(50, 0x3FFFFFF0);
    EXPECT_EQ(KXIPC_SendSig(0, 50, 1), -1);
}

TEST_F(LinkTest, QueueCallsWithoutAQueue) {
    char buf[16];
    EXPECT_EQ(KXIPC_MSGQ_SEND("1", 2), -1);
    EXPECT_EQ(KXIPC_MSGQ_RECEIVE(buf, sizeof buf), -1);
    // Also 0 for an existing but empty queue, so the count alone cannot tell whether there is a
    // queue.
    EXPECT_EQ(KXIPC_MSGQ_GETATT(), 0);
    EXPECT_EQ(KXIPC_MSGQ_NOTIFY(), -1);
    EXPECT_EQ(KXIPC_SendSig(0, 48, 5), -1);
}

// ---- across processes ----

class RoverEpochAcrossProcesses : public LinkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RoverEpochAcrossProcesses, SolutionComesBackWithTheEpochTime) {
    const std::string wake = GetParam();
    const bool byQueue = wake == "msgq";
    // The stand-in may start first: it waits for the block to be laid out.
    pid_t child = spawn(wake);
    ASSERT_GT(child, 0) << "cannot start " << standInPath();
    usleep(20000);
    ASSERT_EQ(KXIPC_Init(1), 0);
    ASSERT_EQ(ProcSHM_Init(1), 0);
    if (byQueue) {
        // Armed before the first request goes out: waitQueueValue drains only after a
        // notification, so a message reaching an unarmed queue would go unnoticed until the time
        // limit.
        ASSERT_EQ(KXIPC_MSGQ_NOTIFY(), 0);
    }

    ASSERT_EQ(registerMainApp(5000), child);
    EXPECT_EQ(KXIPC_SendSig(1, 48, 100), 0);
    EXPECT_EQ(ProcSHM_UpdateTraceLevel(1), 1);  // 48/301: MainApp writes trace text
    // Hides the transport, so the steps below are the same for both parameters: the text of the
    // value on the queue, or signal 49 carrying it.
    auto waitWake = [&](int value) {
        return byQueue ? waitQueueValue(value, 5000) : waitValue(49, value, 5000);
    };
    ASSERT_TRUE(waitWake(1));
    char text[256] = {};
    EXPECT_TRUE(eventually([&] { return ProcSHM_Num_Msg(1) > 0; }, 2000));
    EXPECT_GT(ProcSHM_Pop_Msg(1, 0, text, sizeof text - 1), 0);
    EXPECT_NE(std::strstr(text, "MainApp:"), nullptr) << text;

    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        auto epoch = roverEpoch(1700000000 + k, 0.25 * k);
        ASSERT_EQ(ProcSHM_Push_Msg(0, 0, epoch.data(), SHM_OBS_SIZE), 1);
        ASSERT_EQ(KXIPC_SendSig(1, 48, 0), 0);
        ASSERT_TRUE(waitWake(5));
        // Filled with 0xFF so that the zeros expected below must have been written by the other
        // process.
        std::vector<uint8_t> sol(SHM_RTK_SIZE, 0xFF);
        ASSERT_EQ(ProcSHM_Pop_Msg(5, 0, sol.data(), SHM_RTK_SIZE), 1);
        // no navigation data yet: the epoch's time, status 0, "not enough observation data"
        EXPECT_EQ(std::memcmp(sol.data(), epoch.data() + 80, 16), 0);
        EXPECT_EQ(sol[234], 0);
        EXPECT_EQ(sol[233], 1);
        EXPECT_EQ(ProcSHM_Num_Msg(0), 0);
        EXPECT_EQ(ProcSHM_LoadVeskFinish(), 1);
        ProcSHM_UpdateVeskFinish(0);
    }

    // With the navigation block in channel 6 (48/100) the stand-in positions the epoch; a raised
    // elevation mask (48/300) leaves the lowest satellite out.
    std::vector<uint8_t> navBlock = readFile(pntposData("nav.bin"));
    ASSERT_EQ(navBlock.size(), static_cast<size_t>(SHM_NAV_SIZE));
    ASSERT_EQ(ProcSHM_Push_Msg(SHM_CH_NAV, 0, navBlock.data(), SHM_NAV_SIZE), 1);
    ASSERT_EQ(KXIPC_SendSig(1, 48, 100), 0);
    std::vector<uint8_t> fixEpoch = readFile(pntposData("gps9_0.epoch"));
    auto truth = loadTruth(pntposData("gps9_0.txt"));
    auto solve = [&](std::vector<uint8_t>& sol) {
        ASSERT_EQ(ProcSHM_Push_Msg(0, 0, fixEpoch.data(), SHM_OBS_SIZE), 1);
        ASSERT_EQ(KXIPC_SendSig(1, 48, 0), 0);
        ASSERT_TRUE(waitWake(5));
        ASSERT_EQ(ProcSHM_Pop_Msg(5, 0, sol.data(), SHM_RTK_SIZE), 1);
    };
    std::vector<uint8_t> sol(SHM_RTK_SIZE);
    solve(sol);
    ASSERT_EQ(sol[234], 5);
    for (int k = 0; k < 3; k++) {
        double v;
        std::memcpy(&v, sol.data() + 16 + 8 * k, 8);
        EXPECT_NEAR(v, truth["pos"][k], 1e-3);
    }
    int lowest = 0;
    // Elevations are in radians, so 10 lies above any real one and the first satellite replaces
    // it. The loop keeps the two smallest: when a new lowest appears, the old lowest becomes the
    // next.
    double lowestEl = 10, nextEl = 10;
    for (double s : truth["sats"]) {
        double el;
        // Satellite records are 56 bytes long and numbered from 1, with the elevation 16 bytes in:
        // satellite 1 is read at 2256, satellite 2 at 2312.
        std::memcpy(&el, sol.data() + 2240 + 56 * (static_cast<int>(s) - 1) + 16, 8);
        if (el < lowestEl) {
            nextEl = lowestEl;
            lowestEl = el;
            lowest = static_cast<int>(s);
        } else if (el < nextEl) {
            nextEl = el;
        }
    }
    ASSERT_EQ(sol[1904 + lowest - 1], 1);
    // The mask goes halfway between the two lowest elevations, so it drops exactly one satellite.
    // With 0.2 and 0.3 rad it would be 0.25 rad, or about 14.3 degrees, the unit the call takes.
    ASSERT_EQ(ProcSHM_UpdateElmin((lowestEl + nextEl) / 2 * 180 / M_PI), 1);
    usleep(100000);  // 48/300 is taken before the next epoch's 48/0
    solve(sol);
    EXPECT_EQ(sol[234], 5);
    EXPECT_EQ(sol[1904 + lowest - 1], 0) << lowest;
    EXPECT_EQ(sol[235], 8);

    // INS requests (2 and 305): channel 2's update record is taken only under mutex 2.
    auto* igt = static_cast<igt_transfer*>(ProcSHM_GetRng(SHM_CH_IMU));
    for (int value : {2, 305}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(KXIPC_Sem_Wait(SHM_CH_IMU), 0);
        igt->update.newData = 1;
        ASSERT_EQ(KXIPC_SendSig(1, 48, value), 0);
        EXPECT_FALSE(eventually([] { return ProcSHM_LoadGetUpt() != 0; }, 100));
        ASSERT_EQ(KXIPC_Sem_Post(SHM_CH_IMU), 0);
        EXPECT_TRUE(eventually([] { return ProcSHM_LoadGetUpt() != 0; }, 2000));
        EXPECT_TRUE(eventually(
            [&] {
                // The flag is read under the mutex too, since the other process changes it there.
                // It is polled because the record may be marked as taken slightly after
                // ProcSHM_LoadGetUpt turns non-zero.
                KXIPC_Sem_Wait(SHM_CH_IMU);
                const bool taken = igt->update.newData == 0;
                KXIPC_Sem_Post(SHM_CH_IMU);
                return taken;
            },
            2000));
        ProcSHM_UpdateGetUpt(0);
    }

    kill(child, SIGTERM);
    EXPECT_TRUE(waitWake(999));
    EXPECT_EQ(reapChild(child, 5000), 0);
    EXPECT_EQ(publicTaskOpen("/tMainApp"), -1);
}

INSTANTIATE_TEST_SUITE_P(BothWakeUps, RoverEpochAcrossProcesses, ::testing::Values("signal", "msgq"));

TEST_F(LinkTest, StandInThatDiesReadsAsNotRunningAndEndsWithTheModule) {
    pid_t child = spawn("signal");
    ASSERT_GT(child, 0);
    ASSERT_EQ(KXIPC_Init(1), 0);
    ASSERT_EQ(ProcSHM_Init(1), 0);
    ASSERT_EQ(registerMainApp(5000), child);
    kill(child, SIGKILL);
    // A killed child remains as a zombie until it is waited for, so it is reaped before its id is
    // tested for life. reapChild also takes it off the list that TearDown would kill and wait for.
    reapChild(child, 5000);
    EXPECT_EQ(publicTaskOpen("/tMainApp"), -1);  // its announcement is still on disk, but dead
    EXPECT_TRUE(std::filesystem::exists(root_ + "/run/tMainApp." + tag_ + ".pid"));

    // A second stand-in takes the name over, and ends with the module: the module
    // removes the link, then lets the run lock go.
    pid_t second = spawn("signal");
    ASSERT_GT(second, 0);
    EXPECT_TRUE(eventually([&] { return publicTaskOpen("/tMainApp") == second; }, 5000));
    KXIPC_DeInit();
    platformReleaseIpcLock("hal", lockFd_);
    // TearDown releases lockFd_ again, and -1 keeps it from handing over a descriptor number that
    // is already closed and may be in use elsewhere.
    lockFd_ = -1;
    // 0 means the child ended by itself within the limit. Had reap been forced to kill it, the
    // result would be -1.
    EXPECT_EQ(reapChild(second, 5000), 0);
    EXPECT_EQ(publicTaskOpen("/tMainApp"), -1);
}

// An independent peer, written from the layout table alone, reads and writes
// the block the module laid out.
TEST_F(KxipcTest, IndependentPeerAgreesOnTheLayout) {
    actAsMainApp();
    ProcSHM_SetPid(49, getpid());
    for (int k = 0; k < 2; ++k) {
        auto e = pattern(k, SHM_OBS_SIZE);
        ASSERT_EQ(ProcSHM_Push_Msg(0, 0, e.data(), SHM_OBS_SIZE), 1);
    }
    auto eph = pattern(50, SHM_EPH_SIZE);
    ASSERT_EQ(ProcSHM_Push_Msg(6, 5, eph.data(), SHM_EPH_SIZE), 1);
    auto ion = pattern(51, SHM_IONUTC_SIZE);
    ASSERT_EQ(ProcSHM_Push_Msg(6, 0, ion.data(), SHM_IONUTC_SIZE), 1);
    const double base[2] = {1.5, 0.25};
    ProcSHM_UpdateElmin(12.5);
    ProcSHM_UpdateTraceLevel(3);
    ProcSHM_UpdateKfAssist(0x40);
    ProcSHM_UpdateBaseLine(1, base);
    ProcSHM_UpdateQualityCheck(2);
    ProcSHM_UpdateINSIGNOREGNSS(1);
    // The updates above sent 48 to this process, which poses as MainApp. They are dropped here so
    // that only signals sent during the peer's run remain to be seen.
    drainSignals();

    std::string cmd = "/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) + "/tests/ipc/tools/shm_peer.py " +
                      tag_ + " " + std::to_string(getpid()) + " 2>&1";
    int status = -1;
    std::string out = commandOutput(cmd, &status);
    // -1 is no wait status, so it is ruled out before WEXITSTATUS takes the number apart. Error
    // output is merged into the text, so a failure prints the peer's own message.
    ASSERT_NE(status, -1);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;

    ASSERT_TRUE(waitValue(49, 5, 2000));
    EXPECT_EQ(ProcSHM_Num_Msg(0), 0);  // the peer took both epochs
    std::vector<uint8_t> sol(SHM_RTK_SIZE);
    ASSERT_EQ(ProcSHM_Pop_Msg(5, 0, sol.data(), SHM_RTK_SIZE), 1);
    // Fixed seeds are the agreement with the script: it writes seed 77 for the solution and 27 for
    // record 27 of channel 6. Changing one side means changing the other.
    EXPECT_EQ(sol, pattern(77, SHM_RTK_SIZE));
    std::vector<uint8_t> geph(SHM_GEPH_SIZE);
    ASSERT_EQ(ProcSHM_Pop_Msg(6, 27, geph.data(), SHM_GEPH_SIZE), 1);
    EXPECT_EQ(geph, pattern(27, SHM_GEPH_SIZE));
    char text[64] = {};
    // The return value is the byte count without a terminator: "peer says hi" is 12 characters and
    // the newline makes 13. The zeroed buffer ends the string for the next check.
    EXPECT_EQ(ProcSHM_Pop_Msg(1, 0, text, sizeof text), 13);
    EXPECT_STREQ(text, "peer says hi\n");
    uint8_t ver[4];
    ProcSHM_LoadSolVer(ver);
    EXPECT_EQ(ver[0], 2);
    EXPECT_EQ(ver[3], 2);
    EXPECT_EQ(ProcSHM_LoadVeskFinish(), 1);
    double mask = 0;
    ProcSHM_LoadElmin(&mask);
    // This side had stored 12.5, so reading 20.0 shows that the peer's write reached the same
    // field, which tests the layout in both directions.
    EXPECT_EQ(mask, 20.0);
}
