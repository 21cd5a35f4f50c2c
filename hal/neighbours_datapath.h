// Observation and navigation data-path services, as far as the module needs them
// before that subsystem is built.  This is the least the raw-data frames need.
#pragma once

#include <cstdint>

// Carrier-to-noise value in the baseband's fixed-point scale from a channel's power
// and noise words; 0 when both are 0.
// Stand-in: both words normalised together to 16 significant bits, then power x 2^16
// / noise.  The data-path subsystem replaces it with the baseband's own scaling.
uint32_t CalcCNR(uint32_t power, uint32_t noise);
