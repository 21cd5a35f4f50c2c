// Network set-up against the simulated interface state: address or DHCP, the
// default gateway, the counters and the PHY reset.
#include "platform/netsim.h"
#include "stream/netcfg.h"
#include "stream_fixture.h"

using namespace stream_test;

namespace {

// The simulated interface is reset before each test, so no address, route or counter carries over.
// TearDown also runs when an assertion ends a test early, so the host interface setting never
// reaches the next one.
struct NetState : ::testing::Test {
    void SetUp() override { netsimReset(); }
    void TearDown() override { platformClearSetting("net.ifstat_host"); }
};

}  // namespace

TEST(NetCfg, MaskPrefix) {
    const std::pair<std::array<uint8_t, 4>, int> cases[] = {
        {{255, 255, 255, 0}, 24}, {{255, 255, 255, 255}, 32}, {{255, 0, 0, 0}, 8},
        {{0, 0, 0, 0}, 0},        {{255, 255, 252, 0}, 22},   {{0, 0, 0, 1}, 32},
    };
    for (const auto& [mask, prefix] : cases) EXPECT_EQ(NetMaskPrefix(mask.data()), prefix);
    EXPECT_EQ(NetMaskPrefix(nullptr), 24);
}

TEST_F(NetState, AddressMaskAndDhcp) {
    const uint8_t current[4] = {192, 168, 1, 100};
    const uint8_t mask[4] = {255, 255, 0, 0};
    // The address alone decides: the mask asks for /16, yet the prefix stays 24 because the
    // address is the current one.
    EXPECT_EQ(SetSysIPAddrMask(current, mask), 0);  // unchanged: nothing done
    EXPECT_EQ(netsimIfPrefix("eth0"), 24);

    const uint8_t next[4] = {10, 1, 2, 3};
    {
        ConsoleCapture cap;
        EXPECT_EQ(SetSysIPAddrMask(next, mask), 1);
        EXPECT_NE(cap.text().find("IPADDR:  192.168.1.100\n"), std::string::npos) << cap.text();
        EXPECT_NE(cap.text().find("ifconfig: eth0 inet 10.1.2.3/16\n"), std::string::npos) << cap.text();
    }
    uint8_t now[4];
    ASSERT_EQ(netsimIfAddress("eth0", now), 0);
    EXPECT_EQ(0, memcmp(now, next, 4));
    EXPECT_EQ(netsimIfPrefix("eth0"), 16);
    const uint8_t other[4] = {10, 1, 2, 4};
    // Without a mask the prefix becomes 24; the 16 set before is not kept.
    EXPECT_EQ(SetSysIPAddrMask(other, nullptr), 1);
    EXPECT_EQ(netsimIfPrefix("eth0"), 24);

    const uint8_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(netsimIfDhcp("eth0"), 0);
    // An all-zero address selects DHCP.
    EXPECT_EQ(SetSysIPAddrMask(zero, nullptr), 1);
    EXPECT_EQ(netsimIfDhcp("eth0"), 1);
}

TEST_F(NetState, DefaultGateway) {
    const uint8_t bad[4] = {192, 168, 1, 0};
    // A gateway ending in 0 is refused with -2 and leaves no default route behind.
    EXPECT_EQ(SetSysGateWay(bad), -2);
    EXPECT_EQ(netsimDefaultRoute(nullptr), 0);
    const uint8_t gw[4] = {192, 168, 1, 1};
    EXPECT_EQ(SetSysGateWay(gw), 0);
    EXPECT_EQ(SetSysGateWay(gw), 0);  // the route exists: still success
    uint8_t got[4];
    ASSERT_EQ(netsimDefaultRoute(got), 1);
    EXPECT_EQ(0, memcmp(got, gw, 4));
}

TEST_F(NetState, CountersAndPhyReset) {
    NetIfStats s{};
    // 99 receive errors still pass and 100 fail, as checked below. The byte count exceeds 32 bits
    // and would print as 705032704 if cut.
    s.rxPackets = 1000;
    s.rxErrors = 99;
    s.txBytes = 5000000000ull;
    netsimSetIfStats("eth0", s);
    {
        ConsoleCapture cap;
        EXPECT_EQ(GetSysIfStat(), 0);
        EXPECT_NE(cap.text().find("GetSysIfStat: rx: 1000 mcast: 0 errors: 99 dropp: 0\n"),
                  std::string::npos);
        EXPECT_NE(cap.text().find("GetSysIfStat: TX: 5000000000 bytes\n"), std::string::npos);
    }
    s.rxErrors = 100;
    netsimSetIfStats("eth0", s);
    EXPECT_EQ(GetSysIfStat(), -1);

    // Host counters are read-only reads of the named interface.
    platformSetSetting("net.ifstat_host", "lo");
    // The simulated eth0 still holds 100 errors, which gave -1 above, so 0 shows that other
    // counters were read.
    EXPECT_EQ(GetSysIfStat(), 0);
    platformSetSetting("net.ifstat_host", "../../etc");
    {
        ConsoleCapture cap;
        // A failed read is reported on the console only; the result stays 0.
        EXPECT_EQ(GetSysIfStat(), 0);
        EXPECT_NE(cap.text().find("ifstat failed: "), std::string::npos);
    }

    // The count is compared with its earlier value: two resets in a row may add just one write.
    int before = netsimPhyWriteCount();
    ResetPhy();
    ResetPhy();
    EXPECT_EQ(netsimPhyWriteCount(), before + 1);
    EXPECT_EQ(netsimPhyRegister(1, 0), 0x1200);
    EXPECT_EQ(SetSysBrdAddr(), 0);
    EXPECT_EQ(SetSysMtu(), 0);
}
