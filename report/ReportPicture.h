#pragma once

#include "LoudnessReport.h"

#include <juce_graphics/juce_graphics.h>

namespace vantorell
{

/** The size of a report picture, pixels. */
inline constexpr int reportWidth = 1600;
inline constexpr int reportHeight = 1000;

/** Draws report with JUCE's software renderer (no display needed): the short-term loudness before
    and after with the target line, the content regions in the timeline's colours, the applied gain
    and the true-peak overs, on a reportWidth x reportHeight picture. Any thread. */
juce::Image drawLoudnessReport (LoudnessReport const& report);

/** The report's picture as PNG bytes. @throws std::runtime_error "Report picture could not be encoded". */
juce::MemoryBlock loudnessReportPng (LoudnessReport const& report);

/** Writes the report's PNG into a new file at destination (see saveNewFile(): never replacing a
    file, no partial file on failure). @throws std::runtime_error the messages of saveNewFile() and
    loudnessReportPng(). */
void saveLoudnessReport (LoudnessReport const& report, juce::File const& destination);

} // namespace vantorell
