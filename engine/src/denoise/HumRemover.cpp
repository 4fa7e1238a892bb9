#include "denoise/HumRemover.h"

#include <algorithm>
#include <cmath>

namespace vantorell::detail
{
namespace
{
// Width of a notch at the fundamental, Hz: wide enough for the residual error of the tracked
// fundamental, narrow enough to leave a voice's harmonic next to it. Run forwards and backwards,
// each notch counts twice.
constexpr double baseWidthHz = 1.6;
// A harmonic's error grows with its number, and so does its notch: Hz added per harmonic number.
constexpr double widthPerHarmonicHz = 0.2;
// Frames between retunings of the notches to the tracked fundamental (5.3 ms at 48 kHz).
constexpr int retuneFrames = 256;
// Each span keeps this much of the filtered audio, s: longer spans waste less on their margins.
constexpr double coreSeconds = 2.0;
// ... and is filtered with this much more audio on each side, s: a notch's start-up decays as
// exp(-pi * width * t), under -20 dB after this long even at the narrowest notch, and what is left
// of the hum there is taken by the pass in the other direction.
constexpr double marginSeconds = 0.5;
// Time constant of the notches' depth between pauses and a voice, s: quick enough to reach full
// depth early in a pause, slow enough not to be heard as a switch.
constexpr double depthSeconds = 0.05;
// The depth starts to rise this long before a pause, so that the pause has the notches at full
// depth from its first frame; the voice's last syllable masks the hum meanwhile, s.
constexpr double leadSeconds = 0.25;
// Harmonics are only removed below this share of the sample rate (notches near Nyquist are too wide).
constexpr double highestShareOfRate = 0.45;
} // namespace

HumRemover::HumRemover (HumProfile p, double sampleRate, int channelCount, std::vector<Passage> windows,
                        double windowLength, int delay)
    : profile (std::move (p))
    , rate (sampleRate)
    , channels (std::max (channelCount, 0))
    , passages (std::move (windows))
    , windowSeconds (windowLength > 0.0 ? windowLength : 0.1)
    , inputDelay (std::max (0, delay))
{
    if (std::find (passages.begin(), passages.end(), Passage::Pause) == passages.end())
        passages.clear();
    if (profile.mainsHz <= 0.0 || rate <= 0.0)
        return;
    for (int k : profile.harmonics)
        if (k >= 1 && k * (profile.mainsHz + 2.0) < highestShareOfRate * rate)
            harmonics.push_back (k);
    if (harmonics.empty())
        return;
    core = std::max (retuneFrames, (int) std::lround (coreSeconds * rate));
    margin = std::max (retuneFrames, (int) std::lround (marginSeconds * rate));
    states.assign ((size_t) channels, std::vector<double> (4 * harmonics.size(), 0.0));
    held.assign ((size_t) channels, std::vector<float> ((size_t) (core + 2 * margin), 0.0f));
    finished.assign ((size_t) channels, std::vector<float> ((size_t) latency(), 0.0f));
    heldFrames = margin; // the first span starts `margin` frames before the recording, in silence
    spanStart = -margin;
}

int HumRemover::latency() const noexcept
{
    return active() ? core + margin : 0;
}

void HumRemover::coefficients (double seconds, std::vector<Notch>& into) const
{
    double const f0 = profile.fundamentalAt (std::max (0.0, seconds));
    into.resize (harmonics.size());
    for (size_t h = 0; h < harmonics.size(); ++h)
    {
        // The audio EQ cookbook's notch with its bandwidth given in hertz.
        double const hz = harmonics[h] * f0;
        double const width = baseWidthHz + widthPerHarmonicHz * harmonics[h];
        double const w = 2.0 * juce::MathConstants<double>::pi * hz / rate;
        double const alpha = std::sin (w) / (2.0 * hz / width);
        double const a0 = 1.0 + alpha;
        into[h].b0 = 1.0 / a0;
        into[h].b1 = -2.0 * std::cos (w) / a0;
        into[h].a2 = (1.0 - alpha) / a0;
    }
}

void HumRemover::filter (double* x, int n, juce::int64 start, bool backwards, double* memory) const
{
    // Notches retuned on a fixed grid of the recording's frames, whatever the spans.
    juce::int64 const firstStep = (start >= 0 ? start : start - (retuneFrames - 1)) / retuneFrames;
    juce::int64 const lastStep =
        (start + n - 1 >= 0 ? start + n - 1 : start + n - retuneFrames) / retuneFrames;
    size_t const steps = (size_t) (lastStep - firstStep + 1);
    if (tuned.size() < steps)
        tuned.resize (steps);
    for (size_t s = 0; s < steps; ++s)
        coefficients ((double) ((firstStep + (juce::int64) s) * retuneFrames) / rate, tuned[s]);
    auto stepOf = [&] (int i)
    {
        return (size_t) (((start + i) >= 0 ? (start + i) : (start + i) - (retuneFrames - 1)) / retuneFrames -
                         firstStep);
    };

    // Forwards only, each harmonic passes two notches whose memory lasts from span to span.
    for (size_t stage = 0; stage < (backwards ? 1u : 2u) * harmonics.size(); ++stage)
    {
        size_t const h = stage % harmonics.size();
        double z1 = memory != nullptr ? memory[2 * stage] : 0.0,
               z2 = memory != nullptr ? memory[2 * stage + 1] : 0.0;
        for (int i = 0; i < n;)
        {
            size_t const s = stepOf (i);
            auto const& f = tuned[s][h];
            int const end = std::min (n, (int) ((firstStep + (juce::int64) s + 1) * retuneFrames - start));
            for (; i < end; ++i)
            {
                double const in = x[i];
                double const out = f.b0 * in + z1;
                z1 = f.b1 * (in - out) + z2;
                z2 = f.b0 * in - f.a2 * out;
                x[i] = out;
            }
        }
        if (memory != nullptr)
        {
            memory[2 * stage] = z1;
            memory[2 * stage + 1] = z2;
        }
        if (! backwards)
            continue;
        z1 = z2 = 0.0;
        for (int i = n - 1; i >= 0;)
        {
            size_t const s = stepOf (i);
            auto const& f = tuned[s][h];
            int const end = std::max (-1, (int) ((firstStep + (juce::int64) s) * retuneFrames - start) - 1);
            for (; i > end; --i)
            {
                double const in = x[i];
                double const out = f.b0 * in + z1;
                z1 = f.b1 * (in - out) + z2;
                z2 = f.b0 * in - f.a2 * out;
                x[i] = out;
            }
        }
    }
}

float HumRemover::depthTarget (juce::int64 frame) const noexcept
{
    if (passages.empty())
        return 1.0f;
    double const seconds = (double) frame / rate;
    if (seconds < 0.0)
        return 0.0f;
    auto const w = (size_t) (seconds / windowSeconds);
    auto const ahead = (size_t) std::ceil (leadSeconds / windowSeconds);
    for (size_t v = w; v <= w + ahead && v < passages.size(); ++v)
        if (passages[v] == Passage::Pause)
            return 1.0f;
    return 0.0f;
}

void HumRemover::processSpan()
{
    int const span = core + 2 * margin;
    work.resize ((size_t) span);
    // The depth over the kept frames, moving towards its target on the retuning grid.
    depths.resize ((size_t) core);
    float const follow = (float) std::exp (-(double) retuneFrames / (depthSeconds * rate));
    for (int i = 0; i < core; i += retuneFrames)
    {
        float const from = depth;
        depth = follow * depth + (1.0f - follow) * depthTarget (spanStart + margin + i - inputDelay);
        int const length = std::min (retuneFrames, core - i);
        for (int j = 0; j < length; ++j)
            depths[(size_t) (i + j)] = from + (depth - from) * (float) (j + 1) / (float) length;
    }
    for (size_t c = 0; c < held.size(); ++c)
    {
        auto& h = held[c];
        std::copy (h.begin(), h.end(), work.begin());
        if (passages.empty())
            filter (work.data(), span, spanStart - inputDelay, true, nullptr);
        else
            filter (work.data() + margin, core, spanStart + margin - inputDelay, false, states[c].data());
        for (int i = 0; i < core; ++i)
        {
            double const dry = h[(size_t) (margin + i)];
            work[(size_t) (margin + i)] = dry + depths[(size_t) i] * (work[(size_t) (margin + i)] - dry);
        }
        auto& f = finished[c];
        f.erase (f.begin(), f.begin() + (std::ptrdiff_t) finishedRead);
        f.insert (f.end(), work.begin() + margin, work.begin() + margin + core);
        // The next span starts `core` frames later: its input so far is this one's last 2 margins.
        std::copy (h.begin() + core, h.end(), h.begin());
    }
    finishedRead = 0;
    heldFrames = 2 * margin;
    spanStart += core;
}

void HumRemover::process (juce::AudioBuffer<float>& block, int n)
{
    if (! active())
        return;
    int const span = core + 2 * margin;
    int const count = std::min (block.getNumChannels(), channels);
    for (int first = 0; first < n;)
    {
        int const length = std::min (n - first, span - heldFrames);
        for (int c = 0; c < count; ++c)
        {
            float* x = block.getWritePointer (c, first);
            std::copy (x, x + length, held[(size_t) c].begin() + heldFrames);
        }
        heldFrames += length;
        if (heldFrames == span)
            processSpan();
        for (int c = 0; c < count; ++c)
        {
            auto const& f = finished[(size_t) c];
            std::copy (f.begin() + (std::ptrdiff_t) finishedRead,
                       f.begin() + (std::ptrdiff_t) (finishedRead + (size_t) length),
                       block.getWritePointer (c, first));
        }
        finishedRead += (size_t) length;
        first += length;
    }
}

} // namespace vantorell::detail
