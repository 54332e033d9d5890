// Built against torvane_loader: service/ sits above it and must not be found.
#include "service/service_port.h"
