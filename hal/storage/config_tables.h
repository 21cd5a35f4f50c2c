// The key tables of the configuration file, shared by the loader and the saver
// of hal/storage (not used elsewhere); their rows read and write the
// storage room's record.
#pragma once

#include <cstddef>
#include <string>

struct HalStorageState;
struct IniTree;

namespace cnf {

// One numeric key.  form gives the write form of the numbers (printf
// conversions d, u, X for integers, f for doubles; the text between them is
// written as it stands); with repeat the form is that of one number, written
// n times.  get fills the numbers to write (false: the key is not written); set
// stores accepted numbers.  A value is accepted when it holds n numbers, each
// finite and, for an integer conversion, within the 32-bit range, and passes
// [lo, hi] on its first number (open ends as flagged) and check.  A refused or
// missing value stores the fallback when the row has one.
struct NumKey {
    const char* key;
    int n;
    const char* form;
    bool (*get)(const HalStorageState* hal, double* v);
    void (*set)(HalStorageState* hal, const double* v);
    double lo = -1e300, hi = 1e300;
    bool loOpen = false, hiOpen = false;
    bool (*check)(const double* v) = nullptr;
    bool hasFallback = false;
    double fallback[8] = {};
    void (*hook)(HalStorageState* hal) = nullptr;  // a step of the walk, not a key
    bool repeat = false;
};

extern const NumKey kRtkKeys[];
extern const int kRtkKeyCount;
extern const NumKey kHalKeys[];  // in the order the saver writes them
extern const int kHalKeyCount;
extern const char* const kHalLoadOrder[];
extern const int kHalLoadCount;

// The conversion letter number i of a row is checked against ('f' past the
// form's conversions).
char ConversionOf(const NumKey& row, int i);
// Applies one key from the tree (the loader's rules).
void LoadNumKey(HalStorageState* hal, IniTree* tree, const char* section, const NumKey& row);
// The text the saver writes for a row; false when the key is not written.
bool FormatNumKey(const HalStorageState* hal, const NumKey& row, std::string* text);
// Formats numbers by a form (see NumKey).
std::string FormatNumbers(const char* form, const double* v, int n, bool repeat);

// The [GLOIFB] bias keys "icb<entry>_<letter><frequency>" and the row of an
// entry's six bias rows each one holds.  The rows are laid out code L1, L2, L3,
// then phase L1, L2, L3, as the installers and the observation corrections read
// them; the file's P (phase) keys therefore take rows 3 and 4 and its C (code)
// keys rows 0 and 1.  The third-frequency rows 2 and 5 are not in the file.
// Loading and saving go through this one table, so the file round-trips.
struct GloIfbKey {
    char letter;
    int freq;
    int row;
};
inline constexpr GloIfbKey kGloIfbKeys[4] = {{'P', 1, 3}, {'P', 2, 4}, {'C', 1, 0}, {'C', 2, 1}};

// Port kinds of the configuration file: the kind word of a stream slot, or null.
const char* SlotKind(int slot, int* number);

// The host path of a board path, its directory made.
std::string HostPath(const char* boardPath);
// The configuration file read (or an empty tree when it cannot be read); null on no memory.
IniTree* ReadOrEmpty(const char* boardPath);
// Writes the tree to a board path, owner-only; true when written.
bool WriteTree(const IniTree* tree, const char* boardPath);

}  // namespace cnf
