#pragma once

#include "Args.h"
#include "vantorell/Catalog.h"
#include "vantorell/Delivery.h"
#include "vantorell/Records.h"

#include <iostream>
#include <optional>

namespace vantorell::cli
{

/** The exit status of a run that delivered every file but one of them misses a requirement of its
    delivery (--delivery acx): distinct from 1, a failure, since the file is there to use or check. */
inline constexpr int unmetExitCode = 3;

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

/** vantorell-cli presets list [--json] | export [NAME...] -o FILE | import FILE: the saved presets
    the window and --preset share. */
int presetsCommand (Args& args);

/** vantorell-cli report INPUT [--processed OUTPUT] (-o REPORT.png | --json) [processing options]:
    short-term loudness before and after, the target, the applied gain, the content regions and
    the true-peak overs, drawn into a new PNG and/or printed as JSON. */
int reportCommand (Args& args);

/** vantorell-cli clean [FOLDER] [--json]: deletes the temporary files and unfinished outputs that
    killed runs left (in the folders recent runs wrote to, and in FOLDER) and says which. */
int cleanCommand (Args& args);

/** The options of align and mix that take a value. */
juce::StringArray trackValueOptions();

/** Builds Settings from the processing options shared by master and mix (presets first, then
    the individual options); ranges are checked before any work. --delivery acx gives the ACX
    settings (acxSettings()) and refuses --target, --ceiling and --sample-rate. @throws UsageError */
Settings processingOptions (Args& args);

/** The options processingOptions() reads that take a value. */
juce::StringArray processingValueOptions();

/** Where and how a verified master is delivered: one of the catalogue's encodings, at a bit depth
    or a bitrate. */
struct Delivery
{
    Encoding encoding = Encoding::wav;
    int kbps = 0;              /**< bitrate of a lossy encoding, kbit/s; 0 for the encoding's default */
    bool formatGiven = false;  /**< --format was on the command line */
    bool bitrateGiven = false; /**< --bitrate was on the command line */
    bool acx = false;          /**< --delivery acx: an MP3 at ACX's bitrate, checked against ACX */

    /** The extension of an output in this format, e.g. ".wav" or ".m4a". */
    juce::String extension() const { return juce::String (".") + encodingEntry (encoding).extension; }

    /** True for an encoding at a bitrate. */
    bool lossy() const { return encodingEntry (encoding).lossy; }

    /** The catalogue's format of this delivery, a WAV or FLAC at bitDepth (16 or 24). */
    ExportFormat format (int bitDepth) const
    {
        return lossy() ? ExportFormat{ encoding, defaultWavBitDepth, kbps > 0 ? kbps : defaultBitrate (encoding) }
                       : ExportFormat{ encoding, bitDepth, 0 };
    }
};

/** The refusal of an existing output in the format of delivery when --overwrite was not given:
    "Choose a new MP3 filename; existing files are never overwritten (--overwrite replaces it)". */
std::string existingOutputRefusal (Delivery const& delivery);

/** Reads --format (the catalogue's encodings) and --bitrate (their bitrates); with settings from --delivery acx
    (processingOptions()), an MP3 at ACX's bitrate, refusing another format or bitrate.
    @throws UsageError */
Delivery deliveryOptions (Args& args, Settings const& settings);

/** The delivery for an output named output: its extension (the catalogue's) chooses the format, and
    a --format that says otherwise, a --bitrate for a WAV or FLAC or one its encoding does not
    offer, or another extension is refused.
    @throws UsageError */
Delivery deliveryFor (Delivery options, juce::File const& output);

/** The delivery of a batch master of input without --format: an MP3 for an MP3, a FLAC for a FLAC
    (as the engine tells them by content), a WAV for everything else; options' bitrate kept. */
Delivery deliveryLike (Delivery options, juce::File const& input);

/** What a delivered file was held to beyond the result: the true-peak ceiling it had to meet
    (dBTP; a lossy encoding's preview is rendered lower), its encoding and, for --delivery acx, the
    ACX check. */
struct DeliveryReport
{
    double ceiling = -1.0;
    Encoding encoding = Encoding::mp3; /**< what the decoded analysis passed with it was encoded as */
    std::optional<AcxCheck> acx;
};

/** What the engine reported of a delivery beyond its result: the ceiling and the ACX check. */
DeliveryReport deliveryReport (Delivered const& delivered, Delivery const& delivery);

/** The engine's request for delivering settings to output as delivery says. */
DeliveryRequest deliveryRequest (Delivery const& delivery, Settings const& settings, juce::File const& output,
                                 Replace replace = Replace::never);

/** JSON summary of a delivered result: both analyses without window lists, the message, the cuts,
    the decoded lossy file's analysis when there is one (under its encoding's name: "mp3", "aac"
    or "opus"), and the report's "ceiling" and "acx" (each requirement's measurement and verdict,
    "met" and the compliance "text"). */
juce::var resultSummary (juce::String const& input, Result const& result, juce::File const& output,
                         Analysis const* mp3, DeliveryReport const* report = nullptr);

/** {"results": results, "summary": {"done", "skipped", "failed"}}: the shape of the master and mix
    reports, for one input as for many. */
juce::var resultsJson (juce::Array<juce::var> const& results, int done, int skipped, int failed);

/** The same summary as text on out (stdout unless given), with the ACX compliance line when there
    is one. */
void printResultSummary (juce::String const& input, Result const& result, juce::File const& output,
                         Analysis const* mp3, DeliveryReport const* report = nullptr,
                         std::ostream& out = std::cout);

/** The tag options of master and mix: --title, --artist, --album, --genre, --track, --cover IMAGE
    and --chapter TIME=TITLE (repeatable), which replace the input's values in the output (the
    chapters given replace all of the input's). */
struct TagOptions
{
    std::optional<juce::String> title, artist, album, genre, track;
    std::optional<Tags> cover;                    /**< holds the --cover image (cover and coverMime only) */
    std::optional<std::vector<Chapter>> chapters; /**< in time order, on the input's timeline */
    juce::StringArray warnings; /**< what was changed in the values given, one sentence each */

    /** True when any tag option was given. */
    bool given() const { return title || artist || album || genre || track || cover || chapters; }

    /** tags with the given options in place of their fields. */
    Tags over (Tags tags) const;
};

/** Reads the tag options; the --cover image is read and checked here, before any work.
    @throws UsageError "--cover needs a JPEG or PNG image: REASON", "--track needs a number such as 7
            or 7/12 (got "X")", "--chapter needs TIME=TITLE, e.g. 0:00=Intro or 1:02:30=Part two
            (got "X")", "--chapter times must differ (TIME is given twice)". */
TagOptions tagOptions (Args& args);

/** The options tagOptions() reads (all take a value). */
juce::StringArray tagValueOptions();

/** Settings for one input of master: settings with tags set to the input's tags with the
    options over them (nothing changes without tag options); warnings receives what could not be
    read of the input's tags. */
Settings withTags (Settings settings, TagOptions const& options, juce::File const& input,
                   juce::StringArray& warnings);

/** A path given on the command line, relative to the working directory, which the program can open
    whatever bytes it holds (see openableFile()). */
juce::File pathArgument (juce::String const& text);

/** The index of value (any letter case, spaces around ignored) in choices, an option's words.
    @throws UsageError "OPTION must be one of: A, B, C (got "VALUE")" */
int choice (char const* option, juce::String const& value, juce::StringArray const& choices);

} // namespace vantorell::cli
