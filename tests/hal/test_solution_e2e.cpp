// End to end for the solution logs: the module in this process, the MainApp stand-in
// sending a scripted solution every 0.1 s with 40 observations of four systems and
// a heading baseline, ICOM1 as a TCP server on the loopback address.  One
// subscription per log and form; a separately written Python framer
// (tests/hal/tools/solution_stream.py) checks every frame's CRC and reads the counts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../ptl/novatel_oracle.h"
#include "free_port.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "module_fixture.h"
#include "sky_almanacs.h"
#include "gnss/gtime.h"
#include "platform/serial_map.h"
#include "platform/settings.h"
#include "run_command.h"
#include "runtime/trace.h"

extern char** environ;
using namespace module_test;

namespace {

const char* const kEcef = "-2694685.0 -4293642.0 3857878.0";

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
}

bool CanConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

class SolutionEndToEnd : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        char name[128];
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        serialMapSet("/tyCo/1", name);
        icom1_ = FreePort();
        ASSERT_GT(icom1_, 0);
        platformSetSetting("net.listen_address", "127.0.0.1");
        seedConfig(testConfig("net_1_config = TCP :" + std::to_string(icom1_) + "\nnet_1_mode = AUTO AUTO\n"));
    }
    void TearDown() override {
        if (sock_ >= 0) close(sock_);
        if (HalIsRunning()) {
            HalExit();
            HalWaitEnd(20 * sysClkRateGet());
        }
        if (sim_ > 0) {
            int st = 0;
            if (!waitFor([&] { return waitpid(sim_, &st, WNOHANG) == sim_; }, 10000)) {
                kill(sim_, SIGKILL);
                waitpid(sim_, &st, 0);
            }
        }
        platformClearSetting("net.listen_address");
        serialMapSet("/tyCo/1", "");
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        RootFixture::TearDown();
    }
    // Everything the connection brings within ms milliseconds of quiet.
    std::string ReadQuiet(int quietMs) {
        std::string got;
        char buf[65536];
        for (;;) {
            pollfd p{sock_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) break;
            const ssize_t n = recv(sock_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    int master_ = -1, slave_ = -1, icom1_ = 0, sock_ = -1;
    pid_t sim_ = -1;
};

TEST_F(SolutionEndToEnd, EveryLogAndFormOnOnePortParsesWithItsCrc) {
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 10000));
    HalState* hal = GetGlobalHal();
    ASSERT_NE(hal, nullptr);
    // The sky of the visibility update: almanacs of two GPS and one BeiDou satellite.
    ASSERT_TRUE(SkyAlmanacsAt(gpst2time(2300, 345605.0), hal->almanac,
                              {satno(SYS_GPS, 3), satno(SYS_GPS, 9), satno(SYS_CMP, 30)}));
    ASSERT_TRUE(waitFor([&] { return CanConnect(icom1_); }, 10000));
    hal->timeLoadState = 3;
    hal->config.obsInterval = 0.1;
    sock_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(icom1_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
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
    sim_ = Spawn({std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim", "--root", root_, "--tag", tag_,
                  "--script", script});
    ASSERT_GT(sim_, 0);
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
