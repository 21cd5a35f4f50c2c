// Small helpers of the gnss tests: a time from calendar fields, and navigation
// data freed (with its lists) at the end of the scope.
#pragma once

#include <cstdlib>

#include "gnss/gtime.h"
#include "gnss/records.h"

// GPS time (or UTC, as the test reads it) of a calendar date and time.
inline GnssTime T(double y, double m, double d, double h = 0, double mi = 0, double s = 0) {
    const double ep[6] = {y, m, d, h, mi, s};
    return epoch2time(ep);
}

struct Nav {
    NavData* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    Nav() = default;
    Nav(const Nav&) = delete;
    Nav& operator=(const Nav&) = delete;
    ~Nav() {
        freenav(nav, 0xFF);
        std::free(nav);
    }
    NavData* operator->() { return nav; }
};
