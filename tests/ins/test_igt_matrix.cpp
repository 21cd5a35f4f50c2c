// The INS matrix library against numpy, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "console_capture.h"
#include "ins/igt_matrix.h"
#include "py_oracle.h"

namespace {

// Draws count values from [lo, hi) in storage order. The generator comes in by reference and moves
// on with each draw, so adding or reordering calls in a test changes the data of every later
// matrix there.
std::vector<double> randomMatrix(std::mt19937_64& rng, int count, double lo = -1.0, double hi = 1.0) {
    std::uniform_real_distribution<double> d(lo, hi);
    std::vector<double> v(static_cast<size_t>(count));
    for (double& x : v) x = d(rng);
    return v;
}

// Runs 6 sizes x 4 transpose codes x 2 betas, 48 cases, and sends them all to one Python run.
// Results are kept in ours in the same order, then compared as one flat list against the script's
// output.
TEST(IgtMatrix, MatmulAllCodesAgainstNumpy) {
    struct Size {
        int n, m, k;
    };
    const Size sizes[] = {{1, 1, 1}, {3, 1, 3}, {3, 3, 3}, {2, 5, 3}, {4, 3, 7}, {5, 2, 1}};
    const char* codes[] = {"NN", "NT", "TN", "TT"};
    std::mt19937_64 rng(11);
    std::string input;
    std::vector<std::vector<double>> ours;
    for (const Size& s : sizes) {
        for (const char* code : codes) {
            for (double beta : {0.0, 0.7}) {
                // A always has n*k values and B k*m, whatever the code says. A 'T' only changes
                // how the same buffer is read: the script takes A as k x n and transposes it.
                const auto A = randomMatrix(rng, s.n * s.k), B = randomMatrix(rng, s.k * s.m);
                auto C = randomMatrix(rng, s.n * s.m);
                const std::vector<double> C0 = C;
                // With beta 0 the old C must not be read at all: 0 * NaN is NaN, so a plain beta *
                // C term would spoil the result. The script likewise drops the term for beta 0.
                if (beta == 0.0) std::fill(C.begin(), C.end(), std::numeric_limits<double>::quiet_NaN());
                matmul_r(code, s.n, s.m, s.k, 1.3, beta, A.data(), B.data(), C.data());
                ours.push_back(C);
                const double head[] = {
                    double(s.n), double(s.m), double(s.k), double(code[0] == 'T'), double(code[1] == 'T'),
                    beta};
                // Each case is four lines, header, A, B and C0, and the script steps by four, so a
                // change here needs the same change there. C0 is sent because C has been
                // overwritten by now.
                oracle::appendLine(input, head, 6);
                oracle::appendLine(input, A.data(), s.n * s.k);
                oracle::appendLine(input, B.data(), s.k * s.m);
                oracle::appendLine(input, C0.data(), s.n * s.m);
            }
        }
    }
    const auto ref = oracle::python(R"(
import sys, numpy as np
lines = sys.stdin.read().split('\n')
i = 0
while i + 3 < len(lines):
    n, m, k, ta, tb, beta = [float(x) for x in lines[i].split()]
    n, m, k = int(n), int(m), int(k)
    A = np.array(lines[i+1].split(), float); B = np.array(lines[i+2].split(), float)
    C = np.array(lines[i+3].split(), float).reshape(n, m)
    A = A.reshape(k, n).T if ta else A.reshape(n, k)
    B = B.reshape(m, k).T if tb else B.reshape(k, m)
    R = 1.3 * (A @ B) + (beta * C if beta != 0 else 0)
    print(' '.join(repr(x) for x in R.ravel()))
    i += 4
)",
                                    input);
    size_t at = 0;
    for (const auto& C : ours)
        for (double x : C) {
            // An ASSERT, not an EXPECT, so that a short reply from the script ends the test before
            // ref[at] reads past its end. The count check after the loop catches a reply that is
            // too long.
            ASSERT_LT(at, ref.size());
            ASSERT_FALSE(std::isnan(x));
            EXPECT_NEAR(x, ref[at], 1e-14);
            ++at;
        }
    EXPECT_EQ(at, ref.size());
}

TEST(IgtMatrix, MatmulSubtractsWithBetaOneAlphaMinusOne) {
    // (I - [phi x]) C built as C - [phi x] C.
    const double S[9] = {0, -3, 2, 3, 0, -1, -2, 1, 0};
    const double C[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    double out[9];
    // The output buffer must hold C beforehand, since beta 1 keeps its old content as the first
    // term.
    std::copy(C, C + 9, out);
    matmul_r("NN", 3, 3, 3, -1.0, 1.0, S, C, out);
    double prod[9];
    // prod is uninitialised here, which works only because beta 0 leaves the old output unread.
    matmul_r("NN", 3, 3, 3, 1.0, 0.0, S, C, prod);
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(out[i], C[i] - prod[i]);
}

// The steps build on each other: the second call uses the A left by the first, and dotmul uses
// both results, so their order matters. The first element goes 1 - 6 = -5, then -5 + 2*6 = 7.
TEST(IgtMatrix, AddSubAliasAndSmallRoutines) {
    double A[6] = {1, 2, 3, 4, 5, 6}, B[6] = {6, 5, 4, 3, 2, 1};
    mataddsub_r(A, B, 2, 3, -1.0, A);  // C is A
    EXPECT_EQ(std::vector<double>(A, A + 6), (std::vector<double>{-5, -3, -1, 1, 3, 5}));
    mataddsub_r(A, B, 2, 3, 2.0, B);  // C is B
    EXPECT_EQ(std::vector<double>(B, B + 6), (std::vector<double>{7, 7, 7, 7, 7, 7}));

    double T[6] = {1, 2, 3, 4, 5, 6};
    // Transposes in place: the same six slots are read as 2 x 3 before the call and as 3 x 2 after
    // it.
    matT_r(T, 2, 3);
    EXPECT_EQ(std::vector<double>(T, T + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    // The 9s off the diagonal would show up in the sum if anything but 1 + 2 + 3.5 were added.
    const double Q[9] = {1, 9, 9, 9, 2, 9, 9, 9, 3.5};
    EXPECT_DOUBLE_EQ(mattr(Q, 3), 6.5);
    double c[3];
    // The product is element by element with no summing: (-5, -3, -1) times (7, 7, 7) gives three
    // values.
    dotmul(A, B, c, 3);
    EXPECT_EQ(std::vector<double>(c, c + 3), (std::vector<double>{-35, -21, -7}));
}

TEST(IgtMatrix, CheckAllTests) {
    // Equality has a tolerance: 0.9e-9 off still counts as equal, 2e-9 off does not.
    const double v[3] = {1.0, 1.0 + 0.9e-9, 1.0 - 0.9e-9};
    const double far[2] = {1.0, 1.0 + 2e-9};
    const double neg[2] = {-2.0, 1.0};
    const int iv[2] = {-2, 1};
    struct Case {
        const double* a;
        int n, absFlag;
        double x;
        int test, want;
    };
    // The expected values fit test codes 0 to 4 as equal, <, <=, > and >=, with -1 for the unknown
    // code 5. For {-2, 1} against 2, "<" holds on signed values but fails with absFlag, as |-2| is
    // not below 2. An empty matrix passes, even for equality with 9.
    const Case cases[] = {
        {v, 3, 0, 1.0, 0, 1},    {far, 2, 0, 1.0, 0, 0},  {neg, 2, 0, 2.0, 1, 1},
        {neg, 2, 1, 2.0, 1, 0},  {neg, 2, 1, 2.0, 2, 1},  {neg, 2, 0, -2.0, 3, 0},
        {neg, 2, 0, -2.0, 4, 1}, {neg, 2, 0, 0.0, 5, -1}, {neg, 0, 0, 9.0, 0, 1},  // empty matrix
    };
    for (const Case& c : cases) EXPECT_EQ(matcheckall(c.a, c.n, 1, c.absFlag, c.x, c.test), c.want) << c.test;
    EXPECT_EQ(maticheckall(iv, 2, 1, 1, 2.0, 2), 1);
    EXPECT_EQ(maticheckall(iv, 2, 1, 0, 0.0, 3), 0);
    EXPECT_EQ(maticheckall(iv, 2, 1, 0, 0.0, 5), -1);
}

TEST(IgtMatrix, GetSubRefusesRowsAndColumnsOutside) {
    const double A[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3
    double out[4] = {0, 0, 0, 0};
    // Indices run backwards so that order counts: row 1 then row 0, each from column 2 then 0,
    // gives 6, 4, 3, 1.
    const int rows[2] = {1, 0}, cols[2] = {2, 0};
    ASSERT_EQ(matgetsub(A, 2, 3, rows, 2, cols, 2, out), 1);
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{6, 4, 3, 1}));
    // 2 is one past the last row but still a valid column, so the column case uses 3 instead. The
    // bad row comes second, after a valid 0, so checking the first index alone would not be
    // enough.
    for (int bad : {2, -1}) {
        const int r[2] = {0, bad};
        const int cl[1] = {bad == 2 ? 3 : -1};
        EXPECT_EQ(matgetsub(A, 2, 3, r, 2, cols, 2, out), 0) << bad;
        EXPECT_EQ(matgetsub(A, 2, 3, rows, 1, cl, 1, out), 0) << bad;
    }
}

// Grouping keys with offsets of 5e-10 (one group) and 2e-9 (apart), keys not
// contiguous from the first key column, and the last row in a group of its own.
TEST(IgtMatrix, UniqueAndIntersectAgainstPythonGrouping) {
    std::mt19937_64 rng(5);
    const int n = 12, m = 5;
    std::vector<double> A = randomMatrix(rng, n * m);
    const double base[3][2] = {{1.0, 2.0}, {1.0, 3.0}, {4.0, 2.0}};
    // Offsets of 5e-10 and -5e-10 lie about 1e-9 apart, right at the tolerance, so which row opens
    // a group can decide who joins it.
    const double offsets[] = {0.0, 5e-10, -5e-10, 2e-9, -2e-9};
    std::uniform_int_distribution<int> pick(0, 2), off(0, 4);
    for (int r = 0; r < n; ++r) {
        const int b = pick(rng);
        A[r * m + 3] = base[b][0] + offsets[off(rng)];
        A[r * m + 1] = base[b][1] + offsets[off(rng)];
    }
    const int keys[2] = {3, 1};  // not contiguous, not ascending
    double* values = nullptr;
    int *first = nullptr, *groups = nullptr;
    // The three arrays are allocated by the call and released with std::free at the end. Values
    // come back in key order, column 3 before column 1.
    const int g = mat_unique(A.data(), n, m, keys, 2, &values, &first, &groups);

    std::string input;
    for (int r = 0; r < n; ++r) {
        const double k[2] = {A[r * m + 3], A[r * m + 1]};
        oracle::appendLine(input, k, 2);
    }
    // Grouping is greedy: each row not yet taken opens a group and takes in later free rows whose
    // keys are all within 1e-9 of that opening row. Distance is measured to the opener, never
    // chained through other members.
    const auto ref = oracle::python(R"(
import sys
rows = [[float(x) for x in l.split()] for l in sys.stdin if l.strip()]
taken = [False] * len(rows); group = [0] * len(rows); out = []
for j, rj in enumerate(rows):
    if taken[j]: continue
    g = len(out); group[j] = g
    for r in range(j + 1, len(rows)):
        if not taken[r] and all(abs(a - b) <= 1e-9 for a, b in zip(rows[r], rj)):
            taken[r] = True; group[r] = g
    out.append((j, rj))
print(len(out))
for j, rj in out: print(j, repr(rj[0]), repr(rj[1]))
print(' '.join(str(x) for x in group))
)",
                                    input);
    ASSERT_FALSE(ref.empty());
    ASSERT_EQ(g, static_cast<int>(ref[0]));
    // The flat reply holds the group count, three numbers per group (first row, two keys), then
    // one group index per row. With g = 3 that is 1 + 9 + 12 = 22 numbers.
    ASSERT_EQ(ref.size(), static_cast<size_t>(1 + 3 * g + n));
    for (int i = 0; i < g; ++i) {
        EXPECT_EQ(first[i], static_cast<int>(ref[1 + 3 * i]));
        // Compared exactly, since a group's values are the keys of its first row, not an average
        // over its members.
        EXPECT_EQ(values[2 * i], ref[2 + 3 * i]);
        EXPECT_EQ(values[2 * i + 1], ref[3 + 3 * i]);
    }
    for (int r = 0; r < n; ++r) EXPECT_EQ(groups[r], static_cast<int>(ref[1 + 3 * g + r]));

    // Intersect: B holds the first row of every group, its keys in columns 0 and 2.
    std::vector<double> B(static_cast<size_t>(g) * 3, 7.0);
    for (int i = 0; i < g; ++i) {
        B[i * 3 + 0] = values[2 * i];
        B[i * 3 + 2] = values[2 * i + 1];
    }
    const int keysB[2] = {0, 2};
    double* iv = nullptr;
    int *ra = nullptr, *rb = nullptr;
    const int pairs = mat_intersect(A.data(), n, m, B.data(), g, 3, keys, keysB, 2, &iv, &ra, &rb);
    // Every row of A meets B exactly when it matches its group's first row within 1e-9.
    int want = 0;
    // Stops at the first match, so a row of A counts once even if it lies within tolerance of
    // several rows of B.
    for (int r = 0; r < n; ++r) {
        bool any = false;
        for (int i = 0; i < g && !any; ++i)
            any =
                std::fabs(A[r * m + 3] - B[i * 3]) <= 1e-9 && std::fabs(A[r * m + 1] - B[i * 3 + 2]) <= 1e-9;
        want += any;
    }
    EXPECT_EQ(pairs, want);
    for (int p = 0; p < pairs; ++p) {
        // Intersect reports the keys as they stand in A, hence the exact comparison; the matching
        // row of B need only agree within 1e-9.
        EXPECT_EQ(iv[2 * p], A[ra[p] * m + 3]);
        EXPECT_EQ(iv[2 * p + 1], A[ra[p] * m + 1]);
        EXPECT_NEAR(B[rb[p] * 3], iv[2 * p], 1e-9);
    }

    // Bad input clears earlier results and gives 0.
    const int badKeys[2] = {1, -1};
    EXPECT_EQ(mat_unique(A.data(), n, m, badKeys, 2, &values, &first, &groups), 0);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(mat_unique(A.data(), n, m, keys, 0, &values, &first, &groups), 0);
    // Column 5 is one past the last column of A, which has columns 0 to 4.
    const int bigKeys[2] = {1, 5};
    EXPECT_EQ(mat_intersect(A.data(), n, m, B.data(), g, 3, bigKeys, keysB, 2, &iv, &ra, &rb), 0);
    EXPECT_EQ(ra, nullptr);
    EXPECT_EQ(mat_intersect(A.data(), n, m, nullptr, g, 3, keys, keysB, 2, &iv, &ra, &rb), 0);
    // std::free accepts null, so these calls hold for pointers the refused calls have reset as
    // well.
    std::free(first);
    std::free(groups);
    std::free(values);
    std::free(iv);
    std::free(ra);
    std::free(rb);
}

// Keys starting at the last column: the key columns alone are read, also on
// the last row (a run from the first key column would leave the matrix).
TEST(IgtMatrix, UniqueKeyOnLastColumnReadsInsideMatrix) {
    const double A[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3
    const int keys[2] = {2, 0};
    double* values = nullptr;
    int *first = nullptr, *groups = nullptr;
    ASSERT_EQ(mat_unique(A, 2, 3, keys, 2, &values, &first, &groups), 2);
    // Two groups, each with column 2 before column 0: (3, 1) from row 0 and (6, 4) from row 1.
    EXPECT_EQ(std::vector<double>(values, values + 4), (std::vector<double>{3, 1, 6, 4}));
    std::free(values);
    std::free(first);
    std::free(groups);
}

TEST(IgtMatrix, EigenAgainstNumpyEigh) {
    std::mt19937_64 rng(7);
    std::string input;
    std::vector<std::vector<double>> mats;
    for (int n = 2; n <= 10; ++n) {
        auto A = randomMatrix(rng, n * n);
        // Mirrors the upper triangle onto the lower one, so the input is exactly symmetric, as
        // both mat_getEigen and eigh need.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < i; ++j) A[i * n + j] = A[j * n + i];
        mats.push_back(A);
        const double head = n;
        oracle::appendLine(input, &head, 1);
        oracle::appendLine(input, A.data(), n * n);
    }
    const auto ref = oracle::python(R"(
import sys, numpy as np
lines = [l for l in sys.stdin.read().split('\n') if l.strip()]
for i in range(0, len(lines), 2):
    n = int(float(lines[i])); A = np.array(lines[i+1].split(), float).reshape(n, n)
    print(' '.join(repr(x) for x in np.linalg.eigh(A)[0]))
)",
                                    input);
    size_t at = 0;
    for (const auto& A : mats) {
        const int n = static_cast<int>(std::lround(std::sqrt(A.size())));
        std::vector<double> w(n), V(n * n);
        ASSERT_EQ(mat_getEigen(A.data(), n, n, w.data(), V.data()), 0);
        // eigh returns ascending values, while the order in w is left open. Only a copy is sorted,
        // because w[j] must stay paired with column j of V for the check below.
        std::vector<double> sorted = w;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < n; ++i) EXPECT_NEAR(sorted[i], ref.at(at++), 1e-9) << n;
        // Checks A v = w v for each column j of V, which avoids comparing vectors with numpy,
        // where the sign may differ.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                double av = 0.0;
                for (int l = 0; l < n; ++l) av += A[i * n + l] * V[l * n + j];
                EXPECT_NEAR(av, w[j] * V[i * n + j], 1e-9);
            }
    }
    EXPECT_EQ(at, ref.size());
}

TEST(IgtMatrix, EigenDiagonalAndRefusals) {
    const double D[9] = {3, 0, 0, 0, -1, 0, 0, 0, 2};
    double w[3], V[9];
    ASSERT_EQ(mat_getEigen(D, 3, 3, w, V), 0);
    // Eigenvalues of a diagonal matrix stay in diagonal order, unsorted, and V is exactly the
    // identity.
    EXPECT_EQ(std::vector<double>(w, w + 3), (std::vector<double>{3, -1, 2}));
    EXPECT_EQ(std::vector<double>(V, V + 9), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(mat_getEigen(D, 3, 3, w, nullptr), 0);  // values only
    // The symmetry check has a tolerance: a 2e-9 mismatch is refused, 0.5e-9 is accepted.
    const double asym[4] = {1, 0.5, 0.5 + 2e-9, 1};
    EXPECT_EQ(mat_getEigen(asym, 2, 2, w, V), -1);
    const double nearSym[4] = {1, 0.5, 0.5 + 0.5e-9, 1};
    EXPECT_EQ(mat_getEigen(nearSym, 2, 2, w, V), 0);
    EXPECT_EQ(mat_getEigen(D, 3, 2, w, V), -1);
    EXPECT_EQ(mat_getEigen(D, 0, 0, w, V), -1);
    EXPECT_EQ(mat_getEigen(nullptr, 3, 3, w, V), -1);
}

TEST(IgtMatrix, SvdAgainstNumpy) {
    struct Size {
        int m, n;
    };
    // No size has fewer rows than columns, as svdcmp refuses those; square ones are accepted.
    const Size sizes[] = {{1, 1}, {3, 3}, {5, 3}, {8, 8}, {10, 4}, {6, 1}};
    std::mt19937_64 rng(3);
    std::string input;
    std::vector<std::vector<double>> mats;
    for (const Size& s : sizes) {
        auto A = randomMatrix(rng, s.m * s.n, -5.0, 5.0);
        mats.push_back(A);
        const double head[2] = {double(s.m), double(s.n)};
        oracle::appendLine(input, head, 2);
        oracle::appendLine(input, A.data(), s.m * s.n);
    }
    const auto ref = oracle::python(R"(
import sys, numpy as np
lines = [l for l in sys.stdin.read().split('\n') if l.strip()]
for i in range(0, len(lines), 2):
    m, n = [int(float(x)) for x in lines[i].split()]
    A = np.array(lines[i+1].split(), float).reshape(m, n)
    print(' '.join(repr(x) for x in np.linalg.svd(A, compute_uv=False)))
)",
                                    input);
    size_t at = 0;
    for (size_t c = 0; c < mats.size(); ++c) {
        const int m = sizes[c].m, n = sizes[c].n;
        // svdcmp replaces its input with U, so it works on a copy and mats[c] stays intact for the
        // rebuild check.
        std::vector<double> U = mats[c], w(n), V(n * n);
        ASSERT_EQ(svdcmp(U.data(), m, n, w.data(), V.data()), 0);
        std::vector<double> sorted = w;
        // Sorting through reverse iterators gives descending order, as numpy returns it, while w
        // keeps its pairing with the columns of U and V.
        std::sort(sorted.rbegin(), sorted.rend());
        // The Frobenius norm scales the tolerance to the size of the data. A 10 x 4 matrix with
        // entries up to 5 has a norm of at most about 31.6, so errors up to about 3.2e-11 pass.
        double normA = 0.0;
        for (double x : mats[c]) normA += x * x;
        normA = std::sqrt(normA);
        for (int i = 0; i < n; ++i) {
            EXPECT_GE(w[i], 0.0);
            EXPECT_NEAR(sorted[i], ref.at(at++), 1e-12 * normA);
        }
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) {
                double a = 0.0;
                // The index V[j * n + l] shows that V is returned untransposed: A = U W V^T.
                for (int l = 0; l < n; ++l) a += U[i * n + l] * w[l] * V[j * n + l];
                EXPECT_NEAR(a, mats[c][i * n + j], 1e-12 * normA);
            }
        // The n columns of U must be orthonormal. Their length is 1 whatever the scale of A, so
        // this tolerance is not multiplied by normA.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double d = 0.0;
                for (int l = 0; l < m; ++l) d += U[l * n + i] * U[l * n + j];
                EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-12);
            }
    }
    EXPECT_EQ(at, ref.size());
}

TEST(IgtMatrix, SvdRefusesWideMatrix) {
    // Must exist before the call so that the message is captured. The text is matched exactly,
    // including the space before the newline.
    ConsoleCapture console;
    double A[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, w[4], V[16];
    EXPECT_EQ(svdcmp(A, 3, 4, w, V), -1);
    EXPECT_EQ(console.text(), "#rows must be > #cols \n");
}

TEST(IgtMatrix, PinvAgainstNumpy) {
    struct Case {
        int n, m;
        std::vector<double> A;
        double tol;
    };
    std::mt19937_64 rng(9);
    // Braced initialisers are evaluated left to right, so the three random matrices are drawn in a
    // fixed order.
    std::vector<Case> cases = {
        {2, 3, randomMatrix(rng, 6), 1e-10},
        {3, 2, randomMatrix(rng, 6), 1e-10},
        {3, 3, randomMatrix(rng, 9), 0.0},
        // Rank 2: the third column is the sum of the first two.
        {4, 3, {1, 2, 3, -1, 0.5, -0.5, 2, 2, 4, 0.25, -3, -2.75}, 1e-9},
        // Rank 1, wide.
        {2, 4, {1, 2, -1, 0.5, -2, -4, 2, -1}, 1e-9},
    };
    std::string input;
    for (const Case& c : cases) {
        const double head[3] = {double(c.n), double(c.m), c.tol};
        oracle::appendLine(input, head, 3);
        oracle::appendLine(input, c.A.data(), c.n * c.m);
    }
    // tol is an absolute cutoff on singular values, whereas numpy's rcond is relative to the
    // largest, hence the division by s.max(). A tol of 0 selects 2^-51 * max(n, m), about 1.3e-15
    // for the 3 x 3 case. In the rank-deficient cases the cutoff keeps a singular value that is
    // only rounding noise from being inverted into a huge term.
    const auto ref = oracle::python(R"(
import sys, numpy as np
lines = [l for l in sys.stdin.read().split('\n') if l.strip()]
for i in range(0, len(lines), 2):
    n, m, tol = [float(x) for x in lines[i].split()]
    n, m = int(n), int(m)
    A = np.array(lines[i+1].split(), float).reshape(n, m)
    if tol == 0: tol = 2.0**-51 * max(n, m)
    s = np.linalg.svd(A, compute_uv=False)
    print(' '.join(repr(x) for x in np.linalg.pinv(A, rcond=tol / s.max()).ravel()))
)",
                                    input);
    size_t at = 0;
    for (Case& c : cases) {
        // matpinv writes the m x n result over the n x m input. Both have n*m elements, so the
        // buffer fits and P can be compared with the script's output as a flat list.
        std::vector<double> P = c.A;
        ASSERT_EQ(matpinv(P.data(), c.n, c.m, c.tol), 0);
        for (double x : P) EXPECT_NEAR(x, ref.at(at++), 1e-9) << c.n << "x" << c.m;
    }
    EXPECT_EQ(at, ref.size());
    EXPECT_EQ(matpinv(nullptr, 2, 2, 0.0), -1);
}

}  // namespace
