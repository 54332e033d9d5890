// Built against torvane_image: a layer below is in reach.
#include "platform/profile.h"
