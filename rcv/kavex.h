// Navigation messages of the baseband's tracking channels: from the 52-byte
// NavMessage to the subframes, strings, pages and words collected per satellite
// in the RawState, and the ephemerides, almanacs and parameters decoded from
// them into its navigation data.
//
// Results of decode_rawmsg: -1 rejected, 0 stored and nothing completed, 2 a new
// ephemeris, 9 new ionosphere/UTC parameters, 102 BeiDou D2 corrections, 104 new
// almanacs, any other decoder value passed through; ephsat names the satellite.
#pragma once

#include <cstdint>

#include "source/baseband_records.h"

struct RawState;

// msg null: the 52 bytes at offset 4 of raw->buff.  The caller's copy is not changed.
int decode_rawmsg(RawState* raw, const NavMessage* msg);
// System of a message type and satellite byte, 0 for an unknown type.
int getmsgsys(int type, int number);
// Identity check of decoded words 3-12: 1 accepted, 0 rejected, -1 a GLONASS
// string failing its Hamming test.  GPS and BeiDou times go to updatetime.
int checkmsg(RawState* raw, const uint32_t* words, int sat);

// Collection of decoded words (the form the word tests leave, words 3-12 of a
// message), shared with the framed stream's older navigation frames:
// a GPS/QZSS subframe or BeiDou subframe/page of sat stored in its row and handed
// to the assembly below (-1 for a bad subframe id or page, or another system);
// a GLONASS string (three words) stored in sat's row, which is emptied first when
// the string belongs to a new 30-second frame; its string number, 0 for none.
int KavexNav_Subframe(RawState* raw, int sat, const uint32_t* words);
int KavexNav_GloString(RawState* raw, int sat, const uint32_t* words);

// GPS/QZSS and BeiDou assembly from the collected subframes.
int decode_kavexgps(RawState* raw, int sat, int id);
int decode_kavexbds(RawState* raw, int sat, int id);
int decode_kavexbds_eph(RawState* raw, int sat, int id);
void update_almtoa(RawState* raw, int sys);
