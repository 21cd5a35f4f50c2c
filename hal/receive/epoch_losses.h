// The epochs the module itself lost on their way to MainApp, kept when the
// setting "module_epoch_log" names a file (the stop writes them there).  Two
// rings drop their unread epochs all at once for the next one when full: tFPGA's
// queue to tOBS (data queue 1001) when tOBS is behind, and MainApp's epoch ring
// (shared channel 0) when MainApp is.  A push MainApp's ring refuses loses its
// epoch too.  The board lists the epochs lost before the module read them; these
// are the ones lost after.
#pragma once

#include <vector>

#include "gnss/gtime.h"

enum class EpochLoss : int {
    QueueDropped = 0,  // dropped unread from tFPGA's queue to tOBS
    RingDropped = 1,   // dropped unread from MainApp's epoch ring
    Refused = 2,       // a ring took no epoch (MainApp's: no MainApp attached, or a damaged ring)
};

struct LostEpoch {
    GnssTime time;
    EpochLoss why;
};

// Whether the losses are kept (the setting, read once).
bool EpochLoss_Kept();
// After a push of the epoch of time t into the ring `where` (QueueDropped: tFPGA's
// queue, RingDropped: MainApp's), which held `unread` epochs of at most `held`
// just before it: a ring that was full dropped the epochs pushed last, which are
// listed; a push not accepted lists its own epoch as refused.  The unread count is
// read outside the ring's lock, so a drop listed may name an epoch that the
// reader took at that very moment: the list explains missing epochs, it does not
// count them.
void EpochLoss_Pushed(EpochLoss where, int unread, int held, GnssTime t, bool accepted);
// The losses listed so far, in the order they were listed.
std::vector<LostEpoch> EpochLoss_List();
// For tests: forgets the list and the remembered pushes, and reads the setting again.
void EpochLoss_Clear();
