// Display names of the receiver formats, by format number: 0 RTCM 2, 1 RTCM 3,
// 2-18 the raw formats of the decoder dispatch (rcv/raw_format.h), 19-22 file kinds.
#pragma once

constexpr int kFormatStrCount = 23;

// kFormatStrCount names followed by a null entry.
extern const char* const formatstrs[kFormatStrCount + 1];
