// IAU 1980 nutation series, used by the ECI-to-ECEF rotation.
#pragma once

constexpr int kNutationTerms = 106;

// One term: multipliers of the fundamental arguments (l, l', F, D, Omega) and
// the coefficients in 0.0001 arcsecond: longitude A + B t (sine), obliquity
// C + D t (cosine), t in Julian centuries of terrestrial time from J2000.
struct NutationTerm {
    int mult[5];
    double a, b, c, d;
};

extern const NutationTerm kNutationIau1980[kNutationTerms];

// Nutation in longitude and obliquity (rad) at t for the fundamental arguments
// f = {l, l', F, D, Omega} (rad).
void nutationIau1980(double t, const double* f, double* dpsi, double* deps);
