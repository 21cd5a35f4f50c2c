// Self-check reports: the error table, the GNSS checks' scenarios (levels,
// voltage limits, correction link and stability, systems and codes against the
// base, sky and temperature) and the INS checks' order, conditions and levels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gnss/satno.h"
#include "hal/hal_state.h"
#include "hal/output/self_check.h"
#include "hal_record.h"

namespace {

// ---- the table, typed again ----

struct Row {
    const char* code;
    const char* title;
    const char* description;
};
const Row kTable[36] = {
    {"E001", "Abnormal received frequencies",
     "One or more navigation system can't receive first frequency like L1, B1 etc."},
    {"E002", "Abnormal antenna feed", "Antenna feed exceeds normal range."},
    {"E003", "GLONASS bias not corrected",
     "After the access to the base station correction data, it shows floating point solution."},
    {"E004", "Operating frequency does not match",
     "Signals received by rover contains some systems or frequencies that base dosen't have."},
    {"E005", "No base station position", "No base station coordinates."},
    {"E006", "The antenna of base station was blocked",
     "After getting access to the RTCM correction data, the number of satellites is less than 15."},
    {"E007", "Unstable correction data link",
     "Unstable differential age(more than 15s); Floating Point solution or Single Point solution"},
    {"E008", "Multiple base stations",
     "Unable to keep Fixed solution status; Wrong Fixed solution; Regular slip of position."},
    {"E009", "receiver temperature is too high",
     "The FPGA module can not work normally; the temperature of FPGA is too high (> 105 Degree); The "
     "receiver has no data output and no response to command."},
    {"E010", "Severe blockage",
     "The number of satellites tracked are less than 10 and with low CNR (<40dB)."},
    {"E011", "No RTCM correction data", "Single point solution"},
    {"E012", "No ANT1 Lever Arm",
     "The navigation center was moved to ANT1 phase center, can be aligned but exist deviation."},
    {"E013", "No ANT2 Lever Arm",
     "Unable to assist alignment, or alignment error leading to large deviation in attitude."},
    {"E014", "No User Lever Arm", "The position output point is the navigation center."},
    {"E015", "The Lever Arm of dual-antenna is reverse",
     "Obvious deviation in navigation results, output attitude is reverse to real attitude."},
    {"E016", "Position deviation of dual antenna lever arm",
     "Obvious deviation in navigation results, dynamic positioning results drift."},
    {"E017", "The horizontal distance of dual antenna is too close",
     "Unable to assist alignment, not high accuracy In attitude."},
    {"E018", "Vector length of dual antenna  lever arms was wrong",
     "The vector length of dual antenna lever arm is not consistent with the real baseline length."},
    {"E019", "RBV was not set",
     "If the default RBV deviates a lot from real one, there will be large deviation in attitude and drift "
     "in position; otherwise no obvious phenomenon."},
    {"E020", "RBU was not configured", "The attitude results Is the default frame attitude."},
    {"E021", "RBV error", "Obvious deviation in navigation results, dynamic positioning results drift."},
    {"E022", "Misalignment", "Initialization alignment was not completed."},
    {"E023", "Alignment position is not available", "Unable to complete initial alignment."},
    {"E024", "Alignment velocity is not available", "Unable to complete initial alignment."},
    {"E025", "Alignment azimuth is not available", "Unable to assist alignment."},
    {"E026", "Dual antenna heading is not available", "Unable to assist alignment."},
    {"E027", "Insufficient alignment speed", "Unable to complete dynamic alignment."},
    {"E028", "High variance in attitude", "Unable to complete alignment."},
    {"E029", "The carrier may travel in reverse",
     "Unable to complete alignment or after finished alignment the attitude results are contrary to real "
     "attitude."},
    {"E030", "IMU data error", "Possible to get abnormal navigation results."},
    {"E031", "IMU time error", "Possible to get abnormal navigation results."},
    {"E032", "Position error", "Large error between INS position and RTK position."},
    {"E033", "Velocity error", "Large error between INS velocity and RTK velocity."},
    {"E034", "Attitude error",
     "Large error between INS attitude and RTK velocity vector results or dual antenna heading results."},
    {"E035", "INS frequently reset", ""},
    {"E036", "Large difference in Base coordinates and actual position", ""},
};

TEST(SelfCheckTable, CodesTitlesDescriptions) {
    for (int i = 0; i < 36; ++i) {
        EXPECT_STREQ(m_pErrInfo[i].code, kTable[i].code);
        EXPECT_STREQ(m_pErrInfo[i].title, kTable[i].title) << kTable[i].code;
        EXPECT_STREQ(m_pErrInfo[i].description, kTable[i].description) << kTable[i].code;
    }
    EXPECT_EQ(std::string(m_pErrInfo[0].recommendation).substr(0, 12), "Recommended:");
    EXPECT_STREQ(m_pErrInfo[6].recommendation, "");
}

// ---- GNSS ----

ObsData Obs(int sat, int s0, int s1, int code0 = 1, int code1 = 0) {
    ObsData o{};
    o.sat = static_cast<uint8_t>(sat);
    o.snr[0] = static_cast<uint8_t>(s0);
    o.snr[1] = static_cast<uint8_t>(s1);
    o.code[0] = static_cast<uint8_t>(code0);
    o.code[1] = static_cast<uint8_t>(code1);
    return o;
}

struct Gnss : ::testing::Test {
    SelfCheckFacts f{};
    std::vector<ObsData> master, slave, base;
    SelfCheckReport rep{};
    std::string text;
    void SetUp() override {
        f.level = 3;
        f.boardType = 3;
        f.antennaVolt[0] = f.antennaVolt[1] = 5.0;
        f.haveState = 1;
        f.maxAge = 60;
        f.lastStatus = 1;
        f.temperature = 50;
        f.link.diffAge = 2.0;
        f.link.ageHistory[0] = 1;
        f.link.ageHistory[1] = 2;
        f.link.ageHistory[2] = -1;
        f.link.basePos[0] = -2.8e6;
        f.link.baseSats = 20;
        f.link.gloBiasCorrected = 1;
        // Twelve GPS satellites strong on both slots, at both antennas and the base.
        for (int s = 1; s <= 12; ++s) {
            master.push_back(Obs(s, 180, 170, 1, 2));
            slave.push_back(Obs(s, 180, 170, 1, 2));
            base.push_back(Obs(s, 180, 170, 1, 2));
        }
    }
    int Run(int size = 16384) {
        SelfCheckPackager p{static_cast<int>(master.size()),
                            static_cast<int>(slave.size()),
                            static_cast<int>(base.size()),
                            master.data(),
                            slave.data(),
                            base.data()};
        std::vector<char> buf(static_cast<size_t>(size) + 16, '#');
        const int r = SelfCheck_Gnss(&f, &p, &rep, buf.data(), size);
        for (size_t i = static_cast<size_t>(size); i < buf.size(); ++i)
            EXPECT_EQ(buf[i], '#') << "written past";
        text = buf.data();
        return r;
    }
    // The codes of the entries, in order.
    std::string Codes() const {
        std::string c;
        for (size_t at = 0; (at = text.find('E', at)) != std::string::npos; ++at)
            if (at + 5 <= text.size() && text[at + 4] == ':' && (at == 0 || text[at - 1] == '\n'))
                c += (c.empty() ? "" : " ") + text.substr(at, 4);
        return c;
    }
};

TEST_F(Gnss, AllPassAndLevelZero) {
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(rep.correctionLink, 1);
    EXPECT_EQ(rep.skyOk, 1);
    f.antennaVolt[0] = 9;
    f.temperature = 200;
    f.level = 0;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(rep.antennaFeedOk, 0);  // the report is filled whatever the level
    EXPECT_EQ(rep.temperatureOk, 0);
}

TEST_F(Gnss, FirstFrequencies) {
    master.clear();
    // Five GPS satellites: one with a first-slot value, three with a second-slot value.
    master.push_back(Obs(1, 160, 160));
    master.push_back(Obs(2, 0, 160));
    master.push_back(Obs(3, 0, 160));
    master.push_back(Obs(4, 0, 0));
    master.push_back(Obs(5, 0, 0));
    for (int s = 6; s <= 15; ++s) slave.push_back(Obs(s, 180, 170));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(rep.firstFreqOk, 0);
    EXPECT_EQ(text.substr(0, 90),
              "E001:Abnormal received frequencies\nANT0 can't receive GPS first frequency\nDescription:One ");
    // Twelve failing system/antenna pairs: the detail group stops at 255 characters.
    master.clear();
    slave.clear();
    const int sys[6] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_CMP, SYS_IRN};
    for (int s : sys)
        for (int prn = 1; prn <= 4; ++prn) {
            const int sat = satno(s, s == SYS_QZS ? 192 + prn : prn);
            master.push_back(Obs(sat, 0, 160));
            slave.push_back(Obs(sat, 0, 160));
        }
    base = master;
    EXPECT_EQ(Run(), 0);
    const size_t start = text.find('\n') + 1, end = text.find("Description:");
    EXPECT_LE(end - start, 255u);
    EXPECT_EQ(text.substr(start, 39), "ANT0 can't receive GPS first frequency\n");
}

TEST_F(Gnss, AntennaVoltageLimits) {
    struct Limit {
        int type;
        double lo, hi;
    };
    const Limit rows[] = {{2, 4.2, 5.42},   {3, 4.14, 5.48}, {4, 4.14, 5.48}, {5, 4.1, 5.5},
                          {6, 4.1, 5.5},    {7, 4.14, 5.48}, {8, 4.1, 5.5},   {9, 4.14, 5.48},
                          {10, 4.14, 5.48}, {1, 4.1, 5.5},   {11, 4.1, 5.5},  {0, 4.1, 5.5}};
    for (const Limit& l : rows) {
        double lo, hi;
        SelfCheck_VoltLimits(l.type, &lo, &hi);
        EXPECT_EQ(lo, l.lo) << l.type;
        EXPECT_EQ(hi, l.hi) << l.type;
    }
    f.antennaVolt[0] = 5.45;
    f.boardType = 2;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Codes(), "E002");
    EXPECT_NE(text.find("\nANT1 Volt = 5.450V (Normal Range 4.200V - 5.420V)\nDescription:"),
              std::string::npos)
        << text;
    f.boardType = 3;
    EXPECT_EQ(Run(), 1);
    // The voltage lines appear from level 2 only; a failed feed lets E010 pass.
    f.boardType = 2;
    f.level = 1;
    master.resize(3);
    slave.clear();
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(rep.skyOk, 1);
    // Without receiver state the feed check passes.
    f.haveState = 0;
    f.level = 3;
    master.clear();
    for (int s = 1; s <= 12; ++s) master.push_back(Obs(s, 180, 170, 1, 2));
    EXPECT_EQ(Run(), 1) << text;
}

TEST_F(Gnss, NoCorrectionsAtLevel3) {
    f.link.diffAge = 0;
    base.clear();
    f.link.baseSats = 0;
    f.link.basePos[0] = 0;
    f.link.gloBiasCorrected = 0;
    f.link.ageHistory[0] = 99;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Codes(), "E004 E011");
    EXPECT_NE(text.find("E004:Operating frequency does not match\nGPS system not match\nDescription:"),
              std::string::npos);
    EXPECT_EQ(rep.correctionLink, 0);
    EXPECT_EQ(rep.linkStable, 1);
    // Level 2: E011 is not reported; E004 is.
    f.level = 2;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Codes(), "E004");
    // A differential age above maxtdiff is no link either.
    f.link.diffAge = 61;
    EXPECT_EQ(rep.correctionLink, 0);
}

TEST_F(Gnss, LinkChecksAndOrder) {
    f.link.basePos[0] = 0;        // E005
    f.link.baseSats = 14;         // E006
    f.link.ageHistory[1] = 12;    // 1 -> 12: a jump of 11 s: E007
    f.link.baseMismatch = 1;      // E036
    f.link.gloBiasCorrected = 0;  // E003
    f.temperature = 105.5;        // E009
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Codes(), "E003 E005 E006 E007 E009 E036");
    // Multiple bases: E008 reported, E003 and E004 pass.
    f.link.multipleBase = 1;
    base.clear();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Codes(), "E005 E006 E007 E008 E009 E036");
    // Level 1 leaves out E003, E004 and E007.
    f.level = 1;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Codes(), "E005 E006 E008 E009 E036");
    // The report stops at the caller's size.
    f.level = 3;
    EXPECT_EQ(Run(60), 0);
    EXPECT_EQ(text.size(), 59u);
}

TEST_F(Gnss, LinkStability) {
    struct Case {
        std::vector<double> ages;
        int lastStatus, stable;
    };
    const Case cases[] = {
        {{1, 2, 3}, 1, 1},      {{1, 10.9}, 1, 1}, {{1, 11}, 1, 0}, {{14.9}, 1, 1},       {{15}, 1, 0},
        {{1, 2, 15, -1}, 1, 0}, {{30, 60}, 0, 1},  {{}, 1, 1},      {{5, -1, 100}, 1, 1},
    };
    for (const Case& c : cases) {
        for (double& a : f.link.ageHistory) a = -1;
        for (size_t i = 0; i < c.ages.size(); ++i) f.link.ageHistory[i] = c.ages[i];
        f.lastStatus = c.lastStatus;
        Run();
        EXPECT_EQ(rep.linkStable, c.stable) << c.ages.size() << " " << (c.ages.empty() ? 0 : c.ages.back());
    }
    for (double& a : f.link.ageHistory) a = 3;  // 31 values, none ending them
    Run();
    EXPECT_EQ(rep.linkStable, 1);
}

TEST_F(Gnss, SystemsAndCodesAgainstTheBase) {
    // A system the base lacks.
    master.push_back(Obs(satno(SYS_CMP, 7), 180, 0, 1));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Codes(), "E004");
    EXPECT_NE(text.find("\nBEIDOU system not match\n"), std::string::npos);
    // Same systems, but a code the base does not carry (on a slot with a value).
    master.pop_back();
    master[0].code[2] = 9;
    master[0].snr[2] = 100;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Codes(), "E004");
    EXPECT_EQ(text.find("system not match"), std::string::npos);
    // A code on an empty slot does not count.
    master[0].snr[2] = 0;
    EXPECT_EQ(Run(), 1);
}

TEST_F(Gnss, TemperatureAndSky) {
    f.temperature = 105.0;
    EXPECT_EQ(Run(), 1);
    // Exactly 10 satellites above 40 dB-Hz (value 161 = 40.25): passes; at 40.0 they do not count.
    master.clear();
    slave.clear();
    for (int s = 1; s <= 10; ++s) master.push_back(Obs(s, 161, 161));
    for (int s = 1; s <= 10; ++s) slave.push_back(Obs(s, 161, 161));  // the same satellites again
    base = master;
    EXPECT_EQ(Run(), 1);
    master[9].snr[0] = master[9].snr[1] = 160;
    slave[9].snr[0] = slave[9].snr[1] = 160;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Codes(), "E010");
}

// ---- INS ----

InsSelfCheckRecord Good() {
    InsSelfCheckRecord r{};
    r.ant1Source = r.ant2Source = r.userSource = 4;
    r.rbvSource = 3;
    r.rbuSource = 4;
    r.alignValid = 1;
    return r;
}

struct Ins : ::testing::Test {
    InsCheckFacts f{3, 1, 1.0};
    InsCheckHistory h{};
    InsSelfCheckReport rep{};
    std::string text;
    int Run(const InsSelfCheckRecord& r) {
        char buf[16384];
        const int res = SelfCheck_Ins(&f, &r, &h, &rep, buf, sizeof buf);
        text = buf;
        return res;
    }
    std::string Codes() const {
        std::string c;
        for (size_t at = 0; (at = text.find('E', at)) != std::string::npos; ++at)
            if (at + 5 <= text.size() && text[at + 4] == ':' && (at == 0 || text[at - 1] == '\n'))
                c += (c.empty() ? "" : " ") + text.substr(at, 4);
        return c;
    }
};

TEST_F(Ins, OrderConditionsAndLevels) {
    EXPECT_EQ(Run(Good()), 1);
    EXPECT_EQ(text, "");
    // Everything that can fail at once, level 3: the order of the entries.
    InsSelfCheckRecord r{};
    r.rbvSource = 0;
    r.alignValid = 0;
    for (int& x : r.initFlags) x = 1;
    r.counters[5] = 2;
    EXPECT_EQ(Run(r), 0);
    EXPECT_EQ(Codes(), "E012 E014 E013 E019 E020 E031 E022 E023 E024 E025");
    EXPECT_NE(text.find("E012:No ANT1 Lever Arm\nDescription:The navigation"), std::string::npos);
    // E013 only at level 2 and above and with a heading solution.
    f.headingStatus = 0;
    Run(r);
    EXPECT_EQ(Codes().find("E013"), std::string::npos);
    f.headingStatus = 1;
    f.level = 1;
    Run(r);
    EXPECT_EQ(Codes(), "E012");
    f.level = 0;
    EXPECT_EQ(Run(r), 1);
    EXPECT_EQ(text, "");
}

TEST_F(Ins, LeverArmConsistency) {
    InsSelfCheckRecord r = Good();
    r.words1[0] = 31;  // reverse
    r.words1[1] = 31;  // position deviation: not reported while E015 is
    EXPECT_EQ(Run(r), 0);
    EXPECT_EQ(Codes(), "E015");
    r.words1[0] = 30;
    Run(r);
    EXPECT_EQ(Codes(), "E016");
    // Distance fails: E017 shown only with the antennas apart; E018 needs E017 passed.
    r = Good();
    r.words1[4] = 40;
    r.words2[0] = 40;  // length
    Run(r);
    EXPECT_EQ(Codes(), "E017");
    f.antennaDistance = 0.005;
    Run(r);
    EXPECT_EQ(Codes(), "");
    r.words1[4] = 0;
    Run(r);
    EXPECT_EQ(Codes(), "E018");
    // ANT2 missing with E017 not shown: E013.
    f.antennaDistance = 1;
    r = Good();
    r.ant2Source = 1;
    Run(r);
    EXPECT_EQ(Codes(), "E013");
    // RBV: E021 only when it is set.
    r = Good();
    r.words2[1] = 31;
    Run(r);
    EXPECT_EQ(Codes(), "E021");
    r.rbvSource = 4;
    r.words2[1] = 0;
    r.words2[2] = 31;
    Run(r);
    EXPECT_EQ(Codes(), "E021");
}

TEST_F(Ins, ResultChecksAndCounters) {
    InsSelfCheckRecord r = Good();
    r.words2[3] = 31;  // position
    r.words2[4] = 31;  // velocity
    r.words3[2] = 31;  // attitude (second value)
    r.words3[4] = 31;  // reset: not while E032 or E033 fail
    r.userSource = 0;  // E014 and E020 do not hold the result checks back
    r.rbuSource = 0;
    EXPECT_EQ(Run(r), 0);
    EXPECT_EQ(Codes(), "E014 E020 E032 E033 E034");
    r.words2[3] = r.words2[4] = 0;
    Run(r);
    EXPECT_EQ(Codes(), "E014 E020 E034 E035");
    // Another failing test holds them back.
    r.rbvSource = 0;
    Run(r);
    EXPECT_EQ(Codes(), "E014 E019 E020");
    // E030 only from the second call on; E031 whenever a time counter grows.
    InsCheckHistory fresh{};
    h = fresh;
    r = Good();
    r.counters[0] = 5;
    r.counters[8] = 1;
    Run(r);
    EXPECT_EQ(Codes(), "E031");
    r.counters[0] = 6;
    Run(r);
    EXPECT_EQ(Codes(), "E030");
    Run(r);
    EXPECT_EQ(Codes(), "");
    EXPECT_EQ(h.calls, 3);
    EXPECT_EQ(rep.checkCount, 3);
    // Alignment: E026 needs E023 and E024 passed; E028 and E029 need E025 passed too.
    r = Good();
    r.alignValid = 0;
    r.initFlags[2] = 1;  // azimuth
    r.initFlags[3] = 1;  // dual heading
    r.initFlags[5] = 1;  // variance
    r.initFlags[6] = 1;  // reverse
    Run(r);
    EXPECT_EQ(Codes(), "E022 E025 E026");
    r.initFlags[2] = 0;
    r.initFlags[3] = 0;
    r.initFlags[4] = 1;  // speed
    Run(r);
    EXPECT_EQ(Codes(), "E022 E027 E028 E029");
}

// ---- the entries on the receiver state ----

TEST(SelfCheckEntries, ReadTheState) {
    SelfCheckReport rep{};
    SelfCheckPackager pk{};
    char text[1024];
    InsSelfCheckReport ins{};
    {
        HalRecord none(HalRecord::kNone);
        EXPECT_EQ(ProcSelfCheck_GetKXCHECK(&rep, &pk, text, sizeof text), 1);  // no state
        EXPECT_EQ(ProcSelfCheck_GetInsSelfCheck(&ins, text, sizeof text), -1);
    }
    HalRecord hal(HalRecord::kBare);
    EXPECT_EQ(ProcSelfCheck_GetKXCHECK(nullptr, &pk, text, sizeof text), 1);
    EXPECT_EQ(ProcSelfCheck_GetKXCHECK(&rep, nullptr, text, sizeof text), 1);
    // Level 3, no corrections (no link recorded), feed out of range on board type 2.
    hal->autoSelfCheckLevel = 3;
    hal->boardType = 2;
    hal->antennaVolt[0] = 5.45;
    hal->antennaVolt[1] = 5.0;
    hal->config.rtkTimeout = 60;
    hal->cpuTemperature = 40;
    EXPECT_EQ(ProcSelfCheck_GetKXCHECK(&rep, &pk, text, sizeof text), 0);
    EXPECT_EQ(std::string(text).substr(0, 5), "E002:");
    EXPECT_NE(std::string(text).find("E011:"), std::string::npos);
    EXPECT_EQ(rep.correctionLink, 0);
    hal->autoSelfCheckLevel = 0;
    EXPECT_EQ(ProcSelfCheck_GetKXCHECK(&rep, &pk, text, sizeof text), 1);
    EXPECT_STREQ(text, "");
    // Without an IMU or INS engine the INS entry does not run.
    hal->config.imuType = -1;
    EXPECT_EQ(ProcSelfCheck_GetInsSelfCheck(&ins, text, sizeof text), -1);
}

}  // namespace
