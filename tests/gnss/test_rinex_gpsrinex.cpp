// A third-party RINEX 3.03 writer: UBX NAV-SOL and RXM-RAWX frames packed here are served on 127.0.0.1
// to Debian's gpsd, whose gpsrinex writes an observation file; our whole-file, record-by-record and
// stream readers all give back the packed pseudoranges, phases and Dopplers to the printed precision.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/rinex.h"
#include "rcv/rinex_stream.h"
#include "gnss/satno.h"
#include "run_command.h"
#include "temp_dir.h"
#include "joined_threads.h"

// Packs receiver epochs from simple formulas, plays them through an external recorder and checks
// that the file parses back to the same formulas. The formulas serve both ends: epochFrames puts
// their values into frames, and checkEpochs works out satellite index and second from a decoded
// record and calls them again. A server thread feeds gpsd over a loopback socket while the main
// thread runs the recorder; gpsd is stopped and the thread joined before the file is opened. The
// reading passes then go over that one file, and they must agree on three epochs of three
// satellites.
extern char** environ;

namespace {

constexpr int kSvs[3] = {5, 7, 13};
constexpr int kWeek = 2149;
constexpr double kTow = 129600.0;

// Index i picks the satellite and k the second: satellite 1 at second 2 gives 21000000.123 + 1e6 +
// 2 = 22000002.123. A change here moves the packed and the expected value together.
double range(int i, int k) {
    return 21000000.123 + i * 1e6 + k;
}
double phase(int i, int k) {
    return 110000.456 + i * 1000 + k * 5;
}
double doppler(int i) {
    return -500.25 + i;
}

struct Packer {
    std::vector<uint8_t> b;
    void u1(int v) { b.push_back(static_cast<uint8_t>(v)); }
    void u2(int v) {
        u1(v & 0xFF);
        u1((v >> 8) & 0xFF);
    }
    // Takes 64 bits so that signed fields and raw float bits share one path; masking byte by byte
    // turns -1 into FF FF FF FF, lowest byte first.
    void u4(int64_t v) {
        for (int i = 0; i < 4; i++) u1(static_cast<int>((v >> (8 * i)) & 0xFF));
    }
    void r8(double v) {
        uint64_t x;
        std::memcpy(&x, &v, 8);
        for (int i = 0; i < 8; i++) u1(static_cast<int>((x >> (8 * i)) & 0xFF));
    }
    void r4(float v) {
        uint32_t x;
        std::memcpy(&x, &v, 4);
        u4(x);
    }
};

std::vector<uint8_t> ubx(int cls, int id, const std::vector<uint8_t>& payload) {
    Packer p;
    p.u1(0xB5);
    p.u1(0x62);
    p.u1(cls);
    p.u1(id);
    p.u2(static_cast<int>(payload.size()));
    for (uint8_t x : payload) p.u1(x);
    std::vector<uint8_t>& f = p.b;
    uint8_t a = 0, c = 0;
    // The checksum starts at the class byte, leaving out the two sync bytes, and both sums must be
    // finished before either is appended.
    for (size_t i = 2; i < f.size(); i++) {
        a = static_cast<uint8_t>(a + f[i]);
        c = static_cast<uint8_t>(c + a);
    }
    f.push_back(a);
    f.push_back(c);
    return f;
}

std::vector<uint8_t> epochFrames(int k) {
    double t = kTow + k;
    Packer sol;  // NAV-SOL: 3D fix with an ECEF position
    sol.u4(static_cast<int64_t>(t * 1000));
    sol.u4(0);
    sol.u2(kWeek);
    sol.u1(3);
    sol.u1(0x0D);
    sol.u4(-214874440);
    sol.u4(442664121);
    sol.u4(404465586);
    sol.u4(100);
    for (int i = 0; i < 4; i++) sol.u4(i == 3 ? 10 : 0);
    sol.u2(150);
    sol.u1(0);
    sol.u1(6);
    sol.u4(0);
    Packer raw;  // RXM-RAWX: three GPS L1 C/A measurements
    raw.r8(t);
    raw.u2(kWeek);
    raw.u1(18);
    // The count has to match the loop below: a 16-byte head plus 3 blocks of 32 bytes makes a
    // 112-byte payload.
    raw.u1(3);
    raw.u1(1);
    raw.u1(1);
    raw.u2(0);
    for (int i = 0; i < 3; i++) {
        raw.r8(range(i, k));
        raw.r8(phase(i, k));
        raw.r4(static_cast<float>(doppler(i)));
        raw.u1(0);
        raw.u1(kSvs[i]);
        raw.u1(0);
        raw.u1(0);
        raw.u2(5000);
        raw.u1(42);
        raw.u1(2);
        raw.u1(2);
        raw.u1(2);
        raw.u1(0x0F);
        raw.u1(0);
    }
    std::vector<uint8_t> out = ubx(0x01, 0x06, sol.b);
    for (uint8_t x : ubx(0x02, 0x15, raw.b)) out.push_back(x);
    return out;
}

// Binds to port 0 so that the kernel picks a free port, then reads the number back with
// getsockname. The caller owns the returned descriptor; on -1 the port is left as it was.
int listenLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) return -1;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Opens and closes a listener to learn an unused port, or gives 0 if listening failed. Nothing
// holds the port afterwards, so it is asked for just before gpsd starts.
int freePort() {
    int port = 0;
    int fd = listenLoopback(&port);
    if (fd >= 0) close(fd);
    return port;
}

void checkEpochs(const ObsData* obs, int n, int firstK) {
    for (int j = 0; j < n; j++) {
        const ObsData& o = obs[j];
        int prn;
        ASSERT_EQ(satsys(o.sat, &prn), SYS_GPS);
        int i = prn == 5 ? 0 : prn == 7 ? 1 : 2;
        // The second comes from the record itself, as recording may start after some epochs have
        // gone by: time of week 129602 gives k = 2.
        int k = static_cast<int>(std::lround(time2gpst(o.time, nullptr) - kTow));
        EXPECT_GE(k, firstK);
        // The file prints three decimals, so rounding moves a value by at most half of 0.001.
        EXPECT_NEAR(o.range[0], range(i, k), 5e-4);
        EXPECT_NEAR(o.phase[0], phase(i, k), 5e-4);
        EXPECT_NEAR(o.doppler[0], doppler(i), 5e-4);
    }
}

}  // namespace

TEST(RinexThirdParty, GpsrinexFileReadsBack) {
    if (access("/usr/sbin/gpsd", X_OK) != 0 || access("/usr/bin/gpsrinex", X_OK) != 0)
        GTEST_SKIP() << "gpsd missing";
    int port = 0;
    int lfd = listenLoopback(&port);
    ASSERT_GE(lfd, 0);
    Threads server([lfd] { shutdown(lfd, SHUT_RDWR); });  // ends a wait for the connection
    // This thread owns both sockets. Its epochs are one second apart in receiver time but leave
    // every 300 ms, so twelve take about 3.6 s.
    server.all.emplace_back([lfd] {
        int c = accept(lfd, nullptr, nullptr);
        if (c >= 0) {
            for (int k = 0; k < 12; k++) {
                std::vector<uint8_t> f = epochFrames(k);
                // MSG_NOSIGNAL turns a connection closed by gpsd into a failed send; a SIGPIPE
                // would end the whole test program.
                if (send(c, f.data(), f.size(), MSG_NOSIGNAL) < 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
            close(c);
        }
        close(lfd);
    });
    std::string gpsdPort = std::to_string(freePort());
    std::string source = "tcp://127.0.0.1:" + std::to_string(port);
    // -N keeps gpsd in the foreground, so the spawned pid is the one to signal and reap. -n makes
    // it read the source before a client asks.
    const char* argv[] = {"/usr/sbin/gpsd", "-N",           "-n",   "-b", "-S",
                          gpsdPort.c_str(), source.c_str(), nullptr};
    pid_t gpsd = -1;
    ASSERT_EQ(posix_spawn(&gpsd, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Gives gpsd time to open its client port before gpsrinex connects.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    TempDir dir;
    std::string out = dir.file("gpsrinex.obs");
    commandOutput("timeout 20 /usr/bin/gpsrinex -i 1 -n 3 -f " + out + " 127.0.0.1:" + gpsdPort + " 2>&1");
    // Stopping gpsd first makes later sends fail, so the server thread can leave its loop early
    // and the join is short.
    kill(gpsd, SIGTERM);
    waitpid(gpsd, nullptr, 0);
    server.all[0].join();

    ObsSet set{};
    ASSERT_EQ(readrnx(out.c_str(), 1, "", &set, nullptr, nullptr), 1);
    // Three epochs of three satellites.
    ASSERT_EQ(set.count, 9);
    checkEpochs(set.data, set.count, 0);
    freeobs(&set);

    FILE* fp = std::fopen(out.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    auto* rnx = new RinexControl{};
    ASSERT_EQ(init_rnxctr(rnx), 1);
    // Opening consumes the header, so the loop below starts at the first epoch.
    ASSERT_EQ(open_rnxctr(rnx, fp), 1);
    int epochs = 0;
    while (input_rnxctr(rnx, fp) == 1) {
        EXPECT_EQ(rnx->obs.count, 3);
        checkEpochs(rnx->obs.data, rnx->obs.count, 0);
        epochs++;
    }
    EXPECT_EQ(epochs, 3);
    free_rnxctr(rnx);
    delete rnx;
    std::fclose(fp);

    std::ifstream in(out, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* st = new RinexStreamState{};
    // The line buffer, its fill count, the observation set and the time belong to the caller and
    // carry a partly read line or epoch from one byte to the next, so they live outside the loop.
    std::vector<uint8_t> line(kRnxStreamLine, 0);
    std::vector<ObsData> data(kRnxMaxObs);
    ObsSet obs{0, kRnxMaxObs, data.data()};
    GnssTime time{};
    int nbyte = 0, headers = 0;
    epochs = 0;
    for (char c : text) {
        int r = input_rinex_stream(st, line.data(), &nbyte, static_cast<uint8_t>(c), &obs, &time, nullptr);
        if (r == 32) headers++;
        if (r == 1) {
            EXPECT_EQ(obs.count, 3);
            checkEpochs(obs.data, obs.count, 0);
            epochs++;
        }
    }
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(epochs, 3);
    delete st;

    // the same through a decoder state: byte by byte, and from the file
    for (bool byFile : {false, true}) {
        SCOPED_TRACE(byFile ? "input_rinexf" : "input_rinex");
        // Allocated zeroed with calloc, so it must be released with free; free_raw comes first
        // because the structure holds the pointers it needs.
        auto* raw = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
        ASSERT_EQ(init_raw(raw, 0), 1);
        headers = epochs = 0;
        auto take = [&](int r) {
            headers += r == 32;
            if (r == 1) {
                EXPECT_EQ(raw->obs.count, 3);
                checkEpochs(raw->obs.data, raw->obs.count, 0);
                epochs++;
            }
        };
        if (byFile) {
            FILE* f = std::fopen(out.c_str(), "r");
            ASSERT_NE(f, nullptr);
            // Only -2 ends the loop, at the end of the file; other results, 0 included, just mean
            // reading on.
            for (int r; (r = input_rinexf(raw, f)) != -2;) take(r);
            std::fclose(f);
        } else {
            for (char c : text) take(input_rinex(raw, static_cast<uint8_t>(c)));
        }
        EXPECT_EQ(headers, 1);
        EXPECT_EQ(epochs, 3);
        free_raw(raw);
        std::free(raw);
    }
}
