// Built against torvane_image: job/ sits above it and must not be found.
#include "job/port_log.h"
