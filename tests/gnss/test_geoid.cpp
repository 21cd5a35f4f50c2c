/*
 * Tests the look-up of geoid height in a regular grid of floats. GridScope writes a synthetic grid
 * into the record shared with geoidh, undulation queries it in degrees, and the result is compared
 * with PROJ or with a value worked out from the nodes. The cases cover interpolation, the band
 * around the border, wrapping at the full circle, missing nodes, inconsistent headers and the
 * model selector. Since the grid record and the selected model are shared state, each test has to
 * leave them as it found them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gnss/geoid.h"
#include "proj_oracle.h"

namespace {

constexpr double kR2D = 57.29577951308232;

// Radians that convert back to exactly the given degrees, so that points land
// exactly on nodes and borders.
double rad(double deg) {
    double r = deg / kR2D;
    // Dividing and multiplying back can miss the wanted degrees by a rounding error, which would
    // put a border point just outside the grid. The loop moves r to the neighbouring double on the
    // side that reduces the error, and gives up after 64 steps.
    for (int k = 0; k < 64 && r * kR2D != deg; ++k) r = std::nextafter(r, r * kR2D < deg ? 1e9 : -1e9);
    return r;
}

double undulation(double latDeg, double lonDeg) {
    const double pos[3] = {rad(latDeg), rad(lonDeg), 0.0};
    return geoidh(pos);
}

// Grid description in degrees. nLon and nLat count steps, not nodes, so loops over nodes run up to
// and including them: 10 to 12 by 0.5 is 4 steps and 5 columns. The quotient is rounded because a
// step such as 0.1 has no exact binary value.
struct Header {
    int convention;
    double lonMin, lonMax, latMin, latMax, lonStep, latStep;
    int nLon() const { return static_cast<int>(std::lround((lonMax - lonMin) / lonStep)); }
    int nLat() const { return static_cast<int>(std::lround((latMax - latMin) / latStep)); }
    size_t count() const { return static_cast<size_t>(nLon() + 1) * (nLat() + 1); }
};

// Installs a grid in m_geoid for the scope, with the values in a heap array of
// exactly the size given (so that a read outside it is caught by the sanitizer).
class GridScope {
  public:
    // The default count of -2 means that the record states the real number of values. Another
    // count is stored as given, so that a test can make the record disagree with its array.
    GridScope(const Header& h, const std::vector<float>& v, int64_t count = -2) {
        GeoidGrid* g = GetGeoidValue();
        std::memset(g, 0, sizeof *g);
        g->lonConvention = static_cast<uint8_t>(h.convention);
        g->lonMin = h.lonMin;
        g->lonMax = h.lonMax;
        g->latMin = h.latMin;
        g->latMax = h.latMax;
        g->lonStep = h.lonStep;
        g->latStep = h.latStep;
        exact_.reset(v.empty() ? nullptr : new float[v.size()]);
        if (!v.empty()) std::copy(v.begin(), v.end(), exact_.get());
        g->values = exact_.get();
        g->valueCount = count == -2 ? static_cast<int64_t>(v.size()) : count;
    }
    // The body runs before exact_ is released, so the shared record is cleared while its pointer
    // is still valid and no later test finds a dangling one.
    ~GridScope() { std::memset(GetGeoidValue(), 0, sizeof(GeoidGrid)); }

  private:
    std::unique_ptr<float[]> exact_;
};

// Smooth values with some irregularity, column by column.
std::vector<float> makeValues(const Header& h) {
    std::vector<float> v(h.count());
    // Values are stored column by column, with latitude running fastest: node (i, j) is at i *
    // (nLat + 1) + j.
    for (int i = 0; i <= h.nLon(); ++i)
        for (int j = 0; j <= h.nLat(); ++j)
            v[static_cast<size_t>(i) * (h.nLat() + 1) + j] = static_cast<float>(
                30.0 * std::sin(0.7 * i) + 12.0 * std::cos(1.3 * j) + 0.37 * ((i * 7 + j * 3) % 5));
    return v;
}

// Writes the grid as a GTX file for PROJ: four doubles, two 32-bit counts, then floats row by row
// from the south. The grid in memory is stored by column, so the loops transpose it. The western
// edge is passed separately because the file may need a longitude 360 degrees away from the one in
// the header.
void writeGtx(const std::string& path, const Header& h, const std::vector<float>& v, double gtxLonMin) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    auto be = [&](const void* p, size_t n) {
        unsigned char b[8];
        std::memcpy(b, p, n);
        // GTX is big-endian, so the bytes of a little-endian host go out in reverse.
        for (size_t k = n; k-- > 0;) std::fputc(b[k], fp);
    };
    const double hd[4] = {h.latMin, gtxLonMin, h.latStep, h.lonStep};
    for (double d : hd) be(&d, 8);
    const int32_t rows = h.nLat() + 1, cols = h.nLon() + 1;
    be(&rows, 4);
    be(&cols, 4);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) be(&v[static_cast<size_t>(c) * rows + r], 4);
    std::fclose(fp);
}

// geoidh agrees with PROJ's vertical grid shift over the same grid: on every
// interior node and at points spread over the interior cells.
TEST(Geoid, MatchesProjVerticalGridShift) {
    struct Case {
        Header h;
        double queryLonOffset;  // added to the grid longitude to form the query
    };
    const Case cases[] = {
        {{1, -3.0, 2.0, -2.0, 1.5, 0.5, 0.25}, 0.0},        // -180..180 grid across both zero lines
        {{0, 340.0, 352.0, 50.0, 55.0, 1.0, 0.5}, -360.0},  // 0..360 grid queried with negative longitudes
    };
    TempDir dir;
    for (const Case& c : cases) {
        const Header& h = c.h;
        const std::vector<float> v = makeValues(h);
        const std::string gtx = dir.path() + "/grid.gtx";
        // The file gets the same offset as the queries. In the second case it starts at 340 - 360
        // = -20, while the grid given to geoidh stays at 340, which makes geoidh do the conversion
        // of negative longitudes itself.
        writeGtx(gtx, h, v, h.lonMin + c.queryLonOffset);
        GridScope scope(h, v);

        std::vector<oracle::Row> pts;
        for (int i = 1; i < h.nLon(); ++i)
            for (int j = 1; j < h.nLat(); ++j)
                pts.push_back({h.lonMin + i * h.lonStep + c.queryLonOffset, h.latMin + j * h.latStep, 0, 0});
        // A fixed seed gives the same points on each run. The top 24 bits divided by 2^24 give a
        // fraction from 0 up to, but not including, 1.
        uint32_t s = 12345;
        for (int k = 0; k < 200; ++k) {
            s = s * 1664525u + 1013904223u;
            const double u = (s >> 8) / 16777216.0;
            s = s * 1664525u + 1013904223u;
            const double w = (s >> 8) / 16777216.0;
            // Stays 2 percent of the span away from each edge, because border handling has its own
            // test below.
            pts.push_back({h.lonMin + c.queryLonOffset + (0.02 + 0.96 * u) * (h.lonMax - h.lonMin),
                           h.latMin + (0.02 + 0.96 * w) * (h.latMax - h.latMin), 0, 0});
        }
        // With an input height of 0 and a multiplier of 1, the output height is the grid value
        // itself.
        const auto out = oracle::cct("+proj=vgridshift +grids=" + gtx + " +multiplier=1", pts);
        // Has to stop the test here, since the loop below indexes out by the position in pts.
        ASSERT_EQ(out.size(), pts.size()) << "cct did not run";
        for (size_t k = 0; k < pts.size(); ++k) {
            const double pos[3] = {pts[k][1] / kR2D, pts[k][0] / kR2D, 0.0};
            EXPECT_NEAR(geoidh(pos), out[k][2], 1e-6) << "lon " << pts[k][0] << " lat " << pts[k][1];
        }
    }
}

// Nodes, borders and the band of one step around the grid.
TEST(Geoid, NodesBordersAndOneStepBand) {
    const Header h{1, 10.0, 12.0, 40.0, 41.0, 0.5, 0.25};  // 5 columns x 5 rows
    const std::vector<float> v = makeValues(h);
    const int rows = h.nLat() + 1;
    auto node = [&](int i, int j) { return static_cast<double>(v[static_cast<size_t>(i) * rows + j]); };
    GridScope scope(h, v);

    struct Case {
        double lat, lon, expect;
        const char* what;
    };
    // Beyond the last row or column the edge value is held, while before the first one the line
    // through the first two nodes is continued. Half a step below the grid the fraction is -0.5,
    // so the weights are 1.5 and -0.5. Both stop after one step: 39.74 is 1.04 steps below 40 and
    // gives 0.
    const Case cases[] = {
        {40.5, 11.0, node(2, 2), "interior node"},
        {41.0, 12.0, node(4, 4), "last row and column node"},
        {40.0, 10.0, node(0, 0), "first node"},
        {41.0, 10.5, node(1, 4), "last row"},
        {40.125, 12.25, 0.5 * (node(4, 0) + node(4, 1)), "half a step beyond the last column"},
        {40.0, 12.5, node(4, 0), "exactly one step beyond the last column"},
        {41.25, 10.0, node(0, 4), "exactly one step beyond the last row"},
        {39.875, 10.0, 1.5 * node(0, 0) - 0.5 * node(0, 1), "half a step below: extrapolated"},
        {40.0, 9.75, 1.5 * node(0, 0) - 0.5 * node(1, 0), "half a step west: extrapolated"},
        {39.75, 10.0, 2.0 * node(0, 0) - node(0, 1), "exactly one step below"},
        {40.0, 9.5, 2.0 * node(0, 0) - node(1, 0), "exactly one step west"},
        {39.74, 10.0, 0.0, "more than one step below"},
        {41.26, 10.0, 0.0, "more than one step beyond the last row"},
        {40.5, 12.51, 0.0, "more than one step east"},
        {90.5, 11.0, 0.0, "latitude out of range"},
        {40.5, 190.0, 0.0, "longitude out of range for the -180..180 convention"},
    };
    for (const Case& c : cases) EXPECT_NEAR(undulation(c.lat, c.lon), c.expect, 1e-9) << c.what;
}

// A grid spanning the whole circle wraps from the last column to the first.
TEST(Geoid, GlobalGridWraps) {
    for (int convention : {0, 1}) {
        const double lon0 = convention == 0 ? 0.0 : -180.0;
        // The last column is one step short of the full circle, so there are 720 columns and the
        // gap between 359.5 and 360 is bridged by the first column.
        const Header h{convention, lon0, lon0 + 359.5, -1.0, 1.0, 0.5, 1.0};
        const std::vector<float> v = makeValues(h);
        GridScope scope(h, v);
        const double first = v[1], last = v[static_cast<size_t>(719) * 3 + 1];  // row of latitude 0
        EXPECT_NEAR(undulation(0.0, lon0 + 359.75), 0.5 * (first + last), 1e-9) << convention;
        // 0.125 is a quarter of the 0.5 step, hence weights of 0.75 and 0.25.
        EXPECT_NEAR(undulation(0.0, lon0 + 359.5 + 0.125), 0.75 * last + 0.25 * first, 1e-9) << convention;
        if (convention == 0) {
            EXPECT_NEAR(undulation(0.0, -0.25), 0.5 * (first + last), 1e-9);  // -0.25 is 359.75
            EXPECT_NEAR(undulation(0.0, 360.0), first, 1e-9);
        } else {
            EXPECT_NEAR(undulation(0.0, 180.0), first, 1e-9);  // 180 is -180
        }
    }
}

// Nodes without data are replaced from their neighbours in the fixed order.
TEST(Geoid, NodesWithoutData) {
    const Header h{1, 0.0, 1.0, 0.0, 1.0, 1.0, 1.0};  // one cell: a(0,0) c(0,1) b(1,0) d(1,1)
    const float X = 999.0f, NaN = std::nanf("");
    struct Case {
        float a, b, c, d;
        double fx, fy, expect;
        const char* what;
    };
    // Replacements are made one after another, and a later one can use an earlier result. With
    // only c = 5 and d = 7 known, a becomes 5, then b becomes 5, and the centre is (5 + 5 + 5 + 7)
    // / 4 = 5.5. In the last row the nodes are valid, but 1.9 * 190 - 0.9 * 100 = 271 is too large
    // a result and gives 0.
    const Case cases[] = {
        {X, X, X, 30.0f, 0.3, 0.6, 30.0, "three nodes without data"},
        {X, -250.0f, X, X, 0.5, 0.5, 0.0, "no node with data"},
        {10.0f, X, X, 20.0f, 0.5, 0.5, 12.5, "b and c take a"},
        {X, X, 5.0f, 7.0f, 0.5, 0.5, 5.5, "a takes c, then b takes the new a"},
        {1.0f, X, 3.0f, X, 0.5, 0.5, 1.5, "b takes a, d takes the new b"},
        {X, 10.0f, 20.0f, 30.0f, 0.0, 0.0, 10.0, "a takes b"},
        {NaN, 10.0f, 20.0f, 30.0f, 0.0, 0.0, 10.0, "a NaN node counts as without data"},
        {190.0f, 190.0f, 100.0f, 100.0f, 0.0, -0.9, 0.0, "extrapolation reaching 200 m"},
    };
    for (const Case& c : cases) {
        // The order is a, c, b, d because the array is stored by column. The cell starts at 0 and
        // is one degree wide, so the fractions serve directly as degrees.
        GridScope scope(h, {c.a, c.c, c.b, c.d});
        EXPECT_NEAR(undulation(c.fy, c.fx), c.expect, 1e-6) << c.what;
    }
}

// A grid that does not describe its own array is not used, and no look-up
// reads past the values actually held (a truncated file).
TEST(Geoid, InvalidGridsGiveZero) {
    const Header good{1, 10.0, 12.0, 40.0, 41.0, 0.5, 0.25};
    const std::vector<float> v = makeValues(good);
    {
        // Shows that the unspoilt grid gives a nonzero height, without which the zeros expected
        // below would prove nothing.
        GridScope scope(good, v);
        ASSERT_NE(undulation(40.9, 11.9), 0.0);
    }
    struct Case {
        Header h;
        size_t held;    // values in the array
        int64_t count;  // count member (-2: the number held)
        const char* what;
    };
    // The good header describes 5 * 5 = 25 values, and the count has to match that exactly, so 24
    // and 26 are both refused. A count of -25 is stored unchanged, since only -2 has a special
    // meaning in GridScope.
    const Case cases[] = {
        {good, 24, -2, "truncated file: one value short"},
        {good, 5, -2, "truncated file: one column only"},
        {good, 0, -2, "no values"},
        {good, 25, 24, "count below the grid"},
        {good, 25, 26, "count above the grid"},
        {good, 25, -25, "negative count"},
        {{2, 10.0, 12.0, 40.0, 41.0, 0.5, 0.25}, 25, -2, "convention 2"},
        {{1, 10.0, 12.0, 41.0, 40.0, 0.5, 0.25}, 25, -2, "rows reversed"},
        {{1, 10.0, 12.0, 40.0, 41.0, 0.0, 0.25}, 25, -2, "zero step"},
        {{1, 10.0, 12.0, 40.0, 41.0, -0.5, 0.25}, 25, -2, "negative step"},
        {{1, 10.0, 12.0, std::nan(""), 41.0, 0.5, 0.25}, 25, -2, "NaN bound"},
        {{1, 10.0, 12.0, 40.0, 41.0, 0.5, std::nan("")}, 25, -2, "NaN step"},
        {{1, 10.0, 12.0, 40.0, 41.0, 1e-300, 0.25}, 25, -2, "step count beyond 64 bits"},
        {{1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 0, -2, "empty record"},
    };
    for (const Case& c : cases) {
        std::vector<float> held(v.begin(), v.begin() + static_cast<long>(std::min(c.held, v.size())));
        held.resize(c.held, 1.0f);
        GridScope scope(c.h, held, c.count);
        for (double lat : {40.0, 40.6, 41.0, 41.25})
            for (double lon : {10.0, 11.3, 12.0, 12.5}) EXPECT_EQ(undulation(lat, lon), 0.0) << c.what;
    }
}

TEST(Geoid, ModelSelector) {
    const Header h{1, 10.0, 12.0, 40.0, 41.0, 0.5, 0.25};
    GridScope scope(h, makeValues(h));
    const double n = undulation(40.3, 11.1);
    ASSERT_NE(n, 0.0);
    // Selecting one of these models reports success, yet look-ups then give 0 even though a valid
    // grid is still installed.
    for (int model : {1, 2, 3, 4, 5, -1}) {
        EXPECT_EQ(opengeoid(model, "unused"), 1);
        EXPECT_EQ(undulation(40.3, 11.1), 0.0) << model;
    }
    // Returns to the installed grid, whose contents the selection left alone. Without this call
    // the selection would carry over into later tests.
    closegeoid();
    EXPECT_EQ(undulation(40.3, 11.1), n);
}

}  // namespace
