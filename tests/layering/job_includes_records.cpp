// The workers hand records to an interface of their own layer; the stores
// above them must stay out of reach.
#include "records/record_writer.h"
