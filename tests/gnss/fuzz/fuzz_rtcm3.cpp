// libFuzzer target of the RTCM 3 input (see rtcm3_fuzz_harness.h for the input layout).
#include "rtcm3_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return rtcm3fuzz::runOne(data, size);
}
