// Built against the card library: a deliverable of its own, it sees nothing
// of the station.
#include "station/jig_link.h"
