// Dense linear algebra of the GNSS library.
#include "gnss/matrix.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The registered fatal handler; swapped atomically so that a task registering
// a handler never races one that is failing.
std::atomic<fatalfunc_t*> g_fatalfunc{nullptr};

// The pointers held by these aliases come from mat, imat, zeros and eye, which allocate with
// malloc, so they must be released with free; the default deleter would call delete[]. An empty
// matrix is a null owner, for which no deleter runs.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
using DMat = std::unique_ptr<double[], FreeDeleter>;
using IMat = std::unique_ptr<int[], FreeDeleter>;

// Byte size of an n x m array of elements of the given size, or 0 when it does
// not fit in size_t (treated as an allocation failure).
size_t arrayBytes(int n, int m, size_t elem) {
    const size_t sn = static_cast<size_t>(n), sm = static_cast<size_t>(m);
    // Dividing instead of multiplying keeps the test itself from overflowing. Both dimensions must
    // be positive: zero would divide by zero and a negative int would turn into a huge size_t, so
    // mat and imat reject such sizes first.
    if (sn > SIZE_MAX / elem / sm) return 0;
    return sn * sm * elem;
}

DMat dmat(int n, int m) {
    return DMat(mat(n, m));
}
DMat dzeros(int n, int m) {
    return DMat(zeros(n, m));
}

// Copy of an n x m matrix (null for an empty one).
DMat dcopy(const double* A, int n, int m) {
    DMat B = dmat(n, m);
    if (B) matcpy(B.get(), A, n, m);
    return B;
}

}  // namespace

// ---------------------------------------------------------------------------
// Allocation and errors

void add_fatal(fatalfunc_t* func) {
    // A later registration replaces the earlier one, and null brings back output to standard
    // error.
    g_fatalfunc.store(func);
}

void fatalerr(const char* format, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg, sizeof(msg), format, ap);
    va_end(ap);
    // The handler is loaded once, so the pointer tested is the pointer called even if another
    // thread registers a new one meanwhile. A handler that returns does not keep the process
    // alive: control falls through to exit.
    if (fatalfunc_t* f = g_fatalfunc.load()) {
        f(msg);
    } else {
        fprintf(stderr, "%s", msg);
    }
    exit(-9);
}

double* mat(int n, int m) {
    // An empty size yields null without an error, while a positive size that cannot be allocated
    // ends the process. Callers therefore meet null only for empty dimensions.
    if (n <= 0 || m <= 0) return nullptr;
    const size_t bytes = arrayBytes(n, m, sizeof(double));
    double* p = bytes ? static_cast<double*>(malloc(bytes)) : nullptr;
    if (!p) fatalerr("matrix memory allocation error: n=%d,m=%d\n", n, m);
    return p;
}

int* imat(int n, int m) {
    if (n <= 0 || m <= 0) return nullptr;
    const size_t bytes = arrayBytes(n, m, sizeof(int));
    int* p = bytes ? static_cast<int*>(malloc(bytes)) : nullptr;
    if (!p) fatalerr("integer matrix memory allocation error: n=%d,m=%d\n", n, m);
    return p;
}

double* zeros(int n, int m) {
    double* p = mat(n, m);
    if (p) memset(p, 0, arrayBytes(n, m, sizeof(double)));
    return p;
}

double* eye(int n) {
    double* p = zeros(n, n);
    if (p) {
        for (int i = 0; i < n; i++) p[i + static_cast<size_t>(i) * n] = 1.0;
    }
    return p;
}

// ---------------------------------------------------------------------------
// Vectors

double dot(const double* a, const double* b, int n) {
    double c = 0.0;
    while (--n >= 0) c += a[n] * b[n];
    return c;
}

double norm1(const double* a, int n) {
    return sqrt(dot(a, a, n));
}

double norm2(const double* a, const double* b, int n) {
    double c = 0.0;
    while (--n >= 0) {
        const double d = a[n] - b[n];
        c += d * d;
    }
    return sqrt(c);
}

void cross3(const double* a, const double* b, double* c) {
    // c must not overlap a or b: c[0] is stored before a[0] and b[0] are read for the other two
    // components.
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

int normv3(const double* a, double* b) {
    const double r = norm1(a, 3);
    // The negated comparison rejects a NaN length as well as zero, and b is then left unwritten.
    // On success a and b may be the same array, since r is fixed beforehand.
    if (!(r > 0.0)) return 0;
    b[0] = a[0] / r;
    b[1] = a[1] / r;
    b[2] = a[2] / r;
    return 1;
}

double matmax(const double* A, int n, int m) {
    double mx = 0.0;
    if (n <= 0 || m <= 0) return 0.0;
    const size_t len = static_cast<size_t>(n) * m;
    // fmax returns the other operand when one is NaN, so NaN elements do not show in the result.
    for (size_t i = 0; i < len; i++) mx = std::fmax(mx, fabs(A[i]));
    return mx;
}

// Row and column k are skipped, so B receives exactly (n - 1)^2 elements.
void matrm(const double* A, double* B, int n, int k) {
    const int nb = n - 1;
    for (int i = 0; i < n; i++) {
        if (i == k) continue;
        for (int j = 0; j < n; j++) {
            if (j == k) continue;
            B[nb * (i - (i > k)) + (j - (j > k))] = A[i + n * j];
        }
    }
}

// ---------------------------------------------------------------------------
// Matrices

void matcpy(double* A, const double* B, int n, int m) {
    if (n <= 0 || m <= 0) return;
    memcpy(A, B, sizeof(double) * static_cast<size_t>(n) * m);
}

// Unlike in matcpy, source and destination may overlap here.
void matmove(double* A, const double* B, int n, int m) {
    if (n <= 0 || m <= 0) return;
    memmove(A, B, sizeof(double) * static_cast<size_t>(n) * m);
}

// Forms C = alpha op(A) op(B) + beta C, with op(A) n x m and op(B) m x k, so m is the inner
// dimension. A character other than 'N' in tr means transposed, and such an operand is stored with
// its dimensions swapped: under "NT", B is k x m. C must not share storage with A or B, because
// elements of C are stored while later ones still read the inputs.
void matmul(const char* tr, int n, int k, int m, double alpha, const double* A, const double* B, double beta,
            double* C) {
    const bool ta = tr[0] != 'N', tb = tr[1] != 'N';
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < k; j++) {
            double d = 0.0;
            for (int l = 0; l < m; l++) {
                const double a = ta ? A[l + static_cast<size_t>(i) * m] : A[i + static_cast<size_t>(l) * n];
                const double b = tb ? B[j + static_cast<size_t>(l) * k] : B[l + static_cast<size_t>(j) * m];
                d += a * b;
            }
            double& c = C[i + static_cast<size_t>(j) * n];
            // With beta 0 the old C is not read, so freshly allocated, uninitialised storage can
            // be passed in; multiplying it by 0 could still let a NaN through.
            c = beta == 0.0 ? alpha * d : alpha * d + beta * c;
        }
    }
}

// Determinant of a symmetric positive-definite matrix through A = L' D L,
// worked on a copy of A sized to n.
double matdet(const double* A, int n) {
    if (n < 1) return 1.0;
    DMat L = dcopy(A, n, n);
    DMat D = dmat(n, 1);
    double* l = L.get();
    auto at = [&](int i, int j) -> double& { return l[i + static_cast<size_t>(j) * n]; };
    // Rows are eliminated from the last one up. Row i is scaled by the root of its pivot, its
    // outer product is subtracted from the leading block, and it is then divided down to a unit
    // diagonal, so L adds only a factor of 1. For A = [4 2; 2 3], D[1] = 3 and D[0] = 4 - 4/3 =
    // 8/3, whose product is 8.
    for (int i = n - 1; i >= 0; i--) {
        D[i] = at(i, i);
        // A pivot that is zero, negative or NaN means A is not positive definite, so a result of 0
        // doubles as the failure value.
        if (!(D[i] > 0.0)) return 0.0;
        const double a = sqrt(D[i]);
        for (int j = 0; j <= i; j++) at(i, j) /= a;
        for (int j = 0; j <= i - 1; j++) {
            for (int k = 0; k <= j; k++) at(j, k) -= at(i, k) * at(i, j);
        }
        const double lii = at(i, i);
        for (int j = 0; j <= i; j++) at(i, j) /= lii;
    }
    double det = 1.0;
    for (int i = 0; i < n; i++) det *= D[i];
    return det;
}

// Inverse by LU decomposition with implicit partial pivoting; A is left as it
// was when the matrix is singular.
int matinv(double* A, int n) {
    if (n <= 0) return -1;
    IMat indx(imat(n, 1));
    DMat B = dcopy(A, n, n);
    DMat vv = dmat(n, 1);
    double* a = B.get();
    auto at = [&](int i, int j) -> double& { return a[i + static_cast<size_t>(j) * n]; };

    // vv holds the reciprocal of each row's largest magnitude, so that the scale of a row does not
    // sway the pivot choice. Of the rows (2, 2000) and (1, 1) the second becomes the pivot, with 1
    // against 0.001. A row of zeros ends the call.
    for (int i = 0; i < n; i++) {
        double big = 0.0;
        for (int j = 0; j < n; j++) big = std::fmax(big, fabs(at(i, j)));
        if (!(big > 0.0)) return -1;
        vv[i] = 1.0 / big;
    }
    // Crout's method by columns: the first inner loop finishes U above the diagonal, the second
    // computes the pivot candidates, and the others become L once divided by the pivot. Both
    // factors share the copy, with the unit diagonal of L implied.
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < j; i++) {
            double s = at(i, j);
            for (int l = 0; l < i; l++) s -= at(i, l) * at(l, j);
            at(i, j) = s;
        }
        double big = 0.0;
        int imax = j;
        for (int i = j; i < n; i++) {
            double s = at(i, j);
            for (int l = 0; l < j; l++) s -= at(i, l) * at(l, j);
            at(i, j) = s;
            const double d = vv[i] * fabs(s);
            if (d >= big) {
                big = d;
                imax = i;
            }
        }
        if (j != imax) {
            for (int l = 0; l < n; l++) std::swap(at(imax, l), at(j, l));
            // The scale of the old row j follows it to its new place; vv[j] needs no update
            // because later columns search only below row j.
            vv[imax] = vv[j];
        }
        indx[j] = imax;
        if (at(j, j) == 0.0) return -1;
        if (j != n - 1) {
            const double d = 1.0 / at(j, j);
            for (int i = j + 1; i < n; i++) at(i, j) *= d;
        }
    }

    // Back substitution, one unit column at a time.
    DMat b = dmat(n, 1);
    // Row swaps are replayed from indx during forward substitution, and ii marks the first nonzero
    // element so that leading zeros of the unit vector are skipped. Results can go straight into A
    // because the factors live in the copy and every singularity check has already passed.
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < n; i++) b[i] = 0.0;
        b[j] = 1.0;
        int ii = -1;
        for (int i = 0; i < n; i++) {
            const int ip = indx[i];
            double s = b[ip];
            b[ip] = b[i];
            if (ii >= 0) {
                for (int l = ii; l < i; l++) s -= at(i, l) * b[l];
            } else if (s != 0.0) {
                ii = i;
            }
            b[i] = s;
        }
        for (int i = n - 1; i >= 0; i--) {
            double s = b[i];
            for (int l = i + 1; l < n; l++) s -= at(i, l) * b[l];
            b[i] = s / at(i, i);
        }
        for (int i = 0; i < n; i++) A[i + static_cast<size_t>(j) * n] = b[i];
    }
    return 0;
}

// Inverse of a symmetric positive-definite matrix by Cholesky decomposition;
// only the diagonal and upper triangle are read; A is left as it was on failure.
int matinv_(double* A, int n) {
    // An empty matrix counts as success here, whereas matinv returns -1 for it.
    if (n < 1) return 0;
    DMat Um = dzeros(n, n);
    double* u = Um.get();
    auto U = [&](int i, int j) -> double& { return u[i + static_cast<size_t>(j) * n]; };
    auto a = [&](int i, int j) { return A[i + static_cast<size_t>(j) * n]; };

    // Builds U with A = U' U, each row from the rows above it. For A = [4 2; 2 3], U(0,0) = 2,
    // U(0,1) = 1 and U(1,1) = sqrt(3 - 1) = 1.414.
    for (int i = 0; i < n; i++) {
        double s = 0.0;
        for (int l = 0; l < i; l++) s += U(l, i) * U(l, i);
        const double d = a(i, i) - s;
        if (!(d > 0.0)) return -1;
        U(i, i) = sqrt(d);
        for (int k = i + 1; k < n; k++) {
            double t = a(i, k);
            for (int l = 0; l < i; l++) t -= U(l, i) * U(l, k);
            U(i, k) = t / U(i, i);
        }
    }
    // U^-1 in place, row by row from the top: row j needs only its own
    // finished elements and the rows below it, which still hold U.
    for (int j = 0; j < n; j++) {
        if (U(j, j) == 0.0) return -1;
        U(j, j) = 1.0 / U(j, j);
        for (int k = j + 1; k < n; k++) {
            double s = 0.0;
            // At l = j the factor U(l, k) is the very element about to be replaced, so the sum
            // must be complete before the assignment.
            for (int l = j; l < k; l++) s += U(j, l) * U(l, k);
            U(j, k) = -s / U(k, k);
        }
    }
    // A^-1 = U^-1 U^-T, symmetric.
    for (int c = 0; c < n; c++) {
        for (int k = 0; k <= c; k++) {
            double s = 0.0;
            // The sum starts at c because U^-1 is zero left of its diagonal. Storing each value
            // twice fills the lower triangle too, although it was never read.
            for (int l = c; l < n; l++) s += U(k, l) * U(c, l);
            A[k + static_cast<size_t>(c) * n] = A[c + static_cast<size_t>(k) * n] = s;
        }
    }
    return 0;
}

int solve(const char* tr, const double* A, const double* Y, int n, int m, double* X) {
    DMat B = dcopy(A, n, n);
    const int info = matinv(B.get(), n);
    // The inverse of a transpose is the transpose of the inverse, so one inversion serves both
    // cases. X stays unwritten when A is singular.
    if (info == 0) matmul(tr[0] == 'N' ? "NN" : "TN", n, m, n, 1.0, B.get(), Y, 0.0, X);
    return info;
}

// ---------------------------------------------------------------------------
// Estimation

int lsq(const double* A, const double* y, int n, int m, double* x, double* Q) {
    // Each column of A holds the n coefficients of one measurement, which makes A A' the normal
    // matrix and A y the right-hand side. If the inversion fails, Q is left holding A A' and x is
    // unwritten.
    if (m < n) return -1;
    DMat Ay = dmat(n, 1);
    matmul("NN", n, 1, m, 1.0, A, y, 0.0, Ay.get());
    matmul("NT", n, n, m, 1.0, A, A, 0.0, Q);
    const int info = matinv(Q, n);
    if (info == 0) matmul("NN", n, 1, n, 1.0, Q, Ay.get(), 0.0, x);
    return info;
}

int glsq(const double* A, const double* y, const double* R, int n, int m, double* x, double* Q) {
    if (m < n) return -1;
    DMat W = dcopy(R, m, m);
    // W turns from R into the weight matrix R^-1, giving x = (A W A')^-1 A W y.
    if (matinv(W.get(), m) != 0) return -1;
    DMat Wy = dmat(m, 1), Ay = dmat(n, 1), AW = dmat(n, m);
    matmul("NN", m, 1, m, 1.0, W.get(), y, 0.0, Wy.get());
    matmul("NN", n, 1, m, 1.0, A, Wy.get(), 0.0, Ay.get());
    matmul("NN", n, m, m, 1.0, A, W.get(), 0.0, AW.get());
    matmul("NT", n, n, m, 1.0, AW.get(), A, 0.0, Q);
    const int info = matinv(Q, n);
    if (info == 0) matmul("NN", n, 1, n, 1.0, Q, Ay.get(), 0.0, x);
    return info;
}

int partialsolve(const double* A, const double* y, const double* var, int n, int m, const uint32_t* mask,
                 double* x, double* v) {
    // Returns 1 for success and 0 for failure, the reverse of the solvers above.
    if (m < 1 || m > 64 || n < 1) return 0;
    DMat H = dmat(n, m), z = dmat(m, 1), Q = dmat(n, n);
    int cnt = 0;
    for (int i = 0; i < m; i++) {
        // A set bit leaves the measurement out; index 33 is bit 1 of mask[1]. Those kept are
        // packed at the front of H and z, so cnt takes the place of m in the solution.
        if ((mask[i / 32] >> (i % 32)) & 1u) continue;
        // Dividing by the standard deviation makes the unweighted lsq weight each measurement by 1
        // / var, so var must be positive.
        const double s = sqrt(var[i]);
        for (int j = 0; j < n; j++) H[j + cnt * n] = A[j + i * n] / s;
        z[cnt++] = y[i] / s;
    }
    if (cnt < n || lsq(H.get(), z.get(), n, cnt, x, Q.get()) != 0) return 0;
    // Residuals cover the masked measurements too and are in the original units, not divided by s.
    for (int i = 0; i < m; i++) v[i] = y[i] - dot(A + i * n, x, n);
    return 1;
}

int filter(double* x, double* P, const double* H, const double* v, const double* R, int n, int m) {
    auto Pat = [&](int i, int j) -> double& { return P[i + static_cast<size_t>(j) * n]; };
    IMat ix(imat(n, 1));
    int k = 0;
    for (int i = 0; i < n; i++) {
        // A value of exactly 0 marks a state as inactive, so a state needs a nonzero start value
        // and a positive variance to be updated.
        if (x[i] == 0.0 || !(Pat(i, i) > 0.0)) continue;
        bool used = false;
        for (int j = 0; j < m && !used; j++) used = H[i + static_cast<size_t>(j) * n] != 0.0;
        if (used) ix[k++] = i;
    }
    // The update runs on the k selected states, and ix maps them back. With k = 0 these matrices
    // are null and the loops over them do nothing, so x and P stay unchanged.
    DMat xs = dmat(k, 1), xp = dmat(k, 1), Ps = dmat(k, k), Pp = dmat(k, k), Hs = dmat(k, m);
    for (int i = 0; i < k; i++) {
        xs[i] = x[ix[i]];
        for (int j = 0; j < k; j++) Ps[i + j * k] = Pat(ix[i], ix[j]);
        for (int j = 0; j < m; j++) Hs[i + j * k] = H[ix[i] + static_cast<size_t>(j) * n];
    }
    DMat F = dmat(k, m), Q = dcopy(R, m, m), K = dmat(k, m), I = DMat(eye(k));
    matmul("NN", k, m, k, 1.0, Ps.get(), Hs.get(), 0.0, F.get());
    // Q starts as R, so beta 1 yields the innovation covariance H' P H + R. F = P H is kept for
    // the gain K = F Q^-1.
    matmul("TN", m, m, k, 1.0, Hs.get(), F.get(), 1.0, Q.get());
    const int info = matinv(Q.get(), m);
    if (info != 0) return -1;
    matmul("NN", k, m, m, 1.0, F.get(), Q.get(), 0.0, K.get());
    matcpy(xp.get(), xs.get(), k, 1);
    matmul("NN", k, 1, m, 1.0, K.get(), v, 1.0, xp.get());
    matmul("NT", k, k, m, -1.0, K.get(), Hs.get(), 1.0, I.get());
    matmul("NN", k, k, k, 1.0, I.get(), Ps.get(), 0.0, Pp.get());
    for (int i = 0; i < k; i++) {
        if (Pp[i + i * k] < 0.0) return -1;
    }
    // x and P are written only after the checks above, so a return of -1 leaves both as they were.
    for (int i = 0; i < k; i++) {
        x[ix[i]] = xp[i];
        for (int j = 0; j < k; j++) Pat(ix[i], ix[j]) = Pp[i + j * k];
    }
    return info;
}

int smoother(const double* xf, const double* Qf, const double* xb, const double* Qb, int n, double* xs,
             double* Qs) {
    DMat invQf = dcopy(Qf, n, n), invQb = dcopy(Qb, n, n);
    if (matinv(invQf.get(), n) != 0 || matinv(invQb.get(), n) != 0) return -1;
    const size_t nn = static_cast<size_t>(n) * n;
    // Adds the information of both estimates, then weights each state by its own share. For
    // scalars xf = 1, Qf = 1, xb = 4, Qb = 2: Qs = 1 / 1.5 = 0.667 and xs = 0.667 * (1 + 2) = 2.
    for (size_t i = 0; i < nn; i++) Qs[i] = invQf[i] + invQb[i];
    const int info = matinv(Qs, n);
    if (info == 0) {
        DMat xx = dmat(n, 1);
        matmul("NN", n, 1, n, 1.0, invQf.get(), xf, 0.0, xx.get());
        matmul("NN", n, 1, n, 1.0, invQb.get(), xb, 1.0, xx.get());
        matmul("NN", n, 1, n, 1.0, Qs, xx.get(), 0.0, xs);
    }
    return info;
}

// ---------------------------------------------------------------------------
// Printing

void matfprint(const double* A, int n, int m, int p, int q, FILE* fp) {
    for (int i = 0; i < n; i++) {
        // p is the field width and q the number of decimals. The index strides by n, so each
        // output line is one matrix row.
        for (int j = 0; j < m; j++) fprintf(fp, " %*.*f", p, q, A[i + static_cast<size_t>(j) * n]);
        fprintf(fp, "\n");
    }
}

void matprint(const double* A, int n, int m, int p, int q) {
    matfprint(A, n, m, p, q, stdout);
}
