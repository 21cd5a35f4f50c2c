// Feeds a file of RTCM 3 bytes (standard input) byte by byte through input_rtcm3, as a receiver port
// does, and prints the count of frames decoded. Used to time the decoder against other tools on the
// same bytes, e.g. the stream BM_InputRealMix writes with RCV_RTCM_MIX_FILE set.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_rtcm_util.h"

int main() {
    std::vector<uint8_t> s;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) s.insert(s.end(), buf, buf + n);
    Record in;
    in->epochTime = benchEpoch();
    strcpy(in->options, "-EPHALL");
    long frames = 0;
    for (uint8_t b : s) frames += input_rtcm3(in.get(), b) != 0;
    std::printf("%ld frames\n", frames);
    return 0;
}
