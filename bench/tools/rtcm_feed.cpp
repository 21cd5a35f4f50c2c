// Feeds a file of RTCM 3 bytes (standard input) byte by byte through input_rtcm3, as a receiver port
// does, and prints the count of frames decoded. Used to time the decoder against other tools on the
// same bytes, e.g. the synthetic stream BM_InputSyntheticMix writes with RCV_RTCM_MIX_FILE set.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_rtcm_util.h"

int main() {
    Record in;
    in->epochTime = benchEpoch();
    strcpy(in->options, "-EPHALL");
    static uint8_t buf[1 << 16];
    long frames = 0;
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; i++) frames += input_rtcm3(in.get(), buf[i]) != 0;
    std::printf("%ld frames\n", frames);
    return 0;
}
