// Compiled into every program that links the module library: registers the
// module's seams before main runs.
#include "hal/seams.h"

namespace {
const bool g_registered = (HalSeams_Register(), true);
}  // namespace
