/*
 * Builds one fixed trajectory from a setting text and turns a GPS second back into a sample number
 * for the truth generator.
 */
#include "sim/imu_scenario.h"

#include <cmath>
#include <sstream>

bool imu_scenario_parse(const std::string& text, ImuGenTrajectory* out) {
    std::istringstream in(text);
    std::string name;
    double rate = 0;
    if (!(in >> name >> rate) || name != "circle" || !(rate > 0) || rate > 10000) return false;
    ImuGenTrajectory tr;
    tr.motion = ImuGenMotion::Circle;
    tr.lat = 45.0;
    tr.lon = 10.0;
    tr.height = 50.0;
    tr.rate = rate;
    tr.heading = 30.0;
    tr.speed = 10.0;
    tr.radius = 100.0;
    tr.week = 2300;
    tr.sow = 100000.0;
    *out = tr;
    return true;
}

bool imu_scenario_truth(const ImuGenTrajectory& trajectory, double sow, ImuGenTruth* out) {
    // At 100 Hz, second 100000.25 gives k = 25; 100000.255 gives 25.5, which is refused, while
    // 1e-6 absorbs rounding.
    const double k = (sow - trajectory.sow) * trajectory.rate;
    const long i = std::lround(k);
    if (std::fabs(k - static_cast<double>(i)) > 1e-6) return false;
    imu_gen_truth(trajectory, i, out);
    return true;
}
