// The [INS] and [KF] sections, the GLONASS bias table and the IMU calibration file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal/storage/state.h"
#include "hal/storage/config_file.h"
#include "hal/storage/config_tables.h"
#include "ipc/kxipc.h"
#include "ptl/command_tables.h"
#include "ptl/port_commands.h"
#include "runtime/ini.h"
#include "runtime/trace.h"

namespace {

// Vector keys of [INS]: key, the three doubles in the configuration, write form.
struct VecKey {
    const char* key;
    // A function instead of a member pointer, because the fields sit in nested structures of
    // ins_config.
    double* (*field)(ins_config& c);
    const char* form;
};
// The write form fixes the precision that survives a save: under k3 a value of 0.0012 is stored as
// 0.001. The rotations use the nine-decimal form.
constexpr const char* k3 = "%.3f %.3f %.3f";
constexpr const char* k9 = "%.9f %.9f %.9f";

// Integer keys of [INS].
struct IntKey {
    const char* key;
    int32_t* (*field)(ins_config& c);
};

// The expression is evaluated inside the lambda, so it must be written in terms of its parameter
// c. The lambda captures nothing, which lets it convert to the plain function pointer in the
// table. The field has to be an array of at least three doubles.
#define VEC(name, expr, form)                                                \
    VecKey {                                                                 \
        name, [](ins_config& c) { return static_cast<double*>(expr); }, form \
    }
// The cast admits fields of another type, such as an enumeration, but the field must be 32 bits
// wide because LoadInt writes a full int32_t through the pointer.
#define INT(name, expr)                                                         \
    IntKey {                                                                    \
        name, [](ins_config& c) { return reinterpret_cast<int32_t*>(&(expr)); } \
    }

// Loader and saver both walk this table, so a row added here is read and written without further
// changes.
const VecKey kRotations[] = {
    VEC("rbv_user", c.vehicle.rbvCommand, k9),    VEC("rbv_sd_user", c.vehicle.rbvCommandSd, k9),
    VEC("rbv_cali", c.vehicle.rbvCalibrated, k9), VEC("rbv_sd_cali", c.vehicle.rbvCalibratedSd, k9),
    VEC("euler_bv", c.vehicle.rbvDevice, k9),     VEC("euler_bv_sd", c.vehicle.rbvDeviceSd, k9),
};
// The loader walks this table, but ProcIni_Save_INSConfig picks rows by index 0 to 4. Keep the
// order, and add new rows at the end together with a save call.
const VecKey kArms[] = {
    VEC("la_ant1", c.arms.ant1, k3), VEC("la_sd_ant1", c.arms.ant1Sd, k3),
    VEC("la_ant2", c.arms.ant2, k3), VEC("la_sd_ant2", c.arms.ant2Sd, k3),
    VEC("la_user", c.arms.user, k3),
};
// The saver finds these rows by key name, so their order is free, but a new row also needs a
// code() call there to be written.
const IntKey kArmCodes[] = {
    INT("la1_frame", c.arms.ant1Frame), INT("la1_source", c.arms.ant1Source),
    INT("la2_frame", c.arms.ant2Frame), INT("la2_source", c.arms.ant2Source),
    INT("lau_frame", c.arms.userFrame), INT("lau_source", c.arms.userSource),
};
// Rows 0 and 1 are picked by index when saving, as are those of kExt.
const VecKey kNhc[] = {VEC("la_nhc", c.arms.nhc, k3), VEC("la_sd_nhc", c.arms.nhcSd, k3)};
const IntKey kNhcCodes[] = {INT("lan_frame", c.arms.nhcFrame), INT("lan_source", c.arms.nhcSource)};
const VecKey kExt[] = {VEC("la_ext", c.arms.ext, k3), VEC("la_sd_ext", c.arms.extSd, k3)};
const IntKey kExtCodes[] = {INT("lat_frame", c.arms.extFrame), INT("lat_source", c.arms.extSource)};

// Guards the casts to int32_t, since converting an out-of-range double is undefined in C++. The
// cast drops the fraction, so the limits sit one beyond the integer range: 2147483647.9 still
// becomes 2147483647, while 2147483648 is refused.
bool FitsInt(double v) {
    return std::isfinite(v) && v > -2147483649.0 && v < 2147483648.0;
}

// The field changes only when the key has exactly three numbers and their sum is finite. A NaN or
// infinity in any one of them carries into the sum, so a single test covers the vector.
void LoadVec(IniTree* t, ins_config& c, const VecKey& k) {
    double v[3];
    if (ProcIni_Load_Data(t, "INS", k.key, v, 3) == 0 && std::isfinite(v[0] + v[1] + v[2]))
        std::memcpy(k.field(c), v, sizeof v);
}
// A fraction is cut off, so 3.7 is stored as 3. A missing key or a value outside the int range
// leaves the field as it was.
void LoadInt(IniTree* t, const char* key, int32_t* field) {
    double v;
    if (ProcIni_Load_Data(t, "INS", key, &v, 1) == 0 && FitsInt(v)) *field = static_cast<int32_t>(v);
}
// Anything above 0.001 counts as on; zero and negative numbers count as off.
void LoadFlag(IniTree* t, const char* key, uint8_t* field) {
    double v;
    if (ProcIni_Load_Data(t, "INS", key, &v, 1) == 0 && std::isfinite(v)) *field = v > 0.001;
}
void LoadDouble(IniTree* t, const char* section, const char* key, double* field) {
    double v;
    if (ProcIni_Load_Data(t, section, key, &v, 1) == 0 && std::isfinite(v)) *field = v;
}

void SaveVec(IniTree* t, ins_config& c, const VecKey& k) {
    cnf_add_option(t, "INS", k.key, cnf::FormatNumbers(k.form, k.field(c), 3, false).c_str());
}
void SaveInt(IniTree* t, const char* key, int value) {
    cnf_add_option(t, "INS", key, std::to_string(value).c_str());
}

// The saved-alignment record of the configuration block, by field.
struct AlignField {
    const char* key;
    // Byte offset into savedAlign, which is a plain byte array.
    int offset;
    int n;  // doubles; 0: one 32-bit week
    const char* form;
};
// Offsets and sizes describe a fixed record layout. Each week takes 4 bytes plus 4 of padding, so
// the next double starts on a multiple of 8: the week at 88 is followed by the time at 96. Three
// doubles take 24 bytes, as from 104 to 128.
const AlignField kAlign[] = {
    {"save_week_att", 0, 0, "%d"},    {"save_time_att", 8, 1, "%.3f"}, {"save_pos", 16, 3, k3},
    {"save_euler_nb", 40, 3, k9},     {"save_euler_nb_sd", 64, 3, k3}, {"save_week_imu", 88, 0, "%d"},
    {"save_time_imu", 96, 1, "%.3f"}, {"save_imu_bg", 104, 3, k3},     {"save_imu_ba", 128, 3, k9},
    {"save_imu_bg_sd", 152, 3, k3},   {"save_imu_ba_sd", 176, 3, k3},
};
// The last field starts at 176 and is 24 bytes long, so the buffer needs at least 200 bytes.
static_assert(176 + 24 <= HAL_SAVED_ALIGN_SIZE);

}  // namespace

// Lays the [INS] keys over the given configuration. A missing or unusable key keeps the present
// value, so defaults must be set before the call. The keys type, cvt_axis and la_center, which
// ProcIni_Save_INSConfig writes, are not read here. Gives -1 for a null config or an unreadable
// file.
int ProcIni_Load_INSConfig(ins_config* config, const char* path) {
    if (!config) return -1;
    const std::string host = cnf::HostPath(path ? path : kCnfPath);
    IniTree* t = host.empty() ? nullptr : cnf_read_config(host.c_str(), 0, '=');
    if (!t) return -1;
    ins_config& c = *config;
    HalStorageState* hal = StorageState(GetGlobalHal());
    // Some [INS] keys belong to the HAL state rather than to config. With no HAL state they land
    // in this local copy and are dropped, while config is still filled.
    InsFileSettings scratch{};
    InsFileSettings& x = hal ? hal->insFile : scratch;
    LoadInt(t, "modeltype", &c.imu.code);
    LoadFlag(t, "delta_angle", &c.imu.gyroIncrement);
    LoadFlag(t, "delta_vel", &c.imu.accIncrement);
    double sf;
    // One key sets both scales; the gyro and accelerometer factors cannot differ when they come
    // from the file.
    if (ProcIni_Load_Data(t, "INS", "sf_accel", &sf, 1) == 0 && std::isfinite(sf))
        c.imu.gyroScale = c.imu.accScale = sf;
    LoadInt(t, "rbv_source", &c.vehicle.rbvSource);
    for (const auto& k : kRotations) LoadVec(t, c, k);
    LoadInt(t, "rbu_source", &c.vehicle.rbuSource);
    LoadVec(t, c, VEC("euler_bu", c.vehicle.rbu, k9));
    for (const auto& k : kArms) LoadVec(t, c, k);
    for (const auto& k : kArmCodes) LoadInt(t, k.key, k.field(c));
    for (const auto& k : kNhc) LoadVec(t, c, k);
    for (const auto& k : kNhcCodes) LoadInt(t, k.key, k.field(c));
    // Wheel keys count from 0, as in la_wheel_0, whereas the DMI keys count from 1. The names must
    // match those built in ProcIni_Save_INSConfig.
    for (int i = 0; i < INS_WHEELS; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "law_frame_%d", i);
        LoadInt(t, key, &c.arms.wheelFrame[i]);
        std::snprintf(key, sizeof key, "law_source_%d", i);
        LoadInt(t, key, &c.arms.wheelSource[i]);
        double v[3];
        std::snprintf(key, sizeof key, "la_wheel_%d", i);
        if (ProcIni_Load_Data(t, "INS", key, v, 3) == 0) std::memcpy(c.arms.wheel[i], v, sizeof v);
        std::snprintf(key, sizeof key, "la_sd_wheel_%d", i);
        if (ProcIni_Load_Data(t, "INS", key, v, 3) == 0) std::memcpy(c.arms.wheelSd[i], v, sizeof v);
    }
    for (const auto& k : kExt) LoadVec(t, c, k);
    for (const auto& k : kExtCodes) LoadInt(t, k.key, k.field(c));
    LoadDouble(t, "INS", "align_vel", &x.alignVel);
    // Sets a floor of 0.5 even when the key is missing. The negated test also catches NaN, for
    // which a plain "less than" would be false.
    if (!(x.alignVel >= 0.5)) x.alignVel = 0.5;
    static const char* const kTor[6] = {"tor_prgt", "tor_gnss", "tor_dual_ant",
                                        "tor_zupt", "tor_nhc",  "tor_phase"};
    // The position in kTor is the index into timeouts, so the order of the names is part of the
    // meaning.
    for (int i = 0; i < 6; ++i) LoadDouble(t, "INS", kTor[i], &x.timeouts[i]);
    LoadFlag(t, "debug", &x.debug);
    LoadFlag(t, "reverse", &x.reverse);
    double v;
    // Read as signed because the saver prints the mask as an int. A mask of 0xFFFFFFFF is stored
    // as -1 and comes back through the two casts unchanged.
    if (ProcIni_Load_Data(t, "INS", "upt_obs", &v, 1) == 0 && FitsInt(v))
        c.process.enabledKinds = static_cast<uint32_t>(static_cast<int32_t>(v));
    LoadInt(t, "profile", &c.process.profile);
    LoadInt(t, "align_mode", &c.process.alignMode);
    LoadInt(t, "only_status", &x.onlyStatus);
    LoadFlag(t, "delay_revert", &x.delayRevert);
    cnf_free(t);
    return 0;
}

// Reads the filter noise keys, the DMI set-up and the saved alignment into the global HAL state.
// Without a HAL state the file is opened and closed again and the result is still 0.
int ProcIni_Load_KFConfig(ins_config* config, const char* path) {
    if (!config) return -1;
    const std::string host = cnf::HostPath(path ? path : kCnfPath);
    IniTree* t = host.empty() ? nullptr : cnf_read_config(host.c_str(), 0, '=');
    if (!t) return -1;
    HalStorageState* hal = StorageState(GetGlobalHal());
    if (hal) {
        static const char* const kKf[7] = {"init_sd_bg",    "init_sd_ba",   "noise_psd_pos", "noise_psd_vel",
                                           "noise_psd_att", "noise_psd_bg", "noise_psd_ba"};
        // Bit i of kfSet marks that key i was present; noise_psd_pos, at index 2, sets the value
        // 4. Bits are added and not cleared here.
        for (int i = 0; i < 7; ++i)
            if (ProcIni_Load_Data(t, "KF", kKf[i], hal->insFile.kf[i], 3) == 0) hal->insFile.kfSet |= 1 << i;
        for (int d = 0; d < 6; ++d) {
            char key[32], line[kCnfCommandBuf], error[512] = "";
            std::snprintf(key, sizeof key, "dmi_%d_config", d + 1);
            if (cnf_get_value(t, "INS", key) != 1) continue;
            // The stored text is the argument part of a DMICONFIG command, so it goes back through
            // the command parser. ProcIni_Save_INSConfig writes it in that form.
            const int n = std::snprintf(line, sizeof line, "DMICONFIG %s\r\n", t->value);
            DmiConfig r{};
            // A line cut off by the buffer, refused by the parser or failing the DMI check is
            // skipped, and that entry keeps its earlier setting.
            if (n <= 0 || n >= static_cast<int>(sizeof line) || NVTGetDMIConfig(line, n, &r, error) == -2 ||
                ProcIni_CheckDMIConfig(&r) != 0)
                continue;
            // The number in the key picks the entry, not the DMI name inside the text.
            hal->dmi[d].on = r.on;
            hal->dmi[d].source = r.source;
            hal->dmi[d].port = r.port;
        }
        for (const AlignField& f : kAlign) {
            uint8_t* at = hal->config.savedAlign + f.offset;
            if (f.n == 0) {
                double w;
                if (ProcIni_Load_Data(t, "INS", f.key, &w, 1) == 0 && FitsInt(w)) {
                    const int32_t week = static_cast<int32_t>(w);
                    // Copied as bytes, since the record is a byte array and a cast pointer would
                    // rely on its alignment and type. The saver reads it back the same way.
                    std::memcpy(at, &week, 4);
                }
            } else {
                double v[3];
                // The table asks for at most three doubles, which is what v holds.
                if (ProcIni_Load_Data(t, "INS", f.key, v, f.n) == 0) std::memcpy(at, v, sizeof(double) * f.n);
            }
        }
    }
    cnf_free(t);
    return 0;
}

// Writes the INS settings, the DMI set-up and any saved alignment into a tree. With a caller's
// tree the file is left alone; with null the file is read first, so its other sections are kept,
// and then rewritten.
int ProcIni_Save_INSConfig(HalState* state, IniTree* given) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return -1;
    IniTree* t = given ? given : cnf::ReadOrEmpty(kCnfPath);
    if (!t) return -1;
    ins_config& c = hal->config.insConfig;
    // Type 11 is written as 3, so the file does not tell the two apart.
    const int type = hal->config.imuType == 11 ? 3 : hal->config.imuType;
    SaveInt(t, "type", type);
    // FormatNumbers works on an array of doubles, so integer values are widened first, here and
    // for the DMI mode and target below.
    const double axes[3] = {double(c.imu.axes[0]), double(c.imu.axes[1]), double(c.imu.axes[2])};
    cnf_add_option(t, "INS", "cvt_axis", cnf::FormatNumbers("%d %d %d", axes, 3, false).c_str());
    // Looks a key up in the three code tables and writes its current value. A key found in none of
    // them writes nothing, so a misspelt name goes unnoticed.
    auto code = [&](const char* key) {
        for (const auto& k : kArmCodes)
            if (std::strcmp(k.key, key) == 0) SaveInt(t, key, *k.field(c));
        for (const auto& k : kNhcCodes)
            if (std::strcmp(k.key, key) == 0) SaveInt(t, key, *k.field(c));
        for (const auto& k : kExtCodes)
            if (std::strcmp(k.key, key) == 0) SaveInt(t, key, *k.field(c));
    };
    // Each index pair is one antenna arm and its standard deviation: 0 and 1 for the first
    // antenna, 2 and 3 for the second.
    SaveVec(t, c, kArms[0]), SaveVec(t, c, kArms[1]), code("la1_frame"), code("la1_source");
    SaveVec(t, c, kArms[2]), SaveVec(t, c, kArms[3]), code("la2_frame"), code("la2_source");
    SaveVec(t, c, kArms[4]), code("lau_frame"), code("lau_source");
    SaveVec(t, c, VEC("la_center", c.arms.centreOffset, k3));
    code("lan_frame"), code("lan_source"), SaveVec(t, c, kNhc[0]), SaveVec(t, c, kNhc[1]);
    for (int i = 0; i < INS_WHEELS; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "law_frame_%d", i);
        SaveInt(t, key, c.arms.wheelFrame[i]);
        std::snprintf(key, sizeof key, "law_source_%d", i);
        SaveInt(t, key, c.arms.wheelSource[i]);
        std::snprintf(key, sizeof key, "la_wheel_%d", i);
        cnf_add_option(t, "INS", key, cnf::FormatNumbers(k3, c.arms.wheel[i], 3, false).c_str());
        std::snprintf(key, sizeof key, "la_sd_wheel_%d", i);
        cnf_add_option(t, "INS", key, cnf::FormatNumbers(k3, c.arms.wheelSd[i], 3, false).c_str());
    }
    code("lat_frame"), code("lat_source"), SaveVec(t, c, kExt[0]), SaveVec(t, c, kExt[1]);
    SaveInt(t, "rbv_source", c.vehicle.rbvSource);
    for (const auto& k : kRotations) SaveVec(t, c, k);
    SaveInt(t, "rbu_source", c.vehicle.rbuSource);
    SaveVec(t, c, VEC("euler_bu", c.vehicle.rbu, k9));
    cnf_add_option(t, "INS", "align_vel",
                   cnf::FormatNumbers("%.3f", &hal->insFile.alignVel, 1, false).c_str());
    SaveInt(t, "profile", c.process.profile);
    // The cast makes the unsigned mask print as a signed number, the form ProcIni_Load_INSConfig
    // expects.
    SaveInt(t, "upt_obs", static_cast<int>(c.process.enabledKinds));
    SaveInt(t, "align_mode", c.process.alignMode);
    for (int d = 0; d < 6; ++d) {
        char key[32], value[160];
        std::snprintf(key, sizeof key, "dmi_%d_config", d + 1);
        // Gives a text such as "DMI1" followed by the switch, source and port words, which
        // ProcIni_Load_KFConfig can replay as a command.
        std::snprintf(value, sizeof value, "DMI%d %s %s %s", d + 1, GetSwitchStr(hal->dmi[d].on),
                      GetDMISrcStr(hal->dmi[d].source), GetEECHOStr(hal->dmi[d].port));
        cnf_add_option(t, "INS", key, value);
    }
    double mode[4], target[4];
    for (int i = 0; i < 4; ++i) mode[i] = hal->insFile.dmiMode[i], target[i] = hal->insFile.dmiTarget[i];
    cnf_add_option(t, "INS", "dmi_mode", cnf::FormatNumbers("%d %d %d %d", mode, 4, false).c_str());
    cnf_add_option(t, "INS", "dmi_target", cnf::FormatNumbers("%d %d %d %d", target, 4, false).c_str());
    // The saved alignment, when the INS engine has one.
    ProcSHM_LoadSavedAlign(hal->config.savedAlign);
    double pos[3];
    // save_pos starts at byte 16 of the record, as listed in kAlign.
    std::memcpy(pos, hal->config.savedAlign + 16, sizeof pos);
    // A cleared record has length 0 and fails this test, so no alignment keys are written. Keys
    // already in the tree then stay as they are.
    if (std::sqrt(pos[0] * pos[0] + pos[1] * pos[1] + pos[2] * pos[2]) > 1) {
        for (const AlignField& f : kAlign) {
            const uint8_t* at = hal->config.savedAlign + f.offset;
            double v[3] = {};
            if (f.n == 0) {
                int32_t w;
                std::memcpy(&w, at, 4);
                // The week goes through the same double array as the other fields and is printed
                // by its %d form, with a count of 1 instead of the table's 0.
                v[0] = w;
            } else {
                std::memcpy(v, at, sizeof(double) * f.n);
            }
            cnf_add_option(t, "INS", f.key, cnf::FormatNumbers(f.form, v, f.n ? f.n : 1, false).c_str());
        }
    }
    // A tree passed in remains the caller's: it is neither written nor freed here.
    if (given) return 0;
    const bool ok = cnf::WriteTree(t, kCnfPath);
    cnf_free(t);
    return ok ? 0 : -1;
}

// Adds a bias row or updates the one with the same name. Gives 1 on success, and 0 for a null
// table or when a new name finds the table full. A full table still accepts updates to names it
// holds.
int ProcIni_Add_GloIFB(GloIfbTable* table, GloIfbRow entry) {
    if (!table) return 0;
    // The row was passed by value, so ending the name here leaves the caller's copy alone and
    // bounds the %s in the trace below.
    entry.name[sizeof entry.name - 1] = 0;
    // A count outside 0 to kGloIfbRows is pulled into range first, so the search and the append
    // stay inside the array.
    const int count = table->count < 0 ? 0 : (table->count > kGloIfbRows ? kGloIfbRows : table->count);
    for (int i = 0; i < count; ++i) {
        GloIfbRow& e = table->rows[i];
        if (std::strncmp(e.name, entry.name, sizeof e.name) != 0) continue;
        std::memcpy(e.bias, entry.bias, sizeof e.bias);
        std::memcpy(e.cpb, entry.cpb, sizeof e.cpb);
        e.useCpb = entry.useCpb;
        return 1;
    }
    if (count >= kGloIfbRows) {
        trace(1, "Input GloIFB Fail: %s", entry.name);
        return 0;
    }
    // With three rows present the new one goes to index 3 and the count becomes 4.
    table->rows[count] = entry;
    table->count = count + 1;
    return 1;
}

// Orders calibration rows by their first column, ascending; values closer than 1e-9 count as
// equal. It reads the start of each element as a double, so v must stay the first member of the
// table entry.
int cmp_imucali(const void* a, const void* b) {
    const double d = static_cast<const double*>(a)[0] - static_cast<const double*>(b)[0];
    return d < -1e-9 ? -1 : d > 1e-9 ? 1 : 0;
}

int ProcIni_Load_ImuCali(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return -1;
    ImuCalTable& table = hal->imuCalTable;
    const std::string host = cnf::HostPath(kImuCaliPath);
    // The file is parsed before the guard is taken, so samples go uncorrected only while the table
    // itself is filled.
    IniTree* t = host.empty() ? nullptr : cnf_read_config(host.c_str(), 0, '=');
    // The compensation of the IMU task only tries the table's guard and passes a
    // sample through uncorrected while the table is being rewritten here.
    ImuCalTable_Lock(&table);
    // Emptied first, so whichever check fails below, the table ends with no rows rather than a mix
    // of old and new ones.
    table.count = 0;
    if (!t) {
        ImuCalTable_Unlock(&table);
        return -1;
    }
    double num = 0;
    // A count below 0, above 34 or not a number leaves the table empty, and the function still
    // returns 0; -1 is kept for a missing state or file.
    if (ProcIni_Load_Data(t, "IMUCALI", "num", &num, 1) == 0 && num >= 0 && num <= kImuCaliRows) {
        const int n = static_cast<int>(num);
        int read = 0;
        for (; read < n; ++read) {
            char key[32];
            double row[kImuCaliCols];
            std::snprintf(key, sizeof key, "cali_%d", read);
            if (ProcIni_Load_Data(t, "IMUCALI", key, row, kImuCaliCols) != 0) break;
            bool finite = true;
            for (double x : row) finite = finite && std::isfinite(x);
            if (!finite) break;
            std::memcpy(table.entry[read].v, row, sizeof row);
        }
        // All or nothing: with num at 5 and cali_3 missing, reading stops at 3 and the count stays
        // 0. The rows are then sorted by first column, whatever their order in the file.
        if (read == n) {
            table.count = n;
            std::qsort(table.entry, static_cast<size_t>(n), sizeof table.entry[0], cmp_imucali);
        }
    }
    ImuCalTable_Unlock(&table);
    cnf_free(t);
    return 0;
}

int ProcIni_Save_ImuCali(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return -1;
    IniTree* t = cnf::ReadOrEmpty(kImuCaliPath);
    if (!t) return -1;
    // Dropping the old section removes surplus rows. After shrinking from 10 rows to 6, the keys
    // cali_6 to cali_9 would otherwise remain.
    cnf_remove_section(t, "IMUCALI");
    {
        ImuCalTable& table = hal->imuCalTable;
        ImuCalTable_Lock(&table);
        // The clamped count is both stored as num and used as the loop limit, so the file's count
        // agrees with its rows.
        const int n = table.count < 0 ? 0 : table.count > kImuCaliRows ? kImuCaliRows : table.count;
        cnf_add_option(t, "IMUCALI", "num", std::to_string(n).c_str());
        for (int i = 0; i < n; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "cali_%d", i);
            // The first column is written with one decimal and the other 24 with six, so a first
            // value of 25.04 reads back as 25.0.
            std::string text = cnf::FormatNumbers(" %.1f", table.entry[i].v, 1, false);
            text += cnf::FormatNumbers(" %.6f", table.entry[i].v + 1, kImuCaliCols - 1, true);
            cnf_add_option(t, "IMUCALI", key, text.c_str());
        }
        ImuCalTable_Unlock(&table);
    }
    cnf::WriteTree(t, kImuCaliPath);
    cnf_free(t);
    return 0;
}
