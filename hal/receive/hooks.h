// What the data path hands up to the rooms above it, through one table that
// start-up registers (hal/seams.cpp): the command layer that takes the lines a
// port sends, the output side's writers that carry the replies and relayed
// bytes, the navigation files that keep new ephemerides and almanacs, the
// differential LED, and the firmware-update decoder.  An entry left null is
// skipped (nothing written, saved or decoded).
#pragma once

#include <cstdint>

struct HalState;
struct NavData;

struct RcvHooks {
    // A text command (reply written into reply, at most replySize bytes) and a
    // $-sentence command; the dispatcher's results.
    // Filled with decode_novatelCmd (hal/command/command_dispatch.cpp).
    int (*textCommand)(const char* line, int length, int port, int target, char* reply, int replySize,
                       int restricted);
    // Filled with decode_nmeaCmd (hal/command/command_nmea.cpp).
    int (*sentenceCommand)(const char* line, int length, int port, int target, char* reply, int replySize);
    // Bytes to an output target, and to a port by its id.
    // Filled with ProcPackDist_WriteData (hal/output/send.cpp).
    void (*writeTarget)(const void* data, int count, int target, int noDelay);
    // Filled with ProcPackDist_WritePort (hal/output/send.cpp).
    void (*writePort)(HalState* state, int portId, const void* data, int count, int noDelay);
    // Holds (1) or lets go (0) the calling task's wake-ups of the writers: a read
    // pass's replies are gathered and go out together, with one wake-up of the
    // send task when it lets go.
    // Filled with ProcPackDist_HoldWakes (hal/output/send.cpp).
    void (*holdWrites)(int hold);
    // The navigation files' savers.
    // Filled with ProcHal_SaveEph (hal/storage/navfiles.cpp).
    int (*saveEph)(HalState* hal, int force, int storeCopy);
    // Filled with ProcHal_SaveAlm (hal/storage/navfiles.cpp).
    int (*saveAlm)(HalState* hal, const NavData* nav, int sysMask, int force, int storeCopy);
    // The differential LED on (1) or off (0).
    // Filled with ProcLED_SetDiffLedStatus (hal/board/status_led.cpp).
    void (*setDiffLed)(int on);
    // The firmware-update frame decoder: the bytes it took.
    // Filled with ProcUpdate_Update (hal/storage/firmware_update.cpp).
    int (*updateBytes)(HalState* hal, const uint8_t* bytes, int count, int backup);
};

void ProcRcv_RegisterHooks(const RcvHooks* hooks);
// The registered table; every entry null while none is registered.
const RcvHooks& ProcRcv_Hooks();
