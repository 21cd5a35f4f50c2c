// The GNSS scenario behind the simulated basebands' epoch source: from a receiver
// trajectory, per-side clocks and broadcast ephemerides it makes each epoch's raw
// 52-byte observation records (the baseband's own layout) and keeps the truth
// they were made from.
//
// Per side and epoch, with t the true GPS time of the epoch: the light-time
// iteration with satpos (Earth rotation as geodist) gives the satellite state and
// the range rho; the pseudorange is P = rho + c (b - dts) + delay (+ ionosphere and
// troposphere when on), b the side's clock.  The records carry P as milliseconds,
// whole and 1/65,536 chips before the epoch's counter fraction, the carrier count
// V = -((rho + c (b - dts)) / lambda + N) (0.2213361701714324 cycle less for "2X";
// N whole, fixed at first sight so V starts within a cycle of 0), the Doppler word
// -Pdot / lambda / (93.75e6 / 2^33), power and noise words giving the signal's
// C/N0, a lock counter from 128 rising, flag bits 0-1 set and tracking state 15.
// "2W" carries its difference from "1C".  At most 168 records: the lowest
// elevations are left out.
//
// Default receiver delays per signal are exactly what the receiver's inter-channel
// bias row 1 and its own GLONASS biases (variant 1) remove (for a GLONASS signal
// reported by slot the decoder takes channel 0), so corrected pseudoranges are the truth (GPS "1C" decodes 12
// m short, "2X" 153 m long, BeiDou "2I" exact).
//
// Ephemerides: a navigation store the caller keeps, or (nav null) the synthetic
// constellation of sim/gnss_constellation.h, which the scenario holds and renews as
// epochs pass its reference times (the Keplerian sets every two hours, BeiDou every
// hour, GLONASS every quarter hour).  At a GLONASS renewal the orbits step by up to a
// few hundred metres (the new state comes from the mean orbit, the old one was carried
// by the force model); carrier ambiguities are kept across it.
//
// Group delays (option, default off): each pseudorange also carries the satellite's
// broadcast group delay of that signal as the single-point code removes it: GPS,
// QZSS and Galileo TGD / BGD(E1,E5a) times (f1 / f)^2 (none on the "5" signals),
// BeiDou TGD1 on "2I" and TGD2 on "7I" (B3I is the clock's reference), GLONASS
// -dTauN on the second frequency.  The synthetic constellation carries non-zero
// group delays only with the option.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "gnss/records.h"
#include "sim/board_bus.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_nav_messages.h"

struct ScenarioSignal {
    int sys;           // system bit
    const char* code;  // observation code, e.g. "1C"
    double cn0;        // dB-Hz
};

struct ScenarioClock {
    bool counter = true;  // b = the sim's counter offset of the side
    double offset = 0.0;  // else b = offset + drift (t - start), s
    double drift = 0.0;   // s/s
};

struct ScenarioConfig {
    GnssTime start{};    // reference time of the trajectory and the clocks (GPS)
    double pos[3] = {};  // receiver ECEF position at start (m)
    double vel[3] = {};  // ECEF velocity (m/s)
    // A moving receiver: its ECEF position and velocity at a true GPS time (the
    // epoch's receive time), in place of pos and vel when set.
    std::function<void(GnssTime t, double* pos, double* vel)> motion;
    ScenarioClock clock[2];        // master, slave
    double baseline[3] = {};       // slave antenna minus master antenna, ECEF (m)
    const NavData* nav = nullptr;  // broadcast ephemerides (kept by the caller); null: synthetic
    double elevationMask = 0.17453292519943295;  // rad
    std::vector<ScenarioSignal> signals;         // empty: the default set
    std::map<std::string, double> delays;        // "G1C" style keys override the default (m)
    // Options.
    std::vector<std::pair<int, int>> msFlagClear;  // (satellite, signal type or -1 for all)
    std::vector<std::pair<int, int>> lossOfLock;   // (satellite, epoch index of the side)
    int trackingState = 15;
    bool glonassByChannel = false;  // GLONASS satellite word 100 + channel
    uint32_t noiseSeed = 0;         // 0: no noise
    double codeNoise = 0.0;         // m (1 sigma)
    bool atmosphere = false;        // Klobuchar (GPS set of nav) and Saastamoinen
    bool groupDelays = false;       // satellite group delays of the ephemerides
    int systems = SYS_GPS | SYS_GLO | SYS_GAL | SYS_QZS | SYS_CMP;  // of the synthetic constellation
    // Navigation messages on the master side (sim/gnss_nav_messages.h), one channel per
    // placed satellite, each in the epoch that follows the transmission of its last bit
    // (one a channel and epoch: a unit that finds its channel taken follows an epoch later):
    // GPS/QZSS LNAV subframes 1-3 and page 18, BeiDou D1 subframes 1-3 (from the GEOs,
    // PRN 1-5 and 59-63, D2 subframe 1 pages 1-10), Galileo I/NAV word types 0-5 and
    // the almanacs 7-10 (from the ephemerides, NavAlm_Galileo), GLONASS strings 1-5
    // (numbered as the observations).  The almanacs, from the ephemerides in use
    // (NavAlm_Kepler, NavAlm_Glonass), one set per superframe: GPS subframe 5 pages 1-25
    // and subframe 4 pages 2-5, 7-10 and 25 (750 s), QZSS subframe 5 pages 1-9 and 25, BeiDou D1 subframe 4
    // and subframe 5 pages 1-8 and 11-24 (720 s; the extended pages' group PRN 31-43, 44-56, 57-63 turns each
    // superframe) and the GEOs' D2 subframe 5 pages 35-60, 95-100 and 103-116 (360 s), GLONASS strings 6-15
    // (150 s). Other pages carry no content or are not sent.
    bool navMessages = false;
    // Truth rows kept for TakeTruth: at most this many, the newest (the oldest are
    // dropped first); 0 (the default) keeps none, so a long run holds no history.
    size_t truthRows = 0;
};

// The truth of one record.
struct ScenarioTruth {
    int side;
    GnssTime time;  // true GPS time of the epoch
    double b;       // the side's clock (s)
    int sat;
    int type;  // signal type 0-17
    uint8_t code;
    double rs[6];      // satellite position and velocity at transmission
    double dts[2];     // satellite clock and drift
    double rho;        // geometric range with Earth rotation (m)
    double P;          // pseudorange written (m), delays and atmosphere included
    double Pdot;       // its rate (m/s)
    double N;          // whole cycles of the carrier count
    double lambda;     // m
    double delay;      // receiver delay (m)
    double iono;       // code ionosphere delay (m), phase advanced by as much
    double trop;       // m
    double elevation;  // rad
    double tgd;        // satellite group delay in P (m)
};

class GnssScenario {
  public:
    explicit GnssScenario(ScenarioConfig config);
    ~GnssScenario();
    GnssScenario(const GnssScenario&) = delete;
    GnssScenario& operator=(const GnssScenario&) = delete;
    // The epoch source: fills out with the side's records.
    void Epoch(const SimEpochTime& epoch, SimEpochData* out);
    // Rows made since the last call (at most config.truthRows, the newest).
    std::vector<ScenarioTruth> TakeTruth();
    // From the next epoch on keeps at most rows truth rows (0: none).
    void KeepTruth(size_t rows);
    // Appends rows as text to a file, one line a row: side, GPS week and seconds, b,
    // satellite, PRN, type, code, satellite x y z, dts, rho, P, Pdot, N, lambda,
    // delay, ionosphere, troposphere, group delay.  False when it cannot be written.
    static bool WriteTruth(const std::string& path, const std::vector<ScenarioTruth>& rows);
    const ScenarioConfig& Config() const { return config_; }
    // The ephemerides in use at the last epoch (before any: at the start time) as a
    // navigation block, and that time; false when the block cannot be had.
    bool CopyNavBlock(NavBlock* block, GnssTime* at);
    // The same block written with its time after it (the eph.dat layout) to a host path.
    bool WriteNavBlock(const std::string& hostPath);
    // The satellite group delay of a signal (m) as the ephemerides of nav give it.
    static double GroupDelay(const NavData* nav, int sat, const char* code);

    // The default receiver delay of a signal (m), GLONASS by frequency channel k.
    static double DefaultDelay(int sys, int prn, const char* code, int k);
    // The default phase delay of a GLONASS signal (m).
    static double DefaultPhaseDelay(const char* code, int k);
    // Power and noise words that the baseband's C/N0 rule reads as cn0.
    static void CnoWords(double cn0, uint32_t* power, uint32_t* noise);
    static double CnoOfWords(uint32_t power, uint32_t noise);

  private:
    const NavData* NavAt(GnssTime t);  // with lock_ held
    // The navigation messages of the placed satellites at master epoch t (lock_ held).
    void NavMessages(GnssTime t, const NavData* nav, const std::vector<std::pair<int, double>>& placed,
                     SimEpochData* out);
    ScenarioConfig config_;
    NavData* synth_ = nullptr;  // the synthetic constellation (nav null)
    int64_t synthKey_[3] = {-1, -1, -1};
    GnssTime lastTime_{};
    std::mutex lock_;
    std::map<std::tuple<int, int, int>, double> ambiguity_;  // (side, sat, type) -> N
    int epochIndex_[2] = {0, 0};
    std::map<std::tuple<int, int, int>, int> lockCount_;
    std::map<int, int> navChannel_;                   // satellite -> message channel (0-71)
    std::map<int, long long> navLastUnit_;            // satellite -> the last unit (subframe, page part) sent
    std::map<int, std::deque<NavMsgBytes>> navHeld_;  // satellite -> units complete, not yet handed over
    std::deque<ScenarioTruth> truth_;                 // at most config_.truthRows
    uint64_t rng_;
};

// The scenario as the basebands' epoch source (the scenario must outlive it).
SimEpochSource GnssScenario_Source(GnssScenario* scenario);

// Loads a navigation block file (the 65,880-byte NavBlock image, or eph.dat: the
// image and its 16-byte time) into a store
// whose lists are allocated here; false when the file is not such a block.
bool GnssScenario_LoadNavBlock(const std::string& path, NavData* nav);
void GnssScenario_FreeNav(NavData* nav);

// The scenario the settings choose for an executable: "sim_scenario_nav" (a
// navigation block file, or "synthetic" for the synthetic constellation from the
// board's true time), "sim_scenario_pos" ("x,y,z", ECEF m; default a site at 30.5 N
// 114.4 E) moving as "sim_trajectory" says (sim/vehicle_sim.h), "sim_scenario_atmosphere",
// "sim_scenario_group_delays" and "sim_scenario_nav_messages" (each on unless set to 0); null when no
// navigation is set, or the file, the position or the motion is unusable.  A block file without BeiDou GEO
// satellites gets the synthetic constellation's GEOs (PRN 1-5, sets valid at the start time), which the file
// does not have.  Plug it in with BoardSim_SetEpochSource(GnssScenario_Source(...)); release it after the
// board.
GnssScenario* GnssScenario_FromSettings();
// Writes the scenario's current ephemerides as "eph.dat" (navigation block and its
// 16-byte time) to a board path such as "/tffs1/eph.dat"; false when the path is
// refused or the file cannot be written.
bool GnssScenario_WriteNavBlock(GnssScenario* scenario, const char* boardPath);
void GnssScenario_Release(GnssScenario* scenario);
