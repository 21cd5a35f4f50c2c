// Shared pieces of the RTCM 3 codec files: the bounded bit reader and writer, the message handlers
// reached from the dispatch, and small helpers. Not part of the public interface.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "gnss/rtcm.h"

// Reads big-endian bit fields from a frame, never past `limit` bits. A read past the limit yields 0
// and marks the reader failed; callers check ok() before they store anything. `bufferBytes`, the size
// of the buffer behind the frame when known, lets a field be taken with one 8-byte load; the bits
// beyond the limit are never returned.
class RtcmBitReader {
  public:
    RtcmBitReader(const uint8_t* buf, int limitBits, int pos = 24, int bufferBytes = 0)
        : buf_(buf), limit_(limitBits), pos_(pos), bufferBytes_(bufferBytes) {}

    uint32_t u(int len) {
        if (len <= 0) return 0;
        if (!fits(len)) {
            failed_ = true;
            pos_ = limit_;
            return 0;
        }
        int first = pos_ >> 3;
        if (len <= 32 && first + 8 <= bufferBytes_) {
            uint64_t w;
            memcpy(&w, buf_ + first, sizeof w);
            w = __builtin_bswap64(w) << (pos_ & 7);
            pos_ += len;
            return static_cast<uint32_t>(w >> (64 - len));
        }
        uint64_t v = 0;
        int last = (pos_ + len - 1) >> 3;
        for (int i = first; i <= last; i++) v = (v << 8) | buf_[i];
        int tail = 7 - ((pos_ + len - 1) & 7);
        pos_ += len;
        v >>= tail;
        return static_cast<uint32_t>(v & (len >= 32 ? 0xFFFFFFFFull : ((1ull << len) - 1)));
    }
    int32_t s(int len) {
        if (len <= 0) return 0;
        uint32_t v = u(len);
        if (len < 32 && (v >> (len - 1)) & 1u) v |= ~((1u << len) - 1u);
        return static_cast<int32_t>(v);
    }
    // Sign-and-magnitude field of `len` bits (sign bit first, 1 = negative).
    double sm(int len) {
        if (len < 2) return 0.0;
        uint32_t sign = u(1);
        double mag = static_cast<double>(u(len - 1));
        return sign ? -mag : mag;
    }
    // 38-bit signed coordinate: signed upper 32 bits times 64 plus the unsigned lower 6 bits.
    int64_t s38() {
        int64_t hi = s(32);
        return hi * 64 + static_cast<int64_t>(u(6));
    }
    void skip(int len) {
        if (len < 0 || !fits(len)) {
            failed_ = true;
            pos_ = limit_;
            return;
        }
        pos_ += len;
    }
    void seek(int pos) {
        if (pos < 0 || pos > limit_) {
            failed_ = true;
            pos_ = limit_;
            return;
        }
        pos_ = pos;
    }
    bool fits(int len) const { return len >= 0 && len <= limit_ - pos_; }
    bool ok() const { return !failed_; }
    int pos() const { return pos_; }
    int limit() const { return limit_; }

  private:
    const uint8_t* buf_;
    int limit_;
    int pos_;
    int bufferBytes_;
    bool failed_ = false;
};

// Writes big-endian bit fields into a frame buffer, never past `limit` bits. Every written bit is set
// or cleared, so stale buffer contents never leak into a frame.
class RtcmBitWriter {
  public:
    RtcmBitWriter(uint8_t* buf, int limitBits, int pos) : buf_(buf), limit_(limitBits), pos_(pos) {}

    void u(int len, uint64_t v) {
        if (len <= 0) return;
        if (len > limit_ - pos_) {
            failed_ = true;
            return;
        }
        for (int i = len - 1; i >= 0; i--, pos_++) {
            uint8_t mask = static_cast<uint8_t>(0x80u >> (pos_ & 7));
            if ((v >> i) & 1u)
                buf_[pos_ >> 3] |= mask;
            else
                buf_[pos_ >> 3] &= static_cast<uint8_t>(~mask);
        }
    }
    // Two's complement field; a value that does not fit keeps its sign in the top bit.
    void s(int len, int64_t v) {
        if (len <= 0) return;
        uint64_t bits = static_cast<uint64_t>(v);
        uint64_t low = len >= 64 ? bits : (bits & ((1ull << (len - 1)) - 1));
        if (v < 0) low |= 1ull << (len - 1);
        u(len, low);
    }
    // Sign-and-magnitude field of `len` bits.
    void sm(int len, int64_t v) {
        if (len < 2) return;
        u(1, v < 0 ? 1 : 0);
        u(len - 1, static_cast<uint64_t>(v < 0 ? -v : v));
    }
    void s38(int64_t v) {
        s(32, v >> 6);
        u(6, static_cast<uint64_t>(v & 63));
    }
    void zeros(int len) {
        while (len > 0) {
            int n = len > 32 ? 32 : len;
            u(n, 0);
            len -= n;
        }
    }
    bool ok() const { return !failed_; }
    int pos() const { return pos_; }

  private:
    uint8_t* buf_;
    int limit_;
    int pos_;
    bool failed_ = false;
};

inline RtcmBitReader rtcm3Reader(const RtcmControl* rtcm) {
    return RtcmBitReader(rtcm->frameBuffer, rtcm->frameLength * 8, 24, kRtcmFrameBufferSize);
}
inline RtcmBitWriter rtcm3Writer(RtcmControl* rtcm, int pos) {
    // Leave room for the 24 CRC bits behind the longest payload that fits the buffer.
    return RtcmBitWriter(rtcm->frameBuffer, (kRtcmFrameBufferSize - 3) * 8, pos);
}

// floor(x + 0.5)
inline double rtcmRound(double x) {
    return std::floor(x + 0.5);
}
inline int64_t rtcmRoundI(double x) {
    double r = std::floor(x + 0.5);
    if (!(r > -9.2e18 && r < 9.2e18)) return 0;
    return static_cast<int64_t>(r);
}

inline bool timeIsZero(const GnssTime& t) {
    return t.time == 0 && t.sec == 0.0;
}

// "-STA=", "-EPHALL", "-RT_INP" in the option text (searched within its 256 bytes).
bool rtcmOption(const RtcmControl* rtcm, const char* opt, const char** where = nullptr);

// Appends printf text to messageDescription when describeMessages is set.
void rtcmDescribe(RtcmControl* rtcm, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Message number of the frame in frameBuffer.
inline int rtcm3Type(const RtcmControl* rtcm) {
    return static_cast<int>(((rtcm->frameBuffer[3] << 4) | (rtcm->frameBuffer[4] >> 4)) & 0xFFF);
}

// Index of an observation code text, looked up once.
uint8_t rtcmCode(const char* text);

// Handlers (decoders return the result codes of decode_rtcm3, encoders 1 written / 0 not possible).
int decode_type1001_family(RtcmControl* rtcm, int type);
int decode_type1009_family(RtcmControl* rtcm, int type);
int encode_obs_legacy(RtcmControl* rtcm, int type, int sync);

int decode_type1005(RtcmControl* rtcm, int type);
int decode_type1007(RtcmControl* rtcm, int type);
int decode_type1029(RtcmControl* rtcm);
int decode_type1230(RtcmControl* rtcm);
int encode_type1005(RtcmControl* rtcm, int type, int sync);
int encode_type1007(RtcmControl* rtcm, int type, int sync);
int encode_type1230(RtcmControl* rtcm, int sync);

int decode_ephemeris(RtcmControl* rtcm, int type);
int encode_ephemeris(RtcmControl* rtcm, int type, int sync);

// Observation bookkeeping shared by the observation decoders and encoders.
// Whether the next stored satellite starts a new epoch (and so empties the set first).
bool rtcmStartsNewEpoch(const RtcmControl* rtcm);
// Entry of a satellite in the current epoch (a new epoch empties the set first), -1 when the set is full.
int rtcmObsIndex(RtcmControl* rtcm, int sat);
// Room for another satellite: a set that the next satellite empties counts as empty.
bool rtcmHasRoom(const RtcmControl* rtcm);
// Loss of lock (1) from the received and the held lock-time indicator; the new value is held.
int rtcmLossOfLock(RtcmControl* rtcm, int sat, int slot, int lock);
// Carrier phase (cycles) folded by 1,500 cycles against the held reference, which it replaces.
double rtcmFoldPhase(RtcmControl* rtcm, int sat, int slot, double cp);
// Lock-time indicators: 7-bit (DF013) of whole seconds, 4-bit (DF402) and 10-bit (DF407) of ms.
int rtcmLockDf013(int seconds);
int rtcmLockDf402(int64_t ms);
int rtcmLockDf407(int64_t ms);

// MSM, SSR and the receiver's own BeiDou message, reached from the dispatch.
int msmSystem(int type);
int decode_msm(RtcmControl* rtcm, int type);
int encode_msm(RtcmControl* rtcm, int type, int sync);
int decode_type1104(RtcmControl* rtcm);
int encode_type1104(RtcmControl* rtcm, int sync);
int decode_ssr(RtcmControl* rtcm, int type);
int encode_ssr(RtcmControl* rtcm, int type, int sync);
