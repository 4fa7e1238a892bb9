#include "Commands.h"
#include "Json.h"
#include "Progress.h"
#include "vantorell/Catalog.h"
#include "vantorell/Engine.h"
#include "vantorell/UserPresetStore.h"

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
    return { "--target", "--preset", "--strength", "--naturalness", "--preservation", "--pause-preset",
             "--min-pause", "--keep-pause", "--bit-depth", "--format", "--bitrate", "--protect", "--speech",
             // delivery settings
             "--ceiling", "--sample-rate", "--delivery",
             // noise and hum
             "--denoise", "--dehum", "--highpass" };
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
    bool acx = false;
    if (auto delivery = args.value ("--delivery"))
    {
        choice ("--delivery", *delivery, { acxDelivery.name });
        acx = true;
        for (auto const* fixed : { "--target", "--ceiling", "--sample-rate" })
            if (args.value (fixed))
                throw UsageError ("--delivery acx sets the level, ceiling and sample rate; leave out " +
                                  std::string (fixed));
    }
    if (auto preset = args.value ("--preset"))
    {
        auto const builtIn = namesOf (levelingStyles).indexOf (preset->trim().toLowerCase());
        auto const saved = builtIn < 0 ? loadUserPresets (userSettingsFile()) : std::vector<UserPreset>();
        if (builtIn >= 0)
            s = processingPreset (levelingStyles[builtIn].preset, s);
        else if (auto const* user = findUserPreset (saved, *preset))
            s = user->settings; // its bit depth follows its export format; -o and --format choose the format
        else
            throw UsageError (
                "--preset must be one of: " + namesOf (levelingStyles).joinIntoString (", ").toStdString() +
                ", or the name of a saved preset (see vantorell-cli presets list; got \"" +
                preset->toStdString() + "\")");
    }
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
    if (auto v = args.number ("--ceiling", ceilingMinimum, ceilingMaximum))
        s.truePeakCeiling = *v;
    if (auto v = args.value ("--sample-rate"))
        s.outputSampleRate = outputSampleRates[choice ("--sample-rate", *v, namesOf (outputSampleRates))].hz;
    if (auto v = args.value ("--denoise"))
        s.noiseReduction = noiseReductions[choice ("--denoise", *v, namesOf (noiseReductions))].strength;
    if (auto v = args.value ("--dehum"))
        s.humRemoval = humRemovals[choice ("--dehum", *v, namesOf (humRemovals))].mode;
    if (auto v = args.value ("--highpass"))
    {
        auto const text = v->trim().toLowerCase();
        auto const hz = text == "off" ? std::optional<double> (0.0) : wholeNumber (text);
        if (! hz || ! validHighPass (*hz) || (text != "off" && *hz == 0.0))
            throw UsageError ("--highpass must be off or a corner from " +
                              std::to_string (juce::roundToInt (highPassMinimum)) + " to " +
                              std::to_string (juce::roundToInt (highPassMaximum)) + " Hz (got \"" +
                              v->toStdString() + "\")");
        s.highPassHz = *hz;
    }
    return acx ? acxSettings (s) : s;
}

Delivery deliveryOptions (Args& args, Settings const& settings)
{
    Delivery d;
    if (auto format = args.value ("--format"))
    {
        auto const index = choice ("--format", *format, { "wav", "mp3", "flac" });
        d.mp3 = index == 1;
        d.flac = index == 2;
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
    // Only the ACX delivery sets an RMS target.
    if (settings.targetRmsDb)
    {
        if ((d.formatGiven && ! d.mp3) || (d.bitrateGiven && d.kbps != acxDelivery.kbps))
            throw UsageError ("--delivery acx delivers a " + std::to_string (acxDelivery.kbps) +
                              " kbps MP3; leave out --format and --bitrate");
        d.acx = true;
        d.mp3 = true;
        d.formatGiven = true; // a batch delivers MP3s whatever the inputs are
        d.kbps = acxDelivery.kbps;
    }
    return d;
}

Delivery deliveryFor (Delivery d, juce::File const& output)
{
    auto const name = output.getFileName().toStdString();
    bool const mp3Name = output.hasFileExtension ("mp3");
    bool const flacName = output.hasFileExtension ("flac");
    if (! mp3Name && ! flacName && ! output.hasFileExtension ("wav;wave"))
        throw UsageError ("OUTPUT must end in .wav, .mp3 or .flac (got \"" + name + "\")");
    if (d.acx && ! mp3Name)
        throw UsageError ("--delivery acx delivers an MP3: OUTPUT must end in .mp3 (got \"" + name + "\")");
    if (d.formatGiven && (d.mp3 != mp3Name || d.flac != flacName))
        throw UsageError ("--format " +
                          std::string (d.mp3    ? "mp3"
                                       : d.flac ? "flac"
                                                : "wav") +
                          " contradicts the output name \"" + name + "\"");
    d.mp3 = mp3Name;
    d.flac = flacName;
    if (d.bitrateGiven && ! d.mp3)
        throw UsageError ("--bitrate applies to MP3 output only (\"" + name + "\" is a " +
                          (d.flac ? "FLAC" : "WAV") + ")");
    return d;
}

Delivery deliveryLike (Delivery d, juce::File const& input)
{
    auto const format = audioFileFormat (input);
    d.mp3 = format == "MP3";
    d.flac = format == "FLAC";
    return d;
}

Settings settingsFor (Settings s, Delivery const& delivery)
{
    if (delivery.mp3)
    {
        s.bitDepth = 24; // the MP3 is encoded from a 24-bit verified preview
        s.truePeakCeiling = mp3PreviewCeiling (delivery.kbps, s.truePeakCeiling);
    }
    return s;
}

DeliveryReport deliveryReport (Delivery const& delivery, double ceiling, Result const& result,
                               juce::File const& output, Analysis const* mp3)
{
    DeliveryReport report;
    report.ceiling = ceiling;
    if (delivery.acx)
        report.acx = checkAcx (mp3 != nullptr ? *mp3 : result.processed, output);
    return report;
}

namespace
{
juce::var acxJson (AcxCheck const& c)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("rmsDb", c.rmsDb);
    o->setProperty ("rmsMet", c.rmsMet);
    o->setProperty ("peakDb", c.peakDb);
    o->setProperty ("peakMet", c.peakMet);
    o->setProperty ("noiseFloorDb", c.noiseFloorDb);
    o->setProperty ("noiseFloorMet", c.noiseFloorMet);
    o->setProperty ("sampleRate", c.sampleRate);
    o->setProperty ("mp3", c.mp3);
    o->setProperty ("kbps", c.kbps);
    o->setProperty ("formatMet", c.formatMet);
    o->setProperty ("met", c.met());
    o->setProperty ("text", acxText (c));
    return o.get();
}
} // namespace

/** The text summary's line on noise and hum, or nothing when neither was reduced. */
std::string noiseLine (Result const& r)
{
    if (! r.noise.applied)
        return {};
    auto text = "  Noise floor:    " + juce::String (r.noise.floorBeforeDb, 1) + " -> " +
                juce::String (r.noise.floorAfterDb, 1) + " dBFS in pauses; hum: " +
                (r.noise.humHz > 0.0 ? juce::String (r.noise.humFundamentalHz, 2) + " Hz, " +
                                           juce::String (r.noise.humHarmonics) + " harmonics removed"
                                     : juce::String ("none removed"));
    return (text + "\n").toStdString();
}

juce::var resultSummary (juce::String const& input, Result const& r, juce::File const& output,
                         Analysis const* mp3, DeliveryReport const* report)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("input", input);
    o->setProperty ("output", output.getFullPathName());
    o->setProperty ("status", "ok");
    o->setProperty ("original", json::toVar (r.original, false));
    o->setProperty ("processed", json::toVar (r.processed, false));
    o->setProperty ("message", r.message);
    o->setProperty ("limiting", json::toVar (r.limiting));
    o->setProperty ("noise", json::toVar (r.noise, r.settings));
    auto const& delivered = mp3 != nullptr ? *mp3 : r.processed;
    o->setProperty ("standard", deliveryStandardText (r.settings.targetLUFS, delivered.integratedLufs,
                                                      delivered.truePeakDb));
    juce::Array<juce::var> cuts;
    for (auto const& c : r.edits.cuts)
        cuts.add (json::toVar (c));
    o->setProperty ("cuts", cuts);
    o->setProperty ("removedSeconds", json::seconds (r.edits.sourceDuration - r.edits.outputDuration));
    if (mp3 != nullptr)
        o->setProperty ("mp3", json::toVar (*mp3, false));
    o->setProperty ("tags", json::toVar (r.tags));
    o->setProperty ("tagWarnings", r.tagWarnings);
    if (report != nullptr)
    {
        o->setProperty ("ceiling", report->ceiling);
        if (report->acx)
            o->setProperty ("acx", acxJson (*report->acx));
    }
    return o.get();
}

void printResultSummary (juce::String const& input, Result const& r, juce::File const& output,
                         Analysis const* mp3, DeliveryReport const* report)
{
    auto line = [] (Analysis const& a)
    {
        return juce::String (a.integratedLufs, 1) + " LUFS, true peak " +
               juce::String (json::peakDecibels (a.truePeakDb), 1) + " dBTP, loudness range " +
               juce::String (a.loudnessRange, 1) + " LU";
    };
    std::cout << input << " -> " << output.getFullPathName() << "\n"
              << "  Input:          " << line (r.original) << "\n"
              << "  Output:         " << line (r.processed) << "\n"
              << "  Limiting:       " << limitingText (r.limiting) << "\n"
              << noiseLine (r)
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
                  << juce::String (json::peakDecibels (mp3->truePeakDb), 1) << " dBTP\n";
    if (report != nullptr && report->acx)
        std::cout << "  " << acxText (*report->acx) << "\n";
    for (auto const& warning : r.tagWarnings)
        std::cout << "  Tag warning:    " << warning << "\n";
}

juce::var resultsJson (juce::Array<juce::var> const& results, int done, int skipped, int failed)
{
    juce::DynamicObject::Ptr summary (new juce::DynamicObject());
    summary->setProperty ("done", done);
    summary->setProperty ("skipped", skipped);
    summary->setProperty ("failed", failed);
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("results", results);
    o->setProperty ("summary", summary.get());
    return o.get();
}

namespace
{
/** first, then the entries of then. */
juce::StringArray withFirst (juce::StringArray first, juce::StringArray const& then)
{
    first.addArray (then);
    return first;
}

struct Job
{
    juce::File input, output;
    Delivery delivery;
};

juce::var problemJson (Job const& job, juce::String const& status, juce::String const& message)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("input", job.input.getFullPathName());
    o->setProperty ("output", job.output.getFullPathName());
    o->setProperty ("status", status);
    if (message.isNotEmpty())
        o->setProperty ("message", message);
    return o.get();
}

/** The outputs of a batch in folder: NAME_VANTORELL.ext for each input, and NAME_VANTORELL-2.ext,
    -3 and so on for a later input whose name (without its extension, ignoring letter case) an
    earlier one already took. The same inputs in the same order always get the same names, so a
    batch run again skips what it wrote before. */
std::vector<Job> batchJobs (juce::StringArray const& inputs, juce::File const& folder,
                            Delivery const& delivery)
{
    std::vector<Job> jobs;
    juce::StringArray taken;
    for (auto const& p : inputs)
    {
        auto const input = pathArgument (p);
        auto const stem = input.getFileNameWithoutExtension() + "_VANTORELL";
        auto name = stem;
        for (int n = 2; taken.contains (name, true); ++n)
            name = stem + "-" + juce::String (n);
        taken.add (name);
        // Without --format, each master keeps its input's format where it can.
        auto const d = delivery.formatGiven ? delivery : deliveryLike (delivery, input);
        jobs.push_back ({ input, folder.getChildFile (name + d.extension()), d });
    }
    return jobs;
}

/** The counts of a batch as its last line says them. */
struct Tally
{
    int done = 0, skipped = 0, failed = 0;

    juce::String text() const
    {
        return juce::String (done) + " done, " + juce::String (skipped) + " skipped, " +
               juce::String (failed) + " failed";
    }
};

juce::var resultsJson (juce::Array<juce::var> const& results, Tally const& tally)
{
    return cli::resultsJson (results, tally.done, tally.skipped, tally.failed);
}

/** What a dry run says of one job: where it would write, or why it would not. */
void planJob (Job const& job, bool batch, bool json, Tally& tally, juce::Array<juce::var>& reports)
{
    if (job.output.exists() && ! batch)
    {
        // A run would refuse it, as -o never overwrites.
        ++tally.failed;
        juce::String const message ("Choose a new output filename; existing files are never overwritten");
        reports.add (problemJson (job, "failed", message));
        std::cerr << message << "\n";
        return;
    }
    if (job.output.exists())
    {
        ++tally.skipped;
        reports.add (problemJson (job, "skipped", "Output already exists"));
        if (! json && talkative())
            std::cout << job.input.getFileName() << ": would be skipped, " << job.output.getFullPathName()
                      << " already exists\n";
        return;
    }
    if (! job.input.existsAsFile())
    {
        ++tally.failed;
        reports.add (problemJson (job, "failed", "Cannot open input file"));
        std::cerr << job.input.getFileName() << ": Cannot open input file\n";
        return;
    }
    ++tally.done;
    reports.add (problemJson (job, "planned", {}));
    if (! json)
        std::cout << job.input.getFullPathName() << " -> " << job.output.getFullPathName() << "\n";
}
} // namespace

int masterCommand (Args& args)
{
    bool const json = args.flag ("--json");
    bool const dryRun = args.flag ("--dry-run");
    auto const output = args.value ("-o");
    auto const outDir = args.value ("--out-dir");
    auto const processing = processingOptions (args);
    auto delivery = deliveryOptions (args, processing);
    auto const tags = tagOptions (args);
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
    double const ceiling = processing.truePeakCeiling; // what the delivered file must meet

    auto const jobs =
        output ? std::vector<Job>{ { pathArgument (args.positional[0]), pathArgument (*output), delivery } }
               : batchJobs (args.positional, pathArgument (*outDir), delivery);
    bool const batch = outDir.has_value();
    Tally tally;
    juce::Array<juce::var> reports;

    if (dryRun)
    {
        for (auto const& job : jobs)
            planJob (job, batch, json, tally, reports);
        if (json)
            std::cout << json::format (resultsJson (reports, tally)) << std::endl;
        else if (batch && talkative())
            std::cout << "Dry run: " << tally.done << " would be written, " << tally.skipped << " skipped, "
                      << tally.failed << " failed; nothing was written.\n";
        return tally.failed == 0 ? 0 : 1;
    }

    // Where the results go is checked before any work, so that a mistyped or read-only folder
    // is not found out after an hour of processing.
    if (outDir)
    {
        auto const folder = pathArgument (*outDir);
        if (! folder.isDirectory() && ! folder.exists() && ! folder.createDirectory())
            throw std::runtime_error ("Could not create output folder: " +
                                      folder.getFullPathName().toStdString());
        checkOutputFolder (folder.getNonexistentChildFile ("VANTORELL-check", ".wav"));
    }
    else
    {
        if (jobs.front().output.exists())
            throw std::runtime_error (
                delivery.mp3    ? "Choose a new MP3 filename; existing files are never overwritten"
                : delivery.flac ? "Choose a new FLAC filename; existing files are never overwritten"
                                : "Choose a new output filename; existing files are never overwritten");
        checkOutputFolder (jobs.front().output);
    }

    size_t finished = 0; // jobs that ran to their end, delivered or not
    for (auto const& job : jobs)
    {
        if (cancelFlag().load())
            break;
        ++finished;
        if (batch && job.output.exists())
        {
            ++tally.skipped;
            if (talkative())
                std::cerr << job.input.getFileName() << ": skipped, " << job.output.getFullPathName()
                          << " already exists\n";
            reports.add (problemJson (job, "skipped", "Output already exists"));
            continue;
        }
        try
        {
            ProgressBar bar;
            auto const prefix = jobs.size() > 1 ? job.input.getFileName() + ": " : juce::String();
            auto report = [&] (double f, juce::String const& t) { bar.update (f, prefix + t); };
            Result result;
            Analysis mp3;
            juce::StringArray readWarnings;
            auto const& d = job.delivery;
            auto const jobSettings = withTags (settingsFor (processing, d), tags, job.input, readWarnings);
            if (! d.mp3 && ! d.flac)
            {
                result = Engine().process (job.input, job.output, jobSettings, cancelFlag(), report);
            }
            else
            {
                // An existing MP3 or FLAC is refused before any work, as the WAV path does.
                if (job.output.exists())
                    throw std::runtime_error (
                        d.mp3 ? "Choose a new MP3 filename; existing files are never overwritten"
                              : "Choose a new FLAC filename; existing files are never overwritten");
                checkOutputFolder (job.output);
                result = Engine().preview (job.input, jobSettings, cancelFlag(),
                                           [&] (double f, juce::String const& t) { report (0.8 * f, t); });
                auto const encodedReport = [&] (double f, juce::String const& t)
                { report (0.8 + 0.2 * f, t); };
                // The FLAC holds the preview's samples exactly (compared while verifying): its
                // analysis is the processed one.
                if (d.mp3)
                    mp3 =
                        Engine::exportMP3 (result, job.output, d.kbps, cancelFlag(), encodedReport, ceiling);
                else
                    Engine::exportFLAC (result, job.output, cancelFlag(), encodedReport);
            }
            result.tagWarnings = withFirst (readWarnings, result.tagWarnings);
            bar.finish();
            ++tally.done;
            auto const* measured = d.mp3 ? &mp3 : nullptr;
            auto const delivered = deliveryReport (d, ceiling, result, job.output, measured);
            if (json)
                reports.add (
                    resultSummary (job.input.getFullPathName(), result, job.output, measured, &delivered));
            else if (talkative())
                printResultSummary (job.input.getFileName(), result, job.output, measured, &delivered);
        }
        catch (std::runtime_error const& e)
        {
            if (! batch)
                throw;
            ++tally.failed;
            if (cancelFlag().load())
                --finished; // interrupted, not finished
            juce::String const message (e.what());
            auto const name = job.input.getFileName();
            std::cerr << (message.startsWith (name) ? message : name + ": " + message) << "\n";
            reports.add (problemJson (job, "failed", e.what()));
        }
    }

    bool const cancelled = finished < jobs.size();
    if (json && (! cancelled || ! reports.isEmpty()))
        std::cout << json::format (resultsJson (reports, tally)) << std::endl;
    // An interrupt that came after the last delivery changed nothing: the run completed.
    if (cancelled)
        throw std::runtime_error ("Cancelled");
    if (! json && batch && talkative())
        std::cout << tally.text() << "\n";
    return tally.failed == 0 ? 0 : 1;
}

} // namespace vantorell::cli
