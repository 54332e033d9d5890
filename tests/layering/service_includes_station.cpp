// Built against torvane_service: station/ sits above it and must not be found.
#include "station/jig_link.h"
