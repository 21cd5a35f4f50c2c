// Decoding of the basebands' observation blocks into a raw decoder state's
// observation set, the per-signal lock timers, and the signal helpers around them.
#pragma once

#include <cstdint>

#include "rcv/raw_state.h"

constexpr int kObsBlockHeader = 32;
constexpr int kObsBlockRecord = 60;
constexpr int kObsBlockHalf = 17312;   // header and one area of 288 records
constexpr int kObsBlockWhole = 34592;  // header and both areas
constexpr int kObsBlockMaxRecords = 288;

// Decodes one block (antenna 0 master, 1 slave half of a combined block, 2 slave):
// -1 on error, else 1, or 46 for antenna 0 with a whole-size block.
int decode_rawobs(RawState* raw, const uint8_t* block, int len, int ant);
void check_lockt(RawState* raw, const ObsSet* obs);

// The fields of one observation record, wherever it was read from.
struct RawObsRecord {
    int32_t channel, prn, type;
    int32_t lockWord;  // lock counter in bits 16-31
    uint32_t power, codeFrac, codeWhole, ms, carrierFrac;
    int32_t carrierWhole, doppler;
    uint32_t aux, noise;
    uint16_t flags;
    double cnr;  // C/N0 in dB-Hz; below 0: from power and noise
};
// Decodes one record into raw->obs and the lock timers (epoch time raw->time,
// receive second fraction rx, Doppler scale in Hz per unit, receiver number).
void RawObs_DecodeRecord(RawState* raw, const RawObsRecord& r, double rx, double dopScale, int rcvno);
// Appends " nobs=%2d" to the message-type text.
void RawObs_AppendNobs(RawState* raw, int nobs);
// The entry of sat in the set; a cleared one for time is appended for a new sat
// (null when the set is full).
ObsData* RawObs_Entry(ObsSet& obs, GnssTime time, int sat);
void clear_lockt(RawState* raw);

uint32_t GetChStat(int state, int channel, int type, int prn, int halfc);
uint32_t CalcCNR(uint32_t power, uint32_t noise);
int CalcValidBitU32(uint32_t value);
int GlonassGetFrqK(int slot);
int PtlBpSetRejectSat(int sat, int pb);
int GetSys(int type);
int SatFrqPrn2No(int type, int prn);
double AlgCalcSatTime(int type, uint32_t ms, uint32_t chips, uint32_t frac);
double AlgCalcSatTimeOld(int type, int prn, uint32_t frames, uint32_t bits, uint32_t chips, uint32_t frac);
float BDF_CalcCnr(uint32_t word);
float BDF_CalcCnr2Float(double x);

// The GLONASS slots sharing each frequency channel k (entry k & 31; slot 0 empty),
// replaced and read whole under a lock of its own.
void GlonassFrq_Get(int8_t table[32][2]);
void GlonassFrq_Set(const int8_t table[32][2]);

// One signal type of the observation block.
struct RawSignalType {
    int sys;             // system bit (GPS group: resolved by PRN)
    uint8_t code;        // observation code
    double chipRate;     // chips per second
    int statusSys;       // status-word system number (GPS group: 5 for PRN above 192)
    int statusSig;       // status-word signal number (BeiDou: for PRN 6-58)
    int statusSigOther;  // BeiDou: for other PRNs
};
// The type's row, null for 8 and values outside 0-17.
const RawSignalType* RawSignalTypeOf(int type);
