// mainapp_sim: the MainApp stand-in as a program of its own.
//   mainapp_sim [--tag TAG] [--root DIR] [--wake signal|msgq] [--script FILE]
// The IPC tag and data root default to $RCV_IPC_TAG and $RCV_ROOT; the wake-up
// mode to the setting "mainapp_wake" ($RCV_MAINAPP_WAKE), else the signal.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/settings.h"
#include "mainapp/mainapp_sim.h"
#include "sim/imu_drive.h"
#include "sim/imu_scenario.h"
#include "sim/vehicle_sim.h"

int main(int argc, char** argv) {
    // Before any thread exists: the real-time signals of the link and the stop
    // signals are taken only by sigwaitinfo/sigtimedwait.
    sigset_t set;
    sigemptyset(&set);
    for (int s = 48; s <= 53; ++s) sigaddset(&set, s);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGUSR1, SIG_IGN);
    signal(SIGUSR2, SIG_IGN);

    MainAppSimOptions options;
    options.wake = MainAppSim_WakeSetting(MAINAPP_WAKE_SIGNAL);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(arg, "--tag") == 0 && value) {
            platformSetIpcTag(value);
            ++i;
        } else if (std::strcmp(arg, "--root") == 0 && value) {
            platformSetRoot(value);
            ++i;
        } else if (std::strcmp(arg, "--wake") == 0 && value && std::strcmp(value, "signal") == 0) {
            options.wake = MAINAPP_WAKE_SIGNAL;
            ++i;
        } else if (std::strcmp(arg, "--wake") == 0 && value && std::strcmp(value, "msgq") == 0) {
            options.wake = MAINAPP_WAKE_MSGQ;
            ++i;
        } else if (std::strcmp(arg, "--script") == 0 && value) {
            options.script = value;
            ++i;
        } else {
            std::fprintf(stderr, "usage: %s [--tag TAG] [--root DIR] [--wake signal|msgq] [--script FILE]\n",
                         argv[0]);
            return 1;
        }
    }
    // The INS responder's truth: the simulated vehicle the board's sensors ride
    // (sim/vehicle_sim.h), or the named scenario of the setting "ins_scenario"
    // (an IMU without a sky: every update is corrected).
    ImuGenTrajectory scenario;
    SimVehicle vehicle;
    std::string why;
    if (imu_scenario_parse(platformSetting("ins_scenario"), &scenario)) {
        options.insTruth = [scenario](double t, InsTruthSample* out) {
            ImuGenTruth g;
            if (!imu_scenario_truth(scenario, t, &g)) return false;
            std::memcpy(out->pos, g.pos, sizeof out->pos);
            std::memcpy(out->vel, g.vel, sizeof out->vel);
            std::memcpy(out->C, g.C, sizeof out->C);
            return true;
        };
    } else if (SimVehicle_FromSettings(&vehicle, &why)) {
        // The board's sky sees this vehicle too: the INS is corrected where a position was computed.
        options.insGnssGated = true;
        options.insTruth = [vehicle](double t, InsTruthSample* out) {
            ImuGenTruth g;
            SimVehicle_TruthAtSow(vehicle, t, &g);
            std::memcpy(out->pos, g.pos, sizeof out->pos);
            std::memcpy(out->vel, g.vel, sizeof out->vel);
            std::memcpy(out->C, g.C, sizeof out->C);
            return true;
        };
    } else {
        std::fprintf(stderr, "mainapp_sim: no INS truth: %s\n", why.c_str());
    }
    // The errors the simulated IMU is set to: the growth of the INS deviations between answers.
    ImuGenOptions imuErrors;
    if (SimImuDrive_OptionsFromSettings(&imuErrors)) {
        std::memcpy(options.imuGyroBias, imuErrors.gyroBias, sizeof options.imuGyroBias);
        std::memcpy(options.imuAccBias, imuErrors.accBias, sizeof options.imuAccBias);
    }
    return MainAppSim_Run(options);
}
