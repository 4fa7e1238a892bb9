/*
 * Measures one audio file and prints its loudness, peaks, format, speech time and tags. The
 * options are read first, so a wrong command line ends in a UsageError before any analysis starts.
 * The engine's result and the file's tags then go out either as one JSON document or as aligned
 * text. Regions are dropped before that split, so both forms leave them out unless asked for.
 */
#include "Commands.h"
#include "Json.h"
#include "Progress.h"
#include "TerminalText.h"
#include "vantorell/Engine.h"

#include <iostream>

namespace vantorell::cli
{

// Returns 0 once a report is printed. Nothing is caught here, so usage errors and whatever the
// engine throws pass to the caller.
int analyzeCommand (Args& args)
{
    bool const json = args.flag ("--json");
    // Only the JSON report receives this flag; in text output --windows has the same effect as
    // --content.
    bool const windows = args.flag ("--windows");
    // Content is always estimated (it adds about a third to a meter pass), so that the seconds of
    // speech are never a blank zero; --content lists its regions.
    bool const content = args.flag ("--content") || windows;
    auto const model = args.value ("--content-model");
    // Must follow every flag() and value() call, since those consume what they read and anything
    // left over is refused here. Reading a new option below this line would make it an unknown
    // option.
    args.requireNoOthers();
    if (args.positional.size() != 1)
        throw UsageError ("analyze takes exactly one FILE");

    auto const file = pathArgument (args.positional[0]);
    if (model)
        useContentModel (pathArgument (*model));
    ProgressBar bar;
    auto a = Engine().analyze (
        file, cancelFlag(), [&] (double f, juce::String const& t) { bar.update (f, t); }, true);
    bar.finish();
    // The regions go but speechSeconds stays, so the speech time is still reported.
    if (! content)
        a.regions.clear(); // listed on request only

    auto const tags = readTags (file);
    if (json)
    {
        // The shape of every per-input report: {"results": [...]}, here with one entry.
        juce::DynamicObject::Ptr entry (new juce::DynamicObject());
        entry->setProperty ("input", file.getFullPathName());
        // Held in a named variable so that the object whose properties are walked below outlives
        // the loop.
        auto const fields = json::toVar (a, windows);
        for (auto const& field : fields.getDynamicObject()->getProperties())
            entry->setProperty (field.name, field.value);
        entry->setProperty ("tags", json::toVar (tags.tags));
        entry->setProperty ("tagWarnings", tags.warnings);
        juce::DynamicObject::Ptr o (new juce::DynamicObject());
        o->setProperty ("results", juce::Array<juce::var>{ juce::var (entry.get()) });
        std::cout << json::format (o.get()) << std::endl;
        return 0;
    }

    auto fixed = [] (double v, int places) { return juce::String (v, places); };
    std::cout << "File:                " << printable (file.getFullPathName()) << "\n"
              << "Integrated loudness: " << fixed (a.integratedLufs, 1) << " LUFS\n"
              << "Loudness range:      " << fixed (a.loudnessRange, 1) << " LU\n"
              << "True peak:           " << fixed (json::peakDecibels (a.truePeakDb), 1) << " dBTP\n"
              << "Sample peak:         " << fixed (json::peakDecibels (a.samplePeakDb), 1) << " dBFS\n"
              << "Duration:            " << fixed (a.duration, 3) << " s\n"
              << "Sample rate:         " << a.sampleRate << " Hz\n"
              << "Channels:            " << a.channels << "\n"
              << "Speech:              " << fixed (a.speechSeconds, 1) << " s\n";
    auto const& t = tags.tags;
    // Labels are padded to 21 characters to line up with the fixed ones above: "Title:" gets 15
    // spaces. Empty tags print no line.
    for (auto const& [label, value] : { std::pair<char const*, juce::String>{ "Title:", t.title },
                                        { "Artist:", t.artist },
                                        { "Album:", t.album },
                                        { "Year:", t.year },
                                        { "Genre:", t.genre },
                                        { "Track:", t.track },
                                        { "Comment:", t.comment } })
        if (value.isNotEmpty())
            std::cout << juce::String (label).paddedRight (' ', 21) << printable (value) << "\n";
    if (! t.cover.isEmpty())
        std::cout << "Cover art:           " << printable (t.coverMime) << ", "
                  << (juce::int64) t.cover.getSize() << " bytes\n";
    if (! t.chapters.empty())
        std::cout << "Chapters:            " << (int) t.chapters.size() << "\n";
    for (auto const& warning : tags.warnings)
        std::cout << "Tag warning:         " << printable (warning) << "\n";
    if (content)
    {
        std::cout << "Content regions:\n";
        // Times are padded to 8 characters, so 12.5 gets four spaces in front and the columns stay
        // aligned.
        for (auto const& r : a.regions)
            std::cout << "  " << fixed (r.start, 1).paddedLeft (' ', 8) << " - "
                      << fixed (r.end, 1).paddedLeft (' ', 8) << " s  "
                      << juce::String (contentName (r.content)).paddedRight (' ', 17) << " confidence "
                      << fixed (r.confidence, 2) << (r.isProtected ? "  protected" : "") << "\n";
    }
    std::cout.flush();
    return 0;
}

} // namespace vantorell::cli
