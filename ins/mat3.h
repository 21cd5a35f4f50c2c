// Small 3-vector and 3x3 (row by row) helpers of the INS code.
#pragma once

#include <cmath>
#include <cstring>

namespace mat3 {

inline double Norm(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

inline void Copy(double* d, const double* s) {
    std::memcpy(d, s, 3 * sizeof(double));
}

// C = A B; tA / tB take the transpose.  C may alias A or B.
inline void Mul(const double* A, bool tA, const double* B, bool tB, double* C) {
    double out[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += (tA ? A[k * 3 + i] : A[i * 3 + k]) * (tB ? B[j * 3 + k] : B[k * 3 + j]);
            out[i * 3 + j] = s;
        }
    std::memcpy(C, out, sizeof out);
}

// out = A v; out may alias v.
inline void MulV(const double* A, const double* v, double* out) {
    double o[3];
    for (int i = 0; i < 3; ++i) o[i] = A[i * 3] * v[0] + A[i * 3 + 1] * v[1] + A[i * 3 + 2] * v[2];
    std::memcpy(out, o, sizeof o);
}

}  // namespace mat3
