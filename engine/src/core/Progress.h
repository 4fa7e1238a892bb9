#pragma once

#include "vantorell/Records.h"

namespace vantorell::detail
{

/** A progress callback for one step of a composite job: the step's fraction f is reported as
    offset + width * f, its text with prefix in front. Empty when progress is empty. */
ProgressCallback progressSlice (ProgressCallback const& progress, double offset, double width,
                                juce::String const& prefix = {});

} // namespace vantorell::detail
