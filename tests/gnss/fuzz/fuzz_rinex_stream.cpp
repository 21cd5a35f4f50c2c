// libFuzzer target of the text readers (see text_fuzz_harness.h).
#include "text_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return textfuzz::runRinexStream(data, size);
}
