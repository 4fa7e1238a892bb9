#pragma once

#include "vantorell/Records.h"

namespace vantorell
{

/** Envelope settings derived from naturalness (0..100, clamped): less strength and narrower limits,
    slower times and gentler compression as it rises. */
Settings naturalSettings (Settings const& settings);

} // namespace vantorell
