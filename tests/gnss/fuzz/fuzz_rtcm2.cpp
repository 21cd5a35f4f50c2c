// libFuzzer target of the RTCM 2 input (see rtcm2_fuzz_harness.h for the input layout).
#include "rtcm2_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return rtcm2fuzz::runOne(data, size);
}
