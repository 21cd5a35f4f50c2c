/*
 * Turns text settings into the motion, place and start time of the simulated vehicle, and answers
 * what its true state is at a given time. The settings reader hands the motion text to the motion
 * parser, adds the position and an origin in GPS time, and only then fills the caller's vehicle.
 * The truth queries measure time from that origin and leave the motion itself to imu_gen_truth_at.
 * No state is kept here between calls; the caller's vehicle holds it.
 */
#include "sim/vehicle_sim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "platform/settings.h"

namespace {

constexpr double kWeek = 604800.0;

}  // namespace

bool SimVehicle_ParseMotion(const std::string& text, ImuGenTrajectory* out) {
    std::istringstream in(text);
    std::string name;
    if (!(in >> name)) return false;
    std::vector<double> v;
    std::string word;
    while (in >> word) {
        char* end = nullptr;
        const double x = std::strtod(word.c_str(), &end);
        // The whole word must be a finite number, so "5x" and "nan" are refused.
        if (end == word.c_str() || *end || !std::isfinite(x)) return false;
        v.push_back(x);
    }
    auto arg = [&](size_t i, double otherwise) { return i < v.size() ? v[i] : otherwise; };
    // Works on a copy, so *out is untouched on failure; fields other than the motion's own keep
    // their values, while an old motion's numbers are cleared.
    ImuGenTrajectory t = *out;
    t.speed = t.radius = t.heaveAmplitude = 0.0;
    t.heading = 0.0;
    t.heavePeriod = 10.0;
    if (name == "stationary" && v.empty()) {
        t.motion = ImuGenMotion::Stationary;
    } else if (name == "straight" && !v.empty() && v.size() <= 2) {
        t.motion = ImuGenMotion::Straight;
        t.speed = v[0];
        t.heading = arg(1, 0.0);
        if (!(t.speed >= 0.0 && t.speed <= 100.0)) return false;
    } else if (name == "circle" && v.size() >= 2 && v.size() <= 3) {
        t.motion = ImuGenMotion::Circle;
        t.radius = v[0];
        t.speed = v[1];
        t.heading = arg(2, 0.0);
        if (!(t.radius >= 1.0 && t.radius <= 1e5) || !(t.speed >= 0.0 && t.speed <= 100.0)) return false;
    } else if (name == "heave" && v.size() >= 2 && v.size() <= 4) {
        t.motion = ImuGenMotion::Heave;
        t.heaveAmplitude = v[0];
        t.heavePeriod = v[1];
        t.speed = arg(2, 0.0);
        t.heading = arg(3, 0.0);
        if (!(std::fabs(t.heaveAmplitude) <= 100.0) || !(t.heavePeriod >= 0.1) ||
            !(t.speed >= 0.0 && t.speed <= 100.0))
            return false;
    } else {
        return false;
    }
    *out = t;
    return true;
}

bool SimVehicle_FromSettings(SimVehicle* out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    SimVehicle v;
    ImuGenTrajectory& t = v.trajectory;
    const std::string motion = platformSetting("sim_trajectory", "stationary");
    // An empty setting means stationary, as a missing one does.
    if (!SimVehicle_ParseMotion(motion.empty() ? "stationary" : motion, &t))
        return fail("sim_trajectory \"" + motion + "\" is not a motion");
    const std::string pos = platformSetting("sim_scenario_pos", "-2272222.76,5009087.27,3218269.77");
    double r[3], geo[3];
    // The sscanf count is tested first, so hypot does not read unset values; the negated test also
    // refuses NaN and points within 1,000 km of the Earth's centre.
    if (std::sscanf(pos.c_str(), "%lf,%lf,%lf", &r[0], &r[1], &r[2]) != 3 ||
        !(std::hypot(r[0], r[1], r[2]) > 1e6))
        return fail("sim_scenario_pos \"" + pos + "\" is not an ECEF position");
    ecef2pos(r, geo);
    t.lat = geo[0] * 180.0 / M_PI;
    t.lon = geo[1] * 180.0 / M_PI;
    t.height = geo[2];
    const std::string start = platformSetting("sim_bdt_start", "");
    int week = 0;
    if (!start.empty()) {
        const long w = std::strtol(start.c_str(), nullptr, 10);
        const char* comma = std::strchr(start.c_str(), ',');
        const double sec = comma ? std::strtod(comma + 1, nullptr) : 0.0;
        v.origin = bdt2gpst(bdt2time(static_cast<int>(w), sec));
    } else {
        time2gpst(timeget(), &week);
        v.origin = gpst2time(week, 0.0);
    }
    // Taken from the GPS-time origin: a BeiDou start of "900,0" gives GPS week 2256, second 14.
    t.sow = time2gpst(v.origin, &t.week);
    t.rate = 1.0;
    *out = v;
    return true;
}

void SimVehicle_Truth(const SimVehicle& vehicle, GnssTime t, ImuGenTruth* out) {
    imu_gen_truth_at(vehicle.trajectory, timediff(t, vehicle.origin), out);
}

void SimVehicle_TruthAtSow(const SimVehicle& vehicle, double sow, ImuGenTruth* out) {
    int week = 0;
    const double sow0 = time2gpst(vehicle.origin, &week);
    double dt = sow - sow0;
    // Takes the week that puts sow nearest the origin: origin 604,790 and sow 5 give -604,785, and
    // adding one week makes 15 s. A time over half a week from the origin is folded.
    dt -= kWeek * std::round(dt / kWeek);
    imu_gen_truth_at(vehicle.trajectory, dt, out);
}

double SimVehicle_Speed(const SimVehicle& vehicle) {
    return vehicle.trajectory.motion == ImuGenMotion::Stationary ? 0.0 : vehicle.trajectory.speed;
}
