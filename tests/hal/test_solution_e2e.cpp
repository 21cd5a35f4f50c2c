// End to end for the solution logs: the module in this process, the MainApp stand-in
// sending a scripted solution every 0.1 s with 40 observations of four systems and
// a heading baseline, ICOM1 as a TCP server on the loopback address.  One
// subscription per log and form; a separately written Python framer
// (tests/hal/tools/solution_stream.py) checks every frame's CRC and reads the counts.
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../ptl/novatel_oracle.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "module_e2e.h"
#include "sky_almanacs.h"
#include "gnss/gtime.h"
#include "platform/settings.h"
#include "run_command.h"
#include "runtime/trace.h"

using namespace module_test;

namespace {

const char* const kEcef = "-2694685.0 -4293642.0 3857878.0";

class SolutionEndToEnd : public ModuleEndToEnd {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenCom2());
        ASSERT_NO_FATAL_FAILURE(ServerPort(&icom1_));
        seedConfig(testConfig(TcpServer(1, icom1_)));
    }
    int icom1_ = 0;
};

TEST_F(SolutionEndToEnd, EveryLogAndFormOnOnePortParsesWithItsCrc) {
    ASSERT_NO_FATAL_FAILURE(StartModule());
    HalModuleState* hal = ModuleState(hal_);
    // The sky of the visibility update: almanacs of two GPS and one BeiDou satellite.
    ASSERT_TRUE(SkyAlmanacsAt(gpst2time(2300, 345605.0), hal->almanac,
                              {satno(SYS_GPS, 3), satno(SYS_GPS, 9), satno(SYS_CMP, 30)}));
    hal->config.obsInterval = 0.1;
    ASSERT_NO_FATAL_FAILURE(Connect(icom1_));
    const char* logs[] = {
        "HEADING",      "HEADINGA",   "HEADINGB",  "HEADING2", "HEADING2A", "HEADING2B",   "BESTVEL",
        "BESTVELA",     "BESTVELB",   "PSRVEL",    "PSRVELA",  "PSRVELB",   "BESTGNSSVEL", "BESTGNSSVELA",
        "BESTGNSSVELB", "RTKDOP",     "RTKDOPA",   "RTKDOPB",  "PSRDOP",    "PSRDOPA",     "PSRDOPB",
        "TRACKSTATA",   "TRACKSTATB", "RANGECMPB", "TIME",     "TIMEA",     "TIMEB",       "SATVIS2A",
        "SATVIS2B",     "AGRICA",     "AGRICB"};
    std::string replies;
    for (const char* l : logs) {
        // The visibility logs take periods of 10 s and more.
        const bool vis = std::strncmp(l, "SATVIS2", 7) == 0;
        const std::string line = std::string("LOG ") + l + (vis ? " ONTIME 10\r\n" : " ONTIME 1\r\n");
        ASSERT_EQ(send(sock_, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
        replies += ReadQuiet(200);
    }
    size_t oks = 0;
    for (size_t at = 0; (at = replies.find("<OK", at)) != std::string::npos; ++at) ++oks;
    EXPECT_EQ(oks, std::size(logs)) << replies;

    const std::string script = root_ + "/script.txt";
    writeFile(script,
              std::string("start 2300 345605.0\nstep 0.1\ncount 170\npace realtime\nquality 1\npos ") +
                  kEcef + "\ncov 0.04 0.09 0.16\nobservations 40\nslave 10\nbaseline 1.0 0.5 0.3\n");
    ASSERT_NO_FATAL_FAILURE(StartStandIn({"--script", script}));
    ASSERT_NO_FATAL_FAILURE(WaitFineTime());
    const std::string got = ReadQuiet(3000);
    const std::string file = root_ + "/icom1.bin";
    writeFile(file, got);
    const std::vector<std::string> frames = commandLines("/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) +
                                                         "/tests/hal/tools/solution_stream.py " + file);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), "{\"resyncs\": 0, \"tail\": 0}");
    std::map<std::string, int> seen;
    double firstSatvis = 1e9;
    // 40 observations: slot 0 of each, slot 1 of the 26 not divisible by 3, slot 2 of every fourth.
    const std::string filled = "76";
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        const std::string& f = frames[i];
        const std::string form = JsonField(f, "form");
        if (form == "reply") continue;
        const std::string name = JsonField(f, "name");
        EXPECT_EQ(JsonField(f, "crc_ok"), "true") << f;
        ++seen[name + "/" + form];
        if (name == "TRACKSTAT" && form == "binary") {
            EXPECT_EQ(JsonField(f, "count"), filled) << f;
            EXPECT_EQ(JsonField(f, "entries"), filled) << f;
        }
        if (name == "TRACKSTATA") {
            EXPECT_NE(f.find("\"SOL_COMPUTED\", \"NARROW_INT\", \"0.0\", \"76\""), std::string::npos) << f;
        }
        if (name == "RANGECMP") {
            EXPECT_EQ(JsonField(f, "count"), filled) << f;
        }
        if (name.rfind("SATVIS2", 0) == 0)
            firstSatvis = std::min(firstSatvis, std::stod(JsonField(f, "seconds")));
    }
    for (const char* k :
         {"HEADING/abbrev",     "HEADINGA/ascii",     "HEADING/binary",     "HEADING2/abbrev",
          "HEADING2A/ascii",    "HEADING2/binary",    "BESTVEL/abbrev",     "BESTVELA/ascii",
          "BESTVEL/binary",     "PSRVEL/abbrev",      "PSRVELA/ascii",      "PSRVEL/binary",
          "BESTGNSSVEL/abbrev", "BESTGNSSVELA/ascii", "BESTGNSSVEL/binary", "RTKDOP/abbrev",
          "RTKDOPA/ascii",      "RTKDOP/binary",      "PSRDOP/abbrev",      "PSRDOPA/ascii",
          "PSRDOP/binary",      "TRACKSTATA/ascii",   "TRACKSTAT/binary",   "RANGECMP/binary",
          "TIME/abbrev",        "TIMEA/ascii",        "TIME/binary",        "AGRICA/agric_ascii",
          "AGRIC/agric_binary"})
        EXPECT_GE(seen[k], 5) << k;
    // The visibility records are empty until the update at second 345610, which runs
    // after that epoch's logs: the first SATVIS2 logs are those of 345620, one per
    // system with entries (GPS and BeiDou) and form.
    EXPECT_EQ(firstSatvis, 345620.0);
    EXPECT_EQ(seen["SATVIS2A/ascii"], 2);
    EXPECT_EQ(seen["SATVIS2/binary"], 2);
}

}  // namespace
