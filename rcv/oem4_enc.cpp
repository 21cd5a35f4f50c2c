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

uint32_t PosType(int stat) {
    return stat >= 0 && stat < 8 ? kPosType[stat] : 0;
}

uint32_t RoundMs(double tow) {
    return static_cast<uint32_t>(std::lround(tow * 1000.0));
}

// Patches the message length and appends the CRC; returns the length with the CRC.
int Seal(uint8_t* buff, int len) {
    RawFieldWriter w(buff, len + 4);
    w.u2(8, static_cast<uint32_t>(len - B));
    w.u4(len, rtk_crc32(buff, len));
    return len + 4;
}

}  // namespace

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
    if (n <= 0) return 0;
    int nrec = 0;
    for (int i = 0; i < n; i++) {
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
            w.u2(p, static_cast<uint32_t>(sys == SYS_GLO ? prn + 37 : prn));
            w.u2(p + 2, static_cast<uint32_t>(sys == SYS_GLO ? o.gloChannel + 7 : 0));
            w.u4(p + 4, o.trackStatus[j]);
            w.r8(p + 8, o.range[j]);
            w.r4(p + 16, o.doppler[j]);
            w.r4(p + 20, static_cast<float>(o.snr[j] * 0.25));
            w.r4(p + 24, o.lockTime[j]);
            w.zero(p + 28, 12);
            p += 40;
        }
    }
    return Seal(buff, len);
}

int encode_satvis2b(uint8_t* buff, const SatVisSet* set) {
    if (set->system < 0 || set->system > 6) return 0;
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
    constexpr int len = B + 72;
    int week;
    double tow = time2gpst(sol->time, &week);
    encode_oem4_head(buff, 42, week, RoundMs(tow));
    double pos[3], P[9], Q[9];
    ecef2pos(sol->rr, pos);
    double und = geoidh(pos);
    P[0] = sol->qr[0];
    P[4] = sol->qr[1];
    P[8] = sol->qr[2];
    P[1] = P[3] = sol->qr[3];
    P[5] = P[7] = sol->qr[4];
    P[2] = P[6] = sol->qr[5];
    covenu(pos, P, Q);
    RawFieldWriter w(buff, len);
    w.u4(B, sol->stat ? 0 : 1);
    w.u4(B + 4, PosType(sol->stat));
    w.r8(B + 8, pos[0] * kR2D);
    w.r8(B + 16, pos[1] * kR2D);
    w.r8(B + 24, pos[2] - und);
    w.r4(B + 32, static_cast<float>(und));
    w.u4(B + 36, 61);
    const double var[3] = {Q[0], Q[4], Q[8]};
    for (int i = 0; i < 3; i++)
        w.r4(B + 40 + 4 * i, var[i] > 0.0 ? static_cast<float>(std::sqrt(var[i])) : 0.0f);
    w.zero(B + 52, 4);  // written, so no earlier buffer bytes go out
    w.r4(B + 56, sol->age);
    w.zero(B + 60, 4);
    for (int i = 0; i < 4; i++) w.u1(B + 64 + i, sol->ns);
    w.zero(B + 68, 4);
    return Seal(buff, len);
}
