/*
 * Checks the matrix routines in three ways: small cases worked out by hand, cases computed by a
 * Python script and parsed from its output, and allocation requests that must end the process.
 * Matrices are flat arrays in column-major order, so element (i, j) of a matrix with n rows sits
 * at i + j * n. Several routines overwrite their input, so the tests hand them copies and compare
 * with the original to show that a refusal changes nothing. Inversion, solving, least squares,
 * filter and smoother answer 0 for success and -1 for refusal, while partialsolve and normv3
 * answer 1 and 0.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/matrix.h"
#include "run_command.h"

// The death test of the allocation failure needs malloc to fail instead of
// AddressSanitizer aborting on a huge request.
extern "C" const char* __asan_default_options() {
    // The AddressSanitizer runtime looks this function up by its fixed name at startup; in a build
    // without the sanitizer nothing calls it.
    return "allocator_may_return_null=1";
}

namespace {

using Vec = std::vector<double>;
const double kEps = std::numeric_limits<double>::epsilon();

double maxAbs(const Vec& a) {
    double m = 0.0;
    for (double v : a) m = std::fmax(m, std::fabs(v));
    return m;
}

// Largest element difference relative to the largest expected element.
double relErr(const double* got, const Vec& want) {
    double e = 0.0;
    for (size_t i = 0; i < want.size(); i++) e = std::fmax(e, std::fabs(got[i] - want[i]));
    // When all expected values are zero there is no scale to divide by, so the absolute error is
    // returned instead.
    const double s = maxAbs(want);
    return s > 0.0 ? e / s : e;
}

// Error bound of a backward-stable method: grows with size and condition.
double condTol(int n, double cond) {
    // For n = 2 and cond = 1 this gives 32 * 2.2e-16, about 7e-15. The fmax keeps a condition
    // number below 1 from tightening the bound under the plain rounding level.
    return 16.0 * n * std::fmax(cond, 1.0) * kEps;
}

// ---------------------------------------------------------------------------
// Fixed cases with known results

struct InvCase {
    const char* name;
    int n;
    // Column-major: {1, 1, 4, 2, 2, 5, 3, 3, 6} has the rows (1, 2, 3), (1, 2, 3) and (4, 5, 6),
    // which is why it counts as a matrix with duplicate rows.
    Vec a;
    int status;
    Vec inv;  // expected inverse when status is 0
};

TEST(Matrix, InverseFixedCases) {
    const std::vector<InvCase> cases = {
        {"swap rows", 2, {0, 1, 1, 0}, 0, {0, 1, 1, 0}},
        {"zero row", 2, {1, 0, 2, 0}, -1, {}},
        {"zero pivot after elimination", 2, {2, 2, 2, 2}, -1, {}},
        {"duplicate rows 3x3", 3, {1, 1, 4, 2, 2, 5, 3, 3, 6}, -1, {}},
        {"rank one of powers of two", 3, {1, 2, 4, 2, 4, 8, 4, 8, 16}, -1, {}},
        {"diagonal", 3, {2, 0, 0, 0, 4, 0, 0, 0, -8}, 0, {0.5, 0, 0, 0, 0.25, 0, 0, 0, -0.125}},
        {"1x1", 1, {4}, 0, {0.25}},
        {"1x1 zero", 1, {0}, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // matinv replaces the matrix by its inverse, so each case runs on a copy and c.a stays
        // available for the comparison after a failure.
        Vec a = c.a;
        EXPECT_EQ(matinv(a.data(), c.n), c.status);
        if (c.status == 0) {
            for (size_t i = 0; i < a.size(); i++) EXPECT_NEAR(a[i], c.inv[i], 1e-15);
        } else {
            EXPECT_EQ(a, c.a) << "a failed inversion must leave the input as it was";
        }
    }
    double dummy = 7.0;
    // matinv refuses size 0, whereas matinv_ accepts it as a success and matdet returns the empty
    // product 1; callers cannot treat the two inversions alike here.
    EXPECT_EQ(matinv(&dummy, 0), -1);
    EXPECT_EQ(dummy, 7.0);
}

TEST(Matrix, CholeskyInverseAndDeterminant) {
    Vec a = {4, 2, 2, 3};
    EXPECT_EQ(matinv_(a.data(), 2), 0);
    // The determinant is 4 * 3 - 2 * 2 = 8, so the inverse is {3, -2, -2, 4} / 8.
    const Vec want = {0.375, -0.25, -0.25, 0.5};
    for (int i = 0; i < 4; i++) EXPECT_NEAR(a[i], want[i], 1e-15);
    EXPECT_DOUBLE_EQ(matdet(Vec{4, 2, 2, 3}.data(), 2), 8.0);

    // Not positive definite: -1 / 0, input untouched.
    for (const Vec& bad : {Vec{1, 2, 2, 1}, Vec{0, 0, 0, 1}, Vec{-1, 0, 0, 1}}) {
        Vec b = bad;
        EXPECT_EQ(matinv_(b.data(), 2), -1);
        EXPECT_EQ(b, bad);
        // A result of 0 reports that the matrix is not positive definite, not its real
        // determinant: {1, 2, 2, 1} has determinant -3 and still gives 0.
        EXPECT_EQ(matdet(b.data(), 2), 0.0);
        EXPECT_EQ(b, bad);
    }
    EXPECT_EQ(matinv_(nullptr, 0), 0);
    EXPECT_EQ(matdet(nullptr, 0), 1.0);
}

// matdet works on an area sized to n: far beyond the old fixed 64 x 64 limit.
TEST(Matrix, DeterminantOfLargeMatrix) {
    const int n = 150;
    Vec a(static_cast<size_t>(n) * n, 0.0);
    double logdet = 0.0;
    for (int i = 0; i < n; i++) {
        // The diagonal cycles through 1.0 to 1.75, for example 1.25 at i = 9, so the product of
        // 150 factors stays well inside the range of a double.
        const double d = 1.0 + (i % 7) * 0.125;
        a[i + i * n] = d;
        logdet += std::log(d);
        if (i > 0) a[i + (i - 1) * n] = a[(i - 1) + i * n] = 0.0;
    }
    // Comparing logarithms turns the fixed tolerance into a relative one on the large product.
    EXPECT_NEAR(std::log(matdet(a.data(), n)), logdet, 1e-12);
}

TEST(Matrix, MatmulWithZeroBetaNeverReadsC) {
    const Vec a = {1, 2, 3, 4, 5, 6, 7, 8, 9}, b = {1, 0, -1};
    // Multiplying NaN by zero still gives NaN, so the result is clean only if C is not read at
    // all. Each column of A gives first minus last element, -2, and alpha = 2 makes it -4.
    Vec c(3, std::nan(""));
    matmul("TN", 3, 1, 3, 2.0, a.data(), b.data(), 0.0, c.data());
    EXPECT_EQ(c, (Vec{-4, -4, -4}));
}

TEST(Matrix, VectorsAndSmallHelpers) {
    const double a[3] = {3, 4, 12}, b[3] = {1, 1, 1};
    EXPECT_EQ(dot(a, b, 3), 19.0);
    // norm1 is the Euclidean length, sqrt(9 + 16 + 144) = 13, and norm2 is the distance between
    // two vectors, here with the differences 2, 3 and 11.
    EXPECT_EQ(norm1(a, 3), 13.0);
    EXPECT_EQ(norm2(a, a, 3), 0.0);
    EXPECT_EQ(norm2(a, b, 0), 0.0);
    EXPECT_DOUBLE_EQ(norm2(a, b, 3), std::sqrt(4 + 9 + 121.0));
    double c[3];
    cross3(a, b, c);
    EXPECT_EQ(c[0], 4 - 12);
    EXPECT_EQ(c[1], 12 - 3);
    EXPECT_EQ(c[2], 3 - 4);
    double u[3] = {9, 9, 9};
    EXPECT_EQ(normv3(a, u), 1);
    EXPECT_DOUBLE_EQ(u[2], 12.0 / 13.0);
    const double z[3] = {0, 0, 0};
    // A vector of zero length has no direction: the call returns 0 and u keeps the unit vector
    // from the call before.
    EXPECT_EQ(normv3(z, u), 0);
    EXPECT_DOUBLE_EQ(u[2], 12.0 / 13.0);
    const double m[4] = {1, -7, 3, 2};
    // The largest absolute value counts, so -7 yields 7; a matrix without rows yields 0.
    EXPECT_EQ(matmax(m, 2, 2), 7.0);
    EXPECT_EQ(matmax(m, 0, 2), 0.0);

    // matmove handles overlapping areas.
    double ov[5] = {1, 2, 3, 4, 5};
    // The destination comes first and overlaps the source by three elements. A plain forward copy
    // would read elements it had already overwritten and spread the 1 up to ov[4].
    matmove(ov + 1, ov, 2, 2);
    EXPECT_EQ(ov[4], 4.0);
    EXPECT_EQ(ov[1], 1.0);
}

// Removing row and column k writes exactly (n-1)^2 elements, for every k
// (the last row and column included).
TEST(Matrix, MatrmWritesOnlyTheResult) {
    const int n = 4;
    Vec a(n * n);
    for (int i = 0; i < n * n; i++) a[i] = i;
    for (int k = 0; k < n; k++) {
        SCOPED_TRACE(k);
        // Two guard elements follow the nine result elements. They hold -1, which cannot come from
        // a copied element because a contains only 0 to 15.
        Vec b((n - 1) * (n - 1) + 2, -1.0);
        matrm(a.data(), b.data(), n, k);
        EXPECT_EQ(b[(n - 1) * (n - 1)], -1.0);
        EXPECT_EQ(b[(n - 1) * (n - 1) + 1], -1.0);
        // bi and bj count the rows and columns that are kept. The result is stored with the row
        // index running slowest, unlike the column-major input: for k = 1, i = 2, j = 3 the
        // counters are 1 and 2, so b[5] must equal a[14].
        for (int i = 0, bi = 0; i < n; i++) {
            if (i == k) continue;
            for (int j = 0, bj = 0; j < n; j++) {
                if (j == k) continue;
                EXPECT_EQ(b[(n - 1) * bi + bj], a[i + n * j]);
                bj++;
            }
            bi++;
        }
    }
}

TEST(Matrix, AllocationShapes) {
    // A dimension of zero or less gives a null pointer and does not count as an allocation
    // failure, which would end the process.
    EXPECT_EQ(mat(0, 3), nullptr);
    EXPECT_EQ(mat(3, -1), nullptr);
    EXPECT_EQ(imat(0, 1), nullptr);
    EXPECT_EQ(zeros(-2, 2), nullptr);
    EXPECT_EQ(eye(0), nullptr);
    double* e = eye(3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Vec(e, e + 9), (Vec{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // The caller owns what these functions return and releases it with free.
    free(e);
    double* z = zeros(2, 3);
    EXPECT_EQ(Vec(z, z + 6), Vec(6, 0.0));
    free(z);
}

TEST(Matrix, EstimationRefusals) {
    // lsq with fewer measurements than unknowns leaves x and Q alone.
    const Vec A = {1, 2, 3};
    const Vec y = {1};
    Vec x = {5, 5, 5}, Q(9, 5.0);
    EXPECT_EQ(lsq(A.data(), y.data(), 3, 1, x.data(), Q.data()), -1);
    EXPECT_EQ(x, Vec(3, 5.0));
    EXPECT_EQ(Q, Vec(9, 5.0));
    EXPECT_EQ(glsq(A.data(), y.data(), Vec{1}.data(), 3, 1, x.data(), Q.data()), -1);
    EXPECT_EQ(x, Vec(3, 5.0));

    // Normal matrix singular (two identical unknown columns): -1, x untouched.
    const Vec As = {1, 1, 2, 2, 3, 3}, ys = {1, 2, 3};
    // Both unknowns have the coefficients 1, 2, 3, so every element of the normal matrix is 1 + 4
    // + 9 = 14 and it has no inverse.
    Vec xs2 = {5, 5}, Qs2(4);
    EXPECT_EQ(lsq(As.data(), ys.data(), 2, 3, xs2.data(), Qs2.data()), -1);
    EXPECT_EQ(xs2, Vec(2, 5.0));
    EXPECT_EQ(solve("N", Vec{2, 2, 2, 2}.data(), Vec{1, 1}.data(), 2, 1, xs2.data()), -1);
    EXPECT_EQ(xs2, Vec(2, 5.0));

    // glsq with a singular measurement covariance.
    const Vec A2 = {1, 1}, y2 = {1, 2}, Rs = {1, 1, 1, 1};
    Vec x1 = {0};
    Vec Q1 = {0};
    EXPECT_EQ(glsq(A2.data(), y2.data(), Rs.data(), 1, 2, x1.data(), Q1.data()), -1);

    // partialsolve: every measurement masked, or too many measurements.
    Vec G(2 * 65, 1.0), yy(65, 1.0), var(65, 1.0), xx(2), vv(65);
    // Distinct second coefficients keep the two unknowns separable, so the refusals below come
    // from the mask or the count and not from a singular system.
    for (int i = 0; i < 65; i++) G[2 * i + 1] = i;
    // A set bit leaves that measurement out. Three words cover 65 measurements, so the call with m
    // = 65 stays inside the mask array.
    const uint32_t all[3] = {0xffffffffu, 0xffffffffu, 1u}, none[3] = {0, 0, 0};
    EXPECT_EQ(partialsolve(G.data(), yy.data(), var.data(), 2, 10, all, xx.data(), vv.data()), 0);
    EXPECT_EQ(partialsolve(G.data(), yy.data(), var.data(), 2, 65, none, xx.data(), vv.data()), 0);
    EXPECT_EQ(partialsolve(G.data(), yy.data(), var.data(), 2, 0, none, xx.data(), vv.data()), 0);
    // 64 is the largest accepted count, and 65 was refused above with the same empty mask.
    EXPECT_EQ(partialsolve(G.data(), yy.data(), var.data(), 2, 64, none, xx.data(), vv.data()), 1);

    // smoother with a singular covariance.
    const Vec xf = {1, 2}, Qf = {1, 0, 0, 1}, Qbad = {1, 1, 1, 1};
    Vec xs(2), Qs(4);
    EXPECT_EQ(smoother(xf.data(), Qf.data(), xf.data(), Qbad.data(), 2, xs.data(), Qs.data()), -1);
}

TEST(Matrix, FilterRefusalsChangeNothing) {
    struct Case {
        const char* name;
        Vec x, P, H, v, R;
        int status;
    };
    // In the case without measurement rows H is zero, so the gain is zero and the call succeeds
    // without moving x. In the last case the innovation variance is 1 - 0.5 = 0.5, the gain is 2
    // and the variance would become (1 - 2) * 1 = -1.
    const std::vector<Case> cases = {
        // No state takes part: the result is the inversion status of R.
        {"zero states, good R", {0, 0}, {1, 0, 0, 1}, {1, 1}, {1}, {2}, 0},
        {"zero states, singular R", {0, 0}, {1, 0, 0, 1}, {1, 1}, {1}, {0}, -1},
        {"no measurement rows", {1, 2}, {1, 0, 0, 1}, {0, 0}, {1}, {2}, 0},
        // Innovation covariance singular.
        {"singular innovation covariance", {1, 2}, {1, 0, 0, 1}, {1, 0, 1, 0}, {1, 1}, {-1, 0, 0, -1}, -1},
        // Covariance update would go negative (negative R drives the gain above 1).
        {"negative updated variance", {1}, {1}, {1}, {1}, {-0.5}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vec x = c.x, P = c.P;
        // The lengths of x and v set n and m; P, H and R of a new case must then hold n * n, n * m
        // and m * m elements.
        const int n = static_cast<int>(x.size()), m = static_cast<int>(c.v.size());
        EXPECT_EQ(filter(x.data(), P.data(), c.H.data(), c.v.data(), c.R.data(), n, m), c.status);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(P, c.P);
    }
}

TEST(Matrix, PrintFormat) {
    const double a[4] = {1.0, -2.5, 3.25, 100.0};
    FILE* fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    matfprint(a, 2, 2, 7, 2, fp);
    rewind(fp);
    char buf[128] = {};
    const size_t len = fread(buf, 1, sizeof(buf) - 1, fp);
    fclose(fp);
    // Each number takes a space and seven columns. The second line starts with a[1], since the
    // elements of a column are adjacent in memory.
    EXPECT_EQ(std::string(buf, len), "    1.00    3.25\n   -2.50  100.00\n");
}

// ---------------------------------------------------------------------------
// Against numpy

struct OracleCase {
    std::string op;
    std::vector<long long> ints;
    std::istringstream rest;
};

std::vector<std::string> runOracle() {
    // Error output is discarded, and an empty result makes the comparison test skip instead of
    // fail, so machines without the script's needs can still run the suite.
    return commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/gnss/tools/matrix_oracle.py 2>/dev/null");
}

// Takes one line of script output apart from left to right. There are no field names, so calls
// must follow the order in which the script writes the values, sizes before the arrays that depend
// on them.
class Reader {
  public:
    explicit Reader(const std::string& line) : in_(line) { in_ >> op; }
    // The wide type holds a full 32-bit mask word such as 4294967295, which would not fit an int.
    long long i() {
        long long v = 0;
        in_ >> v;
        return v;
    }
    Vec d(size_t count) {
        Vec v(count);
        for (auto& x : v) in_ >> x;
        return v;
    }
    // A failed read leaves the stream failed, so one check after the last field covers all reads
    // before it. Reaching the end of the line right after the last number is not a failure.
    bool ok() const { return !in_.fail(); }
    std::string op;

  private:
    std::istringstream in_;
};

TEST(Matrix, AgreesWithNumpy) {
    const std::vector<std::string> lines = runOracle();
    if (lines.empty()) GTEST_SKIP() << "numpy oracle not available";
    std::map<std::string, int> seen;
    for (const std::string& line : lines) {
        Reader r(line);
        seen[r.op]++;
        SCOPED_TRACE(line.substr(0, 60));
        if (r.op == "matmul") {
            // Flags arrive as character codes, 78 for 'N' and 84 for 'T'. Braces guarantee
            // evaluation from left to right, which function arguments would not.
            const char tr[3] = {static_cast<char>(r.i()), static_cast<char>(r.i()), 0};
            const int n = r.i(), k = r.i(), m = r.i();
            const Vec ab = r.d(2), A = r.d(n * m), B = r.d(m * k);
            // C is an input as well, scaled by ab[1], and is then overwritten by the result.
            Vec C = r.d(n * k);
            const Vec want = r.d(n * k);
            ASSERT_TRUE(r.ok());
            matmul(tr, n, k, m, ab[0], A.data(), B.data(), ab[1], C.data());
            EXPECT_LT(relErr(C.data(), want), 1e-13);
        } else if (r.op == "inv" || r.op == "cholinv") {
            const int n = r.i();
            const double cond = r.d(1)[0];
            Vec A = r.d(n * n);
            const Vec want = r.d(n * n);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.op == "inv" ? matinv(A.data(), n) : matinv_(A.data(), n), 0);
            EXPECT_LT(relErr(A.data(), want), condTol(n, cond)) << "cond " << cond;
        } else if (r.op == "det") {
            const int n = r.i();
            const double cond = r.d(1)[0];
            const Vec A = r.d(n * n), want = r.d(1);
            ASSERT_TRUE(r.ok());
            const double det = matdet(A.data(), n);
            // The error is relative, so the script must supply cases whose determinant is not
            // zero.
            EXPECT_LT(std::fabs(det - want[0]) / std::fabs(want[0]), condTol(n, cond));
        } else if (r.op == "solve") {
            const char tr[2] = {static_cast<char>(r.i()), 0};
            const int n = r.i(), m = r.i();
            const double cond = r.d(1)[0];
            const Vec A = r.d(n * n), Y = r.d(n * m), want = r.d(n * m);
            ASSERT_TRUE(r.ok());
            Vec X(n * m);
            EXPECT_EQ(solve(tr, A.data(), Y.data(), n, m, X.data()), 0);
            EXPECT_LT(relErr(X.data(), want), condTol(n, cond));
        } else if (r.op == "lsq" || r.op == "glsq") {
            const int n = r.i(), m = r.i();
            const double cond = r.d(1)[0];
            const Vec A = r.d(n * m), y = r.d(m);
            // Only glsq lines carry a covariance; reading one for lsq would swallow the expected
            // results that follow.
            const Vec R = r.op == "glsq" ? r.d(m * m) : Vec();
            const Vec wx = r.d(n), wQ = r.d(n * n);
            ASSERT_TRUE(r.ok());
            Vec x(n), Q(n * n);
            const int st = r.op == "lsq" ? lsq(A.data(), y.data(), n, m, x.data(), Q.data())
                                         : glsq(A.data(), y.data(), R.data(), n, m, x.data(), Q.data());
            EXPECT_EQ(st, 0);
            EXPECT_LT(relErr(x.data(), wx), condTol(m, cond));
            EXPECT_LT(relErr(Q.data(), wQ), condTol(m, cond));
        } else if (r.op == "partial") {
            const int n = r.i(), m = r.i();
            // Two mask words are enough because partialsolve takes at most 64 measurements.
            const uint32_t mask[2] = {static_cast<uint32_t>(r.i()), static_cast<uint32_t>(r.i())};
            const Vec A = r.d(n * m), y = r.d(m), var = r.d(m), wx = r.d(n), wv = r.d(m);
            ASSERT_TRUE(r.ok());
            Vec x(n), v(m);
            EXPECT_EQ(partialsolve(A.data(), y.data(), var.data(), n, m, mask, x.data(), v.data()), 1);
            EXPECT_LT(relErr(x.data(), wx), 1e-12);
            EXPECT_LT(relErr(v.data(), wv), 1e-12);
        } else if (r.op == "filter") {
            const int n = r.i(), m = r.i();
            Vec x = r.d(n), P = r.d(n * n);
            const Vec H = r.d(n * m), v = r.d(m), R = r.d(m * m), wx = r.d(n), wP = r.d(n * n);
            ASSERT_TRUE(r.ok());
            const Vec x0 = x, P0 = P;
            EXPECT_EQ(filter(x.data(), P.data(), H.data(), v.data(), R.data(), n, m), 0);
            EXPECT_LT(relErr(x.data(), wx), 1e-12);
            EXPECT_LT(relErr(P.data(), wP), 1e-12);
            // States left out of the update keep their exact values.
            for (int i = 0; i < n; i++) {
                // An expected value exactly equal to the input marks a state that the update did
                // not touch, and for it the tolerance above is replaced by strict equality. The
                // covariance check below works the same way per element.
                if (wx[i] == x0[i]) {
                    EXPECT_EQ(x[i], x0[i]);
                }
                for (int j = 0; j < n; j++) {
                    if (wP[i + j * n] == P0[i + j * n]) {
                        EXPECT_EQ(P[i + j * n], P0[i + j * n]);
                    }
                }
            }
        } else if (r.op == "smoother") {
            const int n = r.i();
            const Vec xf = r.d(n), Qf = r.d(n * n), xb = r.d(n), Qb = r.d(n * n), wx = r.d(n),
                      wQ = r.d(n * n);
            ASSERT_TRUE(r.ok());
            Vec xs(n), Qs(n * n);
            EXPECT_EQ(smoother(xf.data(), Qf.data(), xb.data(), Qb.data(), n, xs.data(), Qs.data()), 0);
            EXPECT_LT(relErr(xs.data(), wx), 1e-12);
            EXPECT_LT(relErr(Qs.data(), wQ), 1e-12);
        } else {
            ADD_FAILURE() << "unknown oracle case " << r.op;
        }
    }
    // Without this check a script that stopped producing one kind of case would go unnoticed.
    // Looking up a missing name yields 0, which fails.
    for (const char* op :
         {"matmul", "inv", "cholinv", "det", "solve", "lsq", "glsq", "partial", "filter", "smoother"}) {
        EXPECT_GT(seen[op], 0) << op;
    }
}

// ---------------------------------------------------------------------------
// Fatal allocation failure

void recordingHandler(const char* msg) {
    // The brackets show in the matched output that the text, with its newline, passed through the
    // handler.
    fprintf(stderr, "handler<%s>", msg);
}

TEST(MatrixDeathTest, AllocationFailureIsFatal) {
    // The threadsafe style runs the test binary again for each death test instead of only forking.
    // The expected exit status is -9 & 0xff = 247, because only the low eight bits of a status
    // reach the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message is the whole output but for the warning line AddressSanitizer
    // prints before a failed allocation.
    const std::string sanWarning =
        "(^|^==[0-9]+==WARNING: AddressSanitizer failed to allocate [0-9a-fx]+ bytes\n)";
    // Requests malloc cannot satisfy, and one whose byte size overflows size_t.
    EXPECT_EXIT(mat(1 << 30, 1 << 24), testing::ExitedWithCode(-9 & 0xff),
                sanWarning + "matrix memory allocation error: n=1073741824,m=16777216\n$");
    // About 2^62 elements of 8 bytes are 2^65 bytes, more than size_t can hold. This pattern
    // accepts no line before the message.
    EXPECT_EXIT(zeros(INT_MAX, INT_MAX), testing::ExitedWithCode(-9 & 0xff),
                "^matrix memory allocation error: n=2147483647,m=2147483647\n$");
    // With 4-byte elements the same shape needs 2^64 - 2^34 + 4 bytes, which just fits size_t, so
    // here it is the allocator that refuses.
    EXPECT_EXIT(imat(INT_MAX, INT_MAX), testing::ExitedWithCode(-9 & 0xff),
                sanWarning + "integer matrix memory allocation error: n=2147483647,m=2147483647\n$");
    // The handler is registered inside the statement, which runs in the child process, so the
    // other tests never see it.
    EXPECT_EXIT(
        {
            add_fatal(recordingHandler);
            mat(INT_MAX, 1 << 30);
        },
        testing::ExitedWithCode(-9 & 0xff),
        sanWarning + "handler<matrix memory allocation error: n=2147483647,m=1073741824\n>$");
}

}  // namespace
