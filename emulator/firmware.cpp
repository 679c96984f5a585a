// firmware implementation lands here
#include "firmware.h"
