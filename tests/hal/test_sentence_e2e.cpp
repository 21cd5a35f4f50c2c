// End to end through the sentence output: the module in this process, the
// MainApp stand-in scripted at 10 Hz, GGA and RMC subscribed on ICOM1 (a TCP
// server on the loopback address) by commands on COM2, and a real gpsd reading
// ICOM1; gpspipe reports what gpsd made of the sentences.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "free_port.h"
#include "gnss/coord.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "module_fixture.h"
#include "platform/serial_map.h"
#include "platform/settings.h"
#include "run_command.h"

extern char** environ;
using namespace module_test;

namespace {

constexpr double kR2D = 180.0 / 3.14159265358979323846;
const double kEcef[3] = {-2694685.0, -4293642.0, 3857878.0};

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

bool CanConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int st = 0;
    if (!waitFor([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 5000)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
}

double Field(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? NAN : std::atof(json.c_str() + at + key.size() + 3);
}

class SentenceEndToEnd : public RootFixture {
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
        platformSetSetting("cnf.icom1", "tcp :" + std::to_string(icom1_));
        platformSetSetting("cnf.mode.icom1", "AUTO AUTO");
        platformSetSetting("cnf.mode.com2", "AUTO AUTO");
    }
    void TearDown() override {
        Stop(gpsd_);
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
        for (const char* k : {"net.listen_address", "cnf.icom1", "cnf.mode.icom1", "cnf.mode.com2"})
            platformClearSetting(k);
        serialMapSet("/tyCo/1", "");
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        RootFixture::TearDown();
    }
    int master_ = -1, slave_ = -1, icom1_ = 0;
    pid_t sim_ = -1, gpsd_ = -1;
};

TEST_F(SentenceEndToEnd, GpsdReadsGgaAndRmc) {
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 10000));
    HalState* hal = GetGlobalHal();
    ASSERT_NE(hal, nullptr);
    hal->timeLoadState = 3;
    hal->config.obsInterval = 0.1;
    // Moving north-east at 5 m/s.
    double pos[3], vel[3];
    ecef2pos(kEcef, pos);
    const double enu[3] = {3.0, 4.0, 0.0};
    enu2ecef(pos, enu, vel);
    char script[512];
    std::snprintf(script, sizeof script,
                  "start 2300 345600.0\nstep 0.1\ncount 100000\npace realtime\nquality 1\nns 12\n"
                  "pos %.3f %.3f %.3f\nvel %.9f %.9f %.9f\nage 1.5\nmaster 20\n",
                  kEcef[0], kEcef[1], kEcef[2], vel[0], vel[1], vel[2]);
    writeFile(root_ + "/script.txt", script);
    sim_ = Spawn({std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim", "--root", root_, "--tag", tag_, "--script",
                  root_ + "/script.txt"});
    ASSERT_GT(sim_, 0);
    ASSERT_TRUE(waitFor([&] { return hal->secondsSeen >= 1; }, 10000));
    const std::string logs = "LOG ICOM1 GPGGA ONTIME 1\r\nLOG ICOM1 GPRMC ONTIME 1\r\n";
    ASSERT_EQ(write(master_, logs.data(), logs.size()), static_cast<ssize_t>(logs.size()));

    const int gpsdPort = FreePort();
    ASSERT_GT(gpsdPort, 0);
    gpsd_ = Spawn({"/usr/sbin/gpsd", "-N", "-n", "-b", "-S", std::to_string(gpsdPort), "-F", root_ + "/gpsd.sock",
                   "-P", root_ + "/gpsd.pid", "tcp://127.0.0.1:" + std::to_string(icom1_)});
    ASSERT_GT(gpsd_, 0);
    // gpsd answers on its port once it runs.
    EXPECT_TRUE(waitFor([&] { return CanConnect(gpsdPort); }, 10000));
    std::vector<std::string> tpv;
    for (int attempt = 0; attempt < 5 && tpv.empty(); ++attempt) {
        for (const std::string& line :
             Split(commandOutput("timeout 20 /usr/bin/gpspipe -w -n 8 localhost:" + std::to_string(gpsdPort)))) {
            if (line.find("\"class\":\"TPV\"") != std::string::npos && line.find("\"lat\"") != std::string::npos &&
                line.find("\"track\"") != std::string::npos)
                tpv.push_back(line);
        }
        if (tpv.empty()) usleep(300000);
    }
    ASSERT_FALSE(tpv.empty()) << "gpsd reported no fix";
    const std::string& j = tpv.back();
    EXPECT_NEAR(Field(j, "lat"), pos[0] * kR2D, 1e-7) << j;
    EXPECT_NEAR(Field(j, "lon"), pos[1] * kR2D, 1e-7) << j;
    EXPECT_NEAR(Field(j, "altMSL"), pos[2], 0.002) << j;  // no geoid grid: height above the ellipsoid
    EXPECT_NEAR(Field(j, "geoidSep"), 0.0, 0.002) << j;
    EXPECT_NEAR(Field(j, "track"), std::atan2(3.0, 4.0) * kR2D, 0.06) << j;
    EXPECT_GE(Field(j, "mode"), 2) << j;
    std::printf("gpsd: %s\n", j.c_str());
}

}  // namespace
