// The receiver state as the top of the module sees it (start-up, bring-up, the
// shell, the executables and the tests): the record and the port numberings
// are declared in hal/'s bottom room.
#pragma once

#include "hal/base/state.h"
