/*
 * Builds complete OEM4 frames from an observation epoch, a visibility set or a position solution,
 * and also converts the BESTPOS body in both directions. Each frame encoder works out its length
 * first, writes the header with a zero message length, fills the body from offset 28 and calls
 * Seal last, because the CRC covers everything written before it. The BESTPOS layout exists once,
 * as a template that visits the fields in order. The size count, writer and reader are
 * interchangeable visitors of it, sharing a cursor that hands out offsets.
 */
#include "rcv/oem4_enc.h"

#include <cmath>

#include "gnss/bits.h"
#include "gnss/coord.h"
#include "gnss/geoid.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "rcv/oem4.h"
#include "rcv/raw_format.h"

namespace {

constexpr int B = kOem4HeadLen;
constexpr double kR2D = 180.0 / 3.14159265358979323846;

// Solution status 0-7 to the log's position type; any other status: 0.
constexpr uint32_t kPosType[8] = {0, 50, 34, 18, 17, 16, 69, 19};
// System index 0-6 to the SATVIS2 system value.
constexpr uint32_t kSatVisSys[7] = {0, 1, 2, 5, 6, 7, 9};

// The range test comes before the table access, so a negative or unknown status gives 0. Status 1
// gives 50 and status 8 gives 0.
uint32_t PosType(int stat) {
    return stat >= 0 && stat < 8 ? kPosType[stat] : 0;
}

// Rounds to the nearest millisecond, because the product can fall just below a whole number and a
// plain cast would lose one: 100.1999999 s gives 100200, not 100199.
uint32_t RoundMs(double tow) {
    return static_cast<uint32_t>(std::lround(tow * 1000.0));
}

// The BESTPOS body field by field, in order and without gaps: the writer, the
// reader and the size check below all walk this one list.
template <class Io, class Body>
constexpr void BestposFields(Io& io, Body& b) {
    io.u4(b.solStatus);
    io.u4(b.posType);
    io.r8(b.lat);
    io.r8(b.lon);
    io.r8(b.hgt);
    io.r4(b.undulation);
    // The writer emits the constant here, while the reader only steps over the four bytes, so
    // decoding accepts a body with another datum.
    io.fixed(4, 61);  // datum: WGS84
    io.r4(b.latSigma);
    io.r4(b.lonSigma);
    io.r4(b.hgtSigma);
    io.chars(b.stationId);
    io.r4(b.diffAge);
    io.r4(b.solAge);
    io.u1(b.nTracked);
    io.u1(b.nSolution);
    io.u1(b.nL1);
    io.u1(b.nMulti);
    io.fixed(1, 0);  // reserved
    io.u1(b.extStatus);
    io.u1(b.galBdsMask);
    io.u1(b.gpsGloMask);
}

// The offset of the next field: each walker takes the fields one after another.
class BodyCursor {
  public:
    constexpr int size() const { return at_; }

  protected:
    // Returns the offset before the step. After two 4-byte fields, next(8) returns 8 and leaves
    // the cursor at 16.
    constexpr int next(int n) {
        const int at = at_;
        at_ += n;
        return at;
    }

  private:
    int at_ = 0;
};

struct BodySize : BodyCursor {
    constexpr void u1(uint8_t) { next(1); }
    constexpr void u4(uint32_t) { next(4); }
    constexpr void r4(float) { next(4); }
    constexpr void r8(double) { next(8); }
    constexpr void chars(const char (&)[4]) { next(4); }
    constexpr void fixed(int n, uint32_t) { next(n); }
};

// Runs the field list with a visitor that ignores values and adds up widths: 40 bytes through the
// datum, 24 for sigmas, station id and ages, and 8 single bytes make 72.
constexpr int BestposBodySize() {
    BodySize io;
    const Oem4BestposBody b{};
    BestposFields(io, b);
    return io.size();
}
// A field added, dropped or resized in the list stops the build here until the length constant
// agrees.
static_assert(BestposBodySize() == kBestposBodyLen);

class BodyWriter : public BodyCursor {
  public:
    BodyWriter(uint8_t* body, int cap) : w_(body, cap) {}
    void u1(uint8_t v) { w_.u1(next(1), v); }
    void u4(uint32_t v) { w_.u4(next(4), v); }
    void r4(float v) { w_.r4(next(4), v); }
    void r8(double v) { w_.r8(next(8), v); }
    void chars(const char (&s)[4]) {
        int at = next(4);
        for (int i = 0; i < 4; i++) w_.u1(at + i, static_cast<uint8_t>(s[i]));
    }
    // The width must be 1 or 4: any other n would be written as four bytes, while the size count
    // would advance by n.
    void fixed(int n, uint32_t v) { n == 1 ? w_.u1(next(1), v) : w_.u4(next(4), v); }
    bool ok() const { return w_.ok(); }

  private:
    RawFieldWriter w_;
};

class BodyReader : public BodyCursor {
  public:
    BodyReader(const uint8_t* body, int len) : r_(body, len) {}
    void u1(uint8_t& v) { v = r_.u1(next(1)); }
    void u4(uint32_t& v) { v = r_.u4(next(4)); }
    void r4(float& v) { v = r_.r4(next(4)); }
    void r8(double& v) { v = r_.r8(next(8)); }
    void chars(char (&s)[4]) { r_.bytes(next(4), reinterpret_cast<uint8_t*>(s), 4); }
    void fixed(int n, uint32_t) { next(n); }
    bool ok() const { return r_.ok(); }

  private:
    RawFieldReader r_;
};

// Patches the message length and appends the CRC; returns the length with the CRC.
int Seal(uint8_t* buff, int len) {
    RawFieldWriter w(buff, len + 4);
    // The length goes in before the CRC is computed, since the CRC covers the header too. For
    // BESTPOSB len is 100: the header gets 72, the CRC lands at offset 100 and 104 is returned.
    w.u2(8, static_cast<uint32_t>(len - B));
    w.u4(len, rtk_crc32(buff, len));
    return len + 4;
}

}  // namespace

bool encode_bestpos_body(uint8_t* body, int cap, const Oem4BestposBody* b) {
    if (cap < kBestposBodyLen) return false;
    BodyWriter w(body, cap);
    BestposFields(w, *b);
    return w.ok();
}

bool decode_bestpos_body(const uint8_t* body, int len, Oem4BestposBody* b) {
    if (len < kBestposBodyLen) return false;
    BodyReader r(body, len);
    BestposFields(r, *b);
    return r.ok();
}

void encode_oem4_head(uint8_t* buff, int id, int week, uint32_t ms) {
    RawFieldWriter w(buff, B);
    w.u1(0, 0xAA);
    w.u1(1, 0x44);
    w.u1(2, 0x12);
    w.u1(3, B);
    w.u2(4, static_cast<uint32_t>(id));
    w.u2(6, 0);
    w.u2(8, 0);
    w.u2(10, 0);
    w.u1(12, 60);
    w.u1(13, 180);
    w.u2(14, static_cast<uint32_t>(week));
    w.u4(16, ms);
    w.u4(20, 0);
    w.u4(24, 0);
}

int encode_trackstatb(uint8_t* buff, const ObsData* obs, int n, const Solution* sol) {
    // The frame time is taken from obs[0] below, so an empty epoch has to leave here.
    if (n <= 0) return 0;
    int nrec = 0;
    for (int i = 0; i < n; i++) {
        // This count fixes the frame length, so its test must stay the same as the skip test in
        // the writing loop. Four signals give 28 + 16 + 160 = 204 bytes before the CRC.
        for (int j = 0; j < kNFreq; j++) nrec += obs[i].snr[j] != 0;
    }
    const int len = B + 16 + 40 * nrec;
    int week;
    double tow = time2gpst(obs[0].time, &week);
    encode_oem4_head(buff, 83, week, RoundMs(tow));
    RawFieldWriter w(buff, len);
    w.u4(B, sol->stat ? 0 : 1);
    w.u4(B + 4, PosType(sol->stat));
    w.r4(B + 8, 0.0f);
    w.u4(B + 12, static_cast<uint32_t>(nrec));
    int p = B + 16;
    for (int i = 0; i < n; i++) {
        const ObsData& o = obs[i];
        int prn;
        int sys = satsys(o.sat, &prn);
        for (int j = 0; j < kNFreq; j++) {
            if (!o.snr[j]) continue;
            // GLONASS slots are sent with 37 added and frequency channels with 7 added, which
            // Oem4GloEph takes off again: slot 5 goes out as 42, channel -7 as 0.
            w.u2(p, static_cast<uint32_t>(sys == SYS_GLO ? prn + 37 : prn));
            w.u2(p + 2, static_cast<uint32_t>(sys == SYS_GLO ? o.gloChannel + 7 : 0));
            w.u4(p + 4, o.trackStatus[j]);
            w.r8(p + 8, o.range[j]);
            w.r4(p + 16, o.doppler[j]);
            w.r4(p + 20, static_cast<float>(o.snr[j] * 0.25));
            w.r4(p + 24, o.lockTime[j]);
            // Fills the record to its 40 bytes, so old buffer content does not enter the frame or
            // its CRC.
            w.zero(p + 28, 12);
            p += 40;
        }
    }
    return Seal(buff, len);
}

int encode_satvis2b(uint8_t* buff, const SatVisSet* set) {
    if (set->system < 0 || set->system > 6) return 0;
    // Clamped before the length is derived, so the count field, the frame length and the loop
    // agree and the loop stays inside the 64 entries.
    int n = set->count < 0 ? 0 : set->count > kSatVisMax ? kSatVisMax : set->count;
    const int len = B + 16 + 40 * n;
    encode_oem4_head(buff, 1043, set->week, RoundMs(set->tow));
    RawFieldWriter w(buff, len);
    w.u4(B, kSatVisSys[set->system]);
    w.u4(B + 4, set->visibilityValid);
    w.u4(B + 8, set->almanacUsed);
    w.u4(B + 12, static_cast<uint32_t>(n));
    for (int i = 0; i < n; i++) {
        const SatVisEntry& e = set->sats[i];
        int p = B + 16 + 40 * i;
        w.u2(p, static_cast<uint16_t>(e.prn));
        w.u2(p + 2, static_cast<uint16_t>(e.frequency));
        w.u4(p + 4, static_cast<uint32_t>(e.health));
        w.r8(p + 8, e.elevation);
        w.r8(p + 16, e.azimuth);
        w.r8(p + 24, e.trueDoppler);
        w.r8(p + 32, e.apparentDoppler);
    }
    return Seal(buff, len);
}

int encode_bestposb(uint8_t* buff, const Solution* sol) {
    constexpr int len = B + kBestposBodyLen;
    int week;
    double tow = time2gpst(sol->time, &week);
    encode_oem4_head(buff, 42, week, RoundMs(tow));
    double pos[3], P[9], Q[9];
    ecef2pos(sol->rr, pos);
    double und = geoidh(pos);
    // Expands the six stored terms into a symmetric 3x3 matrix: the diagonal first, then xy, yz
    // and zx, each mirrored.
    P[0] = sol->qr[0];
    P[4] = sol->qr[1];
    P[8] = sol->qr[2];
    P[1] = P[3] = sol->qr[3];
    P[5] = P[7] = sol->qr[4];
    P[2] = P[6] = sol->qr[5];
    covenu(pos, P, Q);
    // Every byte is written (station id, solution age, reserved byte, extended status
    // and masks 0), so no earlier buffer byte goes out.
    Oem4BestposBody b{};
    b.solStatus = sol->stat ? 0 : 1;
    b.posType = PosType(sol->stat);
    b.lat = pos[0] * kR2D;
    b.lon = pos[1] * kR2D;
    // The log carries height above the geoid, so the undulation comes off the ellipsoidal height:
    // 100.0 m with an undulation of 37.5 m is sent as 62.5 m.
    b.hgt = pos[2] - und;
    b.undulation = static_cast<float>(und);
    // The east, north and up deviations, in this order: the east one goes where the
    // log has the latitude's, the north one where it has the longitude's.
    float* sd[3] = {&b.latSigma, &b.lonSigma, &b.hgtSigma};
    for (int i = 0; i < 3; i++) {
        // Indexes 0, 4 and 8 are the diagonal. A variance of zero or below gives a deviation of 0
        // instead of a NaN from the square root.
        const double var = Q[4 * i];
        *sd[i] = var > 0.0 ? static_cast<float>(std::sqrt(var)) : 0.0f;
    }
    b.diffAge = sol->age;
    b.nTracked = b.nSolution = b.nL1 = b.nMulti = sol->ns;
    encode_bestpos_body(buff + B, kBestposBodyLen, &b);
    return Seal(buff, len);
}
