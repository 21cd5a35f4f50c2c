// Helpers shared by the port implementations: the common members' set-up and
// release, a bounded text writer for the state texts and the time limits.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "stream/stream.h"

// Which step of PortIoCreate failed.
enum PortIoFail {
    PORTIO_OK = 0,
    PORTIO_SEND_RING,   // send ring
    PORTIO_RX_ALLOC,    // receive frame buffer record
    PORTIO_RX_RING,     // receive frame buffer ring
    PORTIO_RTCM_ALLOC,  // RTCM record
    PORTIO_RTCM_INIT,   // init_rtcm
};

// Makes the send ring, the receive frame buffer and the RTCM record (with its
// station data) and clears the stash and counters.  On failure what was made is
// released again and the failed step is returned.
int PortIoCreate(PortIo* io);
// Releases everything PortIoCreate made; safe on a cleared or released record.
void PortIoRelease(PortIo* io);
// The text of a failed step as the serial and TCP opens report it through perror.
const char* PortIoFailText(int step);

// Packet ends of a send ring (stream.h SendMarks), kept under the stream lock.
// A packet of `length` bytes went into the ring.
void MarksPut(SendMarks* marks, int length);
// The offset of the ring's read end; marks it passed are forgotten.
uint64_t MarksTail(SendMarks* marks, const Rng* ring);
// The end of the packet that holds the byte at `pos` (the write end when none).
uint64_t MarksEndAfter(const SendMarks* marks, uint64_t pos);
// Whether `pos` (not before the read end) is where a packet begins.
bool MarksAtStart(const SendMarks* marks, uint64_t pos);
// The packets that begin in [from, to).
int MarksCount(const SendMarks* marks, uint64_t from, uint64_t to);
// Drops the newest bytes of the ring, so that it ends at `end` (a packet end).
void MarksCut(SendMarks* marks, Rng* ring, uint64_t end);

// Appends formatted text to a state text of STR_STAT_LEN bytes (always at its
// current end, so several writers may take turns on one text).
struct StatText {
    char* base;
    size_t used;
    // Starts the text empty, or appends to what it holds.
    explicit StatText(char* text, bool append = false);
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Writes a port's message text (STR_MSG_LEN bytes); nothing when there is no text.
void SetMessage(char* message, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Starts a port's state text: its kind ("<kind>:") and the state line.  False
// when nothing more is to be told: no text asked for, or the port is closed.
bool StateTextHead(char* text, const char* kind, int state);

// Milliseconds elapsed from a tick to now (ticks wrap in 32 bits).
int32_t TickSince(int32_t tick);
int32_t TickNow();

// Time limits: the defaults, shortened by the settings "stream.tcp_idle_ms",
// "stream.tcp_inactivity_ms" and "stream.tcp_reconnect_ms" (tests).
int32_t TcpIdleLimitMs();   // 300,000: a server's client without data is dropped
int32_t TcpInactivityMs();  // 60,000: a client without data is dropped
int32_t TcpReconnectMs();   // 1,000: wait after a disconnect before connecting again

// Raises / takes (reads and clears) a sockets-changed flag; the receive task
// takes it without the stream lock.
void RaiseFlag(int32_t* flag);
int32_t TakeFlag(int32_t* flag);

// The registered hooks of the layers above (stream.h StreamHooks), for the ports.
int Str_InitRtcmSta(RtcmControl* rtcm);  // 0 when nothing is registered
const char* Str_PortName(int portId);    // thread-local text when nothing is registered
