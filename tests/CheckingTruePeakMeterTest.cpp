#include "measure/CheckingTruePeakMeter.h"
#include "Fixtures.h"
#include "measure/LoudnessMeter.h"

#include <random>

using namespace vantorell;

namespace
{
using Channels = std::vector<std::vector<float>>;

/** libebur128 given every sample, one window per call: the reference. */
struct FullPass
{
    double truePeak = 0.0;
    std::vector<double> windowPeaks;
};

FullPass fullPass (Channels const& x, double rate, int windowLength)
{
    detail::LoudnessMeter meter ((unsigned) x.size(), (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
    FullPass out;
    std::vector<float> interleaved;
    for (size_t start = 0; start < x[0].size(); start += (size_t) windowLength)
    {
        auto const end = std::min (x[0].size(), start + (size_t) windowLength);
        interleaved.clear();
        for (size_t i = start; i < end; ++i)
            for (auto const& channel : x)
                interleaved.push_back (channel[i]);
        meter.add (interleaved.data(), end - start);
        out.windowPeaks.push_back (meter.lastTruePeak());
    }
    out.truePeak = meter.truePeak();
    return out;
}

/** The meter fed as the analyser feeds it: pieces of uneven length that never cross a window's end,
    the window's peak taken at each end. */
FullPass checked (Channels const& x, double rate, int windowLength, double floor)
{
    detail::CheckingTruePeakMeter meter (rate, (int) x.size(), floor);
    FullPass out;
    auto const length = (int) x[0].size();
    juce::AudioBuffer<float> block ((int) x.size(), 5000);
    for (int pos = 0, step = 37; pos < length; step = step * 7 % 4999 + 1)
    {
        int const n = std::min ({ step, length - pos, windowLength - pos % windowLength });
        for (size_t c = 0; c < x.size(); ++c)
            block.copyFrom ((int) c, 0, x[c].data() + pos, n);
        meter.add (block, n);
        pos += n;
        if (pos % windowLength == 0 || pos == length)
            out.windowPeaks.push_back (meter.takeWindowPeak());
    }
    out.truePeak = meter.truePeak();
    return out;
}

/** Three seconds of a kind of signal, per channel. */
Channels signal (std::string const& kind, double rate, int channelCount)
{
    std::mt19937 random (11);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    auto const length = (size_t) (3.0 * rate);
    Channels x ((size_t) channelCount, std::vector<float> (length));
    for (size_t c = 0; c < x.size(); ++c)
        for (size_t i = 0; i < length; ++i)
        {
            double const t = (double) i / rate;
            float v = 0.01f * noise (random);
            if (kind == "dense")
                v = std::clamp (0.7f * noise (random), -0.9f, 0.9f);
            else if (kind == "sparse" && (i + 4000 * c) % 9000 < 3)
                v = (i % 2 == 0 ? 0.8f : -0.8f) * (float) (1.0 + (double) (i % 7) / 10.0);
            else if (kind == "syllables")
                // Bursts of four per second whose loudness varies, with a clipped crest now and then.
                v = (float) std::clamp (std::pow (std::sin (juce::MathConstants<double>::pi * 4.0 * t), 8.0) *
                                            (0.3 + 0.6 * std::abs (std::sin (1.3 * t + (double) c))) *
                                            noise (random),
                                        -0.95, 0.95);
            else if (kind == "near nyquist")
                v = (float) std::clamp (
                    1.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.45 * rate * t) *
                        std::min (1.0, t),
                    -0.9, 0.9);
            x[c][i] = v;
        }
    if (kind == "edges")
    {
        x[0].front() = 0.5f;
        x[0].back() = -0.9f;
    }
    return x;
}
} // namespace

// Skipping stretches must never change the reading: the whole peak equals libebur128 given every
// sample, at each of its oversampling factors (4x below 96 kHz, 2x below 192 kHz, none above), and
// every window peak above the floor is exact (below it, at most the floor or the window's own).
TEST (CheckingTruePeakMeter, ReadsWhatLibebur128ReadsFromEverySample)
{
    struct Case
    {
        char const* kind;
        double rate;
        int channels;
        double floorDb;
    };
    for (auto [kind, rate, channelCount, floorDb] :
         { Case{ "sparse", 48000, 2, -6.0 }, Case{ "dense", 44100, 2, -6.0 },
           Case{ "syllables", 48000, 2, -6.0 }, Case{ "syllables", 48000, 1, -1.0 },
           Case{ "syllables", 96000, 2, -6.0 }, Case{ "near nyquist", 44100, 1, -6.0 },
           Case{ "near nyquist", 96000, 1, -3.0 }, Case{ "sparse", 192000, 1, -6.0 },
           Case{ "edges", 8000, 1, -6.0 }, Case{ "quiet", 22050, 2, -6.0 } })
    {
        auto const x = signal (kind, rate, channelCount);
        int const windowLength = (int) (0.1 * rate);
        double const floor = std::pow (10.0, floorDb / 20.0);
        auto const label = std::string (kind) + " at " + std::to_string ((int) rate) + " Hz";
        auto const reference = fullPass (x, rate, windowLength);
        auto const skipping = checked (x, rate, windowLength, floor);
        EXPECT_EQ (skipping.truePeak, reference.truePeak) << label;
        ASSERT_EQ (skipping.windowPeaks.size(), reference.windowPeaks.size()) << label;
        for (size_t w = 0; w < reference.windowPeaks.size(); ++w)
        {
            if (reference.windowPeaks[w] > floor)
            {
                EXPECT_EQ (skipping.windowPeaks[w], reference.windowPeaks[w]) << label << ", window " << w;
            }
            else
            {
                EXPECT_LE (skipping.windowPeaks[w], reference.windowPeaks[w]) << label << ", window " << w;
            }
        }
    }
}
