#include "hal/output/ins_pack.h"

int InsPack_StatusLog(const InsPvaRecord*, const LogSubscription*, uint8_t*) {
    return 0;
}
