// The stand-in's positioning step: single-point positioning of each rover epoch with the navigation
// block of channel 6 and the options of the configuration copy.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ipc/kxipc.h"
#include "mainapp/mainapp_sim.h"
#include "mainapp/mainapp_solve_spp.h"

// Owns the arrays behind nav, which MainAppSim_FreeSolver releases together with the state held by
// spp.
struct MainAppSolver {
    MainAppSpp spp;
    NavData nav;
};

MainAppSolver* MainAppSim_NewSolver(int systems, double elevationMaskDeg) {
    auto* solver = static_cast<MainAppSolver*>(std::calloc(1, sizeof(MainAppSolver)));
    if (!solver) return nullptr;
    auto empty = std::make_unique<NavBlock>();
    // An empty navigation block is converted at once, so solving before the first
    // MainAppSim_SetNavigation works on a converted NavData and not on bare zeroed memory.
    for (Ephemeris& e : empty->eph) clearEphemeris(&e);
    for (GloEphemeris& g : empty->geph) clearGloEphemeris(&g);
    if (!navFromBlock(empty.get(), &solver->nav)) {
        std::free(solver);
        return nullptr;
    }
    MainAppSpp_Init(&solver->spp, systems, elevationMaskDeg);
    return solver;
}

void MainAppSim_FreeSolver(MainAppSolver* solver) {
    if (!solver) return;
    MainAppSpp_Free(&solver->spp);
    navFreeBlockArrays(&solver->nav);
    std::free(solver);
}

int MainAppSim_SetNavigation(MainAppSolver* solver, const uint8_t* block, int size) {
    // Only a block of exactly the NavBlock size is taken; any other size leaves the current
    // navigation data untouched.
    if (!solver || !block || size != static_cast<int>(sizeof(NavBlock))) return 0;
    auto copy = std::make_unique<NavBlock>();
    std::memcpy(copy.get(), block, sizeof(NavBlock));
    return navFromBlock(copy.get(), &solver->nav);
}

void MainAppSim_SetOptions(MainAppSolver* solver, int systems, double elevationMaskDeg) {
    if (!solver) return;
    // Changes only the options that MainAppSpp_Solve hands to pntpos; rtkinit, which saw the
    // options at creation, is not run again.
    ProcessingOptions& opt = solver->spp.opt;
    opt.systems = systems ? systems : prcopt_default.systems;
    opt.elevation_mask = elevationMaskDeg * 3.141592653589793 / 180.0;
}

void MainAppSim_SetPositionInterval(MainAppSolver* solver, double interval) {
    // Anything outside 0.001 to 1 s, NaN included, becomes 1.0: 0.2 stays 0.2, while 5 and 0 both
    // give 1.0.
    if (solver) solver->spp.posInterval = interval >= 0.001 && interval < 1.0 ? interval : 1.0;
}

int MainAppSim_Solve(MainAppSolver* solver, const uint8_t* epoch, int epochSize, uint8_t* solution,
                     int solutionSize) {
    if (!solver) return -1;
    // A failed positioning also returns 0; the caller must read the status in the solution record
    // to tell it from a fix.
    return MainAppSpp_Solve(&solver->spp, &solver->nav, epoch, epochSize, solution, solutionSize) < 0 ? -1
                                                                                                      : 0;
}
