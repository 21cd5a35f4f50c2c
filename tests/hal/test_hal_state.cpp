// Receiver state: making it, and the three numberings of the ports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "hal/base/data_queue.h"
#include "runtime/dlink.h"
#include "hal/hal_state.h"
#include "runtime/os_wrap.h"

// The index is the slot minus the first slot of its family: slot 5 lies in family 1, which starts
// at 2, so its index is 3. A negative slot falls into family 16 and keeps its value as index.
TEST(HalPorts, SlotToFamilyAndIndex) {
    struct Case {
        int slot, family, index;
    } cases[] = {{0, 16, 0}, {-3, 16, -3}, {1, 17, 0},  {2, 1, 0},   {5, 1, 3},   {6, 4, 0},  {9, 4, 3},
                 {10, 7, 0}, {11, 7, 1},   {12, 15, 0}, {15, 15, 3}, {16, 14, 0}, {21, 14, 5}};
    for (const Case& c : cases) {
        // A start value no case expects, so an index that was never written is noticed.
        int index = 99;
        EXPECT_EQ(ProcHal_StreamIndex2Type(c.slot, &index), c.family) << c.slot;
        EXPECT_EQ(index, c.index) << c.slot;
    }
}

// Port id 24 is the answer for a pair without a port, such as index 4 in family 1. Family 16 gives
// 11 even for index 7.
TEST(HalPorts, FamilyIndexToPortId) {
    struct Case {
        int index, family, portId;
    } cases[] = {{0, 1, 1},   {3, 1, 4},   {4, 1, 24},  {-1, 1, 24}, {0, 4, 5},   {3, 4, 8},
                 {0, 7, 9},   {1, 7, 10},  {2, 7, 24},  {0, 14, 17}, {5, 14, 22}, {6, 14, 24},
                 {0, 15, 13}, {3, 15, 16}, {7, 16, 11}, {0, 17, 12}, {0, 3, 24},  {0, 0, 24}};
    for (const Case& c : cases)
        EXPECT_EQ(ProcHal_ComIndex2Type(c.index, c.family), c.portId) << c.index << "," << c.family;
}

// Each id goes to a slot, on to family and index, and back: 13 gives slot 12, then family 15 index
// 0, then 13 again.
TEST(HalPorts, PortIdToSlotAndBack) {
    for (int id = 1; id <= 22; ++id) {
        int slot = ProcHal_TypeId2Stream(id);
        // Stops here because -1 would otherwise be passed on as a slot.
        ASSERT_GE(slot, 0) << id;
        int index = -1;
        int family = ProcHal_StreamIndex2Type(slot, &index);
        EXPECT_EQ(ProcHal_ComIndex2Type(index, family), id);  // the table read both ways
    }
    EXPECT_EQ(ProcHal_TypeId2Stream(11), 0);
    EXPECT_EQ(ProcHal_TypeId2Stream(1), 2);
    EXPECT_EQ(ProcHal_TypeId2Stream(13), 12);
    for (int bad : {0, 23, 24, -5}) EXPECT_EQ(ProcHal_TypeId2Stream(bad), -1) << bad;
}

// Targets 0 to 21 are the slots themselves, with client -1. From 22 on a target is 22 + slot * 32
// + client, so 725 is slot 21, client 31, and 726 is out of range.
TEST(HalPorts, OutputTargets) {
    struct Case {
        int target, slot, client;
    } cases[] = {{0, 0, -1}, {21, 21, -1},  {22, 0, 0},    {53, 0, 31},
                 {54, 1, 0}, {725, 21, 31}, {726, -1, -1}, {-1, -1, -1}};
    for (const Case& c : cases) {
        int client = 99;
        EXPECT_EQ(ProcHal_UUID2Stream(c.target, &client), c.slot) << c.target;
        EXPECT_EQ(client, c.client) << c.target;
    }
    EXPECT_EQ(ProcHal_Stream2UUID(3, 6, 3), 217);
    int client = 0;
    EXPECT_EQ(ProcHal_UUID2Stream(217, &client), 6);
    EXPECT_EQ(client, 3);
    // These types return the slot alone and ignore the client; only type 3 uses the client
    // formula, as in 22 + 6 * 32 + 3 = 217.
    for (int type : {1, 4, 6, 7, 10, 11, 12, 13, 14, 15})
        EXPECT_EQ(ProcHal_Stream2UUID(type, 3, 5), 3) << type;
    for (int type : {0, 2, 5, 8, 9, 16, 17, -1}) EXPECT_EQ(ProcHal_Stream2UUID(type, 3, 5), -1) << type;
    // Out of range: never another port's target.
    struct Bad {
        // Unchecked, the formula would turn slot 0, client 32 into 54, which is slot 1, client 0,
        // and slot 1, client -1 into 53, which is slot 0, client 31.
        int type, slot, client;
    } bad[] = {{3, 0, 32}, {3, 1, -1}, {3, 22, 0}, {3, -1, 31}, {1, 22, 0}, {14, -1, 0}};
    for (const Bad& b : bad)
        EXPECT_EQ(ProcHal_Stream2UUID(b.type, b.slot, b.client), -1)
            << b.type << "," << b.slot << "," << b.client;
    EXPECT_EQ(ProcHal_Stream2UUID(3, 21, 31), 725);
}

TEST(HalState, InitMakesAClearedStateWithItsLocks) {
    HalState* hal = ProcHal_Init();
    ASSERT_NE(hal, nullptr);
    EXPECT_EQ(hal->runFlag, 0);
    EXPECT_NE(hal->dataQueue, nullptr);
    // ASSERT ends the test at the first wrong entry instead of reporting the whole array.
    for (int h : hal->solHistory) ASSERT_EQ(h, -1);
    for (const Stream& s : hal->streams) ASSERT_EQ(s.state, 0);
    EXPECT_EQ(ProcHal_GetMaxFd(hal), -1);  // no open stream
    EXPECT_EQ(ProcHal_GetMaxFd(nullptr), -1);

    // Both locks are created full, the wake semaphores empty.
    EXPECT_EQ(semTake(hal->stateLock, NO_WAIT), OK);
    EXPECT_EQ(semGive(hal->stateLock), OK);
    EXPECT_EQ(semTake(hal->handOverLock, NO_WAIT), OK);
    EXPECT_EQ(semGive(hal->handOverLock), OK);
    for (SEM_ID s : {hal->semObs, hal->semNav, hal->semImu}) EXPECT_EQ(TakeSemB(s, 0), SEMB_TIMEOUT);
    ASSERT_GE(hal->nullFd, 0);
    EXPECT_EQ(write(hal->nullFd, "x", 1), 1);

    // Released the way the exit does it.
    close(hal->nullFd);
    ProcDATA_DeInit(hal->dataQueue);
    semDelete(hal->stateLock);
    semDelete(hal->handOverLock);
    for (SEM_ID s : {hal->semObs, hal->semNav, hal->semImu}) DestroySemB(s);
    // The link table comes from DBLink_Get(), not from the state, so it needs its own clean-up.
    DBLinkDeInit(DBLink_Get());
    // Comes last because the lines above still read the members of hal.
    delete ModuleState(hal);
}
