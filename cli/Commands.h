#pragma once

#include "Args.h"
#include "Records.h"

namespace vantorell::cli
{

/** vantorell-cli analyze FILE [--content] [--windows] [--json] */
int analyzeCommand (Args& args);

/** vantorell-cli master INPUT... (-o OUTPUT | --out-dir DIR) [processing options] [--json] */
int masterCommand (Args& args);

/** Builds Settings from the processing options shared by master and mix (presets first, then
    the individual options); ranges are checked before any work. @throws UsageError */
Settings processingOptions (Args& args);

/** The options processingOptions() reads that take a value. */
juce::StringArray processingValueOptions();

/** A path given on the command line, relative to the working directory. */
juce::File pathArgument (juce::String const& text);

} // namespace vantorell::cli
