// JAVAD GREIS binary stream (raw format 9).  A message is a two-character id,
// three upper-case hexadecimal digits giving the body length n, and n body bytes
// of which the last is the checksum; it is recognised with or without a line break
// before it, and a message whose checksum fails is hunted through again from its
// second byte (raw->resync).  An epoch is a run of messages: RT (time of day), RD
// (date) or GT (GPS time), SI (satellite of each channel), NN (GLONASS slots), one
// message per observed quantity for all channels, and ET (epoch end).  The epoch
// is collected in raw->obsbuf and handed out (result 1) at the next RT, or at ET
// with "-NOET", or by the file input at the end of the file.  Values are taken only
// after the epoch's own SI: an epoch whose SI was lost, or whose RT was lost (a second
// message of one kind, or an ET of another second), is dropped and counted in
// raw->dropEpochs.  Navigation messages decode into raw->nav.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_format.h"

int input_javad(RawState* raw, uint8_t data);
int input_javadf(RawState* raw, FILE* fp);
int decode_javad(RawState* raw);

// Moves the collected channels to raw->obs and clears the epoch buffer; 1 when
// at least one observation moved, else 0.
int flushobuf(RawState* raw);
// Tags a channel with the epoch time; 0 (refused) when the channel already holds
// a time more than 0.5 ms away.
int settag(ObsData* obs, GnssTime time);
// True for the signal characters of the observation messages.
int is_meas(char sig);
// Slot 0-2 and observation code of a signal character for a system; -1 dropped.
int tofreq(char sig, int sys, int* code);
// The GREIS signal priorities of the options ("-GL1W", "-GL1X", "-GL2X",
// "-JL1Z", "-JL1X", "-RL1C", "-RL2C"); the slot, or -1 dropped.  (The OEM4
// decoder has its own checkpri.)
int javad_checkpri(const char* opt, int sys, int code, int slot);

// Navigation messages (frame in raw->buff, raw->len the frame length).
int decode_eph(RawState* raw, int sys);  // GE, QE, EN, CN, IE
int decode_nD(RawState* raw, int sys);   // GD, QD: raw navigation words
int decode_nd(RawState* raw, int sys);   // gd, qd: navigation data by signal
// The ten 30-bit words of one GPS or QZSS subframe of sat.
int decode_L1nav(RawState* raw, const uint32_t* words, int sat);
// Every navigation id: true with its result in *result; false for another id.
bool decode_javad_nav(RawState* raw, int* result);
// True when the frame's checksum holds.
bool javad_checksum(const uint8_t* frame, int len);
// Field readers of a body: floats and doubles that carry no value read 0.
float javad_r4(RawFieldReader& rd, int off);
double javad_r8(RawFieldReader& rd, int off);
