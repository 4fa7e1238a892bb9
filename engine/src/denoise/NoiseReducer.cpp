#include "denoise/NoiseReducer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vantorell::detail
{
namespace
{
// Frame length: long enough to resolve the harmonics of a low voice (23 Hz bins at 48 kHz), short
// enough for speech to be stationary within it; at 21 ms the noise between the harmonics of a low
// voice stayed.
constexpr double frameSeconds = 0.0425;
// Gain floors per strength (Off, Light, Medium, Strong), dB: a decibel under the figure each
// promises, since the gain of pure noise fluctuates a little above its floor.
constexpr double floorsDb[] = { 0.0, -7.0, -13.0, -19.0 };
// Music and beds are reduced at most by the lightest strength.
constexpr double musicFloorDb = -6.0;
// The floor moves between passages with this time constant, s.
constexpr double floorSeconds = 0.1;
// Time constant of the noise spectrum's update in pauses, s.
constexpr double pauseLearningSeconds = 0.3;
// Decision-directed weight of the previous frame's clean estimate: lower values follow a word's
// onset sooner; higher ones leave fewer isolated bins standing in the noise (musical noise).
constexpr float decisionWeight = 0.95f;
// Without any pause (a noise as loud as the quieter syllables hides them from the content estimate),
// the noise is the minimum of the spectrum smoothed over this long (s) ...
constexpr double trackingSmoothingSeconds = 0.1;
// ... over this span, kept as a few sub-span minima (s) ...
constexpr double trackingSpanSeconds = 1.5;
constexpr int trackingSubSpans = 6;
// ... times this factor: the minimum of a smoothed noise spectrum lies about 3 dB under its mean.
constexpr float trackingBias = 2.0f;
// Lowest a priori signal-to-noise ratio, dB.
constexpr double smallestPrioriDb = -25.0;
constexpr float tinyPower = 1e-20f;

/** The exponential integral E1(x) for x > 0 (series below 1, the rational approximation of
    Abramowitz and Stegun 5.1.56 above), good to about 1e-4 relative. */
double exponentialIntegral (double x) noexcept
{
    if (x < 1.0)
    {
        double const x2 = x * x;
        return -0.5772157 - std::log (std::max (x, 1e-30)) + x - 0.25 * x2 + x2 * x / 18.0 - x2 * x2 / 96.0 +
               x2 * x2 * x / 600.0;
    }
    if (x > 60.0)
        return 0.0;
    return std::exp (-x) / x * (x * x + 2.334733 * x + 0.250621) / (x * x + 3.330657 * x + 1.681534);
}

/** log2 x for x > 0 from the float's exponent and a parabola through its mantissa, within 0.005:
    a fraction of the table's step, at a fraction of the library call's cost. */
float roughLog2 (float x) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &x, sizeof bits);
    float const exponent = (float) ((int) ((bits >> 23) & 255u) - 127);
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m = 0.0f;
    std::memcpy (&m, &bits, sizeof m);
    float const t = m - 1.0f;
    return exponent + t * (1.3465552f - 0.3465552f * t);
}

// The log-spectral amplitude gain's factor exp (E1 (v) / 2), tabulated over log2 v.
constexpr float lowestLogV = -20.0f, highestLogV = 8.0f;
constexpr int stepsPerOctave = 32;
constexpr int tableSize = (int) ((highestLogV - lowestLogV) * stepsPerOctave) + 2;

struct LsaTable
{
    std::array<float, tableSize> values{};
    LsaTable()
    {
        for (int i = 0; i < tableSize; ++i)
            values[(size_t) i] = (float) std::exp (
                0.5 * exponentialIntegral (std::exp2 (lowestLogV + (double) i / stepsPerOctave)));
    }
    float operator() (float v) const noexcept
    {
        float const position = (roughLog2 (v) - lowestLogV) * (float) stepsPerOctave;
        if (position <= 0.0f)
            return values[0] * std::sqrt (std::exp2 (lowestLogV) / std::max (v, 1e-30f)); // E1 ~ -ln v
        if (position >= (float) (tableSize - 1))
            return 1.0f;
        int const i = (int) position;
        float const share = position - (float) i;
        return values[(size_t) i] + share * (values[(size_t) i + 1] - values[(size_t) i]);
    }
};

LsaTable const& lsaTable()
{
    static LsaTable const table;
    return table;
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
                            double windowLength, int delay)
    : size (frameSize (sampleRate))
    , hop (size / 2)
    , bins (size / 2 + 1)
    , channels (std::max (1, channelCount))
    , rate (sampleRate)
    , strength (s)
    , passages (std::move (p))
    , windowSeconds (windowLength > 0.0 ? windowLength : 0.1)
    , inputDelay (std::max (0, delay))
    , transform (orderOf (size))
    , window ((size_t) size)
    , input ((size_t) channels, std::vector<float> ((size_t) size))
    , overlap ((size_t) channels, std::vector<float> ((size_t) size))
    , ready ((size_t) channels, std::vector<float> ((size_t) hop))
    , spectra ((size_t) channels, std::vector<float> ((size_t) (2 * size)))
    , power ((size_t) bins)
    , noise ((size_t) bins)
    , previousClean ((size_t) bins)
    , gain ((size_t) bins, 1.0f)
    , learnt ((size_t) bins)
    , smoothed ((size_t) bins)
    , subSpanMinimum ((size_t) bins, std::numeric_limits<float>::max())
    , minima ((size_t) trackingSubSpans,
              std::vector<float> ((size_t) bins, std::numeric_limits<float>::max()))
{
    for (int i = 0; i < size; ++i)
        window[(size_t) i] =
            (float) std::sqrt (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size));
    auto const index = juce::jlimit (0, 3, (int) strength);
    floorGain = std::pow (10.0, floorsDb[index] / 20.0);

    // The transform's scale of a forward and inverse pass, measured once, folded into the window
    // that shapes the output.
    auto& probe = spectra[0];
    std::fill (probe.begin(), probe.end(), 0.0f);
    probe[0] = 1.0f;
    transform.performRealOnlyForwardTransform (probe.data(), true);
    transform.performRealOnlyInverseTransform (probe.data());
    float const scale = probe[0] != 0.0f ? 1.0f / probe[0] : 1.0f;
    synthesis = window;
    for (auto& w : synthesis)
        w *= scale;
    std::fill (probe.begin(), probe.end(), 0.0f);
    lsaTable();
}

void NoiseReducer::addPower (float const* const* audio)
{
    std::fill (power.begin(), power.end(), 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        auto& frame = spectra[(size_t) c];
        juce::FloatVectorOperations::multiply (frame.data(), audio[c], window.data(), size);
        transform.performRealOnlyForwardTransform (frame.data(), true);
        float const* f = frame.data();
        float* p = power.data();
        for (int k = 0; k < bins; ++k)
            p[k] += f[2 * k] * f[2 * k] + f[2 * k + 1] * f[2 * k + 1];
    }
    if (channels > 1)
        juce::FloatVectorOperations::multiply (power.data(), 1.0f / (float) channels, bins);
}

void NoiseReducer::learnPause (float const* const* audio, int n)
{
    std::vector<float const*> at ((size_t) channels);
    for (int first = 0; first + size <= n; first += hop)
    {
        for (int c = 0; c < channels; ++c)
            at[(size_t) c] = audio[c] + first;
        addPower (at.data());
        for (int k = 0; k < bins; ++k)
            learnt[(size_t) k] += power[(size_t) k];
        ++learntFrames;
    }
    if (learntFrames > 0)
    {
        for (int k = 0; k < bins; ++k)
            noise[(size_t) k] = std::max (tinyPower, (float) (learnt[(size_t) k] / learntFrames));
        noiseKnown = pauseSeen = true;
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
        filled += span;
        framesIn += span;
        if (filled == hop)
        {
            processFrame();
            filled = 0;
        }
    }
}

void NoiseReducer::estimateNoise (Passage passage)
{
    if (! noiseKnown)
    {
        std::copy (power.begin(), power.end(), noise.begin());
        std::copy (power.begin(), power.end(), smoothed.begin());
        noiseKnown = true;
    }
    if (passage == Passage::Pause)
    {
        float const learning = (float) std::exp (-(double) hop / rate / pauseLearningSeconds);
        for (int k = 0; k < bins; ++k)
            noise[(size_t) k] = learning * noise[(size_t) k] + (1.0f - learning) * power[(size_t) k];
        pauseSeen = true;
    }
    else if (! pauseSeen)
    {
        // Minimum statistics (after Martin): the smoothed spectrum's minimum over the last span.
        float const smoothing = (float) std::exp (-(double) hop / rate / trackingSmoothingSeconds);
        for (int k = 0; k < bins; ++k)
        {
            smoothed[(size_t) k] = smoothing * smoothed[(size_t) k] + (1.0f - smoothing) * power[(size_t) k];
            subSpanMinimum[(size_t) k] = std::min (subSpanMinimum[(size_t) k], smoothed[(size_t) k]);
        }
        int const subSpanFrames =
            std::max (1, (int) std::lround (trackingSpanSeconds / trackingSubSpans * rate / hop));
        if (++framesInSubSpan >= subSpanFrames)
        {
            minima[(size_t) subSpan] = subSpanMinimum;
            subSpan = (subSpan + 1) % trackingSubSpans;
            std::fill (subSpanMinimum.begin(), subSpanMinimum.end(), std::numeric_limits<float>::max());
            framesInSubSpan = 0;
        }
        for (int k = 0; k < bins; ++k)
        {
            float m = subSpanMinimum[(size_t) k];
            for (auto const& row : minima)
                m = std::min (m, row[(size_t) k]);
            noise[(size_t) k] = trackingBias * m;
        }
    }
    for (auto& v : noise)
        v = std::max (v, tinyPower);
}

void NoiseReducer::processFrame()
{
    Passage const passage = passageAt (framesIn - size / 2 - inputDelay);
    std::vector<float const*>& at = pointers;
    for (int c = 0; c < channels; ++c)
        at[(size_t) c] = input[(size_t) c].data();
    addPower (at.data());
    estimateNoise (passage);

    // The log-spectral amplitude gain per bin from a decision-directed a priori SNR, then its
    // second step: the a priori SNR that gain implies for this frame, free of the one-frame lag
    // that otherwise cuts into a word's onset (Plapous, Marro and Scalart's two-step estimate).
    auto const& lsa = lsaTable();
    float const smallestPriori = (float) std::pow (10.0, smallestPrioriDb / 10.0);
    double const index = juce::jlimit (0, 3, (int) strength);
    double target = std::pow (10.0, floorsDb[(size_t) index] / 20.0);
    if (passage == Passage::Music)
        target = std::max (target, std::pow (10.0, musicFloorDb / 20.0));
    double const follow = std::exp (-(double) hop / rate / floorSeconds);
    floorGain = follow * floorGain + (1.0 - follow) * target;
    float const floor = strength == NoiseReduction::Off ? 1.0f : (float) floorGain;
    for (int k = 0; k < bins; ++k)
    {
        float const p = power[(size_t) k];
        float const posteriori = juce::jlimit (1e-3f, 1e4f, p / noise[(size_t) k]);
        float const priori =
            std::max (smallestPriori, decisionWeight * previousClean[(size_t) k] / noise[(size_t) k] +
                                          (1.0f - decisionWeight) * std::max (posteriori - 1.0f, 0.0f));
        float const first = priori / (1.0f + priori);
        float const g = std::min (1.0f, first * lsa (first * posteriori));
        float const second = g * g * posteriori;
        float const w = second / (1.0f + second);
        float const final = std::min (1.0f, w * lsa (w * posteriori));
        previousClean[(size_t) k] = final * final * p;
        gain[(size_t) k] = std::max (floor, final);
    }

    for (int c = 0; c < channels; ++c)
    {
        float* f = spectra[(size_t) c].data();
        float const* g = gain.data();
        for (int k = 0; k < bins; ++k)
        {
            f[2 * k] *= g[k];
            f[2 * k + 1] *= g[k];
        }
        transform.performRealOnlyInverseTransform (f);
        auto& sum = overlap[(size_t) c];
        juce::FloatVectorOperations::addWithMultiply (sum.data(), f, synthesis.data(), size);
        std::copy (sum.begin(), sum.begin() + hop, ready[(size_t) c].begin());
        std::copy (sum.begin() + hop, sum.end(), sum.begin());
        std::fill (sum.begin() + (size - hop), sum.end(), 0.0f);
        auto& in = input[(size_t) c];
        std::copy (in.begin() + hop, in.end(), in.begin());
    }
}

} // namespace vantorell::detail
