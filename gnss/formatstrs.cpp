/*
 * Supplies the constant name table that callers index by format number; moving an entry changes
 * the name shown for that number.
 */
#include "gnss/formatstrs.h"

const char* const formatstrs[kFormatStrCount + 1] = {
    "RTCM 2",       "RTCM 3",     "NovAtel OEM6", "NovAtel OEM3", "u-blox",    "Superstar II",
    "Hemisphere",   "SkyTraq",    "GW10",         "Javad",        "NVS BINR",  "BINEX",
    "Trimble RT17", "Septentrio", "CMR/CMR+",     "TERSUS",       "KAVEX",     "LEX Receiver",
    "RINEX",        "SP3",        "RINEX CLK",    "SBAS",         "NMEA 0183", nullptr,
};
