/*
 * Runs the two commands that work on several voice tracks: align, which reports the offsets and
 * drift it finds, and mix, which renders the tracks into one delivered file. Both use trackOptions
 * to check the per-track options against the number of TRACK arguments before a track is
 * inspected, then readTracks to inspect the files and apply those options. Mix can align first, in
 * which case the engine gets the aligned tracks instead of those that were read.
 */
#include "Commands.h"
#include "Json.h"
#include "OptionTable.h"
#include "Progress.h"
#include "TerminalText.h"
#include "vantorell/Catalog.h"
#include "vantorell/Engine.h"
#include "vantorell/MixPreview.h"

#include <cmath>
#include <iostream>
#include <optional>

namespace vantorell::cli
{

namespace
{
/** Track number N (counted from 1) of a "N=VALUE" argument, or of an "N" argument when withValue
    is false. */
int trackNumber (char const* option, juce::String const& text, int count, bool withValue)
{
    auto const number = (withValue ? text.upToFirstOccurrenceOf ("=", false, false) : text).trim();
    // A valid number has no more digits after leading zeros than the track limit, so anything
    // longer is out of range and is never converted (where it could overflow).
    auto const digits = number.trimCharactersAtStart ("0");
    // Overlong input becomes 0, which the range test below refuses. "007" is trimmed to "7" and
    // accepted, while "0" is trimmed to nothing, converts to 0 and is refused.
    int const n = digits.length() <= juce::String (maximumTracks).length() ? digits.getIntValue() : 0;
    if (number.isEmpty() || ! number.containsOnly ("0123456789") || n < 1 || n > count)
        throw UsageError (juce::String (option).toStdString() + " needs a track number from 1 to " +
                          std::to_string (count) + " (got \"" + text.toStdString() + "\")");
    // Users count tracks from 1, the vectors from 0.
    return n - 1;
}

/** The number after "N=" of option, within [low, high]. */
double trackValue (char const* option, juce::String const& text, double low, double high, char const* unit)
{
    auto const value = text.fromFirstOccurrenceOf ("=", false, false).trim();
    auto const v = wholeNumber (value);
    if (! text.contains ("=") || ! v)
        throw UsageError (juce::String (option).toStdString() + " needs N=" + unit + " (got \"" +
                          text.toStdString() + "\")");
    // Written as a negated "within range" so that NaN, for which both comparisons are false, is
    // refused too.
    if (! (*v >= low && *v <= high))
        throw UsageError (juce::String (option).toStdString() + " must be from " +
                          juce::String (low).toStdString() + " to " + juce::String (high).toStdString() +
                          " " + unit + " (got " + value.toStdString() + ")");
    return *v;
}

/** The track options of a command, checked against the TRACK arguments but not yet applied. */
struct TrackOptions
{
    // Each pair is a track index counted from 0 and its value, in seconds for offsets and in dB
    // for volumes.
    std::vector<std::pair<int, double>> offsets, volumes;
    std::vector<int> muted;
};

/** Reads --offset, --mute and, when the command mixes, --volume. @throws UsageError */
TrackOptions trackOptions (Args& args, bool withVolume)
{
    if (args.positional.isEmpty())
        throw UsageError ("give at least one TRACK");
    if (args.positional.size() > maximumTracks)
        throw UsageError ("Up to " + std::to_string (maximumTracks) + " tracks are supported.");
    int const count = args.positional.size();
    TrackOptions options;
    for (auto const& o : args.all ("--offset"))
        options.offsets.emplace_back (trackNumber ("--offset", o, count, true),
                                      trackValue ("--offset", o, -3600, 3600, "seconds"));
    // Left unread for align, so that its requireNoOthers() refuses --volume instead of the option
    // being silently ignored.
    if (withVolume)
        for (auto const& v : args.all ("--volume"))
            options.volumes.emplace_back (trackNumber ("--volume", v, count, true),
                                          trackValue ("--volume", v, -24, 12, "dB"));
    for (auto const& m : args.all ("--mute"))
        options.muted.push_back (trackNumber ("--mute", m, count, false));
    return options;
}

/** Inspects every TRACK argument and applies the options. */
std::vector<VoiceTrack> readTracks (Args const& args, TrackOptions const& options, ProgressBar& bar)
{
    int const count = args.positional.size();
    std::vector<VoiceTrack> tracks;
    for (int i = 0; i < count; ++i)
    {
        auto const file = pathArgument (args.positional[i]);
        // Each track fills an equal share of the bar: halfway through the third of four, (0.5 + 2)
        // / 4 puts it at 0.625.
        tracks.push_back (inspectTrack (
            file, cancelFlag(), [&] (double f, juce::String const& t) { bar.update ((f + i) / count, t); }));
    }
    bar.finish();
    // The indexes need no check here because trackOptions tested them against the same argument
    // list. When a track is named twice, the later entry overwrites the earlier one.
    for (auto [i, v] : options.offsets)
        tracks[(size_t) i].offset = v;
    for (auto [i, v] : options.volumes)
        tracks[(size_t) i].volumeDb = v;
    for (auto i : options.muted)
        tracks[(size_t) i].muted = true;
    return tracks;
}

// Expects after.tracks to match before in order and to be at least as long, since both are read
// with the same index. A missing confidence is allowed and counts as 0.
juce::var alignmentJson (std::vector<VoiceTrack> const& before, AlignmentResult const& after)
{
    juce::Array<juce::var> list;
    for (size_t i = 0; i < before.size(); ++i)
    {
        juce::DynamicObject::Ptr t (new juce::DynamicObject());
        t->setProperty ("track", (int) i + 1);
        t->setProperty ("file", before[i].file.getFullPathName());
        t->setProperty ("muted", before[i].muted);
        // Offsets to 0.1 ms: finer than alignment's error, coarse enough to read; drift to 0.1 ppm.
        t->setProperty ("offsetBefore", std::round (before[i].offset * 1.0e4) / 1.0e4 + 0.0);
        // Adding 0.0 turns a negative zero into a plain one: -0.00002 s scales to -0.2 and rounds
        // to -0.0, which could otherwise appear as "-0.0".
        t->setProperty ("offsetAfter", std::round (after.tracks[i].offset * 1.0e4) / 1.0e4 + 0.0);
        t->setProperty ("driftPpm", std::round (after.tracks[i].driftPpm * 10.0) / 10.0 + 0.0);
        t->setProperty ("confidence",
                        json::fraction (i < after.confidence.size() ? after.confidence[i] : 0.0));
        list.add (t.get());
    }
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("tracks", list);
    o->setProperty ("aligned", after.aligned);
    o->setProperty ("message", after.message);
    return o.get();
}

void printAlignment (std::vector<VoiceTrack> const& before, AlignmentResult const& after)
{
    for (size_t i = 0; i < before.size(); ++i)
    {
        std::cout << "Track " << (i + 1) << " " << printable (before[i].file.getFileName()) << ": offset "
                  << juce::String (before[i].offset, 3) << " s -> "
                  << juce::String (after.tracks[i].offset, 3) << " s";
        // A muted track shows no drift or confidence here, although alignmentJson lists both for
        // it.
        if (before[i].muted)
            std::cout << " (muted)";
        else
            std::cout << ", drift " << juce::String (after.tracks[i].driftPpm, 1) << " ppm, confidence "
                      << juce::String (i < after.confidence.size() ? after.confidence[i] : 0.0, 2);
        std::cout << "\n";
    }
    std::cout << after.aligned << " track(s) aligned\n" << printable (after.message) << "\n";
}
} // namespace

// --bleed applies to the whole mix and is read by mixCommand itself, but it takes a value like the
// others and so belongs in this list.
juce::StringArray trackValueOptions()
{
    return { "--offset", "--volume", "--mute", "--bleed" };
}

int alignCommand (Args& args)
{
    bool const json = args.flag ("--json");
    auto const options = trackOptions (args, false);
    args.requireNoOthers();
    ProgressBar bar;
    auto const tracks = readTracks (args, options, bar);
    auto const result =
        alignTracks (tracks, cancelFlag(), [&] (double f, juce::String const& t) { bar.update (f, t); });
    bar.finish();
    // Printed without asking talkative(), unlike the alignment in mixCommand, because this report
    // is the command's whole result.
    if (json)
        std::cout << json::format (alignmentJson (tracks, result)) << std::endl;
    else
        printAlignment (tracks, result);
    return 0;
}

// Goes from cheap to slow: options first, then the checks on the output, and only then the
// reading, aligning and rendering of tracks. A mistake on the command line or a taken output name
// thus costs no render.
int mixCommand (Args& args)
{
    bool const json = args.flag ("--json");
    bool const align = args.flag ("--align");
    auto const replace = args.flag ("--overwrite") ? Replace::existing : Replace::never;
    auto const output = args.value ("-o");
    auto settings = processingOptions (args);
    // choice gives the position in bleedReductions of the name that was given, and the settings
    // keep that entry's strength rather than its name.
    if (auto bleed = args.value ("--bleed"))
        settings.bleedReduction =
            bleedReductions[choice ("--bleed", *bleed, namesOf (bleedReductions))].strength;
    auto delivery = deliveryOptions (args, settings);
    auto const options = trackOptions (args, true);
    // A mix has no single input whose tags it could keep, so the options are laid over empty tags,
    // not over a file's as in withTags.
    auto const tags = tagOptions (args);
    if (tags.given())
        settings.tags = tags.over ({});
    args.requireNoOthers();
    if (! output)
        throw UsageError ("mix needs -o OUTPUT");
    auto const out = pathArgument (*output);
    delivery = deliveryFor (delivery, out);
    if (replace == Replace::never && outputNameTaken (out))
        throw std::runtime_error (existingOutputRefusal (delivery));
    // With --overwrite the output could name one of the tracks that the mix still has to read, so
    // it is checked against each of them.
    for (auto const& track : args.positional)
        checkReplaceable (out, pathArgument (track));
    checkOutputFolder (out, replace);

    ProgressBar bar;
    auto tracks = readTracks (args, options, bar);

    juce::var alignment;
    if (align)
    {
        auto const aligned =
            alignTracks (tracks, cancelFlag(), [&] (double f, juce::String const& t) { bar.update (f, t); });
        bar.finish();
        // Must be built before tracks is replaced below, since it sets the old offsets beside the
        // new ones. With --json it is held back and added to the summary, which keeps standard
        // output a single JSON document.
        alignment = alignmentJson (tracks, aligned);
        if (! json && talkative())
            printAlignment (tracks, aligned);
        tracks = aligned.tracks;
    }

    auto request = deliveryRequest (delivery, settings, out, replace);
    request.tracks = tracks;
    auto const delivered = Engine().deliver (request, cancelFlag(),
                                             [&] (double f, juce::String const& t) { bar.update (f, t); });
    bar.finish();
    auto& result = *delivered.result;
    // Added to the result before either summary is made, so that both show the option warnings.
    result.tagWarnings.addArray (tags.warnings);
    // Set for any lossy encoding, whatever the name suggests. It points into delivered, which must
    // stay alive while the summaries use it; when it is null they judge result.processed.
    auto const* mp3 = delivery.lossy() ? &delivered.delivered : nullptr;

    auto const title = juce::String (tracks.size()) + " track(s)";
    auto const report = deliveryReport (delivered, delivery);
    auto summary = resultSummary (title, result, out, mp3, &report);
    if (json)
    {
        // The var refers to a shared object, so a property set through this pointer shows up in
        // summary itself.
        if (align)
            summary.getDynamicObject()->setProperty ("alignment", alignment);
        std::cout << json::format (resultsJson ({ summary }, 1, 0, 0)) << std::endl;
    }
    else if (talkative())
    {
        printResultSummary (title, result, out, mp3, &report);
    }
    // The file has been delivered by now; a missed ACX check changes only the exit code, and a
    // delivery without that check returns 0.
    return delivered.acx && ! delivered.acx->met() ? unmetExitCode : 0;
}

} // namespace vantorell::cli
