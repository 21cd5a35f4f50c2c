#!/usr/bin/env python3
"""Writes the product-file fixtures of the antenna, precise and SBAS tests into tests/gnss/data/products.

Each file carries the cases the tests look for (comments in the tests name them). Run once; the output
is committed. Column positions matter in every format here, so the lines are built field by field.
"""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "products")


def write(name, lines):
    path = os.path.join(OUT, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("".join(l + "\n" for l in lines))


def atx(data, label):
    return f"{data:<60}{label}"


def noazi(values):
    return "   NOAZI" + "".join(f"{v:8.2f}" for v in values)


def antex():
    L = [atx("     1.4            M", "ANTEX VERSION / SYST"),
         atx("THIS COMMENT MENTIONS START OF ANTENNA", "COMMENT"),
         "short line END OF ANTENNA",
         # satellite G05, first period: slots 1 and 2, frequency 6 ignored
         atx("", "START OF ANTENNA"),
         atx("BLOCK IIA           G05                 G035      1992-079A", "TYPE / SERIAL NO"),
         atx("  2001     1     1     0     0    0.0000000", "VALID FROM"),
         atx("  2010    12    31    23    59   59.9999999", "VALID UNTIL"),
         atx("   G01", "START OF FREQUENCY"),
         atx("    279.00      1.00   2319.50", "NORTH / EAST / UP"),
         noazi([float(i) for i in range(1, 11)]),  # ten values: the tenth repeats
         atx("   G01", "END OF FREQUENCY"),
         atx("   G02", "START OF FREQUENCY"),
         atx("    280.00      2.00   2320.50", "NORTH / EAST / UP"),
         noazi([0.5 * i for i in range(25)]),  # more than 19 values: the rest ignored
         atx("   G02", "END OF FREQUENCY"),
         atx("   G06", "START OF FREQUENCY"),
         atx("      7.00      8.00      9.00", "NORTH / EAST / UP"),
         noazi([99.0] * 19),
         atx("   G06", "END OF FREQUENCY"),
         atx("", "END OF ANTENNA"),
         # satellite G05, second period, open end
         atx("", "START OF ANTENNA"),
         atx("BLOCK IIR-M         G05                 G050      2009-043A", "TYPE / SERIAL NO"),
         atx("  2011     1     1     0     0    0.0000000", "VALID FROM"),
         atx("   G01", "START OF FREQUENCY"),
         atx("    100.00    200.00    300.00", "NORTH / EAST / UP"),
         atx("   G01", "END OF FREQUENCY"),
         atx("", "END OF ANTENNA"),
         # receiver antennas
         atx("", "START OF ANTENNA"),
         atx("AOAD/M_T        NONE", "TYPE / SERIAL NO"),
         atx("   G01", "START OF FREQUENCY"),
         atx("      0.50      1.50     90.00", "NORTH / EAST / UP"),
         atx("   G01", "END OF FREQUENCY"),
         atx("   G02", "START OF FREQUENCY"),
         atx("      1.00      2.00    120.00", "NORTH / EAST / UP"),
         atx("   G02", "END OF FREQUENCY"),
         atx("   G05", "START OF FREQUENCY"),
         atx("      3.00      4.00    130.00", "NORTH / EAST / UP"),
         atx("   G05", "END OF FREQUENCY"),
         atx("", "END OF ANTENNA"),
         atx("", "START OF ANTENNA"),
         atx("TRM59800.00     SCIS    12345", "TYPE / SERIAL NO"),
         atx("   G01", "START OF FREQUENCY"),
         atx("     10.00     20.00     30.00", "NORTH / EAST / UP"),
         atx("      5.00      6.00", "NORTH / EAST / UP"),  # two numbers: ignored
         atx("   G01", "END OF FREQUENCY"),
         atx("   G99999999999999999999999", "START OF FREQUENCY"),  # hostile number: no slot
         atx("     77.00     77.00     77.00", "NORTH / EAST / UP"),
         atx("", "END OF ANTENNA"),
         # hostile: over-long type and serial fields, an over-long line
         atx("", "START OF ANTENNA"),
         "T" * 30 + "S" * 40 + "  TYPE / SERIAL NO",
         "X" * 400,
         atx("", "END OF ANTENNA"),
         ]
    write("antennas.atx", L)


def ngs():
    def nums(vs):
        return "".join(f"{v:8.1f}" for v in vs)
    L = ["                      NGS antenna calibrations",
         "   comment with a bar at column 61".ljust(61) + "| skipped",
         "AOAD/M_T        NONE    NGS (  4) 02/11/25" + " " * 30 + "TAIL-BEYOND-61",
         nums([0.0, 1.5, 90.0]),
         nums([0.0, -0.1, -0.3, -0.6, -1.0, -1.4, -1.8, -2.1, -2.3, -2.4]),
         nums([-2.4, -2.3, -2.0, -1.6, -1.1, -0.6, 0.0, 0.6, 1.0]),
         nums([-0.1, 0.6, 120.0]),
         nums([0.0, -0.2, -0.4, -0.7, -1.1, -1.5, -1.9, -2.2, -2.4, -2.5]),
         nums([-2.5, -2.4, -2.1, -1.7, -1.2, -0.7, -0.1, 0.5, 0.9]),
         "INCOMPLETE ANTENNA",
         nums([1.0, 2.0, 3.0]),
         nums([1.0] * 10),
         "TRM59800.00     SCIS",
         nums([1.0, 2.0, 3.0]),
         nums([0.1 * i for i in range(10)]),
         nums([1.0] * 9),
         nums([4.0, 5.0, 6.0]),
         nums([2.0] * 10),
         nums([3.0] * 5),  # five of nine: the rest stay 0
         nums([9.0] * 10),  # after the sixth line: ignored
         ]
    write("antennas.ngs", L)


def stations():
    write("stations.pos", [
        "% latitude longitude height name",
        "# comment",
        "  35.5  139.25   45.0  ABCD",
        "  bad line here",
        "  12.0  13.0",
        "  -33.75  151.0  12.5  SYDN extra fields",
        "  60.0  10.0  100.0  VERYLONGSTATIONNAME_XYZ",
    ])


def blq():
    def row(base):
        return "  " + " ".join(f"{base + 0.00001 * j:.5f}" for j in range(11))
    L = ["$$ Ocean loading displacement", "$$", "  ONSA",
         "$$ ONSA,  RADI TANG  lon/lat:   11.9255   57.3953    45.609",
         row(0.001),
         "  .1 .2 .3 .4 .5 .6 .7 .8 .9 .10",  # ten numbers: not a row
         row(0.002), row(0.003), row(0.004), row(0.005), row(0.006),
         "  ONSAVERYLONGSTATIONNAME", row(0.5), row(0.5), row(0.5), row(0.5), row(0.5), row(0.5),
         "  KIRU", row(0.1), row(0.2), row(0.3), row(0.4)]
    write("ocean.blq", L)


def erp():
    L = ["version 2",
         " MJD      Xpole   Ypole  UT1-UTC    LOD  Xsig  Ysig   UTsig LODsig  Nr Nf Nt     Xrt    Yrt",
         '               10**-6"        .1us    .1us/d    10**-6"     .1us  .1us/d       10**-6"/d',
         " 58000.50  100000  200000 -1000000  10000   10   10   10   10  10 10 10   1000  -2000  10  10",
         " 58001.50  110000  190000 -1010000  12000   10   10   10   10  10 10 10   1000  -2000  10  10",
         " 58002.50  120000  180000 -1022000  14000   10   10   10   10  10 10 10   3000  -4000  10  10",
         " 58003.50 1 2 3"]
    write("igs.erp", L)


def sp3_header(typ, ns, sats, tsys, t0):
    L = [f"#c{typ}{t0} {3:6d} ORBIT IGS14 HLM  IGS",
         "## 1930 518400.00000000   900.00000000 57754 0.0000000000000",
         f"+  {ns:3d}   " + "".join(sats).ljust(51, "0"),
         "+        " + "0" * 51, "+        " + "0" * 51, "+        " + "0" * 51, "+        " + "0" * 51,
         "++         " + "  0" * 17, "++         " + "  0" * 17, "++         " + "  0" * 17,
         "++         " + "  0" * 17, "++         " + "  0" * 17,
         f"%c G  cc {tsys} ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc",
         "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc",
         "%f  1.2500000  1.025000000  0.00000000000  0.000000000000000",
         "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000",
         "%i    0    0    0    0      0      0      0      0         0",
         "%i    0    0    0    0      0      0      0      0         0",
         "/* comment", "/* comment", "/* comment", "/* comment"]
    assert len(L) == 22
    return L


def ep(h, m):
    return f"*  2017  1  1 {h:2d} {m:2d}  0.00000000"


def pline(kind, sat, x, y, z, c, ex=(10, 11, 12), ec=100, cpred=" ", opred=" "):
    s = f"{kind}{sat}{x:14.6f}{y:14.6f}{z:14.6f}{c:14.6f}"
    s += f" {ex[0]:2d} {ex[1]:2d} {ex[2]:2d} {ec:3d}"
    s = s.ljust(75) + cpred + "   " + opred
    return s


def sp3():
    t0 = "2017  1  1  0  0  0.00000000"
    bad = 999999.999999
    a = sp3_header("P", 3, ["G01", "G02", "R01"], "GPS", t0)
    a += [ep(0, 0),
          pline("P", "G01", 10000.0, 20000.0, 5000.0, 12.5),
          pline("P", "G02", bad, 15000.0, -5000.0, -3.25),     # X absent
          pline("P", "R01", 11000.0, -12000.0, 19000.0, bad),  # clock absent, epoch still holds data
          "*  not an epoch line",
          ep(0, 15),
          pline("P", "G01", 10001.0, 20001.0, 5001.0, 12.6, cpred="P", opred="P"),  # predicted
          pline("P", "G02", 14000.0, 15001.0, -5001.0, -3.26),
          "PX99  garbage line of no satellite",
          ep(0, 30),  # no satellite holds a value: not kept
          pline("P", "G01", 0.0, 0.0, 0.0, 0.0),
          pline("P", "G02", bad, bad, bad, bad),
          "P",
          "EOF"]
    write("a.sp3", a)
    b = sp3_header("V", 2, ["G02", "E11"], "GPS", t0)
    b += [ep(0, 15),
          pline("V", "G02", 1.0, 2.0, 3.0, 4.0),  # velocity before any position: nothing stored
          pline("P", "G02", 14100.0, 15100.0, -5100.0, -3.5),
          pline("V", "G02", 10.0, -20.0, 30.0, 5.0, ex=(5, 6, 7), ec=50),
          pline("P", "E11", 20000.0, 1000.0, 2000.0, 1.0),
          "EOF"]
    write("b.sp3", b)
    write("c.txt", b)  # same text, not a product name: never read
    u = sp3_header("P", 1, ["G07"], "UTC", t0)
    u += [ep(0, 0), pline("P", "G07", 1.0, 2.0, 3.0, 4.0), "EOF"]
    write("utc/u.sp3", u)
    # hostile: more satellites announced than lines, an over-long line, fields that are no numbers
    h = sp3_header("P", 99, ["G01"], "GPS", t0)
    h += [ep(0, 0),
          pline("P", "G01", 1.0, 2.0, 3.0, 4.0),
          "PG02" + "9" * 1500,
          "PG03  abcdefghijklmnopqrstuvwxyz" + "x" * 80,
          pline("P", "G04", 1e9, -1e9, 1.0, 2.0, ex=(99, 99, 99), ec=999),  # fields overflow their columns
          ep(0, 15), "EOF"]
    write("hostile/h.sp3", h)


def dcb():
    def line(word, value):
        return f"{word:<26}{value:9.3f}    0.010"
    write("p1p2.dcb", [
        "CODE'S MONTHLY P1-P2 DCB SOLUTION",
        line("G03", 9.0),  # before any header: ignored
        "DIFFERENTIAL (P1-P2) CODE BIASES FOR SATELLITES AND RECEIVERS:",
        "PRN / STATION NAME        VALUE (NS)  RMS (NS)",
        "***   ****************    *****.***   *****.***",
        line("G01", -1.234),
        line("G02", 0.0),  # zero: ignored
        line("R01", 2.0),
        line("X99", 1.0),  # no satellite
        line("G    ALGO", 3.0),
        line("R    ALGO", 4.0),
        line("G    NOPE", 5.0),  # no such station
        "W" * 250,  # one over-long word
        "DIFFERENTIAL (P1-C1) CODE BIASES FOR SATELLITES AND RECEIVERS:",
        line("G01", 0.5),
    ])


def fcb():
    write("bias.fcb", [
        "# fractional cycle biases",
        "2017/01/01 00:15:00.0 2017/01/01 00:30:00.0 G01 0.7 0.07 0.8 0.08 0.9 0.09",
        "2017/01/01 00:00:00.0 2017/01/01 00:15:00.0 G01 0.1 0.01 0.2 0.02 0.3 0.03",
        "2017/01/01 00:00:00.0005 2017/01/01 00:15:00.0 G02 0.4 0.04 0.5 0.05",  # 17 items, same record
        "2017/01/01 00:00:00.0 2017/01/01 00:15:00.0 G03 0.4 0.04 0.5",  # 16 items: ignored
        "2017/01/01 00:00:00.0 2017/01/01 00:15:00.0 G04 0.1 0.01 0.2 0.02 # 0.3 0.03",  # cut at '#'
        "2017/01/01 00:00:00.0 2017/01/01 00:15:00.0 Q77 0.1 0.01 0.2 0.02 0.3 0.03",  # no satellite
        "2017/01/01 00:00:00.0 2017/01/01 00:15:00.0 " + "G" * 60 + " 0.1 0.01 0.2 0.02 0.3 0.03",
        "2017/01/01 00:30:00.0 2017/01/01 00:45:00.0 E01 1.1 0.11 1.2 0.12 1.3 0.13",
    ])


def sbas():
    hx = "".join(f"{(i * 37 + 5) & 0xFF:02X}" for i in range(28)) + "C3"
    write("sbas/a.sbs", [
        f"1930 518400 122  2 : {hx}",
        f"1930 518399.6 120 62 : {hx[:20]}",  # short data: the rest 0
        f"1930 518401 129  3 : ZZ{hx[2:]}",  # a pair that does not parse
        "1930 518402 122  2   no separator",
        f"#RAWWAASFRAMEA,COM1,0,77.5,SATTIME,1930,518403.000,00000000,58e4,1234;34,138,9,{hx}*12345678",
        "#RAWWAASFRAMEA,COM1,0,77.5,SATTIME,1930,518404.000,00000000,58e4,1234 no semicolon",
        f"$FRMA,512,518405.0,131,1,2,{hx}",
        "$FRMA,512,518406.0,131,1",  # missing commas
        f"1930 1e300 122  2 : {hx}",  # seconds the record cannot hold
        "garbage",
        "1930 518402 124  2 : " + "AB" * 200,  # an over-long line: the tail is a line of its own
    ])
    write("sbas/b.ems", [
        f"122 69 01 01 00 00 00 9 {hx}",
        f"122 70 01 06 00 00 00 10 {hx}",
        "122 7 1 1 0 0 0 10",  # ends before the data column
        f"127 07 01 01 00 00 00 9 {hx}",
    ])
    write("sbas/c.txt", [f"1930 518400 122  2 : {hx}"])


if __name__ == "__main__":
    antex(); ngs(); stations(); blq(); erp(); sp3(); dcb(); fcb(); sbas()
