#include "hal/neighbours_ins.h"

#include <new>

void PostProc_InitKf(double) {}

nav_context* nav_proc_init_ins(const ins_config* insConfig) {
    auto* ins = new (std::nothrow) nav_context{};
    if (ins && insConfig) ins->config = *insConfig;
    return ins;
}

void nav_proc_free_ins(nav_context* ins) {
    delete ins;
}

void igt_transfer_init(igt_transfer* transfer) {
    if (transfer) *transfer = igt_transfer{};
}

// ---- post-filter and best-solution choice ----
#include <cmath>
#include <cstring>

#include "gnss/solution.h"
#include "hal/data_queue.h"
#include "hal/neighbours_output.h"

void PostProc_FloatFilter(SolutionRecord* s, void*) {
    Neighbours_Record("PostProc_FloatFilter");
    if (!s) return;
    s->posFiltered = s->pos;
    s->headingFiltered = s->heading;
}

void PostProc_GetBest(SolutionRecord* s, void*, const InsOutputRecord*) {
    Neighbours_Record("PostProc_GetBest");
    if (!s) return;
    s->posBest = s->posFiltered;
    s->headingBest = s->headingFiltered;
}

int PostProc_GetInsOut(DataQueue* queues, double sow, InsOutputRecord* out) {
    Neighbours_Record("PostProc_GetInsOut");
    InsOutputRecord r;
    while (queues && ProcDATA_Pop_Msg(queues, 1013, &r, sizeof r) == 1) {
        if (r.sow < sow - 0.001) continue;
        if (std::fabs(r.sow - sow) <= 0.001) {
            if (out) *out = r;
            return 1;
        }
        return 0;
    }
    return 0;
}

const SolutionBlock* PostProc_GetSol(const SolutionRecord* s, int kind, int copy) {
    if (!s) return nullptr;
    switch (copy) {
        case 1: return kind ? &s->headingFiltered : &s->posFiltered;
        case 2: return kind ? &s->headingBest : &s->posBest;
        default: return kind ? &s->heading : &s->pos;
    }
}
