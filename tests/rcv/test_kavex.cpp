// Navigation message dispatch: messages made by the Python ICD encoders from the
// synthetic constellation's sets, through decode_rawmsg into one RawState.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nav_msg_util.h"
#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "nav/proc_nav.h"
#include "rcv/kavex.h"
#include "rcv/navtime.h"
#include "rcv/raw_state.h"
#include "rcv/rawobs.h"
#include "run_command.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_scenario.h"
#include "temp_dir.h"

namespace {

using namespace navmsg_test;

// The comparison is exact, with no tolerance, so it passes only if encoding and decoding give back
// the very same doubles. Of toe, just the time member is compared.
void ExpectSameOrbit(const Ephemeris& got, const Ephemeris& want) {
    EXPECT_EQ(got.sat, want.sat);
    EXPECT_EQ(got.iode, want.iode);
    EXPECT_EQ(got.semiMajorAxis, want.semiMajorAxis);
    EXPECT_EQ(got.eccentricity, want.eccentricity);
    EXPECT_EQ(got.meanAnomaly, want.meanAnomaly);
    EXPECT_EQ(got.af0, want.af0);
    EXPECT_EQ(got.toe.time, want.toe.time);
}

// ---- GPS ----

struct GpsSet {
    // The set owns its constellation, and e points into it, so e must not be used once this object
    // is gone.
    Nav n;
    const Ephemeris* e = nullptr;
    int prn = 0, tow1 = 0;
    std::vector<std::vector<uint8_t>> sub;  // subframes 1-3, 30 bytes
    GpsSet() {
        e = &FirstOf(n.nav, SYS_GPS);
        satsys(e->sat, &prn);
        int w = 0;
        const double ttr = time2gpst(e->ttr, &w);
        // A frame is 30 s and five 6 s subframes, so the count moves in steps of five. With ttr at
        // 12018 s, 12018 / 30 cuts down to 400 and tow1 is 2001, which is 12006 s, where subframe
        // 2 starts.
        tow1 = 5 * static_cast<int>(ttr / 30.0) + 1;  // HOW of subframe 1: the next subframe's start
        sub = Frames(KeplerLine(*e, tow1));
    }
    GnssTime End(int k) const {  // the end of subframe k
        int w = 0;
        time2gpst(e->ttr, &w);
        // Count tow1 + k - 1 belongs to subframe k and names its end. With tow1 at 2001, End(3) is
        // 6 * 2003 = 12018 s.
        return gpst2time(w, 6.0 * (tow1 + k - 1));
    }
};

TEST(Dispatch, GpsSubframesOneTwoThreeGiveTheEphemeris) {
    GpsSet g;
    ASSERT_EQ(g.sub.size(), 3u);
    RawPtr raw = MakeRaw();
    raw->flag = 2;
    raw->time = g.End(3);
    // The first two subframes are only stored and give 0. The third completes the set and gives 2,
    // the result for a new ephemeris.
    const int want[3] = {0, 0, 2};
    for (int k = 0; k < 3; k++) {
        NavMessage m = Message("lnav", g.sub[k], g.prn);
        // The copy is taken before the call because decode_rawmsg gets a pointer it could write
        // through.
        const NavMessage copy = m;
        EXPECT_EQ(decode_rawmsg(raw.get(), &m), want[k]) << "subframe " << k + 1;
        EXPECT_EQ(std::memcmp(&copy, &m, sizeof m), 0) << "the caller's message is not changed";
        // Words 3-9 as sent (the encoder solves the last data bits of words 2 and 10).
        EXPECT_EQ(std::memcmp(raw->subfrm[g.e->sat - 1] + 30 * k + 6, g.sub[k].data() + 6, 21), 0);
    }
    EXPECT_EQ(raw->ephsat, g.e->sat);
    ExpectSameOrbit(raw->nav.eph[g.e->sat - 1], *g.e);
    EXPECT_EQ(raw->nav.eph[g.e->sat - 1].system, SYS_GPS);
    EXPECT_EQ(raw->nav.eph[g.e->sat - 1].prn, g.prn);
    // The same set again: no change.
    NavMessage m3 = Message("lnav", g.sub[2], g.prn);
    EXPECT_EQ(decode_rawmsg(raw.get(), &m3), 0);
}

TEST(Dispatch, GpsRejections) {
    GpsSet g;
    RawPtr raw = MakeRaw();
    raw->flag = 2;
    raw->time = g.End(3);
    // Subframe 2 whose TOW count says subframe 3.
    std::vector<uint8_t> wrongTow = g.sub[1];
    // The count is the first 17 bits of word 2, bit 24 on, as a subframe is held here as 24 data
    // bits per word. Subframe 2 should carry tow1 + 1, so tow1 + 2 contradicts its own subframe
    // number.
    setbitu(wrongTow.data(), 24, 17, static_cast<uint32_t>(g.tow1 + 2));
    NavMessage bad = Message("lnav", wrongTow, g.prn);
    // checkmsg works on decoded words, so a copy is decoded for it. The message itself stays in
    // its sent form for decode_rawmsg below.
    NavMessage decoded = bad;
    decodemsg(&decoded, nullptr);
    // The two calls report the same refusal differently: checkmsg answers 0 for a failed check,
    // while decode_rawmsg turns it into -1.
    EXPECT_EQ(checkmsg(raw.get(), &decoded.words[3], g.e->sat), 0);
    EXPECT_EQ(decode_rawmsg(raw.get(), &bad), -1);
    // A flipped symbol fails the parity test.
    NavMessage flipped = Message("lnav", g.sub[1], g.prn);
    flipped.words[7] ^= 1u << 20;
    EXPECT_EQ(decode_rawmsg(raw.get(), &flipped), -1);
    // Unknown types and a number that names no satellite.
    NavMessage good = Message("lnav", g.sub[0], g.prn);
    for (int type : {0, 2, 8, 24, 28, 32, 34, 255}) {
        NavMessage t = good;
        // Byte 7 of a message holds its type and byte 4 the satellite number. Only the type
        // changes, so the otherwise good subframe cannot be the reason for the -1.
        navMsgSetByte(&t, 7, static_cast<uint8_t>(type));
        EXPECT_EQ(decode_rawmsg(raw.get(), &t), -1) << type;
    }
    NavMessage zero = good;
    navMsgSetByte(&zero, 4, 0);
    EXPECT_EQ(decode_rawmsg(raw.get(), &zero), -1);
    // Subframe 3 against a subframe 1 of the frame before: 0, held ephemeris untouched.
    std::vector<uint8_t> old1 = g.sub[0];
    // One frame is five subframes, so a count lower by 5 puts this subframe 1 exactly one frame
    // earlier, while it still agrees with its own subframe number.
    setbitu(old1.data(), 24, 17, static_cast<uint32_t>(g.tow1 - 5));
    raw->time = gpst2time(0, 0);
    raw->flag = 0;
    NavMessage m1 = Message("lnav", old1, g.prn), m2 = Message("lnav", g.sub[1], g.prn),
               m3 = Message("lnav", g.sub[2], g.prn);
    // Each subframe is valid by itself, so the answers are 0 and not -1. The mismatch shows only
    // when the three are put together.
    EXPECT_EQ(decode_rawmsg(raw.get(), &m1), 0);
    EXPECT_EQ(decode_rawmsg(raw.get(), &m2), 0);
    EXPECT_EQ(decode_rawmsg(raw.get(), &m3), 0);
    // A sat of 0 marks an entry that was never filled. The earlier messages in this test must not
    // have filled it either.
    EXPECT_EQ(raw->nav.eph[g.e->sat - 1].sat, 0);
}

TEST(Dispatch, FramedRecordPayloadIsTheMessage) {
    GpsSet g;
    RawPtr raw = MakeRaw();
    NavMessage m = Message("lnav", g.sub[0], g.prn);
    // With a null message pointer, decode_rawmsg takes the message from the record buffer, where
    // its 52 bytes start after 4 leading bytes.
    for (int i = 0; i < 52; i++) raw->buff[4 + i] = navMsgByte(&m, i);
    EXPECT_EQ(decode_rawmsg(raw.get(), nullptr), 0);
    // Words are 3 bytes each in the row, so words 1 and 2 fill bytes 0-5 and words 3-9 are the 21
    // bytes from 6 on.
    EXPECT_EQ(std::memcmp(raw->subfrm[g.e->sat - 1] + 6, g.sub[0].data() + 6, 21), 0);
}

TEST(Dispatch, SixSatellitesConfirmOneNavigationTime) {
    Nav n;
    RawPtr raw = MakeRaw();
    // This call takes no raw state, so what it resets lives outside raw and could otherwise carry
    // over from a test run earlier in the same process.
    NavTime_ResetBadUpdates();
    int used = 0;
    int tow1 = 0;
    std::vector<NavMessage> msgs;
    for (int i = 0; i < kMaxSat && used < 6; i++) {
        const Ephemeris& e = n.nav->eph[i];
        // Empty entries, other systems and unhealthy satellites are passed over. Fewer than six
        // usable ones would make the count check below fail.
        if (!e.sat || satsys(e.sat, nullptr) != SYS_GPS || e.health) continue;
        int prn = 0;
        satsys(e.sat, &prn);
        int w = 0;
        const double ttr = time2gpst(e.ttr, &w);
        // The count comes from the first satellite alone and is used for all six, so that every
        // message names the same subframe boundary.
        if (!used) tow1 = 5 * static_cast<int>(ttr / 30.0) + 1;
        auto sub = Frames(KeplerLine(e, tow1));
        msgs.push_back(Message("lnav", sub[0], prn));
        used++;
    }
    // Within half a second of each other, as one boundary's subframes arrive.
    for (NavMessage& m : msgs) EXPECT_EQ(decode_rawmsg(raw.get(), &m), 0);
    NavTimeCandidates c{};
    NavTime_Snapshot(raw.get(), &c);
    // Six equal times must gather under one candidate. A nonzero second count would mean that they
    // had been split.
    EXPECT_EQ(c.count[0], 6u);
    EXPECT_EQ(c.count[1], 0u);
    int week = 0;
    // Subframe 1 carries the start of subframe 2, so the agreed time is 6 * tow1, the end of the
    // subframe just received.
    EXPECT_DOUBLE_EQ(time2gpst(c.time[0], &week), 6.0 * tow1);
    EXPECT_EQ(week, 2448);
}

TEST(Dispatch, IonosphereAndUtcPageGivesNineWithFullWeeks) {
    struct Case {
        int dataid, sys;
    } cases[] = {{1, SYS_GPS}, {3, SYS_QZS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sys);
        RawPtr raw = MakeRaw();
        raw->flag = 2;
        raw->time = gpst2time(2448, 12024.0);
        EncoderOutput e = runEncoder("icd_gps.py", "ionutc 7 " + std::to_string(c.dataid) + " 18");
        ASSERT_EQ(e.frames.size(), 1u);
        NavMessage m = e.frames[0].msg;
        EXPECT_EQ(decode_rawmsg(raw.get(), &m), 9);
        EXPECT_EQ(raw->ephsat, satno(c.sys, c.sys == SYS_QZS ? 193 : 1));
        const double* ion = c.sys == SYS_GPS ? raw->nav.ionUtc.ionGps : raw->nav.ionUtc.ionQzs;
        const UtcParams& u = c.sys == SYS_GPS ? raw->nav.ionUtc.utcGps : raw->nav.ionUtc.utcQzs;
        EXPECT_DOUBLE_EQ(ion[0], e.at("a0"));
        EXPECT_DOUBLE_EQ(ion[7], e.at("b3"));
        EXPECT_DOUBLE_EQ(u.utcBias, e.at("A0"));
        EXPECT_EQ(static_cast<int>(u.refWeek) % 256, static_cast<int>(e.at("WNt")));
        // The page carries only 8 bits of the week, so the decoder must choose the full week
        // nearest to the receiver's. Near 2448, a sent 144 is week 2448, and a sent 20 is 2324,
        // which is 124 weeks off, rather than 2580, which is 132 off.
        EXPECT_LE(std::fabs(u.refWeek - 2448), 128.0);
        EXPECT_EQ(static_cast<int>(u.leapWeek) % 256, static_cast<int>(e.at("WNLSF")));
        EXPECT_LE(std::fabs(u.leapWeek - 2448), 128.0);
        // Without a valid time the page is not used.
        RawPtr cold = MakeRaw();
        NavMessage m2 = e.frames[0].msg;
        EXPECT_EQ(decode_rawmsg(cold.get(), &m2), 0);
    }
}

// ---- GLONASS ----

struct GloSet {
    Nav n;
    const GloEphemeris* g = nullptr;
    std::vector<std::vector<uint8_t>> str;  // strings 1-4, 11 bytes each (check bits made by the encoder)
    explicit GloSet(int slot) {
        g = &n.nav->geph[slot - 1];
        const auto f = Frames(GloLine(*g));
        // Strings lie 10 bytes apart but 11 are taken, so the last byte of each slice is not its
        // own: string 1 gets bytes 0-10, and byte 10 already starts string 2. The next line clears
        // it.
        for (int k = 0; k < 4; k++) str.push_back(Slice(f.at(0), 10 * k, 11));
        for (auto& s : str) s[10] = 0;
    }
};

TEST(Dispatch, GlonassNumbersGiveSlotAndChannel) {
    GloSet s(8);
    ASSERT_EQ(s.g->slot, 8);
    const int k = GnssScenario_GloChannel(8);
    struct Case {
        const char* name;
        // A number can be 100 plus the frequency channel or the slot itself. Both must end up in
        // slot 8's entry, index 7.
        int number;
        int channel;
    } cases[] = {{"100 + channel", 100 + k, k}, {"slot number", 8, GlonassGetFrqK(8)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPtr raw = MakeRaw();
        raw->flag = 2;
        raw->time = s.g->tof;
        int r = -9;
        for (int m = 0; m < 4; m++) {
            NavMessage msg = Message("glo", s.str[m], c.number);
            // Only the result of string 4 is kept, since the ephemeris is complete only then.
            r = decode_rawmsg(raw.get(), &msg);
        }
        ASSERT_EQ(r, 2);
        const GloEphemeris& got = raw->nav.geph[7];
        EXPECT_EQ(got.sat, s.g->sat);
        EXPECT_EQ(got.slot, 8);
        EXPECT_EQ(got.frequency, c.channel);
        // The channel is stored with 8 added, so channel -7 is held as 1.
        EXPECT_EQ(raw->nav.gloFcn[7], c.channel + 8);
        EXPECT_EQ(got.position[0], s.g->position[0]);
        EXPECT_EQ(raw->ephsat, s.g->sat);
    }
    EXPECT_EQ(GlonassGetFrqK(8), k) << "the slot table agrees with the scenario";
    // 93 is slot 1 (channel -7): string 1 lands in slot 1's row.
    RawPtr raw = MakeRaw();
    NavMessage one = Message("glo", s.str[0], 93);
    EXPECT_EQ(decode_rawmsg(raw.get(), &one), 0);
    EXPECT_EQ(std::memcmp(raw->subfrm[satno(SYS_GLO, 1) - 1], s.str[0].data(), 10), 0);
    // String 0: rejected by the identity check.
    std::vector<uint8_t> s0 = s.str[0];
    // The string number is the 4 bits after the first bit of the string.
    setbitu(s0.data(), 1, 4, 0);
    NavMessage zero = Message("glo", s0, 100);
    EXPECT_EQ(decode_rawmsg(raw.get(), &zero), -1);
}

TEST(Dispatch, GlonassNewFrameClearsTheRowAndEphAllStoresAgain) {
    GloSet s(8);
    RawPtr raw = MakeRaw();
    raw->flag = 2;
    raw->time = s.g->tof;
    const int number = 100 + GnssScenario_GloChannel(8);
    int r = 0;
    for (int m = 0; m < 4; m++) {
        NavMessage msg = Message("glo", s.str[m], number);
        r = decode_rawmsg(raw.get(), &msg);
    }
    ASSERT_EQ(r, 2);
    NavMessage four = Message("glo", s.str[3], number);
    EXPECT_EQ(decode_rawmsg(raw.get(), &four), 0) << "the same ephemeris";
    // The option lifts the suppression of an unchanged ephemeris, so the same string 4 that just
    // gave 0 gives 2 again.
    std::strcpy(raw->opt, "-EPHALL");
    EXPECT_EQ(decode_rawmsg(raw.get(), &four), 2);
    raw->time = timeadd(raw->time, 30.0);  // the next frame
    NavMessage two = Message("glo", s.str[1], number);
    // String 2 arrives first in the new frame. If the row were kept, string 1 of the old frame
    // could be joined with strings of the new one.
    EXPECT_EQ(decode_rawmsg(raw.get(), &two), 0);
    const uint8_t* row = raw->subfrm[s.g->sat - 1];
    for (int i = 0; i < 10; i++) EXPECT_EQ(row[i], 0) << "string 1 of the old frame is gone";
}

// ---- GLONASS superframe almanacs ----

TEST(Dispatch, GlonassSuperframeGivesTheKeplerianAlmanacs) {
    // The start of a superframe (Moscow time of day a multiple of 150 s).
    GnssTime t0 = TestTime();
    GnssTime day{};
    // Moscow time is UTC plus 3 hours, or 10800 s, and the outer fmod wraps it at midnight.
    const double tod = std::fmod(time2sec(gpst2utc(t0), &day) + 10800.0, 86400.0);
    // A superframe is five frames of 30 s. At 3725 s of the day the remainder is 125, so t0 moves
    // back to 3600 s.
    t0 = timeadd(t0, -std::fmod(tod, 150.0));
    RawPtr raw = MakeRaw();
    raw->flag = 2;
    int8_t before[32][2];
    GlonassFrq_Get(before);
    auto send = [&](int frame, const EncoderOutput::Frame& f) {
        // A string lasts 2 s, and the extra second puts the time in its middle, away from the
        // boundaries. String 7 of frame 1 is sent at 30 + 12 + 1 = 43 s after t0.
        raw->time = timeadd(t0, 30.0 * frame + 2.0 * (f.id - 1) + 1.0);
        NavMessage m = f.msg;
        return decode_rawmsg(raw.get(), &m);
    };
    std::map<int, EncoderOutput> alm;
    int r = -9;
    for (int frame = 0; frame < 5; frame++) {
        for (int m = 7; m <= 15; m += 2) {
            // An almanac takes two strings, m - 1 and m, and a frame carries five of them. Frame 0
            // gives slots 1 to 5 from strings 6-7 to 14-15, and frame 4 with m = 13 gives slot 24.
            const int slot = 5 * frame + (m - 5) / 2;
            // This pair would be slot 25, which does not exist. Strings 14 and 15 of the fifth
            // frame are sent separately below.
            if (frame == 4 && m == 15) break;
            // This gives each slot a channel from -7 to 6, for example -6 for slot 1, 0 for slot 7
            // and -7 for slot 14.
            const int hn = (slot % 14) - 7;
            alm[slot] = runEncoder("icd_glo.py", "alm " + std::to_string(slot) + " " + std::to_string(m - 1) +
                                                     " " + std::to_string(slot) + " " + std::to_string(hn));
            ASSERT_EQ(alm[slot].frames.size(), 2u);
            EXPECT_EQ(send(frame, alm[slot].frames[0]), 0);
            EXPECT_EQ(send(frame, alm[slot].frames[1]), 0);
            EXPECT_EQ(raw->nav.galm[slot - 1].slot, slot);
        }
        if (frame == 4) {
            EncoderOutput s5 = runEncoder("icd_glo.py", "str5 3");
            EncoderOutput s14 = runEncoder("icd_glo.py", "str14 4 14");
            EncoderOutput s15 = runEncoder("icd_glo.py", "str14 5 15");
            EXPECT_EQ(send(frame, s5.frames[0]), 0);
            EXPECT_EQ(send(frame, s14.frames[0]), 0);
            // String 15 of the fifth frame closes the superframe. It alone is expected to give
            // 104; each string sent before it gives 0.
            r = send(frame, s15.frames[0]);
        }
    }
    EXPECT_EQ(r, 104);
    EXPECT_EQ(raw->ephsat, satno(SYS_GLO, 1));
    for (int slot = 1; slot <= 24; slot++) {
        SCOPED_TRACE(slot);
        const Almanac& a = raw->nav.alm[satno(SYS_GLO, slot) - 1];
        const EncoderOutput& e = alm[slot];
        EXPECT_EQ(a.sat, satno(SYS_GLO, slot));
        EXPECT_EQ(a.system, SYS_GLO);
        EXPECT_EQ(a.prn, slot);
        EXPECT_EQ(a.gloChannel, (slot % 14) - 7);
        // The broadcast flag has the opposite sense: Cn = 1 means usable, which the almanac stores
        // as health 0.
        EXPECT_EQ(a.health, e.at("Cn") == 1 ? 0 : 1);
        EXPECT_DOUBLE_EQ(a.af0, e.at("taunA"));
        EXPECT_DOUBLE_EQ(a.eccentricity, e.at("e"));
        // Right ascension at toa, as an angle of -pi to pi.
        EXPECT_LE(std::fabs(a.ascendingNode), M_PI);
        // The stored node is lambda plus the earth's rotation up to toa, wrapped to one turn.
        // Taking the remainder by 2 pi keeps a difference of whole turns from failing the check.
        EXPECT_NEAR(std::remainder(a.ascendingNode - e.at("lambda") - 7.292115e-5 * a.toaSeconds, 2 * M_PI),
                    0.0, 1e-9);
        // Kepler's third law gives the axis from the period, which is sent as a correction dT to
        // 43200 s. With dT = 0 the axis is about 26610 km.
        EXPECT_NEAR(a.semiMajorAxis,
                    std::cbrt(3.9860044e14 * std::pow((43200.0 + e.at("dT")) / (2 * M_PI), 2)), 1e-3);
        EXPECT_EQ(raw->nav.galm[slot - 1].slot, 0) << "collected entries are emptied";
    }
    int8_t after[32][2];
    GlonassFrq_Get(after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0) << "slots 25-27 hold no almanac: the table stays";
    // A superframe end without slot 1 empties the collection and gives 0.
    raw->nav.galm[4].slot = 5;
    EncoderOutput s15 = runEncoder("icd_glo.py", "str14 5 15");
    EXPECT_EQ(send(4, s15.frames[0]), 0);
    EXPECT_EQ(raw->nav.galm[4].slot, 0);
}

// ---- Galileo ----

struct GalSet {
    Nav n;
    const Ephemeris* e = nullptr;
    int prn = 0;
    std::vector<std::vector<uint8_t>> words;  // word types 0-5, 16 bytes
    GalSet() {
        e = &FirstOf(n.nav, SYS_GAL);
        satsys(e->sat, &prn);
        int w = 0;
        const double tow = time2gst(e->ttr, &w);
        // The encoder takes whole seconds, so any fraction of ttr is dropped.
        const auto f = Frames(KeplerLine(*e, static_cast<int>(tow)));
        for (int t = 0; t < 6; t++) words.push_back(Slice(f.at(0), 16 * t, 16));
    }
    // Even and odd page parts (114 bits) of a word, with the CRC.
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Parts(const std::vector<uint8_t>& word) const {
        std::vector<uint8_t> even(15, 0), odd(15, 0);
        // Bits 0 and 1 of the even part stay 0, for an even part and a normal page. The first 112
        // of the word's 128 bits follow.
        for (int i = 0; i < 112; i++) setbitu(even.data(), 2 + i, 1, getbitu(word.data(), i, 1));
        // A leading 1 marks the odd part, which carries the remaining 16 bits of the word.
        setbitu(odd.data(), 0, 1, 1);
        for (int i = 0; i < 16; i++) setbitu(odd.data(), 2 + i, 1, getbitu(word.data(), 112 + i, 1));
        uint8_t c[25] = {};
        // The CRC covers 114 + 82 = 196 bits but is computed over whole bytes. The 4 spare bits of
        // the 25 bytes go in front as zeros, which do not change a CRC that starts from zero.
        for (int i = 0; i < 114; i++) setbitu(c, 4 + i, 1, getbitu(even.data(), i, 1));
        for (int i = 0; i < 82; i++) setbitu(c, 118 + i, 1, getbitu(odd.data(), i, 1));
        // The 24 CRC bits follow directly after the 82 bits of the odd part that they cover.
        setbitu(odd.data(), 82, 24, rtk_crc24q(c, 25));
        return {even, odd};
    }
};

TEST(Dispatch, GalileoPagePartsGiveTheEphemeris) {
    GalSet g;
    ASSERT_EQ(g.words.size(), 6u);
    RawPtr raw = MakeRaw();
    raw->flag = 2;
    raw->time = g.e->ttr;
    for (int t = 0; t < 6; t++) {
        auto [even, odd] = g.Parts(g.words[t]);
        NavMessage me = Message("gal", even, g.prn), mo = Message("gal", odd, g.prn);
        EXPECT_EQ(decode_rawmsg(raw.get(), &me), 0) << "even part of word " << t;
        if (t == 5) {
            // A broken CRC first: -1, the word not stored.
            NavMessage broken = Message(
                "gal",
                [&] {
                    auto o = odd;
                    // This flips bit 99, which lies within the CRC at bits 82-105, so the word's
                    // data is intact and only the check can fail. The good odd part sent next
                    // still gives 2, so the held even part must survive the refusal.
                    o[12] ^= 0x10;
                    return o;
                }(),
                g.prn);
            EXPECT_EQ(decode_rawmsg(raw.get(), &broken), -1);
        }
        EXPECT_EQ(decode_rawmsg(raw.get(), &mo), t == 5 ? 2 : 0) << "odd part of word " << t;
        // Each word type has its own 16 bytes in the satellite's row, at 16 times the type.
        EXPECT_EQ(std::memcmp(raw->subfrm[g.e->sat - 1] + 16 * t, g.words[t].data(), 16), 0) << t;
    }
    ExpectSameOrbit(raw->nav.eph[g.e->sat - 1], *g.e);
    // An alert page is neither stored nor decoded.
    auto [even, odd] = g.Parts(g.words[1]);
    // Bit 1 of a page part is the page type, and 1 means alert.
    setbitu(even.data(), 1, 1, 1);
    NavMessage alert = Message("gal", even, g.prn);
    uint8_t before[15];
    // These 15 bytes hold the even part that waits for its odd part, so an alert page must leave
    // them alone.
    std::memcpy(before, raw->subfrm[g.e->sat - 1] + 350, 15);
    EXPECT_EQ(decode_rawmsg(raw.get(), &alert), 0);
    EXPECT_EQ(std::memcmp(before, raw->subfrm[g.e->sat - 1] + 350, 15), 0);
    // A word type above 10 is stored nowhere.
    std::vector<uint8_t> w11 = g.words[1];
    setbitu(w11.data(), 0, 6, 11);
    // Parts computes the CRC after the type was changed, so the check passes and the type alone
    // keeps the word from being stored.
    auto [e11, o11] = g.Parts(w11);
    NavMessage a = Message("gal", e11, g.prn), b = Message("gal", o11, g.prn);
    EXPECT_EQ(decode_rawmsg(raw.get(), &a), 0);
    EXPECT_EQ(decode_rawmsg(raw.get(), &b), 0);
}

// A BeiDou GEO (D2) subframe-1 page must be the one its SOW falls on: SOW 6 is page 3.
TEST(Dispatch, BeidouD2PageAgreesWithItsSow) {
    RawPtr raw = MakeRaw();
    const int sow = 6;
    for (const auto& [page, want] : {std::pair{3u, 1}, std::pair{4u, 0}}) {
        // The low 12 bits of SOW go into the second word and the higher ones into the first. For
        // SOW 6 these are 6 and 0. D2 pages are 3 s apart, so SOW 6 falls on page 6 / 3 + 1 = 3.
        const uint32_t w[3] = {1u << 12 | (sow / 4096) << 4, (sow % 4096u) << 18 | page << 14, 0};
        EXPECT_EQ(checkmsg(raw.get(), w, satno(SYS_CMP, 1)), want) << "page " << page;
    }
}

// A NavIC subframe comes in two messages; the one whose symbols open with the sync
// word, upright or inverted, is the first half and is only kept.
TEST(Dispatch, NavicFirstHalfOfEitherPolarityIsKept) {
    // The second value is the first with all 16 bits inverted, as received when the carrier phase
    // is off by half a cycle.
    for (const uint32_t sync : {0xEB90u, 0x146Fu}) {
        RawPtr raw = MakeRaw();
        NavMessage m{};
        navMsgSetByte(&m, 7, 33);
        navMsgSetByte(&m, 4, 2);
        m.words[12] = sync >> 4;  // symbols 0-11, then 12-15 at the top of word 11
        // For 0x146F, word 12 gets 0x146 and the top of word 11 gets 0xF. All later symbols stay
        // zero, since only the opening decides which half this is.
        m.words[11] = (sync & 0xFu) << 28;
        EXPECT_EQ(decode_rawmsg(raw.get(), &m), 0) << std::hex << sync;
    }
}

TEST(Dispatch, GetMsgSys) {
    struct Case {
        // Type 1 is shared by GPS and QZSS, and the number decides: 193 to 202 are QZSS, so both
        // ends and the first number past them are tried. Unknown types give 0.
        int type, number, sys;
    } cases[] = {{1, 5, SYS_GPS},  {1, 193, SYS_QZS},  {1, 202, SYS_QZS}, {1, 203, SYS_GPS},
                 {9, 1, SYS_GAL},  {20, 100, SYS_GLO}, {21, 3, SYS_GLO},  {22, 9, SYS_CMP},
                 {23, 1, SYS_CMP}, {33, 2, SYS_IRN},   {28, 1, 0},        {0, 1, 0}};
    for (const Case& c : cases) EXPECT_EQ(getmsgsys(c.type, c.number), c.sys) << c.type << " " << c.number;
}

}  // namespace
