// The production test fixture around the simulated board.
//
// Settings (platformSetting; environment RCV_<KEY>), read at each bus reset:
//   fixture (0): 1 seats the board in the fixture: GPIO 30 reads low (high
//       otherwise, so an ordinary start never takes the board for a fixture);
//   fixture_pos ("0,0,0,0"): the levels of the position pins 42, 23, 27, 26;
//   fixture_switch_fault (-1): ADC channel 5 or 6 whose power switch does not pull.
// While seated, driving GPIO 22 high pulls ADC channel 5 from its rail to 3.3 V
// and GPIO 30 high channel 6.
//
// The loop-backs a test station plugs in are made by the test itself:
//   - an echo plug on a pseudo-terminal, mapped to a board serial name;
//   - master event output 1 wired to a GPIO input (the PPS test line);
//   - a TCP echo server on 127.0.0.1.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// Whether the fixture setting seats the board now.
bool BoardSim_InFixture();
// Seats the board (or takes it out) and sets the position pins (42, 23, 27, 26) at once.
void BoardSim_SetFixture(bool seated, int pos42, int pos23, int pos27, int pos26);

// Puts a level on a GPIO input line as a device would (an edge for its routine).
void BoardSim_DrivePin(int line, int level);

// Wires master event output 1 to a GPIO input line (-1 unwires).
void BoardSim_WirePpsTestLine(int line);

// An echo plug on a pseudo-terminal: what the port sends comes back.  `corrupt`
// >= 0 flips that byte of every chunk; `plugged` false swallows everything.
class SimEchoPlug {
  public:
    SimEchoPlug();
    ~SimEchoPlug();
    SimEchoPlug(const SimEchoPlug&) = delete;
    SimEchoPlug& operator=(const SimEchoPlug&) = delete;
    // Maps the board serial name (e.g. "/tyCo/0") to the plug's terminal.
    void Map(const char* boardName) const;
    const std::string& Slave() const { return slave_; }
    std::atomic<int> corrupt{-1};
    std::atomic<bool> plugged{true};

  private:
    void Run();
    int master_ = -1;
    std::string slave_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A TCP echo server on 127.0.0.1 (port 0: any free one).
class SimTcpEcho {
  public:
    explicit SimTcpEcho(int port = 0);
    ~SimTcpEcho();
    SimTcpEcho(const SimTcpEcho&) = delete;
    SimTcpEcho& operator=(const SimTcpEcho&) = delete;
    int Port() const { return port_; }

  private:
    void Run();
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Hooks of the other board parts.
void simFixtureReset();
void simFixturePinDriven(int line, int level);
// The rail of ADC channel 5 or 6 pulled by its power switch: true with *volts set.
bool simFixtureRail(int channel, double* volts);
