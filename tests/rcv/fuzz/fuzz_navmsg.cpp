// libFuzzer target of the navigation message dispatch (see navmsg_fuzz_harness.h).
#include "navmsg_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return navfuzz::runOne(data, size);
}
