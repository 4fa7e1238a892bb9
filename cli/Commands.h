#pragma once

#include "Args.h"
#include "vantorell/Catalog.h"
#include "vantorell/Records.h"

namespace vantorell::cli
{

/** vantorell-cli analyze FILE [--content] [--windows] [--json] */
int analyzeCommand (Args& args);

/** vantorell-cli features FILE [--json]: the content model's inputs and raw probabilities of
    every 100 ms window, as a table or JSON. */
int featuresCommand (Args& args);

/** vantorell-cli master INPUT... (-o OUTPUT | --out-dir DIR) [processing options] [--json] */
int masterCommand (Args& args);

/** vantorell-cli stretch INPUT -o OUTPUT --speed S: a pitch-preserved copy at speed S (0.5 to 2),
    written as a new 32-bit float WAV; an existing OUTPUT is refused. */
int stretchCommand (Args& args);

/** vantorell-cli align TRACK... [--offset N=SECONDS] [--mute N] [--json] */
int alignCommand (Args& args);

/** vantorell-cli mix TRACK... -o OUTPUT [track, bleed, processing and delivery options] [--json] */
int mixCommand (Args& args);

/** vantorell-cli report INPUT [--processed OUTPUT] (-o REPORT.png | --json) [processing options]:
    short-term loudness before and after, the target, the applied gain, the content regions and
    the true-peak overs, drawn into a new PNG and/or printed as JSON. */
int reportCommand (Args& args);

/** The options of align and mix that take a value. */
juce::StringArray trackValueOptions();

/** Builds Settings from the processing options shared by master and mix (presets first, then
    the individual options); ranges are checked before any work. @throws UsageError */
Settings processingOptions (Args& args);

/** The options processingOptions() reads that take a value. */
juce::StringArray processingValueOptions();

/** Where and how a verified master is delivered: WAV, or MP3 at kbps. */
struct Delivery
{
    bool mp3 = false;
    int kbps = defaultMp3Bitrate;
    bool formatGiven = false;  /**< --format was on the command line */
    bool bitrateGiven = false; /**< --bitrate was on the command line */

    /** The extension of an output in this format: ".mp3" or ".wav". */
    juce::String extension() const { return mp3 ? ".mp3" : ".wav"; }
};

/** Reads --format wav|mp3 and --bitrate 128|192|256|320. @throws UsageError */
Delivery deliveryOptions (Args& args);

/** The delivery for an output named output: its extension (.wav or .mp3) chooses the format, and
    a --format that says otherwise, a --bitrate for a WAV or another extension is refused.
    @throws UsageError */
Delivery deliveryFor (Delivery options, juce::File const& output);

/** JSON summary of a delivered result: both analyses without window lists, the message, the cuts,
    and the decoded MP3's analysis when there is one. */
juce::var resultSummary (juce::String const& input, Result const& result, juce::File const& output,
                         Analysis const* mp3);

/** The same summary as text on stdout. */
void printResultSummary (juce::String const& input, Result const& result, juce::File const& output,
                         Analysis const* mp3);

/** A path given on the command line, relative to the working directory. */
juce::File pathArgument (juce::String const& text);

} // namespace vantorell::cli
