/*
 * Answers questions about the board from the global receiver state: model row, hardware type,
 * antenna arrangement, temperature and supply voltages. GetBoardInfo fills in type and batch from
 * flash through TakeBoardRecord, and the type queries and voltage scaling then work from the
 * stored type. The fields of the shared board record are read with Load, and the type is written
 * with Store. Without a state the queries fall back to 0, except that the voltage is still read
 * and scaled as for type 0.
 */
#include "hal/base/board_identity.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "hal/base/shared_field.h"
#include "hal/base/settings_view.h"
#include "hal/base/state.h"
#include "platform/board.h"
#include "source/board_periph.h"
#include "ptl/command_settings.h"
#include "runtime/os_wrap.h"
#include "source/board_state.h"

const uint8_t kHalVersion[4] = {0x22, 0x05, 0x05, 0x83};

namespace {

using shared_field::Load;
using shared_field::Store;

struct ModelRow {
    char code[5];
    uint16_t type;
};
// Table values, not computed: row 15 has 0x0209 and row 16 has 0x0210.
constexpr ModelRow kModels[BOARD_MODEL_ROWS] = {
    {"U00U", 0x0000}, {"Q78S", 0x0100}, {"Q78D", 0x0101}, {"Q7FS", 0x0102}, {"Q7FD", 0x0103},
    {"J48D", 0x0104}, {"J4FD", 0x0105}, {"P33L", 0x0201}, {"P33H", 0x0202}, {"W83L", 0x0203},
    {"W83H", 0x0204}, {"W85H", 0x0205}, {"W86H", 0x0206}, {"W87H", 0x0207}, {"W84H", 0x0208},
    {"W84L", 0x0209}, {"W85L", 0x0210}, {"W86L", 0x0211}, {"W87L", 0x0212}, {"W9-0", 0x0300},
    {"W9-1", 0x0301}, {"W9-2", 0x0302}, {"W9-3", 0x0303}, {"W9-4", 0x0304}, {"W9-5", 0x0305},
    {"W9-6", 0x0306}, {"N6-0", 0x0400}, {"N6-1", 0x0401}, {"N6-2", 0x0402}, {"N6-3", 0x0403},
};

bool boardIn(int type, std::initializer_list<int> types) {
    for (int t : types)
        if (t == type) return true;
    return false;
}

// The second baseband serves the first antenna as slave.
bool SlaveOfSameAntenna(HalState* h) {
    const uint32_t type = Load(h->board->boardType);
    if (type != 4 && type != 7 && type != 9 && type != 10) return false;
    if (Load(h->board->antennaMode) == 0 || Load(h->config.freq.combined[1]) == 0) return false;
    int row = 0;
    ProcHal_GetBoardModelType(&row);
    // Only rows 1, 2 and 5 (Q78S, Q78D, J48D) rule the arrangement out. A model missing from the
    // table gives row 0 and passes.
    return row == 3 || row == 4 || row < 1 || row > 5;
}

}  // namespace

int ProcHal_GetBoardModelType(int* row) {
    HalState* hal = GetGlobalHal();
    if (!hal) return 0;
    for (int i = 0; i < BOARD_MODEL_ROWS; ++i) {
        // Exactly four characters are compared because the stored model has no terminator.
        if (std::memcmp(hal->boardModel, kModels[i].code, 4) == 0) {
            if (row) *row = i;
            return kModels[i].type;
        }
    }
    if (row) *row = 0;
    return 0;
}

int GetBoardHWType() {
    HalState* h = GetGlobalHal();
    return h ? static_cast<int>(Load(h->board->boardType)) : 0;
}

int GetHardwareMode() {
    HalState* h = GetGlobalHal();
    return h && SlaveOfSameAntenna(h) ? 1 : 0;
}

int GetSingleAntMode() {
    HalState* h = GetGlobalHal();
    if (!h) return 0;
    return SlaveOfSameAntenna(h) ? 2 : Load(h->board->antennaMode);
}

void TakeBoardRecord(HalState* h, const BoardInfo& b) {
    // A type outside 1 to 33 is stored as 0, so 40 reads back as unknown.
    const uint32_t type = (b.type >= 1 && b.type <= 33) ? b.type : 0;
    // The lock covers both copies, so that type and batch change together for others who take it.
    std::lock_guard<std::mutex> g(SettingsLock());
    Store(h->board->boardType, type);
    std::memcpy(h->board->batch, b.batch, sizeof h->board->batch);
    // The start-up copy of the same record.
    h->boardType = static_cast<int32_t>(type);
    std::memcpy(h->batchNumber, b.batch, 12);
    h->batchNumber[12] = 0;
}

int GetBoardInfo() {
    HalState* h = GetGlobalHal();
    if (!h) return 0;
    uint8_t rec[kBoardInfoSize] = {};
    flash_read(rec, BOARD_INFO_OFFSET, kBoardInfoSize);
    BoardInfo b{};
    BoardInfo_Decode(rec, &b);
    TakeBoardRecord(h, b);
    // Type 5 gives 4, but type 1 and an unknown type both give 0; GetBoardHWType tells these two
    // apart.
    return (b.type >= 1 && b.type <= 33) ? static_cast<int>(b.type) - 1 : 0;
}

double ProcHal_GetARMTemp() {
    HalState* hal = GetGlobalHal();
    if (!hal || hal->thermalFd < 1) return 0.0;
    double value = 0.0;
    // Reading at offset 0 fetches the current value each time without moving the file position. A
    // short read counts as a failure.
    if (pread(hal->thermalFd, &value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) return 0.0;
    msleep_enough(1);
    return value;
}

double ProcHal_GetADCVolt(int channel) {
    if (channel < 0 || channel >= ADC_CHANNELS) return 0.0;
    HalState* hal = GetGlobalHal();
    int type = hal ? hal->boardType : 0;
    double factor = 1.0;
    // The type picks the factor: on type 3, a reading of 1.2 V on channel 5 becomes 4.8 V.
    // Combinations not listed keep the factor 1.
    if (channel == 3 && boardIn(type, {7, 9, 10})) factor = 2.0;
    if (channel >= 4 && boardIn(type, {4, 7, 9, 10})) factor = 2.0;
    if (channel >= 4 && boardIn(type, {0, 2, 3})) factor = 4.0;
    return vxADC_GetVolt(channel) * factor;
}
