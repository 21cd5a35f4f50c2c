// Navigation messages of the simulated basebands: the broadcast frames of an
// ephemeris (GPS/QZSS LNAV subframes 1-3 and the ionosphere/UTC page, BeiDou D1
// subframes 1-3 and D2 subframe 1 pages 1-10, Galileo I/NAV word types 0-5, GLONASS
// strings 1-4), of Galileo almanacs (word types 7-10) and of GLONASS time (string
// 5), and their channel coding into the baseband's 52-byte navigation message (the
// symbols as the tracking loop hands them over, before the word decoder).
//
// Frames hold the data bits first bit first in the byte's most significant bit:
// LNAV 240 bits (ten 24-bit data words, parity left out), D1 and D2 300 bits (the page
// layout, check bits recomputed by the coder), Galileo words 128 bits, page parts
// 114 bits, GLONASS strings 85 bits.  Values are broadcast to the field's scale
// (rounded to the nearest step).
//
// Message: byte 4 the satellite number, byte 7 the type (LNAV 1, GLONASS 20, D1 22,
// D2 23, Galileo page part 9), words 3-12 (little-endian) the 320 symbols, symbol 0
// in bit 31 of word 12, symbol 319 in bit 0 of word 3.
#pragma once

#include <array>
#include <cstdint>

#include "gnss/records.h"

using NavMsgBytes = std::array<uint8_t, 52>;

// ---- channel coding ----
// LNAV subframe: parity over D29*/D30* (starting from 0, 0), the t bits of words 2
// and 10 chosen so that D29 = D30 = 0, the next subframe's preamble behind it.
NavMsgBytes NavMsg_Lnav(const uint8_t frame[30], int number);
// BeiDou D1 (d2 false) or D2 subframe: BCH(15,11) check bits, words 2-10 interleaved.
NavMsgBytes NavMsg_Bds(const uint8_t frame[38], bool d2, int number);
// Galileo E1-B page part: K = 7 code (second output inverted), 8 x 30 interleaver,
// sync pattern, 50 symbols of the part before in front.
NavMsgBytes NavMsg_GalPart(const uint8_t part[15], int number);

// GLONASS string: Hamming check bits b1-b8 recomputed, relative code, meander and
// the 30-chip time mark (200 chips).
NavMsgBytes NavMsg_Glo(const uint8_t str[11], int number);

// ---- frames ----
// LNAV subframe sfid 1-3 of an ephemeris with its HOW TOW count.
void NavFrame_LnavEph(const Ephemeris& eph, int sfid, int towCount, uint8_t frame[30]);
// LNAV subframe 4 page 18 (SV id 56; data id 1 GPS, 3 QZSS): Klobuchar and UTC parameters.
void NavFrame_LnavIonUtc(const double ion[8], const UtcParams& utc, int towCount, int dataId,
                         uint8_t frame[30]);
// LNAV subframe 4 or 5 page without content (SV id 57 for subframe 4, the dummy SV 0 for 5).
void NavFrame_LnavDummy(int sfid, int towCount, uint8_t frame[30]);
// BeiDou D1 subframe fraid 1-3 of an ephemeris, SOW of the subframe's start; ion
// (alpha0-3, beta0-3) into subframe 1 when given.
void NavFrame_BdsD1Eph(const Ephemeris& eph, int fraid, int sow, const double* ion, uint8_t frame[38]);
// A BeiDou set as D1 subframes 1-3 carry it: toe and toc moved back onto the 8 s
// grid of their fields with the orbit and the clock carried to the new times (mean
// anomaly, node, inclination, clock polynomial), then every quantity at its field's
// scale (AODE and AODC in their 5 bits).  The set then describes the same orbit and
// clock (to the rounding of the scales) and decodes back from the frames unchanged.
void NavEph_BdsD1Broadcast(Ephemeris* eph);
// BeiDou D2 (GEO) subframe 1 page 1-10 of an ephemeris, SOW of the page's start
// (page n of a cycle starts 3 (n - 1) s after page 1); ion (alpha0-3, beta0-3) into
// page 2 when given.  Bits no quantity uses are 0.
void NavFrame_BdsD2Eph(const Ephemeris& eph, int page, int sow, const double* ion, uint8_t frame[38]);
// Galileo word type 0-5 of an ephemeris (word 0: time field 2, GST week and TOW).
void NavFrame_GalWord(const Ephemeris& eph, int type, int gstWeek, int tow, uint8_t word[16]);
// The Galileo almanac an ephemeris is broadcast as: satellite, SVID, GPS week and toa
// of the ephemeris's reference time, elements and clock held at the almanac scales
// (angles wrapped into the field), health 0; the record the receiver decodes back.
void NavAlm_Galileo(const Ephemeris& eph, Almanac* alm);
// Galileo word type 7-10 of the three almanacs of one set (a null entry: SVID 0, no
// almanac), with the issue of almanac iodA; WNa and toa of the first almanac given.
void NavFrame_GalAlmWord(const Almanac* const sats[3], int type, int iodA, uint8_t word[16]);
// GLONASS string n (1-4) of an ephemeris, tk the Moscow time of day of its frame (s);
// 85 bits (b85 first) in 11 bytes, check bits 0.
void NavFrame_GloEph(const GloEphemeris& geph, int n, double tk, uint8_t str[11]);
// GLONASS string 5: day number NA in the four-year interval, tauC, N4 and tauGPS.
void NavFrame_GloTime(int dayNumber, double tauC, int fourYears, double tauGps, uint8_t str[11]);
// ---- almanacs ----
// The almanac a Kepler ephemeris (GPS, QZSS, BeiDou) is broadcast as at toa of week
// (the system's own time): mean anomaly, node, inclination and clock carried from the
// ephemeris's reference times to toa, every element held at the almanac page's scale
// (angles wrapped into the field), health 0, SV configuration 1 (GPS); the record the
// receiver decodes back from the pages.
void NavAlm_Kepler(const Ephemeris& eph, int week, double toa, Almanac* alm);
// LNAV almanac page: GPS data id 1, SV id the PRN (subframe 5 pages 1-24 and subframe
// 4 pages 2-5 and 7-10); QZSS data id 3, SV id PRN - 192 (subframe 5 pages 1-9), the
// eccentricity and inclination relative to QZSS's references.
void NavFrame_LnavAlm(const Almanac& alm, int sfid, int towCount, uint8_t frame[30]);
// LNAV page 25 of data id 1 (GPS) or 3 (QZSS): subframe 5 (SV id 51) toa and WNa (week
// mod 256) with the health words after them, subframe 4 (SV id 63) the configurations
// of SVs 1-32 (1) with the health of SVs 25-32; every health word 0.
void NavFrame_LnavAlmRef(int sfid, int dataId, int week, double toa, int towCount, uint8_t frame[30]);
// BeiDou almanac page: D1 subframe 4 (pages 1-24) or 5 (pages 1-6, 11-23), D2
// subframe 5 (pages 37-60, 95-100, 103-115); amEpId the two bits at the page's end
// (AmEpID, or AmID on the extended pages).  A null almanac: the page number only.
void NavFrame_BdsAlm(const Almanac* alm, int fraid, int page, int sow, int amEpId, uint8_t frame[38]);
// BeiDou health pages (D1 subframe 5 pages 7, 8 and 24, D2 pages 35, 36 and 116): health
// words 0, WNa (week mod 256) and toa when week is 0 or more (pages 8 and 36 only), the
// extended group AmID when amId is above 0 (pages 24 and 116 only).
void NavFrame_BdsAlmRef(int fraid, int page, int sow, int week, double toa, int amId, uint8_t frame[38]);
// The GLONASS almanac of a slot, from the osculating orbit of its ephemeris: the first
// ascending node of the Moscow day that starts at day (GPS time) with its longitude
// (rad) and time (s of that day), the draconic period's difference from 43,200 s (the
// Kepler period), inclination, eccentricity, perigee, clock and frequency channel.
struct GloAlmanacWords {
    int slot;  // 0: no almanac
    double lambda, tLambda, dT, inclination, eccentricity, perigee, tau;
    int channel;
};
void NavAlm_Glonass(const GloEphemeris& geph, GnssTime day, GloAlmanacWords* alm);
// GLONASS almanac string n: even n (6-14) the first half, odd n (7-15) the second,
// healthy (Cn 1), GLONASS-M; slot 0: the string number only.
void NavFrame_GloAlm(const GloAlmanacWords& alm, int n, uint8_t str[11]);
// The even and odd page parts of a word (reserved bits 0; the CRC in the odd part).
void NavFrame_GalParts(const uint8_t word[16], uint8_t even[15], uint8_t odd[15]);
