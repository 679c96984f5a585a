#include "quorlin_protocol.h"
