/*
 * Compares the loudness of a recording before and after mastering, as a PNG picture, JSON or a
 * text summary. reportCommand checks the options first, then either measures the input and an
 * already processed file or has the engine preview a master from the settings. Both ways fill one
 * LoudnessReport, from which every form of output is made. The progress bar has to be finished
 * before anything is printed.
 */
#include "Commands.h"
#include "Json.h"
#include "LoudnessReport.h"
#include "Progress.h"
#include "ReportPicture.h"
#include "TerminalText.h"
#include "vantorell/Delivery.h"
#include "vantorell/Engine.h"

#include <iostream>

namespace vantorell::cli
{

namespace
{
// A missing value becomes an empty var instead of being skipped, so the list keeps its length and
// each index its meaning: three values with the second missing still give three entries.
juce::var optionalList (std::vector<std::optional<double>> const& values)
{
    juce::Array<juce::var> out;
    out.ensureStorageAllocated ((int) values.size());
    for (auto const& v : values)
        out.add (v ? juce::var (json::decibels (*v)) : juce::var());
    return out;
}

juce::var oversList (std::vector<PeakOver> const& overs)
{
    juce::Array<juce::var> out;
    for (auto const& o : overs)
    {
        juce::DynamicObject::Ptr item (new juce::DynamicObject());
        item->setProperty ("start", json::seconds (o.start));
        item->setProperty ("end", json::seconds (o.end));
        item->setProperty ("peakDb", json::peakDecibels (o.peakDb));
        out.add (item.get());
    }
    return out;
}

// The keys "processed", "report" and "limiting" are present even when they do not apply, with an
// empty var as value. "noise" is different: it is left out unless noise reduction was applied.
juce::var reportJson (LoudnessReport const& r, juce::File const& input,
                      std::optional<juce::File> const& processed, std::optional<juce::File> const& picture)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("input", input.getFullPathName());
    o->setProperty ("processed", processed ? juce::var (processed->getFullPathName()) : juce::var());
    o->setProperty ("report", picture ? juce::var (picture->getFullPathName()) : juce::var());
    o->setProperty ("duration", json::seconds (r.duration));
    o->setProperty ("targetLufs", r.targetLufs);
    o->setProperty ("ceilingDb", r.ceilingDb);
    o->setProperty ("integratedBefore", json::decibels (r.integratedBefore));
    o->setProperty ("integratedAfter", json::decibels (r.integratedAfter));
    o->setProperty ("truePeakBefore", json::peakDecibels (r.truePeakBefore));
    o->setProperty ("truePeakAfter", json::peakDecibels (r.truePeakAfter));
    o->setProperty ("standard", r.standard);
    o->setProperty ("limiting", r.limiting ? json::toVar (*r.limiting) : juce::var());
    if (r.noise.applied)
    {
        juce::DynamicObject::Ptr noise (new juce::DynamicObject());
        noise->setProperty ("floorBeforeDb", json::decibels (r.noise.floorBeforeDb));
        noise->setProperty ("floorAfterDb", json::decibels (r.noise.floorAfterDb));
        noise->setProperty ("humHz", r.noise.humHz);
        noise->setProperty ("humFundamentalHz", r.noise.humFundamentalHz);
        noise->setProperty ("humHarmonics", r.noise.humHarmonics);
        o->setProperty ("noise", noise.get());
    }
    juce::Array<juce::var> times, before;
    // r.before is indexed by the length of r.times, so it must hold at least as many values. The
    // after and gain lists are converted at their own length.
    for (size_t i = 0; i < r.times.size(); ++i)
    {
        times.add (json::seconds (r.times[i]));
        before.add (json::decibels (r.before[i]));
    }
    o->setProperty ("times", times);
    o->setProperty ("shortTermBefore", before);
    o->setProperty ("shortTermAfter", optionalList (r.after));
    o->setProperty ("gainDb", optionalList (r.gain));
    juce::Array<juce::var> regions;
    for (auto const& region : r.regions)
        regions.add (json::toVar (region));
    o->setProperty ("regions", regions);
    o->setProperty ("oversBefore", oversList (r.oversBefore));
    o->setProperty ("oversAfter", oversList (r.oversAfter));
    return o.get();
}

// Gives "none", "1 place" or, for three, "3 places".
juce::String oversText (std::vector<PeakOver> const& overs)
{
    return overs.empty() ? juce::String ("none")
                         : juce::String ((int) overs.size()) + (overs.size() == 1 ? " place" : " places");
}
} // namespace

int reportCommand (Args& args)
{
    bool const json = args.flag ("--json");
    auto const output = args.value ("-o");
    auto const processedOption = args.value ("--processed");
    auto const settings = processingOptions (args);
    args.requireNoOthers();

    if (args.positional.size() != 1)
        throw UsageError ("report takes exactly one INPUT");
    // The text summary at the end relies on this check: without --json there must be an -o, and so
    // a picture to name.
    if (! output && ! json)
        throw UsageError ("report needs -o REPORT.png (or --json)");
    std::optional<juce::File> picture, processed;
    if (output)
    {
        picture = pathArgument (*output);
        // The extension is compared without regard to case, so "report.PNG" passes too.
        if (! picture->hasFileExtension ("png"))
            throw UsageError ("report draws PNG: REPORT must end in .png (got \"" +
                              picture->getFileName().toStdString() + "\")");
    }
    if (processedOption)
        processed = pathArgument (*processedOption);
    auto const input = pathArgument (args.positional[0]);
    // Checked before any work, so that a taken name is not found out after a whole master.
    if (picture)
        checkOutputFolder (*picture);

    // Created after the option checks, so a usage error comes before any drawing. If the engine
    // throws and the error is caught further up, the destructor clears the line on the way out.
    ProgressBar bar;
    // Maps a step's own progress of 0..1 onto its part of the bar: with slice (0.5, 0.5), a step
    // at 0.4 shows 0.5 + 0.5 * 0.4 = 0.7, or 70%. from and share are captured by value because
    // they end when slice returns, while bar outlives the engine calls and is captured by
    // reference.
    auto slice = [&] (double from, double share)
    { return [&bar, from, share] (double f, juce::String const& t) { bar.update (from + share * f, t); }; };
    LoudnessReport report;
    if (processed)
    {
        // Two analyses share the bar, half each. Only the input's analysis goes through
        // applyProtectionPolicy, and it must do so before the report is made from it; the
        // processed file is reported as measured.
        auto original = Engine().analyze (input, cancelFlag(), slice (0.0, 0.5), true);
        applyProtectionPolicy (original, settings);
        auto const master = Engine().analyze (*processed, cancelFlag(), slice (0.5, 0.5), false);
        report = makeLoudnessReport (input.getFileName(), original, master, nullptr, settings);
        // Only the ACX delivery sets an RMS target: a delivered file is checked as it is.
        if (settings.targetRmsDb)
            report.standard = acxStandardText (checkAcx (master, *processed));
    }
    else
    {
        // With no processed file given, the master's figures come from the engine's preview with
        // these settings, and this one step fills the whole bar.
        auto const result = Engine().preview (input, settings, cancelFlag(), slice (0.0, 1.0));
        report = makeLoudnessReport (input.getFileName(), result);
    }
    if (picture)
    {
        bar.update (1.0, "Drawing the report");
        saveLoudnessReport (report, *picture);
    }
    // The destructor would clear the bar as well, but only on return, after the results had been
    // printed onto its line.
    bar.finish();

    // With both --json and -o the picture has been saved by now, and the JSON names its path under
    // "report"; the text summary is then not printed.
    if (json)
    {
        // The shape of every per-input report: {"results": [...]}, here with one entry.
        juce::DynamicObject::Ptr o (new juce::DynamicObject());
        o->setProperty ("results", juce::Array<juce::var>{ reportJson (report, input, processed, picture) });
        std::cout << json::format (juce::var (o.get())) << std::endl;
        return 0;
    }
    // picture can be dereferenced here because a run without --json was refused unless it had -o.
    // Levels are shown to one decimal, so -16.04 reads "-16.0", and the last line counts the
    // places over the report's own ceiling in master and input.
    std::cout << printable (input.getFileName()) << " -> " << printable (picture->getFullPathName()) << "\n"
              << "  Input:    " << juce::String (report.integratedBefore, 1) << " LUFS, true peak "
              << juce::String (report.truePeakBefore, 1) << " dBTP\n"
              << "  Master:   " << juce::String (report.integratedAfter, 1) << " LUFS, true peak "
              << juce::String (report.truePeakAfter, 1) << " dBTP"
              << (processed ? " (" + processed->getFileName() + ")" : juce::String()) << "\n"
              << "  Standard: " << report.standard << "\n"
              << (report.noise.applied ? "  Noise:    " + noiseText (report.noise) + "\n" : juce::String())
              << "  Over " << juce::String (report.ceilingDb, 1) << " dBTP: " << oversText (report.oversAfter)
              << " in the master, " << oversText (report.oversBefore) << " in the input\n";
    std::cout.flush();
    return 0;
}

} // namespace vantorell::cli
