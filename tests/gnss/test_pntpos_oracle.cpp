// The chi-square table against scipy's chi2.ppf(0.999, k) and the combination generator against
// itertools.combinations (python3 under /usr/bin).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/pntpos.h"
#include "gnss/rtk.h"
#include "run_command.h"

namespace {

// Both tests take their reference values from a Python one-liner run through commandLines and
// parse its printed lines. This one is skipped without scipy, while the combination test treats
// empty output as a failure.
TEST(PntposOracle, ChiSquareTable) {
    const std::vector<std::string> lines = commandLines(
        "/usr/bin/python3 -c \"from scipy.stats import chi2\nfor k in range(1, 101): print('%.9f' % "
        "chi2.ppf(0.999, k))\" 2>/dev/null");
    if (lines.size() != 100) GTEST_SKIP() << "python3-scipy not available";
    double worst = 0.0;
    for (int k = 0; k < 100; k++) {
        const double ref = std::stod(lines[k]);
        const double rel = std::fabs(chisqr[k] - ref) / ref;
        worst = std::max(worst, rel);
        EXPECT_LT(rel, 0.015) << "k=" << k + 1 << " table " << chisqr[k] << " scipy " << ref;
        // Near k = 100 neighbouring values lie under 1 % apart, so two swapped entries could pass
        // the 1.5 % tolerance; the ordering check catches them.
        if (k > 0) {
            EXPECT_GT(chisqr[k], chisqr[k - 1]) << k;
        }
    }
    RecordProperty("worst_relative_error", std::to_string(worst));
    std::printf("chisqr: largest relative difference from scipy %.4f %%\n", worst * 100.0);
}

// Every M-of-N subset once, in positions 0 .. N-1, for 1 <= M <= N <= 13.
TEST(PntposOracle, TwiddleGivesEveryCombinationOnce) {
    const std::vector<std::string> lines = commandLines(
        "/usr/bin/python3 -c \"import itertools\nfor n in range(1, 14):\n for m in range(1, n + 1):\n"
        "  for c in itertools.combinations(range(n), m): print(n, m, *c)\"");
    ASSERT_FALSE(lines.empty());
    std::set<std::vector<int>> expected[14][14];
    for (const std::string& l : lines) {
        std::istringstream s(l);
        int n, m, v;
        s >> n >> m;
        std::vector<int> c;
        while (s >> v) c.push_back(v);
        expected[n][m].insert(c);
    }
    for (int N = 1; N <= 13; N++) {
        for (int M = 1; M <= N; M++) {
            int p[16];
            inittwiddle(M, N, p);
            // A multiset keeps repeats, so a subset produced twice shows in both the size and the
            // count.
            std::multiset<std::vector<int>> got;
            for (;;) {
                std::vector<int> c;
                for (int j = 1; j <= N; j++) {
                    // Position j is selected when p[j] lies in 1..N; j counts from 1, the Python
                    // tuples from 0.
                    if (p[j] >= 1 && p[j] <= N) c.push_back(j - 1);
                }
                got.insert(c);
                int x, y, z;
                // The state left by inittwiddle is already a subset, so it is recorded before the
                // first step. For M = N the first call must end the loop.
                if (twiddle(&x, &y, &z, p)) break;
                // Ends the loop if twiddle never reports completion.
                ASSERT_LE(got.size(), expected[N][M].size()) << N << " " << M;
            }
            ASSERT_EQ(got.size(), expected[N][M].size()) << N << " " << M;
            for (const std::vector<int>& c : expected[N][M]) ASSERT_EQ(got.count(c), 1u) << N << " " << M;
        }
    }
}

}  // namespace
