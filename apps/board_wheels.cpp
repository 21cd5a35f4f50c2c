/*
 * Runs the simulated car's CAN frames on demand. A port observer keeps a table of listening ports,
 * and the first one whose protocol has a make starts the drive. The drive is given makeOn to look
 * up the make per controller, under the lock that guards the table.
 */
#include "apps/board_wheels.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/settings.h"
#include "sim/wheel_sim.h"
#include "stream/can.h"

namespace {

struct Listening {
    int controller;
    int protocol;
};

std::mutex g_lock;
std::map<const void*, Listening> g_ports;  // the module's data ports that listen, by port
bool g_started = false;
// Set when the vehicle settings are unusable, so later ports neither retry nor repeat the message.
bool g_failed = false;

// The make a port of the module listens for on the controller (0: none).
int makeOn(int controller) {
    std::lock_guard<std::mutex> lk(g_lock);
    for (const auto& [port, l] : g_ports)
        if (l.controller == controller && SimWheels_Make(l.protocol)) return l.protocol;
    return 0;
}

void onPort(const void* port, int controller, int protocol) {
    std::lock_guard<std::mutex> lk(g_lock);
    // A negative controller removes the port; the drive itself keeps running until
    // BoardWheels_Stop.
    if (controller < 0) {
        g_ports.erase(port);
        return;
    }
    g_ports[port] = Listening{controller, protocol};
    if (g_started || g_failed || !SimWheels_Make(protocol)) return;
    SimWheelsDriveConfig c;
    std::string why;
    if (!SimVehicle_FromSettings(&c.vehicle, &why)) {
        std::fprintf(stderr, "sim: no wheels: %s\n", why.c_str());
        g_failed = true;
        return;
    }
    c.make = makeOn;
    BoardSim_WheelsStart(c);
    g_started = true;
}

}  // namespace

void BoardWheels_Install() {
    if (platformSettingInt("sim_wheels", 1) == 0) return;
    CAN_SetPortObserver(onPort);
}

void BoardWheels_Stop() {
    CAN_SetPortObserver(nullptr);
    bool started;
    {
        // Released before the drive stops, because makeOn takes the same lock.
        std::lock_guard<std::mutex> lk(g_lock);
        started = g_started;
        g_started = false;
    }
    if (!started) return;
    BoardSim_WheelsStop();
    const SimWheelsCounts n = BoardSim_WheelsCounts();
    std::printf("sim wheels: %ld speed frames, %ld gear frames, %ld ticks skipped far behind\n",
                n.speedFrames, n.gearFrames, n.skipped);
}
