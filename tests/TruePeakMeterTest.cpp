#include "measure/TruePeakMeter.h"
#include "Fixtures.h"
#include "measure/LoudnessMeter.h"

#include <random>

using namespace vantorell;

namespace
{
/** Every interval examined one by one, with no skipping: the reference the meter must equal. */
double naiveTruePeak (std::vector<std::vector<float>> const& channels, double rate)
{
    detail::TruePeakInterpolator interpolator (rate, detail::Limiter::taps, detail::Limiter::kaiserBeta);
    int const taps = interpolator.length();
    double peak = 0.0;
    for (auto const& x : channels)
    {
        // taps - 1 zeros before, halfTaps zeros after, as a player's reconstruction sees the ends.
        std::vector<float> padded ((size_t) taps - 1, 0.0f);
        padded.insert (padded.end(), x.begin(), x.end());
        padded.insert (padded.end(), (size_t) interpolator.half(), 0.0f);
        for (size_t start = 0; start + (size_t) taps <= padded.size(); ++start)
            peak = std::max (peak, interpolator.intervalPeak (padded.data() + start));
    }
    return peak;
}

/** The meter fed in blocks of uneven length. */
double meteredTruePeak (std::vector<std::vector<float>> const& channels, double rate)
{
    detail::TruePeakMeter meter (rate, (int) channels.size());
    auto const length = (int) channels[0].size();
    juce::AudioBuffer<float> block ((int) channels.size(), 5000);
    for (int pos = 0, step = 37; pos < length; pos += step, step = step * 7 % 4999 + 1)
    {
        int const n = std::min (step, length - pos);
        for (size_t c = 0; c < channels.size(); ++c)
            block.copyFrom ((int) c, 0, channels[c].data() + pos, n);
        meter.add (block, n);
    }
    return meter.truePeak();
}

double libebur128TruePeak (std::vector<std::vector<float>> const& channels, double rate)
{
    detail::LoudnessMeter meter ((unsigned) channels.size(), (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved;
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (auto const& x : channels)
            interleaved.push_back (x[i]);
    meter.add (interleaved.data(), channels[0].size());
    return meter.truePeak();
}
} // namespace

// Sparse crests over quiet speech-like noise (most stretches skipped), dense clipped noise (none
// skipped), a crest on the very last sample and one on the first: the meter's skipping must never
// change what it reads, and it must not read lower than libebur128's meter.
TEST (TruePeakMeter, EqualsExaminingEveryIntervalAndReadsNoLowerThanLibebur128)
{
    struct Case
    {
        char const* name;
        double rate;
        int channels;
    };
    for (auto [name, rate, channelCount] :
         { Case{ "sparse", 48000, 2 }, Case{ "dense", 44100, 2 }, Case{ "edges", 48000, 1 },
           Case{ "sparse", 11025, 1 }, Case{ "dense", 8000, 2 } })
    {
        std::mt19937 random (7);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        auto const length = (size_t) (3.0 * rate);
        std::vector<std::vector<float>> x ((size_t) channelCount, std::vector<float> (length));
        std::string const kind = name;
        for (auto& channel : x)
            for (size_t i = 0; i < length; ++i)
            {
                float v = 0.02f * noise (random);
                if (kind == "dense")
                    v = std::clamp (0.7f * noise (random), -0.9f, 0.9f);
                else if (kind == "sparse" && i % 9000 < 3)
                    v = (i % 2 == 0 ? 0.8f : -0.8f) * (float) (1.0 + (double) (i % 7) / 10.0);
                channel[i] = v;
            }
        if (kind == "edges")
        {
            x[0].front() = 0.5f;
            x[0].back() = -0.9f;
        }
        auto const label = kind + " at " + std::to_string ((int) rate) + " Hz";
        double const metered = meteredTruePeak (x, rate);
        EXPECT_EQ (metered, naiveTruePeak (x, rate)) << label;
        EXPECT_GE (detail::linearToDb (metered), detail::linearToDb (libebur128TruePeak (x, rate)) - 0.02)
            << label;
    }
}

// The EBU inter-sample case: a quarter-rate sine sampled 45 degrees off its crests reads its full
// amplitude, 3 dB over its samples. Its ends fade in and out, so no edge rings over it.
TEST (TruePeakMeter, FindsTheCrestBetweenSamples)
{
    double const rate = 48000;
    std::vector<std::vector<float>> x (2, std::vector<float> (48000));
    for (auto& channel : x)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] =
                (float) (0.5 * std::sin (juce::MathConstants<double>::pi * ((double) i / 2.0 + 0.25)));
    // The interpolator's passband ripple may read a little high, never low.
    double const db = detail::linearToDb (meteredTruePeak (x, rate));
    EXPECT_GE (db, detail::linearToDb (0.5) - 0.01);
    EXPECT_LE (db, detail::linearToDb (0.5) + 0.1);
}
