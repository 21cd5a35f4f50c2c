// Gauss-Krueger (transverse Mercator) and UTM grid coordinates.
//
// Angles are radians at every interface.  The Gauss-Krueger parameters and the
// UTM parameters are each one program-wide record; set-up calls replace a record
// under a lock and every computation works on a copy taken under that lock, so
// tasks may set up and compute at the same time.
#pragma once

#include <cstdint>

struct ProjectionParams {
    double a;              // semi-major axis (m)
    double f;              // flattening
    int32_t kind;          // 1-5 ellipsoid preset, 6 parameters given directly, other: not set up
    double b;              // semi-minor axis (m)
    double e;              // first eccentricity
    double e2;             // first eccentricity squared
    double ep;             // second eccentricity
    double ep2;            // second eccentricity squared
    double arc[5];         // meridian-arc coefficients
    int32_t zoneWidth;     // degrees (6; 3 is understood by the zone rules)
    double falseNorthing;  // m
    double falseEasting;   // m
    double scale;
};

// Selector 0: the Gauss-Krueger record; any other value: the UTM record.
int SetCoordinatePara(int selector, double a, double f, double falseNorthing, double falseEasting,
                      double scale);
// Ellipsoid presets 1 CGCS2000, 2 WGS 84, 3 PZ-90, 4 Krassovsky 1940, 5 IAG 1975.
int SetCoordinate(int selector, int kind);
int SetCoordinate_UTM();

// Gauss-Krueger northing and easting (ne[0], ne[1], m) of a WGS 84 geodetic
// position, with an ECEF datum shift (m) and a central meridian (0: the zone's own).
void CalcGaussXY(double* ne, const double* pos, double dx, double dy, double dz, double L0);
// Classical series: x from the equator, y from the central meridian, unscaled.
void BL2GaussXY(int selector, double* x, double* y, double B, double L, double L0);
// Krueger series on the Gauss-Krueger ellipsoid, unscaled.
void BL2GaussXY_Ex(double* x, double* y, double B, double L, double L0);
// Series with scale k and origin latitude B0 on the Gauss-Krueger ellipsoid.
void BL2GaussXY_Ex_Poland(double* x, double* y, double B, double L, double L0, double k, double B0);
// Inverse of the classical series on the Gauss-Krueger ellipsoid.
void GaussXY2BL(double* B, double* L, double x, double y, double L0);

// Central meridian (rad) of the zone of a longitude (rad); mode 1 counts from -180 deg.
double MidLongit(int mode, int zoneWidth, double lon);
double UTMCentralMeridian(int zone);
// UTM zone of a position; bandZone[0] is the band letter ('*' outside -80..84 deg), bandZone[1] the zone.
int UTMLatLon2Zone(const double* pos, int* bandZone);
// UTM northing and easting (ne[0], ne[1], m); zone 1-60 fixes the central meridian, 0 takes it
// from the longitude.  bandZone (may be null) receives the band letter and zone.
void CalcUTMXY(int zone, double* ne, const double* pos, int* bandZone);
