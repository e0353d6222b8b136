// The engine tests' file systems live in the shared test support.
#pragma once

#include "../support/fault_fs.h"
