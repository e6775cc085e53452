#pragma once

#include "engine/faults.h"

namespace quintark::engine {

// Writes the origin line "http://127.0.0.1:PORT/\n" to standard output in one
// unbuffered write, or the faulty variant the active faults ask for.
void announceOrigin(unsigned port, const Faults& faults);

}  // namespace quintark::engine
