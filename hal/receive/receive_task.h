// tRecv, the receive task of every port that carries no odometer input (tRecvPrio
// serves those, ahead of command traffic): it waits
// in select on the open ports and hands each port with data to ProcRcv_Stream,
// which reads one chunk and cuts it into $-sentence commands and text commands
// for the command layer; replies go back to the port (or network client) the
// line came from.
#pragma once

struct HalState;

constexpr int kRcvChunk = 8192;    // bytes read from a port at once
constexpr int kRcvLineMax = 8192;  // longest line handed to the command layer
constexpr int kRcvLineMin = 5;     // shorter lines are skipped
constexpr int kReplySize = 16512;  // the reply buffer a line's command writes into

// Body of tRecv; returns 0 when the run flag falls.
int ProcRcv_Main(HalState* hal);
// Reads and dispatches one chunk of the stream slot (0-21); `client` (may be
// null) receives the TCP server client, -1 when none.  0 after a dispatch or
// when nothing is to be done, -1 for a null state or a slot out of range, -3
// when the read gave no bytes.
int ProcRcv_Stream(HalState* hal, int index, int* client);
// Body of tRecvPrio, which serves the odometer ports (the priority set); returns
// 0 when the run flag falls.
int ProcRcv_NoDelay(HalState* hal);
// Rebuilds, under the state lock, the descriptor set of tRecv from the open
// serial, network, NTRIP and CAN ports (not the port the CAN converter reads)
// and, when `withPriority` is set, the priority set of tRecvPrio; stores the
// highest descriptor.  A stream of the priority set is left out of the normal set.
int ProcRcv_UpdateFdSet(HalState* hal, int withPriority);
// For a network stream another task wrote to (the send tasks accept clients and
// make connections too): rebuilds the sets when one of its descriptors is in
// neither, so that what arrives there is read.  1 when it rebuilt them.
struct Stream;
int ProcRcv_WatchSockets(HalState* hal, Stream* stream);
// 1 when the stream belongs in the priority set (an enabled DMI input arrives on
// its port, or COM3 on a board of hardware type 9), 0 when not, -1 for a null
// stream or state.
int PorcRcv_GetStreamPrio(Stream* stream);
// A command closes (and perhaps reopens) the port of slot `index` (0-21): a
// dispatch running on that port stops reading its old line buffer.
void ProcRcv_StreamClosed(int index);
// 1 when a TRANS pair is active (both ports 1 or more) and the port is one of them.
int ProcRcv_IsTransMode(HalState* hal, int port);
// Traces the descriptors of both receive tasks' sets.
void StrFdShow();
