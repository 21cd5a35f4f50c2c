// The INS engine's common mathematics: angle wrapping, frames (ECEF, geodetic,
// east-north-up), attitude conventions and their conversions, lever arms,
// gravity and Coriolis, covariance helpers, GPS-week time routines, the clock
// bias predictor, rotation and covariance checks, bit flags.
//
// Conventions: angles in radians unless a routine says degrees; a geodetic
// position is [latitude, longitude, height]; matrices are row-major 3 x 3
// (ins/igt_matrix.h).  Attitude triple [roll, pitch, yaw]: euler2ctm gives
// C = Rz(yaw) Rx(pitch) Ry(roll), taking body vectors (x right, y forward, z
// up) to the local level frame; yaw is counter-clockwise, so the heading of a
// horizontal vector atan2(east, north) is -yaw.  The "zyx" pair uses the
// aerospace triple [phi, theta, psi] (navigation to body).  Quaternions are
// [x, y, z, w], scalar last.  Times are seconds of the GPS week or continuous
// GPS seconds (week * 604,800 + seconds of week).
//
// Every routine works on caller storage and keeps no state, so any task may
// call them at the same time.
#pragma once

#include <cstdint>

#include "ipc/ins_records.h"

// WGS-84 and Earth constants of the engine.
constexpr double IGT_WGS84_A = 6378137.0;
constexpr double IGT_WGS84_E2 = 0.00669437999014138;
constexpr double IGT_GM = 3.986004418e14;
constexpr double IGT_OMEGA_E = 7.292115e-5;
constexpr double IGT_CLIGHT = 299792458.0;
constexpr double IGT_WEEK_SECONDS = 604800.0;

// ---- angles and wrapping ----
double matlab_mod(double x, double m);
double wrapTo360(double x);  // degrees into [0, 360); positive multiples give 360
double wrapTo2Pi(double x);  // the same with 2 pi
double wrapToPi(double x);   // into [-pi, pi]
void angle_continue(double* p, double* q, int n);
double vec2heading(const double* v);  // atan2(e, n); 0 for null
double vec2yaw(const double* v);      // -atan2(e, n)
double vec2pitch(const double* v);
void vec2euler(const double* v, double* euler);  // [0, pitch, yaw], each within [-pi, pi]
// Angle between two directions: acos of the dot product of the unit vectors
// (a zero vector used unchanged), the product held within [-1, 1].
double vec_angle(const double* u, const double* v);
double error_vec2pitch(const double* v, const double* err);
double error_vec2yaw(const double* v, const double* err);
void error_vec2euler(const double* v, const double* err, double* out);

// ---- frames and geodesy ----
// One closed-form step.  Above 89 degrees of latitude the height is taken as
// z / sin(lat) - N (1 - e^2), which keeps its precision up to the axis.
void ecef2geodetic(const double* r, double* pos);
// Borkowski's exact conversion; on the axis +-pi/2 and |z| - b.
void ecef2ellipsoid(const double* r, double* pos);
void geodetic2ecef(const double* pos, double* r);
void geodetic2ecef_ecc(const double* pos, double* r);
void geodetic2enu(const double* pos, const double* ref, double* enu);
void ctm_ecef2enu(double* C, double lat, double lon);
void calc_ctm_ecef2enu(const double* r, double* C);
void bsln2enu(const double* bsln, double* enu);  // [length, azimuth, elevation]
double bsln_vec_heading(const double* a, const double* b, const double* C, double* length);
double rotation_transmit_offset(const double* r, const double* s);
double dual_ant_bz_sd(const double* t, double sigma);
double vec_norm(double* v);                           // 3-vector in place; returns the length
double vec_norm_other(const double* v, double* out);  // into out
void vec_xyz2yxz(const double* v, double* out);

// ---- attitude ----
void euler2ctm(const double* euler, double* C);
void ctm2euler(const double* C, double* euler);
void euler2ctm_zyx(const double* euler, double* C);
void ctm2euler_zyx(const double* C, double* euler);
void quat2ctm(const double* q, double* C);
void ctm2quat(const double* C, double* q);
double quat_norm(const double* q, double* out);
// flag 0: out = [v x]; otherwise out (3) = the vector of the skew part of C.
void skew_symmetric(const double* in, double* out, int flag);
double ctm_orth_norm(const double* C, double* out);
void ctm_corr_error(const double* C, const double* phi, double* out);
void diff_euler(const double* a, const double* b, int flag, double* out);
void euler_rate(const double* t, const double* w, double* out);
void rbv2rvb_xyz(const double* in, double* out);  // degrees
void dualla2rotation(const double* ant1, const double* ant2, double* bsln, double* euler, double* C);
void dual_vec_align(const double* a, const double* b, const double* g, const double* C, double* euler,
                    double* Cout);
// 1 when trace(C) + 1 > 0; else the level-1 warning and 0; 0 for null.
int check_ctm(const double* C, int id, double time);

// ---- lever arms ----
void tran_la_pos(const double* p, const double* l, const double* C, double* out);
void tran_la_vel(const double* v, const double* l, const double* C, const double* w, double* out);
void tran_la_acc(const double* a, const double* l, const double* C, const double* w, const double* wdot,
                 double* out);

// ---- gravity and Coriolis ----
// Zonal model through degree six; the eight coefficients are recomputed into
// the cache when recompute is set, else read from it.
void gravitation_ecef(const double* r, double* cache, int recompute, double* g);
void gravity_ecef(const double* r, double* cache, int recompute, double* g);
void coriolis_force(const double* v, double* out);

// ---- covariance ----
void cov_mat2vec(const double* P, double* v);
void cov_vec2mat(const double* v, double* P);
void cov_cvt_frame(const double* P, const double* C, int flag, double* out);
void mat_diag2diag(double* big, const double* small, const int* index, int count, int size);
void mat_vec2diag(double* big, const double* v, const int* index, int count, int size);
double cov2error_index(const double* P, int size, const int* index, int count);
double cov2error(const double* P, int count);  // count 0-3, else 0
double diag_sum_sqrt(const double* P, int size);
// 0 for a null matrix, fewer rows than entries or a listed index outside the matrix.
double diag_sum_sqrt_idx(const double* P, int size, const int* index, int count);
double vec_sum_sqrt(const double* v, int n);
// 0 for a null vector, n < count or a listed index outside 0..n-1.
double vec_sum_sqrt_idx(const double* v, int n, const int* index, int count);
double vec_mean(const double* v, int n);
int mat_mean(const double* A, int rows, int cols, int mode, double* out);
int check_error_matrix(const double* P, int count, int size, int id, double time);
void repair_error_matrix(double* P, int size);

// ---- time ----
double time_diff(int mode, double t1, double t2);
double time_later(int mode, double t1, double t2);
int time_close(double t1, double t2, double tolerance);
int time_span_week(double t1, double t2);
int isintsec(double t);
double time_sow(double t);
int time_week(double t);
double time2weeksow(double t, int* week);
// week * 604,800 + seconds, the product in 64 bits (right for any week).
double weeksow2time(int week, double sow);
double time_pre(int week, int* flag, double sow);
double log_time(double t);
int data_week();
double predict_clock_bias(ClockBiasRecord* clock, int disable, double t, double dt);

// ---- flags, diagnostics, hooks ----
void flag_on(uint32_t* flag, uint32_t bits);
void flag_off(uint32_t* flag, uint32_t bits);
void log_upt_obs(uint32_t mask, char* buffer, int length);
int debug_ie();
void debug_post(const void* any);
