// Satellite numbers, system bits and indexes, observation codes and their
// observation slots, code priorities, satellite exclusion and the SNR mask.
//
// Program-wide tables and how tasks share them:
//  - the code-priority table: one lock around setcodepri's copy and
//    getcodepri's look-up;
//  - the changeable slot-code row (BDS-3): its three bytes are one atomic word,
//    so a reader sees the old row or the new one, never a mix;
//  - the text buffer of satid(): one per thread.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "gnss/gnss_types.h"

int satno(int sys, int prn);
int satsys(int sat, int* prn);
int satsysindex(int sat, int* prn);
int sysindex(int sys);
const char* sysindex2name(int index);
int satid2no(const char* id);
void satno2id(int sat, char* id);  // id holds at least 8 bytes
char* satid(int sat);
int satexclude(int sat, int svh, const ProcessingOptions* opt);
int testsnr(int base, int freq, double el, double snr, const SnrMask* mask);
uint8_t obs2code(const char* obs, int* freq);
const char* code2obs(uint8_t code, int* freq);
void setcodepri(int sys, int freq, const char* pri);
int getcodepri(int sys, uint8_t code, const char* opt);
void setsyscode(int sys, const uint8_t* codes);
int code2index(int sat, uint8_t code);
int index2code(int sat, int slot);
int GetQzssSatType(int prn);

// Where sys stands in order (a list of system bits), -1 where it is not in it: the index of a system in a
// table whose rows follow that order.
int systemOrderIndex(int sys, std::initializer_list<int> order);
