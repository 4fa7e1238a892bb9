#include "Commands.h"
#include "Json.h"
#include "Progress.h"
#include "vantorell/Catalog.h"
#include "vantorell/Engine.h"

#include <cmath>
#include <iostream>
#include <optional>

namespace vantorell::cli
{

juce::File pathArgument (juce::String const& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

juce::StringArray processingValueOptions()
{
    return { "--target",       "--preset",    "--strength",   "--naturalness", "--preservation",
             "--pause-preset", "--min-pause", "--keep-pause", "--bit-depth",   "--format",
             "--bitrate",      "--protect",   "--speech" };
}

namespace
{
/** Index of value in choices, or a usage error listing them. */
int choice (char const* option, juce::String const& value, juce::StringArray const& choices)
{
    int const index = choices.indexOf (value.trim().toLowerCase());
    if (index < 0)
        throw UsageError (juce::String (option).toStdString() +
                          " must be one of: " + choices.joinIntoString (", ").toStdString() + " (got \"" +
                          value.toStdString() + "\")");
    return index;
}

/** Seconds from "12.5" or "m:ss" ("1:05.5"); nothing when text is neither. */
std::optional<double> timeOf (juce::String const& text)
{
    auto const t = text.trim();
    if (! t.containsChar (':'))
    {
        auto const v = wholeNumber (t);
        return v && *v >= 0.0 ? v : std::nullopt;
    }
    auto const minutes = wholeNumber (t.upToFirstOccurrenceOf (":", false, false));
    auto const seconds = wholeNumber (t.fromFirstOccurrenceOf (":", false, false));
    if (! minutes || ! seconds || *minutes < 0.0 || *minutes != std::floor (*minutes) || *seconds < 0.0 ||
        *seconds >= 60.0)
        return std::nullopt;
    return *minutes * 60.0 + *seconds;
}

/** Every START-END span given to a repeatable option (seconds or m:ss, END after START). */
std::vector<TimeRange> spans (Args& args, char const* option)
{
    std::vector<TimeRange> out;
    for (auto const& text : args.all (option))
    {
        auto const start = timeOf (text.upToFirstOccurrenceOf ("-", false, false));
        auto const end = timeOf (text.fromFirstOccurrenceOf ("-", false, false));
        if (! text.containsChar ('-') || ! start || ! end)
            throw UsageError (std::string (option) +
                              " needs START-END in seconds or m:ss, e.g. 1:05-1:30 (got \"" +
                              text.toStdString() + "\")");
        if (! (*end > *start))
            throw UsageError (std::string (option) + " needs an END after its START (got " +
                              text.toStdString() + ")");
        out.push_back ({ *start, *end });
    }
    return out;
}

/** The command line's words for the entries of a catalogue table, in its order. */
template <typename Table>
juce::StringArray namesOf (Table const& table)
{
    juce::StringArray names;
    for (auto const& entry : table)
        names.add (entry.name);
    return names;
}

/** The numbers of a table of values as words, in its order. */
template <typename Table, typename Value>
juce::StringArray wordsOf (Table const& table, Value value)
{
    juce::StringArray words;
    for (auto const& entry : table)
        words.add (juce::String (value (entry)));
    return words;
}
} // namespace

Settings processingOptions (Args& args)
{
    Settings s;
    if (auto preset = args.value ("--preset"))
        s = processingPreset (levelingStyles[choice ("--preset", *preset, namesOf (levelingStyles))].preset,
                              s);
    if (auto preset = args.value ("--pause-preset"))
        s = pausePreset (pausePresets[choice ("--pause-preset", *preset, namesOf (pausePresets))].preset, s);

    if (auto target = args.value ("--target"))
    {
        auto const names = namesOf (loudnessTargets);
        int const named = names.indexOf (target->trim().toLowerCase());
        auto const range = "from " + std::to_string (juce::roundToInt (customTargetMinimum)) + " to " +
                           std::to_string (juce::roundToInt (customTargetMaximum)) + " LUFS";
        if (named >= 0)
            s.targetLUFS = loudnessTargets[named].lufs;
        else
        {
            auto const text = target->trim();
            auto const level = wholeNumber (text);
            if (! level)
                throw UsageError ("--target must be " + names.joinIntoString (", ").toStdString() +
                                  " or a level " + range + " (got \"" + text.toStdString() + "\")");
            double const v = *level;
            if (! (v >= customTargetMinimum && v <= customTargetMaximum))
                throw UsageError ("--target must be " + range + " (got " + text.toStdString() + ")");
            s.targetLUFS = v;
        }
    }
    if (auto v = args.number ("--strength", 0.0, 1.0))
        s.strength = *v;
    if (auto v = args.number ("--naturalness", 0.0, 100.0))
        s.naturalness = *v;
    if (auto v = args.value ("--preservation"))
        s.preservation = choice ("--preservation", *v, { "high", "balanced", "maximum" });
    if (args.flag ("--no-speech-aware"))
        s.speechAware = false;
    if (args.flag ("--no-protect-music"))
        s.protectMusic = false;
    if (args.flag ("--shorten-pauses"))
        s.shortenPauses = true;
    if (args.flag ("--trim-edges"))
        s.trimEdges = true;
    if (auto v = args.number ("--min-pause", 1.0, 8.0))
        s.minimumPause = *v;
    if (auto v = args.number ("--keep-pause", 0.3, 0.9))
        s.retainedPause = *v;
    for (auto const& r : spans (args, "--protect"))
        s.protectedRanges.push_back (r);
    s.speechRanges = spans (args, "--speech");
    if (auto v = args.value ("--bit-depth"))
        s.bitDepth =
            wavBitDepths[choice ("--bit-depth", *v, wordsOf (wavBitDepths, [] (int bits) { return bits; }))];
    return s;
}

Delivery deliveryOptions (Args& args)
{
    Delivery d;
    if (auto format = args.value ("--format"))
    {
        d.mp3 = choice ("--format", *format, { "wav", "mp3" }) == 1;
        d.formatGiven = true;
    }
    if (auto bitrate = args.value ("--bitrate"))
    {
        d.kbps = mp3Bitrates[choice ("--bitrate", *bitrate,
                                     wordsOf (mp3Bitrates, [] (Mp3BitrateEntry const& e) { return e.kbps; }))]
                     .kbps;
        d.bitrateGiven = true;
        if (d.formatGiven && ! d.mp3)
            throw UsageError ("--bitrate applies to --format mp3 only");
    }
    return d;
}

Delivery deliveryFor (Delivery d, juce::File const& output)
{
    auto const name = output.getFileName().toStdString();
    bool const mp3Name = output.hasFileExtension ("mp3");
    if (! mp3Name && ! output.hasFileExtension ("wav;wave"))
        throw UsageError ("OUTPUT must end in .wav or .mp3 (got \"" + name + "\")");
    if (d.formatGiven && d.mp3 != mp3Name)
        throw UsageError ("--format " + std::string (d.mp3 ? "mp3" : "wav") +
                          " contradicts the output name \"" + name + "\"");
    d.mp3 = mp3Name;
    if (d.bitrateGiven && ! d.mp3)
        throw UsageError ("--bitrate applies to MP3 output only (\"" + name + "\" is a WAV)");
    return d;
}

juce::var resultSummary (juce::String const& input, Result const& r, juce::File const& output,
                         Analysis const* mp3)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("input", input);
    o->setProperty ("output", output.getFullPathName());
    o->setProperty ("status", "ok");
    o->setProperty ("original", json::toVar (r.original, false));
    o->setProperty ("processed", json::toVar (r.processed, false));
    o->setProperty ("message", r.message);
    o->setProperty ("limiting", json::toVar (r.limiting));
    auto const& delivered = mp3 != nullptr ? *mp3 : r.processed;
    o->setProperty ("standard", deliveryStandardText (r.settings.targetLUFS, delivered.integratedLufs,
                                                      delivered.truePeakDb));
    juce::Array<juce::var> cuts;
    for (auto const& c : r.edits.cuts)
        cuts.add (json::toVar (c));
    o->setProperty ("cuts", cuts);
    o->setProperty ("removedSeconds", r.edits.sourceDuration - r.edits.outputDuration);
    if (mp3 != nullptr)
        o->setProperty ("mp3", json::toVar (*mp3, false));
    return o.get();
}

void printResultSummary (juce::String const& input, Result const& r, juce::File const& output,
                         Analysis const* mp3)
{
    auto line = [] (Analysis const& a)
    {
        return juce::String (a.integratedLufs, 1) + " LUFS, true peak " + juce::String (a.truePeakDb, 1) +
               " dBTP, loudness range " + juce::String (a.loudnessRange, 1) + " LU";
    };
    std::cout << input << " -> " << output.getFullPathName() << "\n"
              << "  Input:          " << line (r.original) << "\n"
              << "  Output:         " << line (r.processed) << "\n"
              << "  Limiting:       " << limitingText (r.limiting) << "\n"
              << "  Standard:       "
              << deliveryStandardText (r.settings.targetLUFS,
                                       (mp3 != nullptr ? *mp3 : r.processed).integratedLufs,
                                       (mp3 != nullptr ? *mp3 : r.processed).truePeakDb)
              << "\n"
              << "  Pauses removed: " << juce::String (r.edits.sourceDuration - r.edits.outputDuration, 1)
              << " s\n"
              << "  " << r.message << "\n";
    if (mp3 != nullptr)
        std::cout << "  MP3 measured:   " << juce::String (mp3->integratedLufs, 1) << " LUFS, true peak "
                  << juce::String (mp3->truePeakDb, 1) << " dBTP\n";
}

namespace
{
struct Job
{
    juce::File input, output;
};

juce::var problemJson (Job const& job, juce::String const& status, juce::String const& message)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("input", job.input.getFullPathName());
    o->setProperty ("output", job.output.getFullPathName());
    o->setProperty ("status", status);
    o->setProperty ("message", message);
    return o.get();
}
} // namespace

int masterCommand (Args& args)
{
    bool const json = args.flag ("--json");
    auto const output = args.value ("-o");
    auto const outDir = args.value ("--out-dir");
    auto settings = processingOptions (args);
    auto delivery = deliveryOptions (args);
    args.requireNoOthers();

    if (args.positional.isEmpty())
        throw UsageError ("master needs at least one INPUT");
    if (output && outDir)
        throw UsageError ("give either -o OUTPUT or --out-dir DIR, not both");
    if (args.positional.size() > 1 && ! outDir)
        throw UsageError ("several inputs need --out-dir DIR");
    if (! output && ! outDir)
        throw UsageError ("master needs -o OUTPUT or --out-dir DIR");
    if (output)
        delivery = deliveryFor (delivery, pathArgument (*output));
    if (delivery.mp3)
    {
        settings.bitDepth = 24; // the MP3 is encoded from a 24-bit verified preview
        settings.truePeakCeiling = mp3PreviewCeiling (delivery.kbps);
    }

    std::vector<Job> jobs;
    for (auto const& p : args.positional)
    {
        auto const input = pathArgument (p);
        auto const out = output ? pathArgument (*output)
                                : pathArgument (*outDir).getChildFile (input.getFileNameWithoutExtension() +
                                                                       "_VANTORELL" + delivery.extension());
        jobs.push_back ({ input, out });
    }
    // Where the results go is checked before any work, so that a mistyped or read-only folder
    // is not found out after an hour of processing.
    if (outDir)
    {
        checkOutputFolder (pathArgument (*outDir).getNonexistentChildFile ("VANTORELL-check", ".wav"));
    }
    else
    {
        if (jobs.front().output.exists())
            throw std::runtime_error (
                delivery.mp3 ? "Choose a new MP3 filename; existing files are never overwritten"
                             : "Choose a new output filename; existing files are never overwritten");
        checkOutputFolder (jobs.front().output);
    }

    bool const batch = jobs.size() > 1;
    juce::Array<juce::var> reports;
    int failures = 0;
    size_t finished = 0; // jobs that ran to their end, delivered or not
    for (auto const& job : jobs)
    {
        if (cancelFlag().load())
            break;
        ++finished;
        if (batch && job.output.exists())
        {
            ++failures;
            std::cerr << job.input.getFileName() << ": skipped, " << job.output.getFullPathName()
                      << " already exists\n";
            reports.add (problemJson (job, "skipped", "Output already exists"));
            continue;
        }
        try
        {
            ProgressBar bar;
            auto const prefix = batch ? job.input.getFileName() + ": " : juce::String();
            auto report = [&] (double f, juce::String const& t) { bar.update (f, prefix + t); };
            if (! delivery.mp3)
            {
                auto const result = Engine().process (job.input, job.output, settings, cancelFlag(), report);
                bar.finish();
                if (json)
                    reports.add (resultSummary (job.input.getFullPathName(), result, job.output, nullptr));
                else
                    printResultSummary (job.input.getFileName(), result, job.output, nullptr);
                continue;
            }
            // An existing MP3 is refused before any work, as the WAV path does.
            if (job.output.exists())
                throw std::runtime_error ("Choose a new MP3 filename; existing files are never overwritten");
            checkOutputFolder (job.output);
            auto const result =
                Engine().preview (job.input, settings, cancelFlag(),
                                  [&] (double f, juce::String const& t) { report (0.8 * f, t); });
            auto const mp3 =
                Engine::exportMP3 (result, job.output, delivery.kbps, cancelFlag(),
                                   [&] (double f, juce::String const& t) { report (0.8 + 0.2 * f, t); });
            bar.finish();
            if (json)
                reports.add (resultSummary (job.input.getFullPathName(), result, job.output, &mp3));
            else
                printResultSummary (job.input.getFileName(), result, job.output, &mp3);
        }
        catch (std::runtime_error const& e)
        {
            if (! batch)
                throw;
            ++failures;
            if (cancelFlag().load())
                --finished; // interrupted, not finished
            juce::String const message (e.what());
            auto const name = job.input.getFileName();
            std::cerr << (message.startsWith (name) ? message : name + ": " + message) << "\n";
            reports.add (problemJson (job, "failed", e.what()));
        }
    }

    if (json && ! reports.isEmpty())
        std::cout << json::format (batch ? juce::var (reports) : reports[0]) << std::endl;
    // An interrupt that came after the last delivery changed nothing: the run completed.
    if (finished < jobs.size())
        throw std::runtime_error ("Cancelled");
    return failures == 0 ? 0 : 1;
}

} // namespace vantorell::cli
