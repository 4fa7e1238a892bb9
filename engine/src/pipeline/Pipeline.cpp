#include "core/BlockWorker.h"
#include "core/Measured.h"
#include "core/Cancellation.h"
#include "core/Progress.h"
#include "denoise/Denoising.h"
#include "io/AudioReader.h"
#include "io/AudioWriter.h"
#include "io/BlockReading.h"
#include "io/PendingOutput.h"
#include "io/Scratch.h"
#include "io/WavHeader.h"
#include "measure/Analyzer.h"
#include "measure/LoudnessMeter.h"
#include "render/LimitingAdvice.h"
#include "render/LoudnessTopUp.h"
#include "render/Render.h"
#include "render/Resampling.h"
#include "tags/TagWriter.h"
#include "vantorell/Catalog.h"
#include "vantorell/Delivery.h"
#include "vantorell/Editing.h"
#include "vantorell/Engine.h"

#include <cmath>
#include <future>
#include <optional>

namespace vantorell
{

namespace
{
using detail::Scratch;

// More static gain than this would lift a recording's noise into the programme: such quiet
// material is left short of the target (and the message says so).
constexpr double largestBoostDb = 30.0;
// The leveled audio is kept as float, where overs are not clipped, and is limited only after the
// loudness gain: limiting it before would take peaks that the gain may lower anyway.
constexpr bool leveledStageLimits = false;
// Renders again for loudness the limiter took at most this many times: each costs a whole final
// render, and a shortfall left after them is reported rather than chased.
constexpr int topUpPasses = 3;

/** Shares of the job's progress bar, roughly in proportion to how long each step takes: the
    analysis with content, the leveled render (with its loudness measured as it is written, or
    afterwards when pauses are cut), the final render with its measurement, the rare correction. */
namespace share
{
constexpr double analysis = 0.18;
constexpr double leveling = 0.22;
constexpr double measuring = 0.14;
constexpr double finalStart = analysis + leveling + measuring;
constexpr double final = 0.34;
constexpr double correction = 0.11; // the top-up passes and the peak correction, a third each
} // namespace share

/** A render that may become the delivered file. It is written beside the output under an
    unfinished output's hidden name, so that publishing it is a link in one folder and never a copy
    across file systems; a temporary output (a preview) gets a scratch file in the same folder. The
    file is deleted with its owner unless it was published. */
class Candidate
{
public:
    Candidate (juce::File const& output, Replace replace)
    {
        if (output.getParentDirectory() == detail::temporaryFolder())
            scratch.emplace();
        else
            beside.emplace (output, replace);
    }

    /** The path to render to. */
    juce::File const& file() const { return beside ? beside->file() : scratch->file; }

    /** Gives the rendered file the output's name (see PendingOutput::publish()).
        @throws Cancelled, std::runtime_error as PendingOutput::publish() and deliverFile(). */
    void publish (juce::File const& output, CancelFlag& cancel, Replace replace)
    {
        if (beside)
        {
            detail::throwIfCancelled (cancel);
            beside->publish();
        }
        else
            detail::deliverFile (scratch->file, output, cancel, {}, replace);
    }

private:
    std::optional<detail::PendingOutput> beside;
    std::optional<Scratch> scratch;
};

/** Replaces the samples of block with what a WAV file of bitDepth gives back after writing and
    reading them: the writer's rounding to 32-bit integers, truncation to the file's depth, and the
    reader's scaling back to float. */
void wavRoundTrip (juce::AudioBuffer<float>& block, int n, int bitDepth, std::vector<int>& ints)
{
    if (bitDepth >= 32)
        return;
    int const mask = ~((1 << (32 - bitDepth)) - 1);
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        float* x = block.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            double const v = x[i];
            int const full = v <= -1.0  ? std::numeric_limits<int>::min()
                             : v >= 1.0 ? std::numeric_limits<int>::max()
                                        : juce::roundToInt (std::numeric_limits<int>::max() * v);
            ints[(size_t) i] = full & mask;
        }
        juce::FloatVectorOperations::convertFixedToFloat (x, ints.data(), 1.0f / (float) 0x7fffffff, n);
    }
}

/** The writer completes a WAV's header only when it closes, and cannot report a failure then:
    a full disk at that moment would leave a file that promises more than it holds. */
void checkWrittenWav (juce::File const& file, juce::int64 frames)
{
    auto in = file.createInputStream();
    auto const header = in != nullptr ? detail::readWavHeader (*in) : std::nullopt;
    if (! header || header->blockAlign <= 0 || header->dataBytes / header->blockAlign != frames ||
        header->heldBytes() != header->dataBytes)
        throw std::runtime_error ("WAV write failed: the file is incomplete (is the disk full?)");
}

/** The loudness render W -> B (static gain gainDb, float) and the final render B -> C (static
    gain finalGainDb, dither to bitDepth) in one pass, measuring C as it is written. B's float
    samples go straight on to the second stage, exactly as a 32-bit float file would give them
    back, so B is never written; the measurement sees C's samples as they will be read back. The
    results are those of rendering and analysing the files one by one. limiting receives what the
    two limiters did together. */
Analysis loudnessAndFinalRender (juce::File const& working, juce::File const& final, Settings const& settings,
                                 double gainDb, double finalGainDb, int bitDepth, CancelFlag& cancel,
                                 ProgressCallback const& progress, LimitingReport& limiting)
{
    auto in = detail::reader (working);
    int const channels = (int) in->numChannels;
    double const rate = in->sampleRate;
    auto outC = detail::writer (final, rate, channels, bitDepth);

    // The measurement runs on its own thread (and puts its true-peak meter on another). Only places
    // over the ceiling need exact window peaks.
    detail::Analyzer analyzer (rate, channels, in->lengthInSamples, false, detail::TruePeakReading::checking,
                               settings.truePeakCeiling);
    juce::AudioBuffer<float> readBack (channels, detail::blockFrames);
    std::vector<int> ints (detail::blockFrames);
    detail::BlockWorker measure (channels, detail::blockFrames,
                                 [&] (detail::BlockWorker::Block const& b)
                                 {
                                     readBack.makeCopyOf (b.samples, true);
                                     wavRoundTrip (readBack, b.frames, bitDepth, ints);
                                     analyzer.push (readBack, b.frames);
                                 });

    Analysis const none;
    detail::RenderStage loudness (rate, channels, none, settings, gainDb, false, 32);
    // The final stage only lowers (or keeps) audio the loudness stage has limited: a second
    // limiter there would find nothing to do.
    detail::RenderStage finish (rate, channels, none, settings, finalGainDb, false, bitDepth,
                                finalGainDb > 0.0);
    detail::BlockWriter sinkC (
        *outC, channels, [&] (juce::AudioBuffer<float> const& block, int n) { measure.push (block, 0, n); });

    // The final stage, its writer and the hand-over to the measurement run on a thread of their own.
    auto emitC = [&] (std::array<float, 2> const& frame) { sinkC.add (frame); };
    // The frame count lives in the worker's own copy of the function, away from this thread's state.
    detail::BlockWorker finishing (2, detail::blockFrames,
                                   [&, handedOn = juce::int64{ 0 }] (detail::BlockWorker::Block const& b) mutable
                                   {
                                       auto const* l = b.samples.getReadPointer (0);
                                       auto const* r = b.samples.getReadPointer (1);
                                       for (int i = 0; i < b.frames; ++i)
                                           finish.process (l[i], channels > 1 ? r[i] : 0.0f, handedOn++,
                                                           emitC);
                                   });
    detail::FrameBlocks loud (finishing, detail::blockFrames);
    auto emitB = [&] (std::array<float, 2> const& frame) { loud.add (frame); };

    detail::forEachFrame (*in, cancel, progress, "Rendering",
                          [&] (float l, float r, juce::int64 p) { loudness.process (l, r, p, emitB); });
    loudness.flush (emitB);
    loud.flush();
    finishing.finish();
    finishing.rethrowFailure();
    finish.flush (emitC);
    sinkC.flush();
    measure.finish();
    measure.rethrowFailure();
    outC.reset();
    checkWrittenWav (final, in->lengthInSamples);
    auto const first = loudness.limiting (rate), second = finish.limiting (rate);
    limiting = LimitingReport();
    limiting.maxReductionDb = first.maxReductionDb + second.maxReductionDb;
    limiting.limitedSeconds = std::max (first.limitedSeconds, second.limitedSeconds);
    limiting.heavySeconds = std::max (first.heavySeconds, second.heavySeconds);
    limiting.peakCompressionDb = first.peakCompressionDb + second.peakCompressionDb;
    return analyzer.finish (cancel);
}

/** The level the settings aim at: the target (whole-file RMS, dBFS, when they set one; else
    integrated loudness, LUFS) and what an analysis measured of it. */
double targetOf (Settings const& s)
{
    return s.targetRmsDb.value_or (s.targetLUFS);
}

double levelOf (Analysis const& a, Settings const& s)
{
    return s.targetRmsDb ? programmeRmsDb (a) : a.integratedLufs;
}

juce::String summary (double measured, Settings const& settings, EditPlan const& plan)
{
    juce::String message;
    bool const rms = settings.targetRmsDb.has_value();
    if (! detail::measured (measured))
        message = rms ? "No measurable programme level; silent audio cannot meet an RMS target."
                      : "No measurable programme loudness; silent audio cannot meet a LUFS target.";
    else if (std::abs (measured - targetOf (settings)) > 0.5)
        message = rms ? "Peak/dynamics constraints prevented the requested level. Measured output: " +
                            juce::String (measured, 1) + " dBFS RMS."
                      : "Peak/dynamics constraints prevented the requested loudness. Measured output: " +
                            juce::String (measured, 1) + " LUFS.";
    else
        message = "Export verified against loudness and true-peak measurements.";

    if (plan.hasCuts())
        message << " Shortened pauses: " << juce::String (plan.sourceDuration - plan.outputDuration, 1)
                << " s removed.";
    return message;
}

bool validLoudnessSettings (Settings const& s)
{
    return std::isfinite (s.targetLUFS) && s.targetLUFS <= customTargetMaximum && s.targetLUFS >= customTargetMinimum &&
           std::isfinite (s.truePeakCeiling) && s.truePeakCeiling <= 0.0 &&
           (s.bitDepth == 16 || s.bitDepth == 24) &&
           (s.outputSampleRate == 0.0 || (s.outputSampleRate >= 8000.0 && s.outputSampleRate <= 384000.0)) &&
           (! s.targetRmsDb ||
            (std::isfinite (*s.targetRmsDb) && *s.targetRmsDb <= customTargetMaximum &&
             *s.targetRmsDb >= customTargetMinimum));
}
} // namespace

Result Engine::process (juce::File const& input, juce::File const& output, Settings const& settings,
                        CancelFlag& cancel, ProgressCallback progress, Replace replace) const
{
    return process (input, output, settings, cancel, std::move (progress), nullptr, replace);
}

bool Engine::measurementStillHolds (Result const& previous, Settings const& settings) noexcept
{
    auto const withContent = [] (Settings const& s) { return s.speechAware || s.shortenPauses || s.trimEdges; };
    // Cleaned audio is measured again after cleaning, and the true peaks are read exactly only near
    // the ceiling they were measured for.
    return ! previous.original.windows.empty() && ! detail::denoisingRequested (previous.settings) &&
           ! detail::denoisingRequested (settings) &&
           previous.settings.truePeakCeiling == settings.truePeakCeiling &&
           (withContent (previous.settings) || ! withContent (settings));
}

Result Engine::process (juce::File const& input, juce::File const& output, Settings const& settings,
                        CancelFlag& cancel, ProgressCallback progress, Result const* previous, Replace replace) const
{
    if (output == input && replace == Replace::never)
        throw std::runtime_error ("Choose a new output filename; existing files are never overwritten");
    if (replace == Replace::existing)
        checkReplaceable (output, input);
    if (! validLoudnessSettings (settings))
        throw std::runtime_error ("Invalid loudness settings");
    checkOutputFolder (output, replace);

    Result result;
    result.settings = settings;
    if (settings.tags)
    {
        result.tags = *settings.tags;
        result.tagWarnings = cleanTags (result.tags);
    }
    else
    {
        auto reading = readTags (input);
        result.tags = std::move (reading.tags);
        result.tagWarnings = std::move (reading.warnings);
    }
    bool const denoising = detail::denoisingRequested (settings);
    bool const withContent = settings.speechAware || settings.shortenPauses || settings.trimEdges || denoising;
    if (previous != nullptr && measurementStillHolds (*previous, settings))
    {
        // The envelope and the protection below are made again from the settings.
        result.original = previous->original;
        if (progress)
            progress (share::analysis, "Using the earlier analysis");
    }
    else
    {
        result.original =
            detail::analyzeFile (input, cancel, detail::progressSlice (progress, 0.0, share::analysis),
                                 withContent, detail::TruePeakReading::source, settings.truePeakCeiling);
    }

    // Noise and hum go before leveling, so that the leveler measures the clean voice; the content
    // estimate of the recording as it came is kept.
    Scratch cleaned;
    juce::File const source = denoising ? cleaned.file : input;
    if (denoising)
    {
        if (progress)
            progress (share::analysis, "Reducing noise");
        result.noise = detail::denoiseFile (input, cleaned.file, result.original, settings, cancel, {});
        detail::takeLevels (detail::analyzeFile (cleaned.file, cancel, {}, false,
                                                 detail::TruePeakReading::source, settings.truePeakCeiling),
                            result.original);
    }

    makeEnvelope (result.original, settings);
    result.edits = planSilenceCuts (result.original, settings);
    Scratch leveled, edited, resampled;
    // Each render of the delivered file replaces the one before, which is never delivered.
    std::optional<Candidate> delivered;
    auto const nextCandidate = [&]() -> juce::File const&
    {
        delivered.reset();
        delivered.emplace (output, replace);
        return delivered->file();
    };

    // The limiter and the verification work at the delivered rate, since converting the rate
    // moves the peaks between the samples.
    double const deliveredRate =
        settings.outputSampleRate > 0.0 ? settings.outputSampleRate : result.original.sampleRate;
    bool const resampling = std::abs (deliveredRate - result.original.sampleRate) > 0.5;

    // The comparison original only needs the input, the plan and the delivered rate, so it is cut,
    // converted and measured on the second core while the processed side renders.
    std::atomic<bool> stopComparison{ false };
    std::future<Analysis> comparison;
    if (result.edits.hasCuts() || resampling)
    {
        result.comparisonAsset = std::make_shared<ComparisonAsset> (detail::temporaryFile ("comparison-"));
        auto const file = result.comparisonAsset->file;
        auto const plan = result.edits;
        comparison =
            std::async (std::launch::async,
                        [this, input, file, plan, resampling, deliveredRate, &stopComparison]
                        {
                            if (! resampling)
                                renderEdits (input, file, plan, stopComparison, {});
                            else if (! plan.hasCuts())
                                detail::resampleFile (input, file, deliveredRate, stopComparison, {});
                            else
                            {
                                Scratch cut;
                                renderEdits (input, cut.file, plan, stopComparison, {});
                                detail::resampleFile (cut.file, file, deliveredRate, stopComparison, {});
                            }
                            return analyze (file, stopComparison, {}, false);
                        });
    }

    try
    {
        juce::File working = leveled.file;
        double measuredLufs = -100.0, measuredRms = -100.0;
        if (result.edits.hasCuts())
        {
            detail::render (source, leveled.file, result.original, settings, 0.0, true, cancel,
                            detail::progressSlice (progress, share::analysis, share::leveling), 32,
                            leveledStageLimits);
            renderEdits (leveled.file, edited.file, result.edits, cancel, {});
            working = edited.file;
            measuredLufs = detail::integratedLoudness (
                working, cancel,
                detail::progressSlice (progress, share::analysis + share::leveling, share::measuring),
                &measuredRms);
        }
        else
        {
            // The leveled audio is measured on the second core while it is written.
            detail::IntegratedMeter meter (result.original.channels, result.original.sampleRate);
            detail::BlockWorker measure (result.original.channels, detail::blockFrames,
                                         [&] (detail::BlockWorker::Block const& b)
                                         { meter.add (b.samples, b.frames); });
            detail::renderTapped (
                source, leveled.file, result.original, settings, 0.0, true, cancel,
                detail::progressSlice (progress, share::analysis, share::leveling + share::measuring), 32,
                [&] (juce::AudioBuffer<float> const& block, int n) { measure.push (block, 0, n); },
                leveledStageLimits);
            measure.finish();
            measure.rethrowFailure();
            measuredLufs = meter.integrated();
            measuredRms = meter.rmsDb();
        }

        if (resampling)
        {
            if (progress)
                progress (share::finalStart, "Resampling");
            detail::resampleFile (working, resampled.file, deliveredRate, cancel, {});
            working = resampled.file;
        }

        double const measured = settings.targetRmsDb ? measuredRms : measuredLufs;
        // Float audio holds any level: however far over full scale it is, the whole distance is cut.
        double gain = ! detail::measured (measured) ? 0.0 : std::min (largestBoostDb, targetOf (settings) - measured);

        result.processed = loudnessAndFinalRender (
            working, nextCandidate(), settings, gain, 0.0, settings.bitDepth, cancel,
            detail::progressSlice (progress, share::finalStart, share::final), result.limiting);

        // Limiting takes loudness from hot material: render again with more gain, and the limiter
        // holds the ceiling (LoudnessTopUp decides how much). A shortfall it gives up on is left for
        // the message to report.
        int const passes = topUpPasses;
        double const lateStart = share::finalStart + share::final,
                     lateStep = share::correction / (passes + 1);
        detail::LoudnessTopUp topUp (targetOf (settings));
        for (int pass = 0; pass < passes; ++pass)
        {
            auto const step = topUp.next (levelOf (result.processed, settings));
            if (! step)
                break;
            gain += *step;
            result.processed = {}; // its windows go before the next render measures its own
            result.processed = loudnessAndFinalRender (
                working, nextCandidate(), settings, gain, 0.0, settings.bitDepth, cancel,
                detail::progressSlice (progress, lateStart + pass * lateStep, lateStep), result.limiting);
        }

        if (result.processed.truePeakDb > settings.truePeakCeiling - 0.02)
        {
            // Rendered again from the leveled audio, lowered by the overshoot plus 0.08 dB in the
            // final stage.
            double const correction = (settings.truePeakCeiling - 0.08) - result.processed.truePeakDb;
            result.processed = {};
            result.processed = loudnessAndFinalRender (
                working, nextCandidate(), settings, gain, correction, settings.bitDepth, cancel,
                detail::progressSlice (progress, lateStart + passes * lateStep, lateStep), result.limiting);
        }

        detail::judgeLimiting (result.limiting, result.processed.duration, settings);
        result.warnings = detail::limitingWarnings (result.original, gain, result.limiting,
                                                    result.processed.duration, settings);

        if (comparison.valid())
            result.comparison = comparison.get();
        else
            result.comparison = result.original;

        detail::throwIfCancelled (cancel);
        if (result.processed.truePeakDb > settings.truePeakCeiling + 0.01)
            throw std::runtime_error ("True-peak verification failed; export was withheld");

        if (result.edits.hasCuts())
            for (auto& chapter : result.tags.chapters)
                chapter.start = result.edits.toOutput (chapter.start);
        if (! result.tags.isEmpty())
            detail::writeTags (delivered->file(), result.tags, result.processed.duration);
        delivered->publish (output, cancel, replace);
        result.previewFile = output;
    }
    catch (...)
    {
        stopComparison = true;
        if (comparison.valid())
            comparison.wait();
        throw;
    }

    result.message = summary (levelOf (result.processed, settings), settings, result.edits);
    for (auto const& warning : result.warnings)
        result.message << " " << warning;
    if (progress)
        progress (1.0, "Complete");
    return result;
}

juce::String limitingText (LimitingReport const& report)
{
    juce::String text = report.maxReductionDb < 0.05
                            ? juce::String ("none")
                            : "at most " + juce::String (report.maxReductionDb, 1) + " dB, " +
                                  juce::String (report.limitedSeconds, 1) + " s over " +
                                  juce::String (detail::Limiter::reportedReductionDb, 1) + " dB";
    if (report.peakCompressionDb >= 0.05)
        text << "; peaks compressed by up to " << juce::String (report.peakCompressionDb, 1) << " dB";
    return text;
}

Result Engine::preview (juce::File const& input, Settings const& settings, CancelFlag& cancel,
                        ProgressCallback progress) const
{
    auto asset = std::make_shared<ComparisonAsset> (detail::temporaryFile ("master-preview-"));
    auto result = process (input, asset->file, settings, cancel, std::move (progress));
    result.previewAsset = std::move (asset);
    return result;
}

Result Engine::preview (juce::File const& input, Settings const& settings, CancelFlag& cancel,
                        ProgressCallback progress, Result const& previous) const
{
    auto asset = std::make_shared<ComparisonAsset> (detail::temporaryFile ("master-preview-"));
    auto result = process (input, asset->file, settings, cancel, std::move (progress), &previous);
    result.previewAsset = std::move (asset);
    return result;
}

} // namespace vantorell
