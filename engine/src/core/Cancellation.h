#pragma once

#include "vantorell/Records.h"

#include <atomic>

namespace vantorell::detail
{

/** Throws Cancelled when the flag is raised. */
void throwIfCancelled (std::atomic<bool> const& cancel);

} // namespace vantorell::detail
