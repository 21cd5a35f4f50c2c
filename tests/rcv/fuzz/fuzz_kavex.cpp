// libFuzzer target of the framed raw-stream reader alone: every input goes to
// format 16 (raw bytes, sealed frames or the file input, by the mode byte of
// raw_fuzz_harness.h, which here is the input's first byte).
#include <vector>

#include "raw_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> in;
    in.reserve(size + 1);
    in.push_back(16 - kRawFormatFirst);
    in.insert(in.end(), data, data + size);
    return rawfuzz::RunOne(in.data(), in.size());
}
