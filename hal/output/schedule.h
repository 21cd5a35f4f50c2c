// The log scheduler: which subscriptions of the list `DBLink_Get()` are due for a
// port at a moment, the first subscription of a port to a log, the presence of INS
// and odometer subscriptions, and the smallest INS log interval.  Every query takes
// the list's own lock; a served ONNEXT or ONCE entry is removed under the lock of
// the walk that found it, or, for the output tasks' walk, once its log went out.
// Nothing is allocated.
#pragma once

#include "gnss/gnss_types.h"

struct LogSubscription;

// Protocol classes (shared with the ports' output modes) and the wildcard request.
constexpr int kOutClassNone = 0;
constexpr int kOutClassRtcm = 11;
constexpr int kOutClassAny = 15;
constexpr int kOutClassNovatel = 24;
constexpr int kOutClassIns = 26;

// The class of a log index for an INS output group (0-5): 24, 26, 11 or 0.
int ProcOutCtl_GetProtocolType(int logIndex, int group);
// The next due subscription of `port` for the class `protocolClass` (15: any) at
// `time` for an output rate `rate` (Hz), walking on from `*cursor` + 1: 1 with the
// entry copied into `out` and `*cursor` set to it (one lower when the entry, an
// ONNEXT or ONCE, was removed), 0 at the end.  The caller starts with -1.
int ProcOutCtl_GetNextType(int port, int protocolClass, int group, GnssTime time, int rate, int* cursor,
                           LogSubscription* out);
// As ProcOutCtl_GetNextType, but a due ONNEXT or ONCE entry stays in the list: the
// caller removes it with ProcOutCtl_Served once it has served it, and leaves it for
// a later epoch when its log has nothing at this one (a position log at an epoch
// without a position).
int ProcOutCtl_GetNextDue(int port, int protocolClass, int group, GnssTime time, int rate, int* cursor,
                          LogSubscription* out);
// Removes the ONNEXT or ONCE entry `sub` names (its port, log and format) when it is
// still in the list as one, keeping `*cursor` on the entry last returned; nothing
// for any other trigger.
void ProcOutCtl_Served(const LogSubscription* sub, int* cursor);
// 1 when `port` (24: any port) subscribes to `logIndex`; the first such entry is
// copied into `out` when given, and removed when `remove` is set and it is an
// ONNEXT or ONCE.
int ProcOutCtl_GetOutputEnable(int port, int logIndex, int remove, LogSubscription* out);
// 1 when any port subscribes to a log of the INS group (0-5; group 0 here is
// 190-290), to RAWDMI or KXRAWDMI (160-165).  The first argument is not used.
int ProcOutCtl_GetInsOutputState(int port, int group);
int ProcOutCtl_GetRawDMIOutputState(int port);
// The smallest INS log interval in seconds into *interval: 0, or -1 (no address, no
// list, or the list lock busy; the caller keeps its interval).
int ProcOutCtl_GetInsMinIntv(double* interval);
// The INS minimum back to its start value, 1 s (tests).
void ProcOutCtl_ResetInsMinIntv();

// Test hook: functions that answer the two walking queries instead of the list
// (null: the list).
using OutCtlNextFn = int (*)(int, int, int, GnssTime, int, int*, LogSubscription*);
using OutCtlEnableFn = int (*)(int, int, int, LogSubscription*);
void ProcOutCtl_SetStandIn(OutCtlNextFn next, OutCtlEnableFn enable);
