// Raw navigation-data logs: RAWGPSSUBFRAME (GPS subframe, parity removed),
// BDSRAWNAVSUBFRAME (BeiDou D1/D2 subframe, parity removed), RAWEPHEM (three GPS
// ephemeris subframes), BD2RAWEPHEMB (BeiDou ephemeris subframes, binary only),
// RAWALM (almanac subframes) and the GLONASS string logs GLORAWFRAME, GLORAWEPHEM,
// GLORAWALM and GLORAWSTRING.  Nothing in the receiver sends them; they complete
// the codec.
//
// ASCII encoders (form non-zero ASCII, 0 abbreviated) give the characters written,
// 0 when refused (missing argument, capacity below 8,192, time status above 10, a
// count beyond the record, a text that does not fit); binary encoders the frame
// length, -97 when refused.  Decoders give 0 or -97; they check neither CRC nor
// message id, and refuse a count beyond what the frame or the record holds.
#pragma once

#include <cstdint>

#include "ptl/log_frame.h"

// One navigation subframe: ten words, each holding its 30 bits right-aligned, most
// significant byte first.
struct NavDataMsg {
    uint32_t channel;
    uint32_t prn;
    uint32_t source;  // not used by the encoders
    uint32_t subframeId;
    uint8_t words[10][4];
};

struct RawEphemeris {
    uint32_t prn;
    uint32_t week;
    uint32_t seconds;
    uint8_t subframes[3][30];
};

constexpr int kRawAlmanacMax = 50;
struct RawAlmanacEntry {
    uint16_t id;  // satellite or page id
    uint8_t data[30];
};
struct RawAlmanacSet {
    uint32_t week;
    double seconds;
    uint32_t count;
    RawAlmanacEntry entries[kRawAlmanacMax];
};

constexpr int kGloRawStringMax = 80;
struct GloRawString {
    uint8_t data[11];
    uint8_t extra;
};
struct GloRawFrame {
    uint32_t frame;
    uint16_t slotPlus37;
    uint16_t freqPlus7;
    uint32_t channel;
    uint32_t week;
    double seconds;
    uint32_t count;
    GloRawString strings[kGloRawStringMax];
};

constexpr int kRawGpsSubframeFrameLen = 80;
constexpr int kBdsRawNavSubframeFrameLen = 76;
constexpr int kRawEphemFrameLen = 134;
constexpr int kBd2RawEphemFrameLen = 444;
constexpr int kBd2SubframeBlock = 38;  // one subframe's ten 30-bit words, packed

// The parity-free data bits: 30 bytes of a GPS subframe, 28 of a BeiDou one.
void RawNav_GpsSubframeBits(const NavDataMsg* msg, uint8_t* out30);
void RawNav_BdsSubframeBits(const NavDataMsg* msg, uint8_t* out28);

int PtlNovatelOut_SetRawGpsSubframeA(char* out, int size, const LogHeaderInfo* hd, const NavDataMsg* msg,
                                     int form);
int PtlNovatelOut_SetRawGpsSubframeB(uint8_t* out, int size, const LogHeaderInfo* hd, const NavDataMsg* msg);
int PtlNovatelOut_GetRawGpsSubframeB(const uint8_t* frame, int length, LogHeaderInfo* hd, NavDataMsg* msg);
int PtlNovatelOut_SetBdsRawNavSubframeA(char* out, int size, const LogHeaderInfo* hd, const NavDataMsg* msg,
                                        int form);
int PtlNovatelOut_SetBdsRawNavSubframeB(uint8_t* out, int size, const LogHeaderInfo* hd,
                                        const NavDataMsg* msg);
int PtlNovatelOut_GetBdsRawNavSubframeB(const uint8_t* frame, int length, LogHeaderInfo* hd, NavDataMsg* msg);
int PtlNovatelOut_SetRawEphemA(char* out, int size, const LogHeaderInfo* hd, const RawEphemeris* raw,
                               int form);
int PtlNovatelOut_SetRawEphemB(uint8_t* out, int size, const LogHeaderInfo* hd, const RawEphemeris* raw);
int PtlNovatelOut_GetRawEphemB(const uint8_t* frame, int length, LogHeaderInfo* hd, RawEphemeris* raw);
// subframes: 3 blocks (PRN 6-58) or 10 blocks (any other PRN) of kBd2SubframeBlock bytes.
int PtlNovatelOut_SetBD2RawEphemB(uint8_t* out, int size, const LogHeaderInfo* hd, int prn,
                                  const uint8_t* subframes, uint32_t word1, uint32_t word2);
int PtlNovatelOut_SetRawAlmA(char* out, int size, const LogHeaderInfo* hd, const RawAlmanacSet* alm,
                             int form);
int PtlNovatelOut_SetRawAlmB(uint8_t* out, int size, const LogHeaderInfo* hd, const RawAlmanacSet* alm);
int PtlNovatelOut_GetRawAlmB(const uint8_t* frame, int length, LogHeaderInfo* hd, RawAlmanacSet* alm);
int PtlNovatelOut_SetGloRawFrameA(char* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo,
                                  int form);
int PtlNovatelOut_SetGloRawFrameB(uint8_t* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo);
int PtlNovatelOut_GetGloRawFrameB(const uint8_t* frame, int length, LogHeaderInfo* hd, GloRawFrame* glo);
int PtlNovatelOut_SetGloRawEphemA(char* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo,
                                  int form);
int PtlNovatelOut_SetGloRawEphemB(uint8_t* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo);
int PtlNovatelOut_GetGloRawEphemB(const uint8_t* frame, int length, LogHeaderInfo* hd, GloRawFrame* glo);
int PtlNovatelOut_SetGloRawAlmA(char* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo,
                                int form);
int PtlNovatelOut_SetGloRawAlmB(uint8_t* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo);
int PtlNovatelOut_GetGloRawAlmB(const uint8_t* frame, int length, LogHeaderInfo* hd, GloRawFrame* glo);
int PtlNovatelOut_SetGloRawStringA(char* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo,
                                   int form);
int PtlNovatelOut_SetGloRawStringB(uint8_t* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo);
int PtlNovatelOut_GetGloRawStringB(const uint8_t* frame, int length, LogHeaderInfo* hd, GloRawFrame* glo);
