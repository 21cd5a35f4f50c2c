// Coordinates: ECEF and geodetic positions, local east/north/up frames and
// covariances, solution covariances, degrees-minutes-seconds, and the
// ECI-to-ECEF rotation.
//
// Positions are ECEF {x, y, z} (m) or geodetic {latitude, longitude (rad),
// ellipsoidal height (m)}; 3 x 3 matrices are column-major.
//
// eci2ecef() keeps the last rotation it computed and returns it again for a
// time within 0.01 s of it; that cache is shared by all tasks and guarded by
// one mutex (held only to read or replace it, never while computing).
#pragma once

#include "gnss/gnss_types.h"
#include "gnss/solution.h"

// ECEF to geodetic on WGS 84, on the Krassovsky ellipsoid, and on the ellipsoid
// of semi-major axis a (m) and flattening f.
void ecef2pos(const double* r, double* pos);
void ecef2pos54(const double* r, double* pos);
void ecef2pos_prototype(const double* r, double* pos, double a, double f);
// Geodetic on WGS 84 to ECEF.
void pos2ecef(const double* pos, double* r);

// ECEF-to-ENU rotation at a geodetic position, and its use on vectors and
// covariances.
void xyz2enu(const double* pos, double* E);
void ecef2enu(const double* pos, const double* r, double* e);
void enu2ecef(const double* pos, const double* e, double* r);
void covenu(const double* pos, const double* P, double* Q);
void covecef(const double* pos, const double* Q, double* P);

// Position and velocity covariances of a solution <-> symmetric 3 x 3 matrices.
void soltocov(const Solution* sol, double* P);
void covtosol(const double* P, Solution* sol);
void soltocov_vel(const Solution* sol, double* P);
void covtosol_vel(const double* P, Solution* sol);

// Degrees <-> {degrees, minutes, seconds}; the sign is on the degrees value
// (a negative zero marks a negative angle smaller than one degree).
void deg2dms(double deg, double* dms, int ndec);
double dms2deg(const double* dms);

// ECI-to-ECEF rotation U (IAU 1976 precession, IAU 1980 nutation) at UTC time
// tutc with earth rotation parameters erpv = {pole x (rad), pole y (rad),
// UT1 - UTC (s)}; the Greenwich mean sidereal time (rad) goes to gmst unless null.
void eci2ecef(GnssTime tutc, const double* erpv, double* U, double* gmst);

// A solution's covariance as stored (six floats: xx, yy, zz, xy, yz, zx) to the
// symmetric 3x3 matrix (row by row), and back.
void floatsToCov(const float* q, double* P);
void covToFloats(const double* P, float* q);
