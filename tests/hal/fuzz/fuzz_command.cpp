// libFuzzer target of the command layer: decode_novatelCmd and decode_nmeaCmd
// (see command_fuzz_harness.h for the input layout).
#include "command_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return commandfuzz::runOne(data, size);
}
