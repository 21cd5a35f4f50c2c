// The RINEX observation stream as a raw format: byte and file input on decoder states, two streams
// at once, release of the stream state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "raw_ptr.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "rcv/rinex_stream.h"

namespace {

RawPtr MakeRaw() {
    RawPtr raw(static_cast<RawState*>(std::calloc(1, sizeof(RawState))));
    if (raw && init_raw(raw.get(), 0) != 1) raw.reset();
    return raw;
}

std::string Label(std::string body, const char* label) {
    body.resize(60, ' ');
    return body + label + "\n";
}

// A header with a GPS and a Galileo row, then `epochs` epochs of two satellites each.
std::string Stream(int epochs) {
    std::string s = Label("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE");
    s += Label("G    2 C1C L1C", "SYS / # / OBS TYPES");
    s += Label("E    2 C1C L1C", "SYS / # / OBS TYPES");
    s += Label("", "END OF HEADER");
    char line[128];
    for (int k = 0; k < epochs; k++) {
        std::snprintf(line, sizeof line, "> 2024 01 01 00 00%11.7f  0  2\n", 1.0 * k);
        s += line;
        std::snprintf(line, sizeof line, "G05%14.3f  %14.3f  \n", 20000000.125 + k, 105000000.25 + k);
        s += line;
        std::snprintf(line, sizeof line, "E11%14.3f  %14.3f1 \n", 23000000.5 + k, 120000000.75 + k);
        s += line;
    }
    return s;
}

void CheckEpoch(const RawState& raw, int k) {
    ASSERT_EQ(raw.obs.count, 2);
    EXPECT_EQ(raw.obs.data[0].sat, satno(SYS_GPS, 5));
    EXPECT_DOUBLE_EQ(raw.obs.data[0].range[0], 20000000.125 + k);
    EXPECT_DOUBLE_EQ(raw.obs.data[0].phase[0], 105000000.25 + k);
    EXPECT_EQ(raw.obs.data[1].sat, satno(SYS_GAL, 11));
    EXPECT_DOUBLE_EQ(raw.obs.data[1].range[0], 23000000.5 + k);
    EXPECT_EQ(raw.obs.data[1].lli[0] & 3, 1);
    const double ep[6] = {2024, 1, 1, 0, 0, 0};
    EXPECT_DOUBLE_EQ(timediff(raw.time, epoch2time(ep)), k);
}

TEST(RinexInput, TwoStreamsByteByByteKeepTheirOwnState) {
    RawPtr a = MakeRaw(), b = MakeRaw();
    ASSERT_TRUE(a && b);
    const std::string text = Stream(3);
    // b runs one line behind a, so their headers and epochs interleave
    const size_t lag = text.find('\n') + 1;
    int headersA = 0, headersB = 0, epochsA = 0, epochsB = 0;
    for (size_t i = 0; i < text.size() + lag; i++) {
        if (i < text.size()) {
            int r = input_rinex(a.get(), static_cast<uint8_t>(text[i]));
            headersA += r == 32;
            if (r == 1) CheckEpoch(*a, epochsA++);
        }
        if (i >= lag) {
            int r = input_rinex(b.get(), static_cast<uint8_t>(text[i - lag]));
            headersB += r == 32;
            if (r == 1) CheckEpoch(*b, epochsB++);
        }
    }
    EXPECT_EQ(headersA, 1);
    EXPECT_EQ(headersB, 1);
    EXPECT_EQ(epochsA, 3);
    EXPECT_EQ(epochsB, 3);
}

TEST(RinexInput, FileInputGivesHeaderEpochsThenEndOfFile) {
    RawPtr raw = MakeRaw();
    ASSERT_TRUE(raw);
    std::string text = Stream(2);
    FILE* fp = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(input_rinexf(raw.get(), fp), 32);
    EXPECT_EQ(input_rinexf(raw.get(), fp), 1);
    CheckEpoch(*raw, 0);
    EXPECT_EQ(input_rinexf(raw.get(), fp), 1);
    CheckEpoch(*raw, 1);
    EXPECT_EQ(input_rinexf(raw.get(), fp), -2);
    fclose(fp);
}

// An over-long line resets the epoch and its first 32,767 bytes are dropped; the rest of it reads
// as a one-line epoch without data, and what follows decodes again.
TEST(RinexInput, OverlongLineIsDropped) {
    RawPtr raw = MakeRaw();
    ASSERT_TRUE(raw);
    std::string text = Stream(0);
    text += std::string(40000, 'x') + "\n";
    std::string more = Stream(1);
    text += more.substr(more.find("> "));
    std::vector<int> counts;
    for (char c : text) {
        if (input_rinex(raw.get(), static_cast<uint8_t>(c)) == 1) counts.push_back(raw->obs.count);
    }
    EXPECT_EQ(counts, (std::vector<int>{0, 2}));
    CheckEpoch(*raw, 0);
}

}  // namespace
