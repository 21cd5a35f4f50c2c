// Framing of the command/log protocol's logs: the header facts of one outgoing
// log, the "#" / "%" ASCII, "<" abbreviated and AA 44 12 / AA 44 13 binary
// headers, the binary header reader, the trailers, and the code tables the log
// bodies share (time status, position type, solution status).
//
// Frames:
//   ASCII        "#NAME,port,seq,idle,timestatus,week,seconds,rxstatus,reserved,version;"
//                body fields separated by ",", then "*" + CRC-32 (8 lower-case hex
//                digits) of everything after "#" up to "*", then CR LF.
//   abbreviated  "<NAME port seq idle timestatus week seconds rxstatus reserved version"
//                CR LF, the body line beginning with "<", CR LF; no CRC.
//   binary       28-byte header (12 bytes short), little-endian body, CRC-32 of header
//                and body least significant byte first.
#pragma once

#include <cstdint>

#include "gnss/gnss_types.h"

constexpr int MAX_NOVATEL_FRAME_LEN = 8192;  // capacity every encoder asks for
constexpr int HEADER_LEN = 28;               // binary header
constexpr int SHORT_HEADER_LEN = 12;         // short binary header
constexpr int kNovatelHeaderTextMax = 256;   // room an ASCII header writer needs
constexpr int kNovatelNameMax = 48;          // characters of a log name a header shows
constexpr int kLogRefused = -97;             // binary encoder and header refusal

// The header facts of one outgoing log (cleared before SetLogHead fills it).
struct LogHeaderInfo {
    uint16_t messageId;   // the log's message id
    uint8_t zero;         // always 0
    uint8_t port;         // port id 0-24 (THISPORT .. NOPORT)
    uint16_t sequence;    // always 0
    float idle;           // CPU idle, percent
    uint32_t timeStatus;  // index 0-10 into the time status table
    uint16_t week;        // GPS week
    double seconds;       // GPS seconds of week
    uint32_t rxStatus;    // always 0
    uint16_t reserved;    // 0, or the solution record's header word (position logs)
    uint16_t swVersion;   // firmware version x 100
    uint8_t isShort;      // 1: the short header forms
    int8_t leapSeconds;   // UTC - GPS (s); used by the AGRIC log only
    double outputDelay;   // s; used by the AGRIC log only
};

// Tables.
constexpr int kTimeStatusNum = 11;
constexpr int kPosTypeNum = 18;
constexpr int kSolStatusNum = 7;
extern const char sNVTTimeStatus[kTimeStatusNum][32];
extern const uint8_t bNVTTimeStatus[kTimeStatusNum];
extern const char posVelT[kPosTypeNum][32];
extern const uint8_t pvtSta[kPosTypeNum];
extern const char solStatusA[kSolStatusNum][32];
extern const uint8_t solStatusB[kSolStatusNum];

// Header writers.  The ASCII writers need kNovatelHeaderTextMax characters of room
// (the name is cut at kNovatelNameMax); they give the characters written, 0 for a
// missing argument or a time status above 10.
int PtlNovatelOut_SetNovatelHeaderA(char* text, const char* name, const LogHeaderInfo* hd);
int PtlNovatelOut_SetNovatelHeaderAA(char* text, const char* name, const LogHeaderInfo* hd);
// The binary header: its length in bits (224, or 96 short), -97 when refused (missing
// buffer, capacity below 8,192, time status above 10).  The length field is left for
// the encoder (the short header holds 14 there until then).
int PtlNovatelOut_SetNovatelHeaderB(uint8_t* data, int maxByteLen, const LogHeaderInfo* hd);
// Reads a binary header back: 0, or -97.
int PtlNovatelOut_GetNovatelHeaderB(const uint8_t* data, int maxByteLen, LogHeaderInfo* hd);
// The receiver's own 4-byte sync AA 22 AA 55: 32 (bits), 0 when short is set, -97 refused.
int PtlKavexOut_SetKavexHeaderB(uint8_t* data, int maxByteLen, const LogHeaderInfo* hd);

// Trailers.  ASCII: appends "*" + CRC-32 + CR LF to the frame text[0..length) (whose
// first character is "#" or "%"); the new length, or 0 when it does not fit capacity.
int PtlNovatelOut_CloseA(char* text, int length, int capacity);
// Binary: patches the body length (n - 28, or n - 12 into byte 3 short) and appends
// the CRC-32 of bytes 0..n-1; the frame length n + 4, -97 when it does not fit.
int PtlNovatelOut_CloseB(uint8_t* data, int n, int capacity, int isShort);

// Code maps.
int PVBExhchange(int quality);                          // binary position-type code, -1 above 7
int PtlNovatelOut_GetSolStatus(int posTypeIndex);       // binary code, 0 above 17
int PtlNovatelOut_SolStatB2Index(int code);             // index, 5 for an unknown code
const char* PtlNovatelOut_GetTimeStatusStr(int index);  // "" outside 0-10
int verifyHD(const LogHeaderInfo* hd);                  // 1 when given and time status <= 10
void GetPcTime(GnssTime* t);                            // system clock as GPS time

// The port name of a port id 0-24 ("THISPORT" .. "NOPORT"), "eNvtERR" otherwise, and
// the low byte of its binary port code.
const char* PtlNovatelOut_PortName(int portId);
uint8_t PtlNovatelOut_PortCode(int portId);
