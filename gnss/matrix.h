// Dense linear algebra of the GNSS library: column-major double matrices
// (element (i, j) of an n x m matrix at index i + n j), products, inversion,
// least squares and the Kalman measurement update.
//
// Matrices made here are released by the caller with free().  An allocation
// failure is fatal: the message goes to the registered fatal handler (or to
// standard error) and the process exits with status -9.
#pragma once

#include <cstdint>
#include <cstdio>

// Fatal-error handler: receives the formatted message.
typedef void fatalfunc_t(const char* msg);

// Allocation and errors.
double* mat(int n, int m);  // n x m, uninitialised; null when n <= 0 or m <= 0
int* imat(int n, int m);    // the same with ints
double* zeros(int n, int m);
double* eye(int n);
[[noreturn]] void fatalerr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void add_fatal(fatalfunc_t* func);

// Vectors.
double dot(const double* a, const double* b, int n);
double norm1(const double* a, int n);                   // |a|
double norm2(const double* a, const double* b, int n);  // |a - b|
void cross3(const double* a, const double* b, double* c);
int normv3(const double* a, double* b);
double matmax(const double* A, int n, int m);
void matrm(const double* A, double* B, int n, int k);

// Matrices.
void matcpy(double* A, const double* B, int n, int m);
void matmove(double* A, const double* B, int n, int m);
void matmul(const char* tr, int n, int k, int m, double alpha, const double* A, const double* B, double beta,
            double* C);
double matdet(const double* A, int n);
int matinv(double* A, int n);
int matinv_(double* A, int n);
int solve(const char* tr, const double* A, const double* Y, int n, int m, double* X);

// Estimation.
int lsq(const double* A, const double* y, int n, int m, double* x, double* Q);
int glsq(const double* A, const double* y, const double* R, int n, int m, double* x, double* Q);
int partialsolve(const double* A, const double* y, const double* var, int n, int m, const uint32_t* mask,
                 double* x, double* v);
int filter(double* x, double* P, const double* H, const double* v, const double* R, int n, int m);
int smoother(const double* xf, const double* Qf, const double* xb, const double* Qb, int n, double* xs,
             double* Qs);

// Printing.
void matprint(const double* A, int n, int m, int p, int q);
void matfprint(const double* A, int n, int m, int p, int q, FILE* fp);
