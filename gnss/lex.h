// QZSS LEX messages: the message record, text logs of messages, conversion of binary LEX frame files,
// decoding of message types 10, 11 and 12 into NavData (LEX ephemerides with health, the LEX
// ionosphere model, orbit, clock and URA corrections carried as embedded RTCM 3 SSR messages), and the
// satellite state and ionospheric delay computed from them.
//
// Program-wide state: type 12 keeps the orbit, clock and URA parts of the SSR corrections of every
// satellite in one process-wide store (with its decoding record) for the life of the process. One
// lock is held for the whole of each type-12 decoding, so callers in several tasks are serialised
// there; the NavData given by the caller is protected by whoever owns it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "gnss/gnss_types.h"
#include "gnss/records.h"

constexpr int kLexMsgBytes = 212;  // LEX data part: 1,695 bits, most significant bit first
constexpr int kLexMsgBits = 1695;

// One LEX message.
struct LexMessage {
    int32_t prn;      // PRN of the transmitting satellite
    int32_t type;     // message type
    int32_t alert;    // alert flag
    uint8_t status1;  // status fields, neither set nor read here
    uint8_t status2;
    uint32_t status3;
    uint8_t msg[kLexMsgBytes];
};
static_assert(std::is_standard_layout_v<LexMessage>);

// Messages of log files; the array is owned by the list (malloc'd; release with free()).
struct LexMessageList {
    int32_t count;
    int32_t capacity;
    LexMessage* data;
};

// Appends the messages of one log file (".lex" or ".LEX") whose PRN equals sel (0: all); 1 when the
// file was read to its end, 0 on a wrong extension, an open failure or an allocation failure (the
// list is then freed and emptied).
int lexreadmsg(const char* file, int sel, LexMessageList* lex);
// Writes one log line: "%3d %2d %1d : " and the 212 data bytes in hexadecimal.
void lexoutmsg(FILE* fp, const LexMessage* msg);
// Converts a binary LEX frame file (274-byte frames when frm is set, else 250-byte frames) into a
// log file with the messages of type `type` (0: all); 1, or 0 when a file cannot be opened.
int lexconvbin(int type, int frm, const char* infile, const char* outfile);
// Decodes one message into nav; tof receives the time of frame of types 10, 11 and 12. Returns 1 for
// types 10, 11 and 12, 0 for any other type.
int lexupdatecorr(const LexMessage* msg, NavData* nav, GnssTime* tof);
// Satellite position and velocity (rs, six values), clock (dts, offset and drift) and variance from
// the LEX ephemeris of `sat`; 1, or 0 without a usable ephemeris.
int lexeph2pos(GnssTime time, int sat, const NavData* nav, double* rs, double* dts, double* var);
// Ionospheric delay (m) from the LEX ionosphere model at geodetic position pos {lat, lon (rad),
// height (m)} for azel {azimuth, elevation (rad)}; 1, or 0 when the model is out of date.
int lexioncorr(GnssTime time, const NavData* nav, const double* pos, const double* azel, double* delay,
               double* var);
