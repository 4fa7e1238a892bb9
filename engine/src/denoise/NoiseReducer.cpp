#include "denoise/NoiseReducer.h"

#include <algorithm>
#include <cmath>

namespace vantorell::detail
{
namespace
{
// Frame length: short enough for speech to be stationary within it, long enough to resolve the
// harmonics of a low voice.
constexpr double frameSeconds = 0.0213;
// Gain floors per strength (Off, Light, Medium, Strong), dB: a decibel under the figure each
// promises, since the gain of pure noise fluctuates a little above its floor.
constexpr double floorsDb[] = { 0.0, -7.0, -13.0, -19.0 };
// Music and beds are reduced at most by the lightest strength.
constexpr double musicFloorDb = -6.0;
// The floor moves between passages with this time constant, s.
constexpr double floorSeconds = 0.1;
// Time constant of the noise spectrum's update in pauses, s.
constexpr double pauseLearningSeconds = 0.3;
// Smoothing of the power spectrum that minimum statistics searches, s.
constexpr double minimumSmoothingSeconds = 0.03;
// Minimum statistics: the minimum over this long a span, kept as a few sub-window minima.
constexpr double minimumSpanSeconds = 1.5;
constexpr int minimumSubWindows = 6;
// The smoothed minimum underestimates the mean noise by about this factor; pauses calibrate it.
constexpr double startingBias = 2.5;
constexpr double smallestBias = 1.0, largestBias = 8.0;
// Between pauses the noise estimate may rise at most this fast (dB/s), and falls towards a lower
// minimum with this time constant (s): a word's low spectrum does not pass for noise.
constexpr double noiseRiseDbPerSecond = 6.0;
constexpr double noiseFallSeconds = 0.5;
// Decision-directed weight of the previous frame's clean estimate: high values leave no musical noise.
constexpr double decisionWeight = 0.98;
// Lowest a priori signal-to-noise ratio, dB.
constexpr double smallestPrioriDb = -25.0;
// Factor on the noise estimate in the gain: 1, since a higher one thins the voice more than it
// lowers the noise (the floors keep pure noise down).
constexpr float noiseOverestimate = 1.0f;
constexpr float tinyPower = 1e-20f;

double timeConstant (double seconds, double hopSeconds)
{
    return std::exp (-hopSeconds / seconds);
}

/** The exponential integral E1(x) for x > 0 (series below 1, the rational approximation of
    Abramowitz and Stegun 5.1.56 above), good to about 1e-4 relative. */
float exponentialIntegral (float x) noexcept
{
    if (x < 1.0f)
    {
        float const x2 = x * x;
        return -0.5772157f - std::log (std::max (x, 1e-30f)) + x - 0.25f * x2 + x2 * x / 18.0f -
               x2 * x2 / 96.0f + x2 * x2 * x / 600.0f;
    }
    if (x > 60.0f)
        return 0.0f;
    return std::exp (-x) / x * (x * x + 2.334733f * x + 0.250621f) / (x * x + 3.330657f * x + 1.681534f);
}

int orderOf (int size)
{
    int order = 0;
    while ((1 << order) < size)
        ++order;
    return order;
}
} // namespace

int NoiseReducer::frameSize (double sampleRate) noexcept
{
    int s = 256;
    while (s < sampleRate * frameSeconds)
        s *= 2;
    return s;
}

NoiseReducer::NoiseReducer (double sampleRate, int channelCount, NoiseReduction s, std::vector<Passage> p,
                            double windowLength)
    : size (frameSize (sampleRate))
    , hop (size / 2)
    , bins (size / 2 + 1)
    , channels (std::max (1, channelCount))
    , rate (sampleRate)
    , strength (s)
    , passages (std::move (p))
    , windowSeconds (windowLength > 0.0 ? windowLength : 0.1)
    , transform (orderOf (size))
    , window ((size_t) size)
    , input ((size_t) channels, std::vector<float> ((size_t) size))
    , overlap ((size_t) channels, std::vector<float> ((size_t) size))
    , ready ((size_t) channels, std::vector<float> ((size_t) hop))
    , spectra ((size_t) channels, std::vector<float> ((size_t) (2 * size)))
    , power ((size_t) bins)
    , smoothed ((size_t) bins)
    , noise ((size_t) bins)
    , minimum ((size_t) bins)
    , windowMinimum ((size_t) bins)
    , previousClean ((size_t) bins)
    , gain ((size_t) bins, 1.0f)
    , smoothedGain ((size_t) bins, 1.0f)
    , minimumHistory ((size_t) minimumSubWindows, std::vector<float> ((size_t) bins, 1e30f))
    , minimumBias (startingBias)
    , learnt ((size_t) bins)
{
    for (int i = 0; i < size; ++i)
        window[(size_t) i] =
            (float) std::sqrt (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size));
    std::fill (minimum.begin(), minimum.end(), 1e30f);

    double const hopSeconds = hop / rate;
    subWindowFrames = std::max (1, (int) std::lround (minimumSpanSeconds / minimumSubWindows / hopSeconds));
    auto const index = juce::jlimit (0, 3, (int) strength);
    floorTarget = floorGain = std::pow (10.0, floorsDb[index] / 20.0);

    // The transform's scale of a forward and inverse pass, measured once.
    auto& probe = spectra[0];
    std::fill (probe.begin(), probe.end(), 0.0f);
    probe[0] = 1.0f;
    transform.performRealOnlyForwardTransform (probe.data(), true);
    transform.performRealOnlyInverseTransform (probe.data());
    inverseScale = probe[0] != 0.0f ? 1.0f / probe[0] : 1.0f;
    std::fill (probe.begin(), probe.end(), 0.0f);
}

void NoiseReducer::learnPause (float const* const* audio, int n)
{
    auto& frame = spectra[0];
    for (int first = 0; first + size <= n; first += hop)
    {
        std::fill (power.begin(), power.end(), 0.0f);
        for (int c = 0; c < channels; ++c)
        {
            std::fill (frame.begin(), frame.end(), 0.0f);
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = audio[c][first + i] * window[(size_t) i];
            transform.performRealOnlyForwardTransform (frame.data(), true);
            for (int k = 0; k < bins; ++k)
                power[(size_t) k] += frame[(size_t) (2 * k)] * frame[(size_t) (2 * k)] +
                                     frame[(size_t) (2 * k + 1)] * frame[(size_t) (2 * k + 1)];
        }
        for (int k = 0; k < bins; ++k)
            learnt[(size_t) k] += power[(size_t) k] / (double) channels;
        ++learntFrames;
    }
    std::fill (frame.begin(), frame.end(), 0.0f);
    if (learntFrames > 0)
    {
        for (int k = 0; k < bins; ++k)
            noise[(size_t) k] = std::max (tinyPower, (float) (learnt[(size_t) k] / learntFrames));
        noiseKnown = true;
    }
}

Passage NoiseReducer::passageAt (juce::int64 frame) const noexcept
{
    auto const index = (juce::int64) std::floor ((double) frame / rate / windowSeconds);
    if (index < 0 || index >= (juce::int64) passages.size())
        return Passage::Voice;
    return passages[(size_t) index];
}

void NoiseReducer::process (juce::AudioBuffer<float>& block, int n)
{
    int const blockChannels = block.getNumChannels();
    for (int first = 0; first < n;)
    {
        // Whole spans up to the next frame boundary: input in, finished output out.
        int const span = std::min (n - first, hop - filled);
        for (int c = 0; c < channels; ++c)
        {
            float* x = block.getWritePointer (std::min (c, blockChannels - 1), first);
            std::copy (x, x + span, input[(size_t) c].begin() + (size - hop + filled));
            if (c < blockChannels)
                std::copy (ready[(size_t) c].begin() + filled, ready[(size_t) c].begin() + filled + span, x);
        }
        first += span;
        framesIn += span;
        filled += span;
        if (filled == hop)
        {
            processFrame();
            filled = 0;
        }
    }
}

void NoiseReducer::estimateNoise (Passage passage)
{
    double const hopSeconds = hop / rate;
    float const smoothing = (float) timeConstant (minimumSmoothingSeconds, hopSeconds);
    for (int k = 0; k < bins; ++k)
    {
        smoothed[(size_t) k] =
            framesProcessed == 0 ? power[(size_t) k]
                                 : smoothing * smoothed[(size_t) k] + (1.0f - smoothing) * power[(size_t) k];
        minimum[(size_t) k] = std::min (minimum[(size_t) k], smoothed[(size_t) k]);
    }
    if (++framesInSubWindow >= subWindowFrames)
    {
        minimumHistory[(size_t) historyIndex] = minimum;
        historyIndex = (historyIndex + 1) % minimumSubWindows;
        std::fill (minimum.begin(), minimum.end(), 1e30f);
        framesInSubWindow = 0;
    }
    for (int k = 0; k < bins; ++k)
    {
        float m = minimum[(size_t) k];
        for (auto const& row : minimumHistory)
            m = std::min (m, row[(size_t) k]);
        windowMinimum[(size_t) k] = std::max (m, tinyPower);
    }

    if (! noiseKnown)
    {
        // No pause measured yet: start from the first frame and let the minimum take over.
        for (int k = 0; k < bins; ++k)
            noise[(size_t) k] = std::max (power[(size_t) k], tinyPower);
        noiseKnown = true;
        return;
    }

    if (passage == Passage::Pause)
    {
        float const learning = (float) timeConstant (pauseLearningSeconds, hopSeconds);
        double noiseSum = 0.0, minimumSum = 0.0;
        for (int k = 0; k < bins; ++k)
        {
            noise[(size_t) k] = learning * noise[(size_t) k] + (1.0f - learning) * power[(size_t) k];
            noise[(size_t) k] = std::max (noise[(size_t) k], tinyPower);
            noiseSum += noise[(size_t) k];
            minimumSum += windowMinimum[(size_t) k];
        }
        // Where the noise is known, it tells how far the minimum lies below it.
        if (minimumSum > 0.0 && framesProcessed * hop > (juce::int64) (minimumSpanSeconds * rate))
        {
            double const ratio = juce::jlimit (smallestBias, largestBias, noiseSum / minimumSum);
            minimumBias = learning * minimumBias + (1.0 - learning) * ratio;
        }
        return;
    }

    float const rise = (float) std::pow (10.0, noiseRiseDbPerSecond * hopSeconds / 10.0);
    float const fall = (float) timeConstant (noiseFallSeconds, hopSeconds);
    for (int k = 0; k < bins; ++k)
    {
        float const tracked = (float) minimumBias * windowMinimum[(size_t) k];
        float& n = noise[(size_t) k];
        n = tracked < n ? fall * n + (1.0f - fall) * tracked : std::min (tracked, n * rise);
    }
}

void NoiseReducer::processFrame()
{
    juce::int64 const centre = framesIn - size / 2;
    Passage const passage = passageAt (centre);

    std::fill (power.begin(), power.end(), 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        auto& frame = spectra[(size_t) c];
        auto const& in = input[(size_t) c];
        for (int i = 0; i < size; ++i)
            frame[(size_t) i] = in[(size_t) i] * window[(size_t) i];
        std::fill (frame.begin() + size, frame.end(), 0.0f);
        transform.performRealOnlyForwardTransform (frame.data(), true);
        for (int k = 0; k < bins; ++k)
            power[(size_t) k] += frame[(size_t) (2 * k)] * frame[(size_t) (2 * k)] +
                                 frame[(size_t) (2 * k + 1)] * frame[(size_t) (2 * k + 1)];
    }
    for (auto& p : power)
        p /= (float) channels;

    estimateNoise (passage);

    // The log-spectral amplitude gain per bin.
    float const smallestPriori = (float) std::pow (10.0, smallestPrioriDb / 10.0);
    for (int k = 0; k < bins; ++k)
    {
        float const n = noiseOverestimate * noise[(size_t) k];
        float const posteriori = juce::jlimit (1e-3f, 1e4f, power[(size_t) k] / n);
        float const priori = std::max (
            smallestPriori, (float) decisionWeight * previousClean[(size_t) k] / n +
                                (float) (1.0 - decisionWeight) * std::max (posteriori - 1.0f, 0.0f));
        float const v = priori * posteriori / (1.0f + priori);
        float const g = std::min (1.0f, priori / (1.0f + priori) * std::exp (0.5f * exponentialIntegral (v)));
        gain[(size_t) k] = g;
        previousClean[(size_t) k] = g * g * power[(size_t) k];
    }

    double const hopSeconds = hop / rate;
    double const index = juce::jlimit (0, 3, (int) strength);
    double target = std::pow (10.0, floorsDb[(size_t) index] / 20.0);
    if (passage == Passage::Music)
        target = std::max (target, std::pow (10.0, musicFloorDb / 20.0));
    double const follow = timeConstant (floorSeconds, hopSeconds);
    floorGain = follow * floorGain + (1.0 - follow) * target;
    float const floor = (float) floorGain;

    // Smoothed across neighbouring bins: an isolated bin left standing would sound as a chirp.
    for (int k = 0; k < bins; ++k)
    {
        float const below = gain[(size_t) std::max (0, k - 1)],
                    above = gain[(size_t) std::min (bins - 1, k + 1)];
        smoothedGain[(size_t) k] = std::max (floor, 0.25f * below + 0.5f * gain[(size_t) k] + 0.25f * above);
    }
    if (strength == NoiseReduction::Off)
        std::fill (smoothedGain.begin(), smoothedGain.end(), 1.0f);

    for (int c = 0; c < channels; ++c)
    {
        auto& frame = spectra[(size_t) c];
        for (int k = 0; k < bins; ++k)
        {
            frame[(size_t) (2 * k)] *= smoothedGain[(size_t) k];
            frame[(size_t) (2 * k + 1)] *= smoothedGain[(size_t) k];
        }
        transform.performRealOnlyInverseTransform (frame.data());
        auto& sum = overlap[(size_t) c];
        for (int i = 0; i < size; ++i)
            sum[(size_t) i] += frame[(size_t) i] * window[(size_t) i] * inverseScale;
        std::copy (sum.begin(), sum.begin() + hop, ready[(size_t) c].begin());
        std::copy (sum.begin() + hop, sum.end(), sum.begin());
        std::fill (sum.begin() + (size - hop), sum.end(), 0.0f);
        auto& in = input[(size_t) c];
        std::copy (in.begin() + hop, in.end(), in.begin());
    }
    ++framesProcessed;
}

} // namespace vantorell::detail
