#include "denoise/HumRemover.h"

#include <algorithm>
#include <cmath>

namespace vantorell::detail
{
namespace
{
// Width of a notch at the fundamental, Hz: wide enough for the residual error of the tracked
// fundamental, narrow enough to leave a voice's harmonic next to it.
constexpr double baseWidthHz = 1.6;
// A harmonic's error grows with its number, and so does its notch: Hz added per harmonic number.
constexpr double widthPerHarmonicHz = 0.2;
// Each harmonic passes two identical notches: twice the depth where the frequency is slightly off.
constexpr int stagesPerHarmonic = 2;
// Frames between retunings of the notches to the tracked fundamental (5.3 ms at 48 kHz).
constexpr int retuneFrames = 256;
// A change of the fundamental smaller than this is not worth new coefficients, Hz.
constexpr double retuneFromHz = 1e-4;
// Time constant of the notches' depth between pauses and a voice, s: quick enough to reach full
// depth early in a pause, slow enough not to be heard as a switch.
constexpr double depthSeconds = 0.05;
// The depth starts to rise this long before a pause, so that the pause has the notches at full
// depth from its first frame; the voice's last syllable masks the hum meanwhile, s.
constexpr double leadSeconds = 0.25;
} // namespace

HumRemover::HumRemover (HumProfile p, double sampleRate, int channels, std::vector<Passage> windows,
                        double windowLength)
    : profile (std::move (p))
    , rate (sampleRate)
    , passages (std::move (windows))
    , windowSeconds (windowLength > 0.0 ? windowLength : 0.1)
    , dry ((size_t) retuneFrames)
{
    if (profile.mainsHz <= 0.0 || rate <= 0.0)
        return;
    for (int k : profile.harmonics)
        if (k >= 1 && k * (profile.mainsHz + 2.0) < 0.45 * rate)
            for (int s = 0; s < stagesPerHarmonic; ++s)
                notches.push_back ({ k });
    state.assign ((size_t) std::max (channels, 0), std::vector<double> (2 * notches.size(), 0.0));
    tune (0.0);
}

void HumRemover::tune (double seconds) noexcept
{
    double const f0 = profile.fundamentalAt (seconds);
    if (std::abs (f0 - tunedHz) < retuneFromHz)
        return;
    tunedHz = f0;
    for (auto& notch : notches)
    {
        // The audio EQ cookbook's notch with its bandwidth given in hertz.
        double const hz = notch.harmonic * f0;
        double const width = baseWidthHz + widthPerHarmonicHz * notch.harmonic;
        double const w = 2.0 * juce::MathConstants<double>::pi * hz / rate;
        double const alpha = std::sin (w) / (2.0 * hz / width);
        double const a0 = 1.0 + alpha;
        notch.b0 = 1.0 / a0;
        notch.b1 = -2.0 * std::cos (w) / a0;
        notch.a1 = notch.b1;
        notch.a2 = (1.0 - alpha) / a0;
    }
}

void HumRemover::startAt (juce::int64 frame) noexcept
{
    position = std::max<juce::int64> (0, frame);
    for (auto& z : state)
        std::fill (z.begin(), z.end(), 0.0);
    tunedHz = 0.0;
    tune ((double) position / rate);
}

void HumRemover::process (juce::AudioBuffer<float>& block, int n) noexcept
{
    if (notches.empty())
        return;
    int const channels = std::min (block.getNumChannels(), (int) state.size());
    for (int first = 0; first < n;)
    {
        // Retuned on a fixed grid of the recording's frames, whatever the block sizes.
        int const intoGrid = (int) (position % retuneFrames);
        if (intoGrid == 0)
            tune ((double) position / rate);
        int const length = std::min (n - first, retuneFrames - intoGrid);

        // The depth moves towards full in pauses (and everywhere without passages), none elsewhere.
        float target = 1.0f;
        if (! passages.empty())
        {
            auto const w = (size_t) ((double) position / rate / windowSeconds);
            auto const ahead = (size_t) std::ceil (leadSeconds / windowSeconds);
            target = 0.0f;
            for (size_t v = w; v <= w + ahead && v < passages.size(); ++v)
                if (passages[v] == Passage::Pause)
                    target = 1.0f;
        }
        float const from = depth;
        float const follow = (float) std::exp (-(double) length / (depthSeconds * rate));
        depth = follow * depth + (1.0f - follow) * target;
        float const step = (depth - from) / (float) length;

        for (int c = 0; c < channels; ++c)
        {
            float* x = block.getWritePointer (c, first);
            std::copy (x, x + length, dry.begin());
            auto& z = state[(size_t) c];
            for (size_t s = 0; s < notches.size(); ++s)
            {
                auto const& f = notches[s];
                double z1 = z[2 * s], z2 = z[2 * s + 1];
                for (int i = 0; i < length; ++i)
                {
                    double const in = x[i];
                    double const out = f.b0 * in + z1;
                    z1 = f.b1 * in - f.a1 * out + z2;
                    z2 = f.b0 * in - f.a2 * out;
                    x[i] = (float) out;
                }
                z[2 * s] = z1;
                z[2 * s + 1] = z2;
            }
            if (from < 1.0f || depth < 1.0f)
                for (int i = 0; i < length; ++i)
                {
                    float const d = from + step * (float) (i + 1);
                    x[i] = dry[(size_t) i] + d * (x[i] - dry[(size_t) i]);
                }
        }
        first += length;
        position += length;
    }
}

} // namespace vantorell::detail
