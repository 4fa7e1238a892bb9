#pragma once

#include "core/CacheLine.h"
#include "io/AudioWriter.h"
#include "render/Limiter.h"
#include "render/PeakCompressor.h"
#include "vantorell/Records.h"

#include <optional>

namespace vantorell::detail
{

/** One render stage, frame by frame: leveling envelope and compressor (optional), static gain,
    peak compressor and look-ahead limiter (optional, together), then TPDF dither for integer bit
    depths. Output frames come out L frames after their input frames (L = the peak compressor's and
    the limiter's look-ahead, 0 without them); flush() releases the last L. */
class RenderStage
{
public:
    /** @param gainDb    static gain, dB
        @param bitDepth  16 or 24 (dithered) or 32 (float, no dither)
        @param limit     false leaves peaks as they are: for a float stage whose overs a later
                         stage limits, or a stage that only lowers audio already limited; true
                         compresses the peaks near settings.truePeakCeiling and limits them */
    RenderStage (double sampleRate, int channels, Analysis const& analysis, Settings const& settings,
                 double gainDb, bool useEnvelope, int bitDepth, bool limit = true);

    /** Processes frame p (absolute index) and calls emit (std::array<float, 2> const&) with each
        finished output frame (right is unused for mono). */
    template <typename Emit>
    void process (float left, float right, juce::int64 p, Emit&& emit)
    {
        limit (shape (left, right, p), emit);
    }

    /** The first half of process(): envelope, compressor and static gain of frame p; gives the
        limiter's input frame. Frames must be shaped in order. */
    std::array<float, 2> shape (float left, float right, juce::int64 p)
    {
        double e = 0.0, allowance = 1.0, ramp = 1.0;
        if (windows != nullptr)
        {
            double const x = (double) p / (double) spacing;
            double const whole = std::floor (x);
            auto const k = (size_t) std::min<double> ((double) lastWindow, whole);
            auto const k2 = std::min (lastWindow, k + 1);
            double const f = x - whole;
            auto const& a = (*windows)[k];
            auto const& b = (*windows)[k2];
            e = a.gainDb + (b.gainDb - a.gainDb) * f;
            allowance = a.allowance + (b.allowance - a.allowance) * f;
            ramp = a.protectionRamp + (b.protectionRamp - a.protectionRamp) * f;

            double const g = std::exp (e * dbToNeper);
            left = (float) (left * g);
            right = (float) (right * g);
        }

        double compressorDb = 0.0;
        if (compress)
        {
            float const b = std::max (std::abs (left), channels > 1 ? std::abs (right) : 0.0f);
            double target = 0.0;
            // Below the knee there is nothing to compute: the curve is 0 there.
            if ((double) b > kneeStart)
            {
                double const level = b > 1e-12f ? 20.0 * std::log10 ((double) b) : -100.0;
                double const over = level - threshold;
                double const knee =
                    over <= -3.0 ? 0.0 : (over < 3.0 ? (over + 3.0) * (over + 3.0) / 12.0 : over);
                target = std::min (knee * slope, 6.0);
            }
            double const c = target > reduction ? attack : releaseCoefficient;
            reduction = c * reduction + (1.0 - c) * target;
            compressorDb = reduction;
        }

        smoothedAllowance += (allowance - smoothedAllowance) * (1.0 - smoothing);
        // G * C^(w * P), with C = 10^(-v / 20)
        double const exponent = smoothedAllowance * ramp;
        double const frameGain = compressorDb == 0.0 || exponent == 0.0
                                     ? staticGain
                                     : staticGain * std::exp (-compressorDb * exponent * dbToNeper);

        return { (float) (frameGain * left), channels > 1 ? (float) (frameGain * right) : 0.0f };
    }

    /** The second half of process(): limiter and dither of a shaped frame; may run on another
        thread than shape(), as long as frames arrive in order. */
    template <typename Emit>
    void limit (std::array<float, 2> in, Emit&& emit)
    {
        if (! limiter)
        {
            emit (dither (in));
            return;
        }
        std::array<float, 2> squeezed{}, out{};
        if (peaks->push (in, squeezed) && limiter->push (squeezed, out))
            emit (dither (out));
    }

    /** What the limiter did to the frames emitted so far. */
    LimitingReport limiting (double sampleRate) const noexcept
    {
        if (! limiter)
            return {};
        LimitingReport report;
        report.maxReductionDb = -20.0 * std::log10 (limiter->smallestGain());
        report.limitedSeconds = (double) limiter->framesLimited() / sampleRate;
        report.heavySeconds = (double) limiter->framesHeavilyLimited() / sampleRate;
        report.peakCompressionDb = peaks->largestReductionDb();
        return report;
    }

    /** Pushes L frames of silence so that the delayed frames come out. */
    template <typename Emit>
    void flush (Emit&& emit)
    {
        if (! limiter)
            return;
        std::array<float, 2> squeezed{}, out{};
        for (juce::int64 i = 0; i < peaks->latency(); ++i)
            if (peaks->push ({ 0.0f, 0.0f }, squeezed) && limiter->push (squeezed, out))
                emit (dither (out));
        for (juce::int64 i = 0; i < limiter->latency(); ++i)
            if (limiter->push ({ 0.0f, 0.0f }, out))
                emit (dither (out));
    }

private:
    std::array<float, 2> dither (std::array<float, 2> frame)
    {
        for (int c = 0; c < channels; ++c)
        {
            double d = 0.0;
            if (bitDepth <= 31)
            {
                double const r1 = random.nextFloat();
                double const r2 = random.nextFloat();
                d = (r1 - r2) / lsbScale;
            }
            frame[(size_t) c] = (float) (frame[(size_t) c] + d);
        }
        return frame;
    }

    int channels;
    int bitDepth;
    double lsbScale;
    std::vector<Window> const* windows = nullptr;
    size_t lastWindow = 0;
    juce::int64 spacing;
    bool compress;
    double threshold, slope, kneeStart;
    static constexpr double dbToNeper = 0.11512925464970228; // ln(10) / 20
    double attack, releaseCoefficient, smoothing;
    double staticGain;
    double reduction = 0.0;
    double smoothedAllowance = 0.0;
    // The limiting half may run on another core: keep its state off the shaping half's cache lines.
    alignas (cacheLineBytes) std::optional<PeakCompressor> peaks;
    std::optional<Limiter> limiter;
    juce::Random random;
};

/** Renders input to output (same rate, channels and length): optional leveling envelope and
    soft-knee compressor scaled by the windows' protection values, a static gain (dB), the
    look-ahead limiter under settings.truePeakCeiling (unless limit is false), and TPDF dither for 16 and 24
   bits (32 bits writes float without dither). The dither generator has a fixed seed, so equal inputs give
   byte-identical outputs. analysis is only read when useEnvelope is true.
    @param progress  may be empty; receives (fraction of frames, "Rendering").
    @throws Cancelled, std::runtime_error "Audio decode failed", "WAV write failed: REASON" and the
            reader's and writer's messages. */
void render (juce::File const& input, juce::File const& output, Analysis const& analysis,
             Settings const& settings, double gainDb, bool useEnvelope, std::atomic<bool>& cancel,
             ProgressCallback progress, int bitDepth, bool limit = true);

/** render() whose written blocks also go to tap. */
void renderTapped (juce::File const& input, juce::File const& output, Analysis const& analysis,
                   Settings const& settings, double gainDb, bool useEnvelope, std::atomic<bool>& cancel,
                   ProgressCallback const& progress, int bitDepth, BlockTap tap, bool limit = true);

} // namespace vantorell::detail
