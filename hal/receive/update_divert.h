// The receive side of firmware-update mode: the bytes of the port that asked
// for the update go to the frame decoder.
#pragma once

struct HalState;

// Feeds the chunk read for an output target to the frame decoder while update
// mode runs for that target and for a port asked by its command language (port
// ids 1-24; an update by FTP, port id -1, diverts nothing).  The bytes the
// decoder took (0 when nothing was diverted).
int ProcRcv_UpdateDivert(HalState* hal, int target, const char* chunk, int count);
