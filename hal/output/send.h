// The send path: everything the receiver sends on its ports is queued into the
// port's send ring by ProcPackDist_Send2Stream and moved to the device by one of
// the two send tasks (tSend, tSendNoDelay), in pieces of at most 512 bytes and
// never more than the device can take.
//
// A packet enters a ring whole or not at all: one that does not fit is lost, with
// the trace "Stream <port> send buffer full, flush it now", and the ring gives up
// the packets that have not begun to leave (Str_DropQueued: the tail of a packet
// already on its way stays, so the peer only ever misses whole packets; a TCP
// server decides this per client).  Producers never wait for a
// device.  Wake-ups are coalesced: one pending flag per stream and send task
// (atomics), so a burst of packets costs one signal.  A device that takes nothing
// is tried again by its task about every 10 ms, never re-signalled at once.
#pragma once

struct HalState;

constexpr int kSendSignal = 50;         // tSend
constexpr int kSendNoDelaySignal = 52;  // tSendNoDelay
constexpr int kSendRetryMs = 10;        // retry period of a device that took nothing

// Output (transmit) interface modes the output side distinguishes.
constexpr int kTxNovatel = 1;
constexpr int kTxRtcm = 2;
constexpr int kTxRtcmV3 = 11;
constexpr int kTxAuto = 15;
constexpr int kTxFpga = 17;
constexpr int kTxLog = 18;
constexpr int kTxKavex = 24;

// Queues the bytes on stream `slot` (client -1 for none) and wakes tSend, or
// tSendNoDelay when noDelay is set.
void ProcPackDist_Send2Stream(HalState* state, int slot, int client, const void* data, int count,
                              int noDelay);
// To every open stream (client -1, through tSend); the number of streams.
int ProcPackDist_Send2AllStream(HalState* state, const char* data, int count);
// To every open stream of that output mode that is not in TRANS pass-through and
// has no WIND echo running; the number of streams.
int ProcPackDist_Dist(HalState* state, int outputMode, const void* data, int count, int noDelay);
// To the stream (and client) of an output target id; nothing for an invalid id.
void ProcPackDist_WriteData(const void* data, int count, int target, int noDelay);
// To every open stream with that port id.
void ProcPackDist_WritePort(HalState* state, int portId, const void* data, int count, int noDelay);
// Holds (1) or lets go (0) the calling task's writes: while held, what the task
// writes to a stream with a send ring is gathered (up to 16 KiB, in order, for
// one stream and client at a time) and queued with one wake-up of the send task
// when it lets go, so that the replies of one read pass go out together instead
// of one hand-over per line.  Other tasks' writes are not held.
void ProcPackDist_HoldWakes(int hold);
// Empties the send side of every open stream with that port id.
void ProcPackDist_EmptyPort(HalState* state, int portId);
int ProcPackDist_GetInsPackDelay();  // 0
int ProcSend_GetInsOutPutDelay();    // 0

// Bodies of tSend and tSendNoDelay.
void ProcSend_Main(HalState* state);
void ProcSend_NoDelay(HalState* state);
// Moves the stream's ring to its device; the bytes left in the ring when the
// device took nothing more (0: the ring is empty or the stream has none).
int ProcSend_Send(HalState* state, int slot, int client);
