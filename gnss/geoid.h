// Geoid undulation from a regular latitude/longitude grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The loaded geoid grid.  Its first 56 bytes are the header of the geoid file
// ("/ram0/geoid.bin" stores a 32-bit byte count, then these 56 bytes, then the
// values); `values` and `valueCount` exist in memory only.
struct GeoidGrid {
    uint8_t lonConvention;  // 0: longitudes 0-360 deg, 1: -180-180 deg, other values: invalid grid
    uint8_t reserved[7];
    double lonMin;   // longitude of the first column (deg)
    double lonMax;   // longitude of the last column (deg)
    double latMin;   // latitude of the first row (deg)
    double latMax;   // latitude of the last row (deg)
    double lonStep;  // column spacing (deg)
    double latStep;  // row spacing (deg)
    // Undulations (m), column by column: column i, row j is element i * (nLat + 1) + j.
    // A magnitude of 200 m or more marks a node without data.
    float* values;
    // Number of float values `values` holds.  Whoever fills `values` (the
    // navigation-file loader) sets it from the byte count it actually read; a
    // grid whose header asks for a different number of values is not used.
    int64_t valueCount;
};
static_assert(std::is_standard_layout_v<GeoidGrid>);
static_assert(offsetof(GeoidGrid, lonConvention) == 0 && offsetof(GeoidGrid, lonMin) == 8 &&
              offsetof(GeoidGrid, lonMax) == 16 && offsetof(GeoidGrid, latMin) == 24 &&
              offsetof(GeoidGrid, latMax) == 32 && offsetof(GeoidGrid, lonStep) == 40 &&
              offsetof(GeoidGrid, latStep) == 48 && offsetof(GeoidGrid, values) == 56);

// The program-wide grid.  Written only while no task reads it (start-up and exit).
extern GeoidGrid m_geoid;

GeoidGrid* GetGeoidValue();

// Geoid undulation (m) at a geodetic position {lat, lon (rad), height}; 0 when none.
double geoidh(const double* pos);

// Model selection: 0 the loaded grid; 1-3 models without data; 4 a regional model without data.
int opengeoid(int model, const char* file);
void closegeoid();
