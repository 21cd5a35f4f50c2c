// The broadcast navigation data of the positioning fixture
// (tests/gnss/data/pntpos/nav.bin), loaded once for the benches that simulate
// observations over it; t0 is the reference time of its first ephemeris.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gnss/records.h"

struct BenchNavFile {
    BenchNavFile() {
        std::ifstream f(std::string(RCV_SOURCE_DIR) + "/tests/gnss/data/pntpos/nav.bin", std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        auto* blk = static_cast<NavBlock*>(std::calloc(1, sizeof(NavBlock)));
        if (b.size() == sizeof(NavBlock)) std::memcpy(blk, b.data(), sizeof(NavBlock));
        nav.eph = static_cast<Ephemeris*>(std::malloc(sizeof(blk->eph)));
        std::memcpy(nav.eph, blk->eph, sizeof(blk->eph));
        nav.n = nav.nmax = kMaxSat;
        nav.geph = static_cast<GloEphemeris*>(std::malloc(sizeof(blk->geph)));
        std::memcpy(nav.geph, blk->geph, sizeof(blk->geph));
        nav.ng = nav.ngmax = kNSatGlo;
        nav.ionUtc = blk->ionUtc;
        for (int i = 0; i < kMaxSat; i++) {
            if (nav.eph[i].sat) {
                t0 = nav.eph[i].toe;
                break;
            }
        }
        std::free(blk);
    }
    NavData nav{};
    GnssTime t0{};
};
