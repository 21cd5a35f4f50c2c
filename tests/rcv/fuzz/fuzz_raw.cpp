// libFuzzer target of the raw-format dispatch (see raw_fuzz_harness.h for the input layout).
#include "raw_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return rawfuzz::RunOne(data, size);
}
