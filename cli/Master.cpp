#include "Batch.h"
#include "Commands.h"
#include "InputList.h"
#include "Json.h"
#include "OptionTable.h"
#include "Progress.h"
#include "TerminalText.h"
#include "vantorell/Catalog.h"
#include "vantorell/Engine.h"
#include "vantorell/FileNames.h"
#include "vantorell/UserPresetStore.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace vantorell::cli
{

juce::File pathArgument (juce::String const& text)
{
    return openableFile (juce::File::getCurrentWorkingDirectory().getChildFile (text));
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

int choice (char const* option, juce::String const& value, juce::StringArray const& choices)
{
    int const index = choices.indexOf (value.trim().toLowerCase());
    if (index < 0)
        throw UsageError (juce::String (option).toStdString() +
                          " must be one of: " + choices.joinIntoString (", ").toStdString() + " (got \"" +
                          value.toStdString() + "\")");
    return index;
}

namespace
{

/** Seconds from "12.5", "m:ss" ("1:05.5") or "h:mm:ss"; nothing when text is none of these. */
std::optional<double> timeOf (juce::String const& text)
{
    return clockTime (text);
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

/** words joined as a sentence lists them: "a, b or c" (conjunction "or" or "and"). */
juce::String listed (juce::StringArray const& words, char const* conjunction)
{
    juce::String text;
    for (int i = 0; i < words.size(); ++i)
        text << (i == 0                  ? ""
                 : i + 1 == words.size() ? juce::String (" ") + conjunction + " "
                                         : ", ")
             << words[i];
    return text;
}

/** The lossy encodings as --format names them ("mp3, aac or opus") or as messages do ("MP3, AAC or
    Opus"). */
juce::String lossyWords (bool names)
{
    juce::StringArray words;
    for (auto const& entry : encodings)
        if (entry.lossy)
            words.add (names ? entry.name : entry.label);
    return listed (words, "or");
}

/** The bitrates of an encoding (or of every lossy encoding, without repeats, lowest first) as words. */
juce::StringArray bitrateWords (std::optional<Encoding> encoding)
{
    std::vector<int> kbps;
    for (auto const& entry : bitrates)
        if (! encoding || entry.encoding == *encoding)
            kbps.push_back (entry.kbps);
    std::sort (kbps.begin(), kbps.end());
    kbps.erase (std::unique (kbps.begin(), kbps.end()), kbps.end());
    juce::StringArray words;
    for (auto const k : kbps)
        words.add (juce::String (k));
    return words;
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
        s.preservation = preservations[choice ("--preservation", *v, namesOf (preservations))].preservation;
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
        d.encoding = encodings[choice ("--format", *format, namesOf (encodings))].encoding;
        d.formatGiven = true;
    }
    if (auto bitrate = args.value ("--bitrate"))
    {
        if (d.formatGiven && ! d.lossy())
            throw UsageError ("--bitrate applies to --format " + lossyWords (true).toStdString() + " only");
        // Without --format the output's name tells the encoding: its bitrates are checked there.
        auto const words = bitrateWords (d.formatGiven ? std::optional (d.encoding) : std::nullopt);
        d.kbps = words[choice ("--bitrate", *bitrate, words)].getIntValue();
        d.bitrateGiven = true;
    }
    // Only the ACX delivery sets an RMS target.
    if (settings.targetRmsDb)
    {
        if ((d.formatGiven && d.encoding != Encoding::mp3) || (d.bitrateGiven && d.kbps != acxDelivery.kbps))
            throw UsageError ("--delivery acx delivers a " + std::to_string (acxDelivery.kbps) +
                              " kbps MP3; leave out --format and --bitrate");
        d.acx = true;
        d.encoding = Encoding::mp3;
        d.formatGiven = true; // a batch delivers MP3s whatever the inputs are
        d.kbps = acxDelivery.kbps;
    }
    return d;
}

Delivery deliveryFor (Delivery d, juce::File const& output)
{
    auto const name = output.getFileName().toStdString();
    auto const encoding =
        encodingOfExtension (output.getFileExtension().fromFirstOccurrenceOf (".", false, false));
    if (! encoding)
    {
        juce::StringArray extensions;
        for (auto const& entry : encodings)
            extensions.add ("." + juce::String (entry.extension));
        throw UsageError ("OUTPUT must end in " + listed (extensions, "or").toStdString() + " (got \"" +
                          name + "\")");
    }
    if (d.acx && *encoding != Encoding::mp3)
        throw UsageError ("--delivery acx delivers an MP3: OUTPUT must end in .mp3 (got \"" + name + "\")");
    if (d.formatGiven && d.encoding != *encoding)
        throw UsageError ("--format " + std::string (encodingEntry (d.encoding).name) +
                          " contradicts the output name \"" + name + "\"");
    d.encoding = *encoding;
    if (d.bitrateGiven && ! d.lossy())
        throw UsageError ("--bitrate applies to " + lossyWords (false).toStdString() + " output only (\"" +
                          name + "\" is a " + encodingEntry (d.encoding).label + ")");
    if (d.bitrateGiven && bitrateNote (d.encoding, d.kbps) == nullptr)
        throw UsageError (
            "--bitrate of " + std::string (encodingEntry (d.encoding).label) +
            " must be one of: " + bitrateWords (d.encoding).joinIntoString (", ").toStdString() + " (got " +
            std::to_string (d.kbps) + ")");
    return d;
}

Delivery deliveryLike (Delivery d, juce::File const& input)
{
    auto const format = audioFileFormat (input);
    d.encoding = format == "MP3" ? Encoding::mp3 : format == "FLAC" ? Encoding::flac : Encoding::wav;
    return d;
}

std::string existingOutputRefusal (Delivery const& delivery)
{
    return outputTakenMessage (delivery.encoding).toStdString() + " (--overwrite replaces it)";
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
    TagOptions tags;
    int line = 0; // where the input stands in --from-list, from 1; 0 for the command line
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

/** The output of input in folder in the format of delivery: NAME_VANTORELL.ext, from the input's
    name and the output's format alone, so that a run of any part of a batch (a shard, a re-run, a
    single input, a dry run) names it alike and finds what an earlier run wrote. */
juce::File batchOutput (juce::File const& input, juce::File const& folder, Delivery const& delivery)
{
    return folder.getChildFile (input.getFileNameWithoutExtension() + "_VANTORELL" + delivery.extension());
}

/** The outputs of a batch in folder: batchOutput() of each input (in its own format without
    --format), or the output an entry of a list names. Only the inputs shard takes become jobs,
    but the names are checked over the whole list.
    @throws UsageError for two inputs that would get the same output (the same name, ignoring
            letter case, in the same format), an output named twice, or an output whose name
            contradicts the options */
std::vector<Job> batchJobs (std::vector<ListEntry> const& entries, juce::File const& folder,
                            Delivery const& delivery, TagOptions const& tags, juce::String const& listName,
                            Shard const& shard)
{
    std::vector<Job> jobs;
    std::map<juce::String, juce::String> named; // output, lower case -> the input it is for
    std::set<juce::String> listed;              // outputs a list entry names, lower case
    auto const claim = [&] (juce::File const& output, juce::File const& input, juce::String const& where)
    {
        auto const key = output.getFullPathName().toLowerCase();
        auto const other = named.find (key);
        if (other != named.end())
            throw UsageError ((where + (other->second == input.getFullPathName()
                                            ? "input " + input.getFullPathName() + " is given twice"
                                            : other->second + " and " + input.getFullPathName() +
                                                  " would both be written to " + output.getFullPathName() +
                                                  "; master them into separate folders, or name each "
                                                  "output in a --from-list"))
                                  .toStdString());
        named[key] = input.getFullPathName();
    };
    for (size_t i = 0; i < entries.size(); ++i)
    {
        auto const& e = entries[i];
        auto const input = pathArgument (e.input);
        auto const where = e.line > 0 ? listName + ":" + juce::String (e.line) + ": " : juce::String();
        TagOptions t = tags;
        for (auto [from, to] : { std::pair (&e.tags.title, &t.title), std::pair (&e.tags.artist, &t.artist),
                                 std::pair (&e.tags.album, &t.album) })
            if (*from)
                *to = *from;
        if (e.output)
        {
            auto const output = pathArgument (*e.output);
            if (! listed.insert (output.getFullPathName().toLowerCase()).second)
                throw UsageError (
                    (where + "output " + output.getFullPathName() + " is named twice").toStdString());
            claim (output, input, where);
            try
            {
                auto const d = deliveryFor (delivery, output);
                if (shard.takes (i))
                    jobs.push_back ({ input, output, d, t, e.line });
            }
            catch (UsageError const& error)
            {
                throw UsageError ((where + error.what()).toStdString());
            }
            continue;
        }
        // Without --format, each master keeps its input's format where it can.
        auto const d = delivery.formatGiven ? delivery : deliveryLike (delivery, input);
        auto const output = batchOutput (input, folder, d);
        claim (output, input, where);
        if (shard.takes (i))
            jobs.push_back ({ input, output, d, t, e.line });
    }
    return jobs;
}

/** The counts of a batch as its last line says them. */
struct Tally
{
    int done = 0, skipped = 0, failed = 0;
    int unmet = 0; // of those done

    juce::String text() const
    {
        return juce::String (done) + " done" +
               (unmet > 0 ? " (" + juce::String (unmet) + " missing a requirement of the delivery)"
                          : juce::String()) +
               ", " + juce::String (skipped) + " skipped, " + juce::String (failed) + " failed";
    }

    /** The exit status of the run: a failure first, then a delivered file that misses a requirement. */
    int exitCode() const { return failed > 0 ? 1 : unmet > 0 ? unmetExitCode : 0; }
};

juce::var resultsJson (juce::Array<juce::var> const& results, Tally const& tally)
{
    return cli::resultsJson (results, tally.done, tally.skipped, tally.failed);
}

/** What a dry run says of one job: where it would write, or why it would not. */
void planJob (Job const& job, bool batch, Replace replace, bool json, Tally& tally,
              juce::Array<juce::var>& reports)
{
    bool const taken = outputNameTaken (job.output);
    if (taken && replace == Replace::never && ! batch)
    {
        // A run would refuse it, as -o never overwrites.
        ++tally.failed;
        juce::String const message (existingOutputRefusal (job.delivery));
        reports.add (problemJson (job, "failed", message));
        std::cerr << message << "\n";
        return;
    }
    if (taken && replace == Replace::never)
    {
        ++tally.skipped;
        reports.add (problemJson (job, "skipped", "Output already exists"));
        if (! json && talkative())
            std::cout << printable (job.input.getFileName()) << ": would be skipped, "
                      << printable (job.output.getFullPathName()) << " already exists\n";
        return;
    }
    juce::String problem;
    if (! job.input.existsAsFile())
        problem = "Cannot open input file " + job.input.getFileName() + ": " +
                  (job.input.exists() ? "not a regular file" : "no such file");
    else if (taken)
    {
        try
        {
            checkReplaceable (job.output, job.input);
        }
        catch (std::runtime_error const& e)
        {
            problem = e.what();
        }
    }
    if (problem.isNotEmpty())
    {
        ++tally.failed;
        reports.add (problemJson (job, "failed", problem));
        std::cerr << printable (problem) << "\n";
        return;
    }
    ++tally.done;
    auto plan = problemJson (job, "planned", {});
    plan.getDynamicObject()->setProperty ("replaces", taken);
    reports.add (plan);
    if (! json)
        std::cout << printable (job.input.getFullPathName()) << " -> "
                  << printable (job.output.getFullPathName())
                  << (taken ? " (replacing the existing file)" : "") << "\n";
}

/** Masters one input: skips an existing output of a batch (unless replace asks to replace it),
    else processes and delivers it. Its summary and report are made here, so that nothing of the
    result outlives the job. */
Outcome masterJob (Job const& job, Settings const& processing, bool batch, Replace replace, bool json,
                   ProgressSink const& progress)
{
    Outcome o;
    auto const skipped = [&]
    {
        o.status = Outcome::Status::skipped;
        if (talkative())
            o.notice = printable (job.input.getFileName()) + ": skipped, " +
                       printable (job.output.getFullPathName()) + " already exists";
        o.report = problemJson (job, "skipped", "Output already exists");
        return o;
    };
    if (batch && replace == Replace::never && outputNameTaken (job.output))
        return skipped();
    try
    {
        juce::StringArray readWarnings;
        auto const& d = job.delivery;
        auto request = deliveryRequest (d, withTags (processing, job.tags, job.input, readWarnings),
                                        job.output, replace);
        request.input = job.input;
        auto const delivered = Engine().deliver (request, cancelFlag(), progress);
        auto& result = *delivered.result;
        result.tagWarnings = withFirst (readWarnings, result.tagWarnings);
        o.status = Outcome::Status::done;
        // The FLAC holds the preview's samples exactly (compared while verifying): its analysis is
        // the processed one.
        auto const* measured = d.lossy() ? &delivered.delivered : nullptr;
        auto const report = deliveryReport (delivered, d);
        o.unmet = report.acx && ! report.acx->met();
        auto const& out = measured != nullptr ? *measured : result.processed;
        juce::DynamicObject::Ptr figures (new juce::DynamicObject());
        figures->setProperty ("inputLufs", json::decibels (result.original.integratedLufs));
        figures->setProperty ("inputTruePeakDb", json::peakDecibels (result.original.truePeakDb));
        figures->setProperty ("outputLufs", json::decibels (out.integratedLufs));
        figures->setProperty ("outputTruePeakDb", json::peakDecibels (out.truePeakDb));
        figures->setProperty ("loudnessRange", json::decibels (out.loudnessRange));
        figures->setProperty ("removedSeconds",
                              json::seconds (result.edits.sourceDuration - result.edits.outputDuration));
        o.figures = figures.get();
        if (json)
            o.report = resultSummary (job.input.getFullPathName(), result, job.output, measured, &report);
        else if (talkative())
        {
            std::ostringstream text;
            printResultSummary (job.input.getFileName(), result, job.output, measured, &report, text);
            o.summary = text.str();
        }
    }
    catch (DestinationTaken const& e)
    {
        // Another run (or program) took the name first: in a batch, the same as finding it taken.
        if (batch)
            return skipped();
        o.status = Outcome::Status::failed;
        o.error = e.what();
        o.notice = o.error;
        o.report = problemJson (job, "failed", e.what());
    }
    catch (std::runtime_error const& e)
    {
        o.status = Outcome::Status::failed;
        o.interrupted = cancelFlag().load();
        o.error = e.what();
        auto const name = job.input.getFileName();
        o.notice = o.error.startsWith (name) ? o.error : name + ": " + o.error;
        o.report = problemJson (job, "failed", e.what());
    }
    return o;
}

/** The --results line of a job: input, output, status (done, skipped or failed), the list line
    and shard it came from, its figures when done ("unmet": true when the delivered file misses a
    requirement of its delivery) and its error when failed. */
juce::var resultLine (Job const& job, Outcome const& o, std::optional<Shard> const& shard)
{
    juce::DynamicObject::Ptr line (new juce::DynamicObject());
    line->setProperty ("input", job.input.getFullPathName());
    line->setProperty ("output", job.output.getFullPathName());
    line->setProperty ("status", o.status == Outcome::Status::done      ? "done"
                                 : o.status == Outcome::Status::skipped ? "skipped"
                                                                        : "failed");
    if (job.line > 0)
        line->setProperty ("line", job.line);
    if (shard)
        line->setProperty ("shard", juce::String (shard->index) + "/" + juce::String (shard->count));
    if (o.figures.isObject())
        line->setProperty ("figures", o.figures);
    if (o.unmet)
        line->setProperty ("unmet", true);
    if (o.status == Outcome::Status::failed)
        line->setProperty ("error", o.error);
    return line.get();
}
} // namespace

int masterCommand (Args& args)
{
    bool const json = args.flag ("--json");
    bool const dryRun = args.flag ("--dry-run");
    auto const replace = args.flag ("--overwrite") ? Replace::existing : Replace::never;
    auto const output = args.value ("-o");
    auto const outDir = args.value ("--out-dir");
    auto const processing = processingOptions (args);
    auto delivery = deliveryOptions (args, processing);
    auto const tags = tagOptions (args);
    auto const list = args.value ("--from-list");
    auto const shardText = args.value ("--shard");
    auto const shard = shardText ? std::optional (parseShard (*shardText)) : std::nullopt;
    auto const resultsPath = args.value ("--results");
    auto const jobsNumber = args.number ("--jobs", 0, maximumJobs);
    args.requireNoOthers();

    if (jobsNumber && *jobsNumber != std::floor (*jobsNumber))
        throw UsageError ("--jobs needs a whole number from 0 to " + std::to_string (maximumJobs));
    int const jobsOption = jobsNumber ? (int) *jobsNumber : 1;
    if (list && ! args.positional.isEmpty())
        throw UsageError ("give INPUTs or --from-list FILE, not both");
    if (list && ! outDir)
        throw UsageError ("--from-list needs --out-dir DIR");
    if (shard && ! outDir)
        throw UsageError ("--shard needs --out-dir DIR");
    if (args.positional.isEmpty() && ! list)
        throw UsageError ("master needs at least one INPUT");
    if (output && outDir)
        throw UsageError ("give either -o OUTPUT or --out-dir DIR, not both");
    if (args.positional.size() > 1 && ! outDir)
        throw UsageError ("several inputs need --out-dir DIR");
    if (! output && ! outDir)
        throw UsageError ("master needs -o OUTPUT or --out-dir DIR");
    if (output)
        delivery = deliveryFor (delivery, pathArgument (*output));

    std::vector<ListEntry> entries;
    if (list)
        entries = readInputList (pathArgument (*list));
    else
        for (auto const& p : args.positional)
            entries.push_back ({ p, std::nullopt, {}, 0 });
    auto const jobs =
        output ? std::vector<Job>{ { pathArgument (args.positional[0]), pathArgument (*output), delivery,
                                     tags, 0 } }
               : batchJobs (entries, pathArgument (*outDir), delivery, tags,
                            list ? pathArgument (*list).getFullPathName() : juce::String ("arguments"),
                            shard.value_or (Shard{}));
    bool const batch = outDir.has_value();
    Tally tally;
    juce::Array<juce::var> reports;

    if (dryRun)
    {
        for (auto const& job : jobs)
            planJob (job, batch, replace, json, tally, reports);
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
        if (replace == Replace::never && outputNameTaken (jobs.front().output))
            throw std::runtime_error (existingOutputRefusal (delivery));
        checkReplaceable (jobs.front().output, jobs.front().input);
        checkOutputFolder (jobs.front().output, replace);
    }

    std::unique_ptr<ResultsFile> results;
    if (resultsPath)
        results = std::make_unique<ResultsFile> (pathArgument (*resultsPath));
    juce::StringArray names;
    for (auto const& job : jobs)
        names.add (job.input.getFileName());
    bool interrupted = false;
    std::optional<juce::String> singleError; // what stopped a master with -o
    auto const run = [&] (size_t i, ProgressSink const& progress)
    {
        auto outcome = masterJob (jobs[i], processing, batch, replace, json, progress);
        if (results && ! outcome.interrupted && ! results->append (resultLine (jobs[i], outcome, shard)))
            std::cerr << "Could not append to the results file " << *resultsPath << "\n";
        return outcome;
    };
    auto const emit = [&] (size_t, Outcome const& o)
    {
        interrupted = interrupted || o.interrupted;
        if (o.status == Outcome::Status::failed && ! batch)
        {
            singleError = o.error; // thrown below, as a single master always has
            return;
        }
        (o.status == Outcome::Status::done      ? tally.done
         : o.status == Outcome::Status::skipped ? tally.skipped
                                                : tally.failed)++;
        tally.unmet += o.unmet ? 1 : 0;
        if (o.notice.isNotEmpty())
            std::cerr << printable (o.notice) << "\n";
        std::cout << o.summary;
        if (o.report.isObject())
            reports.add (o.report);
    };
    auto const emitted = runBatch (names, workerCount (jobsOption), run, emit, cancelFlag());
    if (singleError)
    {
        if (interrupted)
            throw Cancelled(); // the job stopped because the run was interrupted
        throw std::runtime_error (singleError->toStdString());
    }

    bool const cancelled = interrupted || emitted < jobs.size();
    if (json && (! cancelled || ! reports.isEmpty()))
        std::cout << json::format (resultsJson (reports, tally)) << std::endl;
    // An interrupt that came after the last delivery changed nothing: the run completed.
    if (cancelled)
        throw Cancelled();
    if (! json && batch && talkative())
        std::cout << tally.text() << "\n";
    return tally.exitCode();
}

} // namespace vantorell::cli
