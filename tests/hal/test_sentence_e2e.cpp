// End to end through the sentence output: the module in this process, the
// MainApp stand-in scripted at 10 Hz, GGA and RMC subscribed on ICOM1 (a TCP
// server on the loopback address) by commands on COM2, and a real gpsd reading
// ICOM1; gpspipe reports what gpsd made of the sentences.  $GPYBM at the INS
// rate on COM2 (a pseudo-terminal).
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "free_port.h"
#include "gnss/coord.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "module_e2e.h"
#include "platform/settings.h"
#include "ipc/kxipc.h"
#include "ptl/sensor_records.h"
#include "run_command.h"
#include "time_from_road.h"

using namespace module_test;

namespace {

constexpr double kR2D = 180.0 / 3.14159265358979323846;
// An ECEF position in metres about 6,370 km from the Earth's centre, so it lies near the surface.
const double kEcef[3] = {-2694685.0, -4293642.0, 3857878.0};

// Keeps a last line that has no line break, and gives an empty list for empty text.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> v;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        v.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return v;
}

// Finds the number after a quoted key; the 3 skips the two quotes and the colon. A missing key
// gives NAN, which fails the comparisons made with it.
double Field(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? NAN : std::atof(json.c_str() + at + key.size() + 3);
}

class SentenceEndToEnd : public ModuleEndToEnd {
  protected:
    // Seeds the configuration before a test calls StartModule, so the module comes up with ICOM1
    // on the chosen port. The wrappers are needed because a fatal failure in a helper ends only
    // the helper.
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenCom2());
        ASSERT_NO_FATAL_FAILURE(ServerPort(&icom1_));
        seedConfig(testConfig(TcpServer(1, icom1_) + "serial_2_mode = AUTO AUTO\n"));
    }
    // Stops gpsd first, since it is a client of the module that the base class then shuts down.
    void TearDown() override {
        stopChild(gpsd_, 5000);
        ModuleEndToEnd::TearDown();
    }
    int icom1_ = 0;
    pid_t gpsd_ = -1;
};

TEST_F(SentenceEndToEnd, GpsdReadsGgaAndRmc) {
    ASSERT_NO_FATAL_FAILURE(StartModule());
    HalModuleState* hal = ModuleState(hal_);
    // Matches the script's 0.1 s step.
    hal->config.obsInterval = 0.1;
    // Moving north-east at 5 m/s.
    double pos[3], vel[3];
    ecef2pos(kEcef, pos);
    const double enu[3] = {3.0, 4.0, 0.0};
    enu2ecef(pos, enu, vel);
    char script[512];
    // The script's position and velocity are both ECEF, hence the conversion above. At 0.1 s a
    // step, 100,000 epochs last 10,000 s, far longer than the test.
    std::snprintf(script, sizeof script,
                  "start 2300 345600.0\nstep 0.1\ncount 100000\npace realtime\nquality 1\nns 12\n"
                  "pos %.3f %.3f %.3f\nvel %.9f %.9f %.9f\nage 1.5\nmaster 20\n",
                  kEcef[0], kEcef[1], kEcef[2], vel[0], vel[1], vel[2]);
    writeFile(root_ + "/script.txt", script);
    ASSERT_NO_FATAL_FAILURE(StartStandIn({"--script", root_ + "/script.txt"}));
    ASSERT_NO_FATAL_FAILURE(WaitFineTime());
    // Subscribes only once the module has time and has seen a full second, so that the 1 s logs
    // have epochs to run on.
    ASSERT_TRUE(waitFor([&] { return hal->secondsSeen >= 1; }, 10000));
    const std::string logs = "LOG ICOM1 GPGGA ONTIME 1\r\nLOG ICOM1 GPRMC ONTIME 1\r\n";
    ASSERT_EQ(write(master_, logs.data(), logs.size()), static_cast<ssize_t>(logs.size()));

    const int gpsdPort = FreePort();
    ASSERT_GT(gpsdPort, 0);
    // With -N gpsd stays in the foreground, so the stored pid is the process to stop. With -n it
    // reads the port without waiting for a client.
    gpsd_ = spawnProgram({"/usr/sbin/gpsd", "-N", "-n", "-b", "-S", std::to_string(gpsdPort), "-F",
                          root_ + "/gpsd.sock", "-P", root_ + "/gpsd.pid",
                          "tcp://127.0.0.1:" + std::to_string(icom1_)});
    ASSERT_GT(gpsd_, 0);
    // gpsd answers on its port once it runs.
    EXPECT_TRUE(waitFor([&] { return canConnect(gpsdPort); }, 10000));
    std::vector<std::string> tpv;
    // A run of gpspipe ends after eight messages, which may be gpsd's own reports with no fix
    // among them, so up to five runs are made.
    for (int attempt = 0; attempt < 5 && tpv.empty(); ++attempt) {
        for (const std::string& line : Split(commandOutput("timeout 20 /usr/bin/gpspipe -w -n 8 localhost:" +
                                                           std::to_string(gpsdPort)))) {
            if (line.find("\"class\":\"TPV\"") != std::string::npos &&
                line.find("\"lat\"") != std::string::npos && line.find("\"track\"") != std::string::npos)
                tpv.push_back(line);
        }
        if (tpv.empty()) usleep(300000);
    }
    ASSERT_FALSE(tpv.empty()) << "gpsd reported no fix";
    const std::string& j = tpv.back();
    // 1e-7 degrees is about a centimetre. The scripted velocity therefore shapes only the course
    // and speed, while the position stays where it was set.
    EXPECT_NEAR(Field(j, "lat"), pos[0] * kR2D, 1e-7) << j;
    EXPECT_NEAR(Field(j, "lon"), pos[1] * kR2D, 1e-7) << j;
    EXPECT_NEAR(Field(j, "altMSL"), pos[2], 0.002) << j;  // no geoid grid: height above the ellipsoid
    EXPECT_NEAR(Field(j, "geoidSep"), 0.0, 0.002) << j;
    // The course runs from north towards east, so east comes first: atan2(3, 4) is 36.87 degrees.
    EXPECT_NEAR(Field(j, "track"), std::atan2(3.0, 4.0) * kR2D, 0.06) << j;
    EXPECT_GE(Field(j, "mode"), 2) << j;
    std::printf("gpsd: %s\n", j.c_str());
}

// $GPYBM at the INS rate: INS records on the timed queue wake the no-delay
// packing task, which writes the sentence to COM2 (a pseudo-terminal).
TEST_F(SentenceEndToEnd, YbmAtTheInsRateOnAPty) {
    ASSERT_NO_FATAL_FAILURE(StartModule());
    HalModuleState* hal = ModuleState(hal_);
    ASSERT_NO_FATAL_FAILURE(TimeFromRoad());  // no MainApp here: no epochs flow
    hal->insRate = 200;                       // INS output at 200 Hz
    hal->insInterval = 0.005;
    const std::string log = "LOG COM2 GPYBM ONTIME 0.01\r\n";
    ASSERT_EQ(write(master_, log.data(), log.size()), static_cast<ssize_t>(log.size()));
    // Reading must not block, because drain reads until nothing is left.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::string got;
    auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    };
    // Lets the reply to the LOG command arrive and drops it, so that only sentences made from the
    // records below are counted.
    usleep(300000);
    drain();
    got.clear();
    InsPvaRecord r{};
    r.insStatus = 3;
    r.gnssStatus = 1;
    r.week = 2300;
    r.timed = 1;
    double p[18] = {0.01, 0.02, 0.5, 1.0, 2.0, 0.1, 0.6, 2.1, 30.0};
    std::memcpy(r.outputPoint, p, sizeof p);
    const int steps = 40;
    for (int k = 0; k < steps; ++k) {
        r.sow = 345600.0 + 0.005 * k;
        ASSERT_EQ(ProcDATA_Push_Msg(hal->dataQueue, kDataQueuePvaTimedId, &r, sizeof r), 1);
        // The signal follows the push, so the task finds the record when it wakes.
        KXIPC_SendSig(0, KXIPC_SIG_PACK_NODELAY, kDataQueuePvaTimedId);
        usleep(5000);
        drain();
    }
    // The condition never holds, so this spends the full 500 ms collecting sentences that arrive
    // late.
    waitFor(
        [&] {
            drain();
            return false;
        },
        500);
    int lines = 0;
    for (size_t at = 0; (at = got.find("$GPYBM,KX12345678,", at)) != std::string::npos; ++at) ++lines;
    // 40 steps of 5 ms span 0.2 s, which at 0.01 s gives 20 sentences. The accepted range is 10 to
    // 21, leaving room for a loaded machine.
    EXPECT_GE(lines, steps / 4) << got;  // ONTIME 0.01 of 200 Hz steps: about every second step
    EXPECT_LE(lines, steps / 2 + 1) << got;
    const size_t first = got.find("$GPYBM");
    ASSERT_NE(first, std::string::npos);
    const size_t end = got.find("\r\n", first);
    ASSERT_NE(end, std::string::npos);
    const std::string one = got.substr(first, end - first);
    unsigned x = 0;
    // The text ends in "*hh", so the XOR stops at the star, three characters from the end.
    for (size_t i = 1; i < one.size() - 3; ++i) x ^= static_cast<unsigned char>(one[i]);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", x);
    EXPECT_EQ(one.substr(one.size() - 2), hex) << one;
    std::printf("%d $GPYBM lines for %d INS steps; first: %s\n", lines, steps, one.c_str());
}

}  // namespace
