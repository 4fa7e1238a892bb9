/*
 * Plans which quiet stretches of an analysed recording to remove and renders the recording without
 * them. The planner groups neighbouring quiet windows into runs, turns long enough runs into cuts,
 * and lays the stretches between active cuts out as spans that pair a source range with an output
 * start. Time mapping and rendering read only those spans, so a change to a cut's active flag
 * takes effect after layOutSpans() has run again. Cut edges are rounded to whole samples while
 * planning, which keeps the plan's times and the rendered frame positions in step.
 */
#include "vantorell/Editing.h"
#include "vantorell/Catalog.h"
#include "core/Cancellation.h"
#include "io/AudioReader.h"
#include "io/AudioWriter.h"
#include "io/BlockReading.h"
#include "vantorell/Engine.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

namespace vantorell
{

Settings processingPreset (ProcessingPreset preset, Settings const& base)
{
    Settings s = base;
    s.speechAware = true;
    s.protectMusic = true;
    for (auto const& style : levelingStyles) // unknown values only switch the two flags on
        if (style.preset == preset)
        {
            s.strength = style.strength;
            s.naturalness = style.naturalness;
            s.preservation = style.preservation;
        }
    return s;
}

// Replaces only the two pause lengths. The switches that enable shortening and trimming keep their
// values from base, and an unknown preset returns base unchanged.
Settings pausePreset (PausePreset preset, Settings const& base)
{
    Settings s = base;
    for (auto const& entry : pausePresets)
        if (entry.preset == preset)
        {
            s.minimumPause = entry.minimumPause;
            s.retainedPause = entry.retainedPause;
        }
    return s;
}

namespace
{
using detail::blockFrames;

constexpr double shortestMinimumPause = 0.5;  // s
constexpr double shortestRetainedPause = 0.3; // s
constexpr double lowestThresholdDb = -80.0;
constexpr double highestThresholdDb = -35.0;
// With a threshold of -50 dB, a window whose peak reaches -40 dB is not quiet, however low its
// RMS: a short click barely moves the RMS but must not be cut away.
constexpr double peakHeadroomDb = 10.0; // a pause window's peak must stay below threshold + this
constexpr double claimConfidence = 0.5; // from here on a content label vetoes a pause
constexpr double shortestEdgeRun = 1.0; // s of leading or trailing quiet before an edge is trimmed
constexpr double keptAtEdge = 0.3;      // s kept between a trimmed edge and the content
constexpr double fadeSeconds = 0.005;

// Window starts are sample counts divided by the rate, so a run of exactly the required length can come out
// a few ulps short (2.3 - 0.3 < 2.0). Far below one sample at any rate.
constexpr double lengthSlack = 1e-9;

void validatePauseSettings (Settings const& s)
{
    // Retained must be strictly below minimum so that every shortened pause loses a positive
    // length. The finite checks also stop an infinite minimum, which would pass the comparisons.
    bool const valid = std::isfinite (s.minimumPause) && std::isfinite (s.retainedPause) &&
                       std::isfinite (s.pauseThresholdDb) && s.minimumPause >= shortestMinimumPause &&
                       s.retainedPause >= shortestRetainedPause && s.retainedPause < s.minimumPause &&
                       s.pauseThresholdDb >= lowestThresholdDb && s.pauseThresholdDb <= highestThresholdDb;
    if (! valid)
        throw std::runtime_error (
            "Pause settings require minimum > retained pause (at least 0.3 s), threshold -80 to -35 dB");
}

bool isConfidentlyClaimed (Window const& w)
{
    if (w.confidence < claimConfidence)
        return false;
    switch (w.content)
    {
        case ContentType::Speech:
        case ContentType::Music:
        case ContentType::Mixed:
        case ContentType::Effects:
            return true;
        case ContentType::Quiet:
        case ContentType::Uncertain:
            return false;
    }
    // Reached only by a value outside the enumerators, which then does not veto a pause.
    return false;
}

bool overlapsAny (double start, double end, std::vector<TimeRange> const& ranges)
{
    // Ranges that merely touch do not overlap: 1 to 2 s against 2 to 3 s fails because 2 > 2 is
    // false.
    return std::any_of (ranges.begin(), ranges.end(),
                        [=] (TimeRange const& r) { return start < r.end && end > r.start; });
}

double onSampleGrid (double seconds, double sampleRate)
{
    return sampleRate > 0.0 ? std::round (seconds * sampleRate) / sampleRate : seconds;
}

juce::int64 toSamples (double seconds, double sampleRate)
{
    // Rounds instead of truncating, since a time on the sample grid can multiply back to just
    // under its whole number and would lose a frame.
    return (juce::int64) std::llround (seconds * sampleRate);
}

/** Multiplies the first n frames of block by the join fades of a span [a, b) of sample positions;
    first is the source position of the block's first frame and fade the ramp length in samples. */
void applyJoinFades (juce::AudioBuffer<float>& block, int n, juce::int64 first, juce::int64 a, juce::int64 b,
                     juce::int64 fade, bool fadeIn, bool fadeOut)
{
    auto const length = (double) fade;
    for (int i = 0; i < n; ++i)
    {
        // The gain depends on the position in the source, not in the block, so a fade continues
        // unbroken across block boundaries.
        juce::int64 const q = first + i;
        double gain = 1.0;
        if (fadeIn)
            gain = std::min (gain, (double) (q - a) / length);
        // Both ramps reach zero on the span's own outermost frames, a and b - 1. At 48 kHz the
        // ramp is 240 frames, so frame a + 120 gets 0.5. Where a short span makes the ramps
        // overlap, the smaller gain wins.
        if (fadeOut)
            gain = std::min (gain, (double) (b - 1 - q) / length);
        gain = std::max (gain, 0.0);
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* samples = block.getWritePointer (c);
            samples[i] = (float) ((double) samples[i] * gain);
        }
    }
}
} // namespace

bool EditPlan::hasCuts() const noexcept
{
    return std::any_of (cuts.begin(), cuts.end(), [] (Cut const& c) { return c.active; });
}

double EditPlan::toSource (double outputTime) const noexcept
{
    double const t = std::clamp (outputTime, 0.0, std::max (outputDuration, 0.0));
    // With spans of 0 to 10 s and 12 to 20 s, output time 10 fails the first test and maps to 12:
    // a join belongs to the span after it.
    for (auto const& span : spans)
        if (t < span.outputStart + (span.sourceEnd - span.sourceStart))
            return span.sourceStart + std::max (t - span.outputStart, 0.0);
    // Reached at the very end of the output, or when nothing is kept.
    return spans.empty() ? sourceDuration : spans.back().sourceEnd;
}

double EditPlan::toOutput (double sourceTime) const noexcept
{
    double const t = std::clamp (sourceTime, 0.0, std::max (sourceDuration, 0.0));
    for (auto const& span : spans)
    {
        if (t < span.sourceStart)
            return span.outputStart; // inside a removed stretch: the point where the cut joins
        if (t < span.sourceEnd)
            return t - span.sourceStart + span.outputStart;
    }
    // Source times in a removed tail map to the end of the output.
    return outputDuration;
}

// Invalid pause settings throw even when both shortening and trimming are off. Cuts come out in
// time order without overlaps, as layOutSpans() needs.
EditPlan planSilenceCuts (Analysis const& analysis, Settings const& settings)
{
    validatePauseSettings (settings);

    EditPlan plan;
    plan.sourceDuration = analysis.duration;

    auto const& windows = analysis.windows;
    size_t const count = windows.size();
    double const peakLimitDb = settings.pauseThresholdDb + peakHeadroomDb;

    auto isQuiet = [&] (size_t k)
    {
        Window const& w = windows[k];
        double const peak = (double) w.peak;
        // Digital silence has no logarithm; -100 dB lies below every peak limit the validated
        // threshold allows.
        double const peakDb = peak > 1e-12 ? 20.0 * std::log10 (peak) : -100.0;
        // A window lasts until the next one starts, and the last until the end of the recording,
        // so protected ranges are tested without gaps.
        double const end = k + 1 < count ? windows[k + 1].start : analysis.duration;
        return w.rmsDb < settings.pauseThresholdDb && peakDb < peakLimitDb && ! isConfidentlyClaimed (w) &&
               ! overlapsAny (w.start, end, settings.protectedRanges);
    };

    if (settings.shortenPauses || settings.trimEdges)
    {
        size_t i = 0;
        while (i < count)
        {
            if (! isQuiet (i))
            {
                ++i;
                continue;
            }
            size_t j = i + 1;
            while (j < count && isQuiet (j))
                ++j;

            double const runStart = windows[i].start;
            double const runEnd = j < count ? windows[j].start : analysis.duration;
            double const runLength = runEnd - runStart + lengthSlack;
            bool const atStart = i == 0;
            bool const atEnd = j == count;

            bool cut = false;
            double cutStart = 0.0;
            double cutEnd = 0.0;
            if (! atStart && ! atEnd)
            {
                if (settings.shortenPauses && runLength >= settings.minimumPause)
                {
                    cut = true;
                    // Half of the retained pause stays on each side. A run from 5 to 8 s with 0.4
                    // s retained is cut from 5.2 to 7.8 s.
                    cutStart = runStart + settings.retainedPause / 2.0;
                    cutEnd = runEnd - settings.retainedPause / 2.0;
                }
            }
            else if (atStart != atEnd && settings.trimEdges && runLength >= shortestEdgeRun)
            {
                cut = true;
                // Edges ignore the retained pause setting: a leading run of 2 s is cut from 0 to
                // 1.7 s, leaving 0.3 s before the content.
                cutStart = atStart ? 0.0 : runStart + keptAtEdge;
                cutEnd = atStart ? runEnd - keptAtEdge : analysis.duration;
            }
            // A run covering the whole recording is never cut: entirely silent recordings are kept.

            if (cut)
            {
                Cut c;
                c.start = onSampleGrid (cutStart, analysis.sampleRate);
                c.end = onSampleGrid (cutEnd, analysis.sampleRate);
                // Touching a restored range anywhere disables the whole cut, but it stays listed
                // in the plan.
                c.active = ! overlapsAny (c.start, c.end, settings.restoredPauses);
                plan.cuts.push_back (c);
            }
            i = j;
        }
    }

    layOutSpans (plan);
    return plan;
}

// Rebuilds spans and output duration from scratch, so it may be called repeatedly. Cuts must be
// sorted and disjoint. For 20 s with cuts 0 to 1.7 and 5.2 to 7.8, the spans are 1.7 to 5.2 at
// output 0 and 7.8 to 20 at output 3.5, 15.7 s in all.
void layOutSpans (EditPlan& plan)
{
    plan.spans.clear();
    double kept = 0.0;
    double out = 0.0;
    for (auto const& c : plan.cuts)
    {
        if (! c.active)
            continue;
        // A cut at the very start leaves no empty span before it.
        if (c.start > kept)
        {
            plan.spans.push_back ({ kept, c.start, out });
            out += c.start - kept;
        }
        kept = c.end;
    }
    if (kept < plan.sourceDuration)
    {
        plan.spans.push_back ({ kept, plan.sourceDuration, out });
        out += plan.sourceDuration - kept;
    }
    plan.outputDuration = out;
}

void renderEdits (juce::File const& input, juce::File const& output, EditPlan const& plan,
                  CancelFlag& cancel, ProgressCallback progress)
{
    auto source = detail::reader (input);
    double const rate = source->sampleRate;
    int const channels = (int) source->numChannels;

    // Checked before the output is created, so a plan for another file leaves nothing behind.
    if (std::abs (plan.sourceDuration - (double) source->lengthInSamples / rate) > 1.0 / rate)
        throw std::runtime_error ("Edit timeline does not match input");

    auto sink = detail::writer (output, rate, channels, 32);
    juce::AudioBuffer<float> block (channels, blockFrames);
    // At least one frame, because the ramp divides by this length.
    juce::int64 const fade = std::max<juce::int64> (1, toSamples (fadeSeconds, rate));
    // At least one, so progress never divides by zero for an empty plan.
    double const expectedFrames = std::max (plan.outputDuration * rate, 1.0);
    juce::int64 written = 0;

    size_t const spanCount = plan.spans.size();
    for (size_t s = 0; s < spanCount; ++s)
    {
        juce::int64 const a = toSamples (plan.spans[s].sourceStart, rate);
        juce::int64 const b = toSamples (plan.spans[s].sourceEnd, rate);
        // Only joins are faded; the first span's start and the last span's end keep their level.
        bool const fadeIn = s > 0;
        bool const fadeOut = s + 1 < spanCount;

        for (juce::int64 pos = a; pos < b; pos += blockFrames)
        {
            detail::throwIfCancelled (cancel);

            // The minimum is taken in 64 bits before narrowing, as a long span's frame count may
            // not fit an int.
            int const n = (int) std::min<juce::int64> (b - pos, blockFrames);
            if (! source->read (&block, 0, n, pos, true, true))
                throw std::runtime_error ("Edit decode failed");

            if (fadeIn || fadeOut)
                applyJoinFades (block, n, pos, a, b, fade, fadeIn, fadeOut);

            if (! sink->writeFromAudioSampleBuffer (block, 0, n))
                throw std::runtime_error ("Edit write failed");

            written += n;
            if (progress)
                progress (std::min ((double) written / expectedFrames, 1.0), "Shortening pauses");
        }
    }

    sink.reset(); // finalises the file
    source.reset();
}

} // namespace vantorell
