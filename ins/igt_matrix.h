// The INS engine's small matrix library.  Every matrix is a plain array of
// doubles in row-major order: element (i, j) of an n-row, m-column matrix is at
// index i*m + j; vectors are n x 1.  (The GNSS library's matrices in
// gnss/matrix.h are column-major; the two are never mixed in one routine.)
//
// The routines work on caller storage.  Only matT_r, svdcmp, matpinv,
// mat_getEigen, mat_unique and mat_intersect allocate; the arrays that
// mat_unique and mat_intersect hand back are released by the caller with free().
// matmul_r and mataddsub_r allocate nothing and check nothing: sizes and
// storage are the caller's duty.
#pragma once

// C (n x m) = alpha*op(A)*op(B) + beta*C with op(A) n x k and op(B) k x m.
// tr[0] is A's code, tr[1] B's: 'N' as stored, anything else transposed (A is
// then stored k x n, B m x k).  C is not read when beta is exactly 0; it must
// not overlap A or B.
void matmul_r(const char* tr, int n, int m, int k, double alpha, double beta, const double* A,
              const double* B, double* C);
// C = A + s*B element by element; C may be A or B.
void mataddsub_r(const double* A, const double* B, int n, int m, double s, double* C);
// Transposes the n x m matrix A in place (it becomes m x n).  Without memory
// for the temporary copy A is left unchanged.
void matT_r(double* A, int n, int m);
// Trace of the n x n matrix.
double mattr(const double* A, int n);
// c[i] = a[i]*b[i], i < n.
void dotmul(const double* a, const double* b, double* c, int n);
// Tests applied to every element a (|a| when absFlag is set) against x:
// 0 |a - x| < 1e-9, 1 a < x, 2 a <= x, 3 a > x, 4 a >= x.  1 all pass, 0 at the
// first that fails, -1 for a test code outside 0-4.
int matcheckall(const double* A, int n, int m, int absFlag, double x, int test);
int maticheckall(const int* A, int n, int m, int absFlag, double x, int test);
// out (rowCount x colCount) = A[rows, cols].  0 as soon as a listed row is not
// in 0..n-1 or a listed column not in 0..m-1 (what was copied so far stays), 1
// otherwise.
int matgetsub(const double* A, int n, int m, const int* rows, int rowCount, const int* cols, int colCount,
              double* out);
// Groups the rows of A whose key columns are equal within 1e-9.  *values gets
// one row of the key columns (in key order) per group, *first the first row of
// each group and *groups the group number of every row (arrays of n entries,
// allocated here; arrays the pointers already hold are freed first).  Returns
// the number of groups, 0 on bad input or without memory (pointers cleared).
int mat_unique(const double* A, int n, int m, const int* keys, int keyCount, double** values, int** first,
               int** groups);
// Pairs each row of A with the first row of B whose key columns (keysB) equal
// A's (keysA) within 1e-9.  *values gets A's key columns of each pair in key
// order, *rowsA and *rowsB the paired rows (arrays sized for nA rows, allocated
// here).  Returns the number of pairs, 0 on bad input or without memory.
int mat_intersect(const double* A, int nA, int mA, const double* B, int nB, int mB, const int* keysA,
                  const int* keysB, int keyCount, double** values, int** rowsA, int** rowsB);
// Printing hook: prints nothing.
void matfprint_r(const double* A, int n, int m, int p, int q);
// Eigen-decomposition of a symmetric matrix by Jacobi rotations (largest
// element first).  eigenvalues gets the diagonal in index order (not sorted);
// eigenvectors (may be null) the vectors as columns.  0 done; -1 for a null or
// non-square or non-symmetric (a pair more than 1e-9 apart) matrix, or without
// memory.
int mat_getEigen(const double* A, int rows, int cols, double* eigenvalues, double* eigenvectors);
// Singular-value decomposition of the m x n matrix A (m >= n): A = U diag(w) V^T,
// U written over A, w n values (non-negative, not sorted), V n x n.  0 done; -1
// with the message "#rows must be > #cols \n" on the console when m < n (or -1
// without memory).
int svdcmp(double* A, int m, int n, double* w, double* V);
// Pseudo-inverse of the n x m matrix A written over it as an m x n matrix.
// Singular values below the tolerance are dropped (tolerance 0: 2^-51 times the
// larger size, not scaled).  0 done, -1 refused or without memory.
int matpinv(double* A, int n, int m, double tolerance);
