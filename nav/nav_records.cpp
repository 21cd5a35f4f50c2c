// Empty forms of the decoder records.
#include "nav/nav_records.h"

#include <cstring>

// Resets decoder records by value-initialising the whole struct, then setting the fields whose
// empty value is not zero.
void clearGloAlmanac(GloAlmanac* a) {
    *a = GloAlmanac{};
    a->health = -1;
}

void initIonoGrid(IonoGrid* g, double* delay, float* variance) {
    *g = IonoGrid{};
    // Counts follow from the limits below: (55 - 7.5) / 2.5 + 1 = 20, (145 - 70) / 5 + 1 = 16.
    g->size[0] = 20;
    g->size[1] = 16;
    g->size[2] = 1;
    g->earthRadius = 6378.0;
    g->lats[0] = 55.0;
    g->lats[1] = 7.5;
    g->lats[2] = -2.5;
    g->lons[0] = 70.0;
    g->lons[1] = 145.0;
    g->lons[2] = 5.0;
    g->hgts[0] = 375.0;
    g->hgts[1] = 375.0;
    g->delay = delay;
    g->variance = variance;
    if (delay) memset(delay, 0, sizeof(double) * kIonoGridPoints);
    if (variance) memset(variance, 0, sizeof(float) * kIonoGridPoints);
}
