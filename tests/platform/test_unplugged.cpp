// A call through a board interface with nothing plugged in fails and says so once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gpio.h"
#include "platform/spi.h"
#include "platform/unplugged.h"
#include "sim/board_sim.h"

namespace {
// The hook receives nothing but the text, so the reports are gathered at file level.
std::vector<std::string> g_reports;
void Collect(const char* text) {
    g_reports.push_back(text);
}
}  // namespace

TEST(Unplugged, FirstCallOfEachInterfaceSaysSoOnce) {
    platformSetUnpluggedHook(Collect);
    spiRegisterBus(nullptr);
    gpioRegister(nullptr);
    uint8_t byte = 0;
    EXPECT_EQ(spiRead(0, 0, &byte, 1), -1);
    // This fails like the call before it but must add no second report.
    EXPECT_EQ(spiRead(0, 0, &byte, 1), -1);
    EXPECT_EQ(vxbGpioAlloc(0), -1);
    // Plugs the simulated board back in before the assertions, since a failed ASSERT leaves the
    // test at once.
    BoardSim_Plug();
    platformSetUnpluggedHook(nullptr);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0], "board interface SPI: nothing plugged in\n");
    EXPECT_EQ(g_reports[1], "board interface GPIO: nothing plugged in\n");
}
