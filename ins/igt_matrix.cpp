/*
 * Works on dense matrices held as flat row-major arrays: products, transposes, element tests, row
 * grouping and matching on key columns, symmetric eigenvalues, singular values and the
 * pseudo-inverse. No state is kept between calls, so each result goes through the caller's
 * pointers. Scratch memory comes from malloc and is freed before return, while mat_unique and
 * mat_intersect hand newly allocated arrays to the caller. matpinv drives the longest path: it
 * copies its input, has svdcmp factor the copy through the Svd steps, drops the small singular
 * values and multiplies the factors back together with matmul_r.
 */
#include "ins/igt_matrix.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/os.h"

namespace {

constexpr double kEqualTol = 1e-9;

// A count of zero or less gives nullptr, which callers treat like a failed allocation. The memory
// is not initialised.
template <typename T>
T* allocArray(int count) {
    if (count <= 0) return nullptr;
    return static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(count)));
}

// Setting the pointer to null after the free lets the early returns of mat_unique and
// mat_intersect leave no dangling output. A null p is accepted, so this can run before the
// arguments are checked.
template <typename T>
void freeAndClear(T** p) {
    if (p && *p) {
        std::free(*p);
        *p = nullptr;
    }
}

// Test codes: 0 equal within 1e-9, 1 less, 2 less or equal, 3 greater, 4 greater or equal. With
// absFlag the magnitude is compared, so a = -3 against x = 2 passes test 3 with the flag and fails
// it without. A NaN element fails each of the five tests.
bool passes(double a, int absFlag, double x, int test) {
    if (absFlag) a = std::fabs(a);
    switch (test) {
        case 0:
            return std::fabs(a - x) < kEqualTol;
        case 1:
            return a < x;
        case 2:
            return a <= x;
        case 3:
            return a > x;
        default:
            return a >= x;
    }
}

// Returns 1 when the whole matrix passes, 0 at the first element that fails, and -1 for a test
// code outside 0-4. An empty matrix passes.
template <typename T>
int checkAll(const T* A, int n, int m, int absFlag, double x, int test) {
    if (test < 0 || test > 4) return -1;
    for (int i = 0; i < n * m; ++i)
        if (!passes(static_cast<double>(A[i]), absFlag, x, test)) return 0;
    return 1;
}

// Key columns of row a (keysA) against row b (keysB) within 1e-9.
bool keysEqual(const double* a, const int* keysA, const double* b, const int* keysB, int keyCount) {
    for (int k = 0; k < keyCount; ++k)
        if (std::fabs(a[keysA[k]] - b[keysB[k]]) > kEqualTol) return false;
    return true;
}

// Has to run before keysEqual, which indexes the rows with these columns unchecked.
bool keysValid(const int* keys, int keyCount, int m) {
    for (int k = 0; k < keyCount; ++k)
        if (keys[k] < 0 || keys[k] >= m) return false;
    return true;
}

// Hypotenuse without overflow: the larger magnitude factored out.
double pythag(double a, double b) {
    const double aa = std::fabs(a), ab = std::fabs(b);
    if (aa > ab) return aa * std::sqrt(1.0 + (ab / aa) * (ab / aa));
    // Reached when ab is at least aa, so ab == 0 means both are zero; the check avoids 0 / 0.
    return ab == 0.0 ? 0.0 : ab * std::sqrt(1.0 + (aa / ab) * (aa / ab));
}

// Magnitude of a with the sign of b; a zero b counts as positive, so the result is never zero
// unless a is.
double signOf(double a, double b) {
    return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

}  // namespace

// C = alpha * op(A) * op(B) + beta * C, with op(A) n x k, op(B) k x m and C n x m. Each letter of
// tr covers one operand: 'N' takes it as stored, anything else transposed, so a transposed A is
// stored k x n. C is written while A and B are still being read and must not overlap them.
void matmul_r(const char* tr, int n, int m, int k, double alpha, double beta, const double* A,
              const double* B, double* C) {
    const bool ta = tr[0] != 'N', tb = tr[1] != 'N';
    const int code = (ta ? 2 : 0) + (tb ? 1 : 0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            double d = 0.0;
            switch (code) {
                case 0:
                    for (int l = 0; l < k; ++l) d += A[i * k + l] * B[l * m + j];
                    break;
                case 1:
                    for (int l = 0; l < k; ++l) d += A[i * k + l] * B[j * k + l];
                    break;
                case 2:
                    for (int l = 0; l < k; ++l) d += A[l * n + i] * B[l * m + j];
                    break;
                default:
                    for (int l = 0; l < k; ++l) d += A[l * n + i] * B[j * k + l];
                    break;
            }
            d *= alpha;
            // With beta 0 the old C is not read, so the caller may pass an uninitialised buffer.
            if (beta != 0.0) d += beta * C[i * m + j];
            C[i * m + j] = d;
        }
    }
}

// C = A + s * B, so s = -1 subtracts. Each element depends only on the same position, which lets C
// be A or B itself.
void mataddsub_r(const double* A, const double* B, int n, int m, double s, double* C) {
    for (int i = 0; i < n * m; ++i) C[i] = A[i] + s * B[i];
}

// Transposes in place through a copy: an n x m input comes back as m x n in the same buffer. If
// the copy cannot be allocated, A stays as it was and the caller is not told.
void matT_r(double* A, int n, int m) {
    double* tmp = allocArray<double>(n * m);
    if (!tmp) return;
    std::memcpy(tmp, A, sizeof(double) * static_cast<size_t>(n * m));
    // The row stride changes from m to n: in a 2 x 3 matrix, element (0, 2) moves from index 2 to
    // index 2 * 2 + 0 = 4.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) A[j * n + i] = tmp[i * m + j];
    std::free(tmp);
}

double mattr(const double* A, int n) {
    double t = 0.0;
    for (int i = 0; i < n; ++i) t += A[i * n + i];
    return t;
}

// Element-by-element product, not a sum: c receives n values and may be a or b.
void dotmul(const double* a, const double* b, double* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = a[i] * b[i];
}

int matcheckall(const double* A, int n, int m, int absFlag, double x, int test) {
    return checkAll(A, n, m, absFlag, x, test);
}

int maticheckall(const int* A, int n, int m, int absFlag, double x, int test) {
    return checkAll(A, n, m, absFlag, x, test);
}

// Copies the chosen rows and columns in the order listed; repeats are allowed. Indices are checked
// as the copy goes, so a return of 0 can leave out partly filled.
int matgetsub(const double* A, int n, int m, const int* rows, int rowCount, const int* cols, int colCount,
              double* out) {
    for (int i = 0; i < rowCount; ++i) {
        if (rows[i] < 0 || rows[i] >= n) return 0;
        for (int j = 0; j < colCount; ++j) {
            if (cols[j] < 0 || cols[j] >= m) return 0;
            out[i * colCount + j] = A[rows[i] * m + cols[j]];
        }
    }
    return 1;
}

// Groups the rows of A whose key columns agree and returns the number of groups. values gets one
// key tuple per group, first the row that opened it, and groups the group number of each row. Old
// outputs are freed on entry, so each pointer must be null or come from malloc, and A or keys must
// not lie in them. Invalid arguments or a failed allocation return 0 with the outputs null.
int mat_unique(const double* A, int n, int m, const int* keys, int keyCount, double** values, int** first,
               int** groups) {
    freeAndClear(values);
    freeAndClear(first);
    freeAndClear(groups);
    if (!A || n < 1 || m < 1 || !keys || keyCount < 1 || !keysValid(keys, keyCount, m)) return 0;
    if (!values || !first || !groups) return 0;

    // Sized for the worst case in which each row is its own group; only the first g entries of val
    // and fst are filled.
    double* val = allocArray<double>(n * keyCount);
    int* fst = allocArray<int>(n);
    int* grp = allocArray<int>(n);
    unsigned char* taken = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(n), 1));
    if (!val || !fst || !grp || !taken) {
        std::free(val);
        std::free(fst);
        std::free(grp);
        std::free(taken);
        return 0;
    }
    int g = 0;
    for (int j = 0; j < n; ++j) {
        if (taken[j]) continue;
        const double* rj = A + static_cast<size_t>(j) * m;
        grp[j] = g;
        for (int r = j + 1; r < n; ++r) {
            if (taken[r]) continue;
            // Rows are compared with the one that opened the group, not with its latest member.
            // Keys 0, 0.8e-9 and 1.6e-9 give two groups: the second row joins the first, the third
            // is too far from it.
            if (keysEqual(A + static_cast<size_t>(r) * m, keys, rj, keys, keyCount)) {
                taken[r] = 1;
                grp[r] = g;
            }
        }
        for (int k = 0; k < keyCount; ++k) val[g * keyCount + k] = rj[keys[k]];
        fst[g] = j;
        ++g;
    }
    std::free(taken);
    *values = val;
    *first = fst;
    *groups = grp;
    return g;
}

// Pairs each row of A with the first row of B that has equal keys and returns the number of pairs.
// The key columns may sit at different positions in the two matrices, and the stored values come
// from A. Outputs follow the ownership rule of mat_unique; with valid input and no match they are
// still allocated and must be freed.
int mat_intersect(const double* A, int nA, int mA, const double* B, int nB, int mB, const int* keysA,
                  const int* keysB, int keyCount, double** values, int** rowsA, int** rowsB) {
    freeAndClear(values);
    freeAndClear(rowsA);
    freeAndClear(rowsB);
    if (keyCount < 1 || !A || !keysA || !B || !keysB || nA < 1 || mA < 1 || nB < 1 || mB < 1) return 0;
    if (!keysValid(keysA, keyCount, mA) || !keysValid(keysB, keyCount, mB)) return 0;
    if (!values || !rowsA || !rowsB) return 0;

    double* val = allocArray<double>(nA * keyCount);
    int* ra = allocArray<int>(nA);
    int* rb = allocArray<int>(nA);
    if (!val || !ra || !rb) {
        std::free(val);
        std::free(ra);
        std::free(rb);
        return 0;
    }
    int pairs = 0;
    for (int c = 0; c < nA; ++c) {
        const double* rc = A + static_cast<size_t>(c) * mA;
        for (int j = 0; j < nB; ++j) {
            if (!keysEqual(rc, keysA, B + static_cast<size_t>(j) * mB, keysB, keyCount)) continue;
            for (int k = 0; k < keyCount; ++k) val[pairs * keyCount + k] = rc[keysA[k]];
            ra[pairs] = c;
            rb[pairs] = j;
            ++pairs;
            // Stopping at the first match keeps the pairs to at most nA, the size of the output
            // arrays. One row of B can still serve several rows of A.
            break;
        }
    }
    *values = val;
    *rowsA = ra;
    *rowsB = rb;
    return pairs;
}

void matfprint_r(const double*, int, int, int, int) {}

// Jacobi method for a symmetric matrix: each rotation zeroes the largest off-diagonal element
// until those left are negligible. Column j of eigenvectors belongs to eigenvalues[j], and the
// values are not sorted. Either output may be null. Returns -1 for a non-square matrix, asymmetry
// above 1e-9 or a failed allocation.
int mat_getEigen(const double* A, int rows, int cols, double* eigenvalues, double* eigenvectors) {
    if (!A || rows <= 0 || rows != cols) return -1;
    const int n = rows;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (std::fabs(A[i * n + j] - A[j * n + i]) > kEqualTol) return -1;

    double* D = allocArray<double>(n * n);
    double* V = allocArray<double>(n * n);
    if (!D || !V) {
        std::free(D);
        std::free(V);
        return -1;
    }
    std::memcpy(D, A, sizeof(double) * static_cast<size_t>(n * n));
    for (int i = 0; i < n * n; ++i) V[i] = 0.0;
    for (int i = 0; i < n; ++i) V[i * n + i] = 1.0;

    // Bounds the work when the off-diagonal elements do not fall below 1e-10; the values reached
    // by then are returned with 0.
    const long maxRotations = 30L * n * n;
    for (long rot = 0;; ++rot) {
        int p = 0, q = 1;
        double big = -1.0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (i != j && std::fabs(D[i * n + j]) > big) {
                    big = std::fabs(D[i * n + j]);
                    p = i;
                    q = j;
                }
        // The n < 2 test must stop a 1 x 1 matrix here, because q = 1 would index past its only
        // element.
        if (n < 2 || big < 1e-10 || rot > maxRotations) break;

        const double x = D[p * n + q], dpp = D[p * n + p], dqq = D[q * n + q];
        // This angle makes the new D(p, q) zero. For {2, 1; 1, 2}, x = 1 and dqq - dpp = 0 give
        // theta = -pi/4, and the diagonal becomes 1 and 3.
        const double theta = 0.5 * std::atan2(-2.0 * x, dqq - dpp);
        const double s = std::sin(theta), c = std::cos(theta);
        const double S = std::sin(2.0 * theta), C = std::cos(2.0 * theta);
        D[p * n + p] = c * c * dpp + s * s * dqq + 2.0 * s * c * x;
        D[q * n + q] = s * s * dpp + c * c * dqq - 2.0 * s * c * x;
        D[p * n + q] = D[q * n + p] = 0.5 * (dqq - dpp) * S + x * C;
        for (int l = 0; l < n; ++l) {
            // The block of p and q was set above from the saved dpp, dqq and x. The other rows are
            // rotated here, and both mirrored elements are written to keep D symmetric.
            if (l != p && l != q) {
                const double lp = D[l * n + p], lq = D[l * n + q];
                D[l * n + p] = D[p * n + l] = c * lp + s * lq;
                D[l * n + q] = D[q * n + l] = c * lq - s * lp;
            }
            const double vp = V[l * n + p], vq = V[l * n + q];
            V[l * n + p] = c * vp + s * vq;
            V[l * n + q] = c * vq - s * vp;
        }
    }
    if (eigenvalues)
        for (int i = 0; i < n; ++i) eigenvalues[i] = D[i * n + i];
    if (eigenvectors) std::memcpy(eigenvectors, V, sizeof(double) * static_cast<size_t>(n * n));
    std::free(D);
    std::free(V);
    return 0;
}

namespace {

// The steps of svdcmp on the row-major m x n matrix a (m >= n).
class Svd {
  public:
    Svd(double* a, int m, int n, double* w, double* v, double* rv1)
        : a_(a), v_(v), w_(w), rv1_(rv1), m_(m), n_(n) {}

    // Householder reduction to bidiagonal form: the diagonal in w, the
    // superdiagonal in rv1; the largest |w| + |rv1| seen.
    double bidiagonalise() {
        double anorm = 0.0, g = 0.0, scale = 0.0;
        for (int i = 0; i < n_; ++i) {
            const int l = i + 1;
            // The scaled superdiagonal value left by the previous pass's reflectRow. On the first
            // pass both factors are 0, so rv1[0] is 0, which splitPoint relies on to stop.
            rv1_[i] = scale * g;
            g = scale = 0.0;
            if (i < m_) g = reflectColumn(i, l, &scale);
            w_[i] = scale * g;
            g = scale = 0.0;
            // The last column has nothing to its right, so its row needs no reflection.
            if (i < m_ && i != n_ - 1) g = reflectRow(i, l, &scale);
            anorm = std::fmax(anorm, std::fabs(w_[i]) + std::fabs(rv1_[i]));
        }
        return anorm;
    }

    // Accumulation of the right-hand transformations into v.
    void accumulateRight() {
        // l and g carry over from the previous pass: when row i is handled, l is i + 1 and g is
        // rv1[i + 1], the superdiagonal value that belongs to row i.
        int l = n_;
        double g = 0.0;
        for (int i = n_ - 1; i >= 0; --i) {
            if (i < n_ - 1) {
                if (g != 0.0) {
                    // Dividing twice avoids forming the product A(i, l) * g, which could
                    // underflow. The row's scale cancels: the ratio is free of it, g divides by it
                    // and A(i, k) below brings it back.
                    for (int j = l; j < n_; ++j) V(j, i) = (A(i, j) / A(i, l)) / g;
                    for (int j = l; j < n_; ++j) {
                        double s = 0.0;
                        for (int k = l; k < n_; ++k) s += A(i, k) * V(k, j);
                        for (int k = l; k < n_; ++k) V(k, j) += s * V(k, i);
                    }
                }
                // Borders the finished lower block with an identity row and column; when g is 0 no
                // reflection was made and this is all the row needs.
                for (int j = l; j < n_; ++j) V(i, j) = V(j, i) = 0.0;
            }
            V(i, i) = 1.0;
            g = rv1_[i];
            l = i;
        }
    }

    // Accumulation of the left-hand transformations into a.
    void accumulateLeft() {
        // Runs backwards so that each reflection only touches columns already built. It reads w as
        // bidiagonalise left it, so it has to come before diagonalise.
        for (int i = n_ - 1; i >= 0; --i) {
            const int l = i + 1;
            double g = w_[i];
            // Wipes the row reflection vector stored here, which is why accumulateRight must have
            // run first. With A(i, j) now 0, the sum below can start at row l.
            for (int j = l; j < n_; ++j) A(i, j) = 0.0;
            if (g != 0.0) {
                g = 1.0 / g;
                for (int j = l; j < n_; ++j) {
                    double s = 0.0;
                    for (int k = l; k < m_; ++k) s += A(k, i) * A(k, j);
                    const double f = (s / A(i, i)) * g;
                    for (int k = i; k < m_; ++k) A(k, j) += f * A(k, i);
                }
                for (int j = i; j < m_; ++j) A(j, i) *= g;
            } else {
                for (int j = i; j < m_; ++j) A(j, i) = 0.0;
            }
            // Adds the identity part of the reflection; a column zeroed for w[i] = 0 becomes a
            // plain unit vector.
            A(i, i) += 1.0;
        }
    }

    // Diagonalisation of the bidiagonal form: each singular value in turn, at
    // most 30 sweeps each; the values stand after the last.
    void diagonalise(double anorm) {
        for (int k = n_ - 1; k >= 0; --k) {
            for (int its = 1; its <= 30; ++its) {
                int nm = 0;
                const int l = splitPoint(k, anorm, &nm);
                const double z = w_[k];
                if (l == k) {
                    // Singular values are reported non-negative; negating the matching column of V
                    // keeps the product U * w * V^T unchanged.
                    if (z < 0.0) {
                        w_[k] = -z;
                        for (int j = 0; j < n_; ++j) V(j, k) = -V(j, k);
                    }
                    break;
                }
                // The last pass only tests for convergence, so a value gets at most 29 sweeps. One
                // that has not settled stays as it is, and svdcmp still returns 0.
                if (its == 30) break;
                shiftedQrSweep(l, k);
            }
        }
    }

  private:
    double& A(int i, int j) { return a_[i * n_ + j]; }
    double& V(int i, int j) { return v_[i * n_ + j]; }

    // The reflection that clears column i below the diagonal; the new diagonal
    // value before scaling, *scale the column's scale.
    double reflectColumn(int i, int l, double* scale) {
        double s = 0.0;
        // Adds onto *scale, so the caller must pass it as 0. Working on the scaled column keeps
        // the squares from overflowing or underflowing.
        for (int k = i; k < m_; ++k) *scale += std::fabs(A(k, i));
        if (*scale == 0.0) return 0.0;
        for (int k = i; k < m_; ++k) {
            A(k, i) /= *scale;
            s += A(k, i) * A(k, i);
        }
        double f = A(i, i);
        // Taking g opposite in sign to f makes f - g an addition of magnitudes, with no
        // cancellation, and keeps h away from 0. For a column (3, 4) the scale is 7, g is -5/7 and
        // the diagonal value becomes -5.
        const double g = -signOf(std::sqrt(s), f);
        const double h = f * g - s;
        A(i, i) = f - g;
        for (int j = l; j < n_; ++j) {
            s = 0.0;
            for (int k = i; k < m_; ++k) s += A(k, i) * A(k, j);
            f = s / h;
            for (int k = i; k < m_; ++k) A(k, j) += f * A(k, i);
        }
        // The reflection vector stays in the column, back in its original scale, for
        // accumulateLeft to use.
        for (int k = i; k < m_; ++k) A(k, i) *= *scale;
        return g;
    }

    // The reflection that clears row i right of the superdiagonal; the new
    // superdiagonal value before scaling, *scale the row's scale.
    double reflectRow(int i, int l, double* scale) {
        double s = 0.0;
        for (int k = l; k < n_; ++k) *scale += std::fabs(A(i, k));
        if (*scale == 0.0) return 0.0;
        for (int k = l; k < n_; ++k) {
            A(i, k) /= *scale;
            s += A(i, k) * A(i, k);
        }
        const double f = A(i, l);
        const double g = -signOf(std::sqrt(s), f);
        const double h = f * g - s;
        A(i, l) = f - g;
        // rv1 from l onwards serves as scratch here; bidiagonalise writes the real value of each
        // entry in a later pass.
        for (int k = l; k < n_; ++k) rv1_[k] = A(i, k) / h;
        for (int j = l; j < m_; ++j) {
            s = 0.0;
            for (int k = l; k < n_; ++k) s += A(j, k) * A(i, k);
            for (int k = l; k < n_; ++k) A(j, k) += s * rv1_[k];
        }
        for (int k = l; k < n_; ++k) A(i, k) *= *scale;
        return g;
    }

    // Where the bidiagonal form splits above row k (the first l, counting
    // down, with a negligible rv1[l]); a negligible w[l - 1] first has the
    // superdiagonal elements l..k cancelled.  *nm: l - 1.
    int splitPoint(int k, double anorm, int* nm) {
        int l;
        bool cancel = true;
        for (l = k; l >= 0; --l) {
            *nm = l - 1;
            // An element is negligible when adding it leaves anorm unchanged in double precision:
            // with anorm 1, 1e-17 vanishes and 1e-15 does not. Testing rv1 first ends the loop at
            // l = 0, before w[-1] would be read.
            if (std::fabs(rv1_[l]) + anorm == anorm) {  // rv1[0] is always 0
                cancel = false;
                break;
            }
            if (std::fabs(w_[*nm]) + anorm == anorm) break;
        }
        if (cancel) cancelSuperdiagonal(l, k, *nm, anorm);
        return l;
    }

    // Left rotations between row nm, whose diagonal value is negligible, and rows l..k. Starting
    // with c = 0 and s = 1 clears rv1[l] at once; the element f this creates further right is
    // chased along until it is negligible or leaves the block. Only the columns of U change, as V
    // takes part in right-hand rotations alone.
    void cancelSuperdiagonal(int l, int k, int nm, double anorm) {
        double c = 0.0, s = 1.0;
        for (int i = l; i <= k; ++i) {
            const double f = s * rv1_[i];
            rv1_[i] = c * rv1_[i];
            if (std::fabs(f) + anorm == anorm) break;
            const double g = w_[i];
            double h = pythag(f, g);
            w_[i] = h;
            h = 1.0 / h;
            c = g * h;
            s = -f * h;
            for (int j = 0; j < m_; ++j) {
                const double y = A(j, nm);
                const double z = A(j, i);
                A(j, nm) = y * c + z * s;
                A(j, i) = z * c - y * s;
            }
        }
    }

    // One QR sweep over rows l..k with the shift from the bottom 2 x 2 minor.
    void shiftedQrSweep(int l, int k) {
        double z = w_[k];
        double x = w_[l];
        const int nm = k - 1;
        double y = w_[nm];
        double g = rv1_[nm];
        double h = rv1_[k];
        // For l < k, splitPoint has found rv1[k], w[k - 1] and w[l] not negligible on its way up;
        // these are the divisors h, y and x of the shift.
        double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
        g = pythag(f, 1.0);
        f = ((x - z) * (x + z) + h * ((y / (f + signOf(g, f))) - h)) / x;
        double c = 1.0, s = 1.0;
        // Each pass applies a right rotation, collected in V, and then a left one, collected in U.
        // Together they push the element that breaks the bidiagonal form one row down until it
        // drops out at row k.
        for (int j = l; j <= nm; ++j) {
            const int i = j + 1;
            g = rv1_[i];
            y = w_[i];
            h = s * g;
            g = c * g;
            z = pythag(f, h);
            rv1_[j] = z;
            c = f / z;
            s = h / z;
            f = x * c + g * s;
            g = g * c - x * s;
            h = y * s;
            y *= c;
            for (int jj = 0; jj < n_; ++jj) {
                x = V(jj, j);
                z = V(jj, i);
                V(jj, j) = x * c + z * s;
                V(jj, i) = z * c - x * s;
            }
            z = pythag(f, h);
            w_[j] = z;
            // When z is 0, f and h are both 0 and any rotation will do, so c and s keep their
            // values from the right rotation.
            if (z != 0.0) {
                z = 1.0 / z;
                c = f * z;
                s = h * z;
            }
            f = c * g + s * y;
            x = c * y - s * g;
            for (int jj = 0; jj < m_; ++jj) {
                y = A(jj, j);
                z = A(jj, i);
                A(jj, j) = y * c + z * s;
                A(jj, i) = z * c - y * s;
            }
        }
        // The loop stored a value in rv1[l], which lies outside the block, so the split above row
        // l is restored here. The remainder f in rv1[k] shrinks from sweep to sweep until
        // splitPoint returns k.
        rv1_[l] = 0.0;
        rv1_[k] = f;
        w_[k] = x;
    }

    // None of these arrays is owned. a_ is m x n and ends up holding U, v_ is n x n, and w_ and
    // rv1_ have n entries.
    double* a_;
    double* v_;
    double* w_;
    double* rv1_;
    int m_, n_;
};

}  // namespace

// Factors a = U * diag(w) * V^T for m >= n. a is overwritten with U (m x n), w gets n unsorted
// values and v gets V itself (n x n), not its transpose. Returns -1 for a bad shape or a failed
// allocation.
int svdcmp(double* a, int m, int n, double* w, double* v) {
    if (m < n) {
        static const char kMsg[] = "#rows must be > #cols \n";
        consoleWrite(kMsg, sizeof kMsg - 1);
        return -1;
    }
    if (n < 1) return -1;
    double* rv1 = allocArray<double>(n);
    if (!rv1) return -1;
    Svd svd(a, m, n, w, v, rv1);
    // The order is fixed: the first step leaves its reflection vectors in a, the right-hand pass
    // reads them before the left-hand pass overwrites them, and the last step rotates both
    // finished factors.
    const double anorm = svd.bidiagonalise();
    svd.accumulateRight();
    svd.accumulateLeft();
    svd.diagonalise(anorm);
    std::free(rv1);
    return 0;
}

// Replaces the n x m matrix A by its m x n pseudo-inverse in the same buffer. A is not written
// until the factorisation has succeeded, so the -1 returns leave it unchanged.
int matpinv(double* A, int n, int m, double tolerance) {
    if (!A || n < 1 || m < 1) return -1;
    const int size = n * m;
    // n * m elements suffice for each buffer: with c the smaller dimension, V and Dg need at most
    // c * c, and w is reused later for a c x k product.
    double* work = allocArray<double>(size);
    double* w = allocArray<double>(size);
    double* V = allocArray<double>(size);
    double* Dg = allocArray<double>(size);
    auto release = [&] {
        std::free(work);
        std::free(w);
        std::free(V);
        std::free(Dg);
    };
    if (!work || !w || !V || !Dg) {
        release();
        return -1;
    }
    std::memcpy(work, A, sizeof(double) * static_cast<size_t>(size));
    // svdcmp needs at least as many rows as columns, so a wide matrix is factored as its transpose
    // and the result is transposed back at the end.
    const bool transposed = n < m;
    int r = n, c = m;
    if (transposed) {
        matT_r(work, n, m);
        r = m;
        c = n;
    }
    if (svdcmp(work, r, c, w, V) != 0) {
        release();
        return -1;
    }
    // An absolute cut-off, not relative to the largest singular value. Passing 0 selects 2^-51
    // times the larger dimension, about 2.7e-15 for a 6 x 3 matrix.
    const double tol = tolerance != 0.0 ? tolerance : std::ldexp(1.0, -51) * (r > c ? r : c);
    // Compact the kept singular values with their columns of U (r x c) and V (c x c).
    int k = 0;
    for (int j = 0; j < c; ++j) {
        if (std::fabs(w[j]) < tol) continue;
        // k never exceeds j, so a kept column only moves left, over columns already kept or
        // dropped.
        for (int i = 0; i < r; ++i) work[i * c + k] = work[i * c + j];
        for (int i = 0; i < c; ++i) V[i * c + k] = V[i * c + j];
        w[k++] = w[j];
    }
    // Uk is r x k and Vk c x k, stored with row stride k.
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < k; ++j) work[i * k + j] = work[i * c + j];
    // The target index i * k + j never passes the source i * c + j, so an ascending pass
    // overwrites nothing still to be read. With c = 3 and k = 2, row 1 column 0 moves from index 3
    // to index 2.
    for (int i = 0; i < c; ++i)
        for (int j = 0; j < k; ++j) V[i * k + j] = V[i * c + j];
    for (int i = 0; i < k * k; ++i) Dg[i] = 0.0;
    for (int i = 0; i < k; ++i) Dg[i * k + i] = 1.0 / w[i];
    // V diag(1/w) into w's storage (c x k; w is not needed any more), then times
    // Uk^T into A (c x r).
    double* VD = w;
    matmul_r("NN", c, k, k, 1.0, 0.0, V, Dg, VD);
    // If no singular value was kept, k is 0, the inner sums are empty and A is filled with zeros,
    // the pseudo-inverse of a zero matrix.
    matmul_r("NT", c, r, k, 1.0, 0.0, VD, work, A);
    if (transposed) matT_r(A, c, r);
    release();
    return 0;
}
