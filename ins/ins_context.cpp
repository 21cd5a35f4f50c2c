/*
 * Sets and reads the INS-processing word under the context lock; a getter result of 0 can also
 * mean a null context.
 */
#include "ins/ins_context.h"

int ins_set_processing(nav_context* context, int32_t on) {
    if (!context) return -1;
    std::lock_guard lk(context->lock);
    context->config.process.insOn = on;
    return 0;
}

int32_t ins_get_processing(nav_context* context) {
    if (!context) return 0;
    std::lock_guard lk(context->lock);
    return context->config.process.insOn;
}
