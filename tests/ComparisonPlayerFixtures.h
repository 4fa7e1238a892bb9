#pragma once

// What the comparison player's tests share: DC, ramp and burst sources, a device-like renderer,
// level and pitch measurements, the alignment of stretched output with its source, and a playing
// pair of DC files.

#include "Fixtures.h"
#include "vantorell/ComparisonPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantorell::playertests
{
using Channels = std::vector<std::vector<float>>;

/** What render() fills the device buffer with before each callback: a sample left so was not written. */
inline constexpr float junk = 9.0f;

/** A constant per channel: left (channel 0) and right (every other channel). */
inline test::Generator dc (float left, float right)
{
    return [=] (int channel, juce::int64) { return channel == 0 ? left : right; };
}

/** A value that names its frame: (frame + 1) / frames, so any jump in the output shows. */
inline test::Generator frameRamp (juce::int64 frames)
{
    return [=] (int, juce::int64 i) { return (float) ((double) (i + 1) / (double) frames); };
}

/** The value frameRamp (frames) holds at frame. */
inline float rampValue (juce::int64 frame, juce::int64 frames)
{
    return (float) ((double) (frame + 1) / (double) frames);
}

/** Pulls frames from the player in callbacks of callbackSize, as a device would, into an output of
    outChannels channels. The callback writes into the middle of a larger buffer: the guard samples
    around the region it was given must stay untouched. */
inline Channels render (ComparisonPlayer& player, int frames, int callbackSize, int outChannels = 2)
{
    constexpr int guard = 4;
    Channels out ((size_t) outChannels);
    juce::AudioBuffer<float> buffer (outChannels, callbackSize + 2 * guard);
    for (int done = 0; done < frames;)
    {
        int const n = std::min (callbackSize, frames - done);
        for (int c = 0; c < outChannels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), junk, buffer.getNumSamples());
        player.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, guard, n));
        for (int c = 0; c < outChannels; ++c)
        {
            EXPECT_EQ (buffer.getSample (c, guard - 1), junk);
            EXPECT_EQ (buffer.getSample (c, guard + n), junk);
            auto const* data = buffer.getReadPointer (c, guard);
            out[(size_t) c].insert (out[(size_t) c].end(), data, data + n);
        }
        done += n;
    }
    return out;
}

/** The left output channel of render(). */
inline std::vector<float> renderLeft (ComparisonPlayer& player, int frames, int callbackSize)
{
    return render (player, frames, callbackSize)[0];
}

/** Frequency in Hz of a sine segment, from its zero crossings. */
inline double frequencyOf (std::vector<float> const& x, size_t from, size_t to, double sampleRate)
{
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f))
            ++crossings;
    return crossings * sampleRate / (2.0 * (double) (to - from));
}

/** RMS of x[from, to). */
inline double rmsOf (std::vector<float> const& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

/** An analysis with only its integrated loudness (LUFS) and true peak (dBTP) set. */
inline Analysis measurement (double lufs, double truePeak)
{
    Analysis a;
    a.integratedLufs = lufs;
    a.truePeakDb = truePeak;
    return a;
}

/** The linear gain of db decibels. */
inline double fromDb (double db)
{
    return std::pow (10.0, db / 20.0);
}

/** Noise whose level changes every 20 ms at random between loud and 20 dB quieter (3 ms raised-cosine
    edges): any 100 ms of its envelope tells where in the signal it lies, and a time-stretched copy
    keeps the envelope on the stretched timeline. */
inline test::Generator bursts (juce::uint32 seed)
{
    auto const carrier = test::noise (-6.0, seed);
    auto const coin = test::noise (0.0, seed + 1000);
    return [=] (int c, juce::int64 i)
    {
        constexpr juce::int64 block = 960; // 20 ms at 48 kHz
        constexpr double edge = 144.0;     // 3 ms
        auto const b = i >= 0 ? i / block : (i - block + 1) / block;
        auto level = [&] (juce::int64 k) { return coin (0, k) > 0.0f ? 1.0 : 0.1; };
        double const x = std::min ((double) (i - b * block) / edge, 1.0);
        double const w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * x);
        return (float) ((level (b - 1) * (1.0 - w) + level (b) * w) * carrier (c, i));
    };
}

/** Channel 0 of a generator over frames [0, frames). */
inline std::vector<float> samplesOf (test::Generator const& g, juce::int64 frames)
{
    std::vector<float> x ((size_t) frames);
    for (juce::int64 i = 0; i < frames; ++i)
        x[(size_t) i] = g (0, i);
    return x;
}

/** How well a stretch of played output lines up with its source. */
struct Fit
{
    double lagSeconds;  // where the output lies against the expected source time (+ = late)
    double correlation; // of the two envelopes at that lag, -1 to 1
};

/** Cross-correlates the 1 ms energy envelope of out[from, from + count) with that of the source
    (one lap of a loop, frame v standing for v mod its length) on the timeline where output frame
    from + j plays source frame anchor + j x speed, over lags of up to 30 ms either way. */
inline Fit alignment (std::vector<float> const& out, size_t from, size_t count,
                      std::vector<float> const& source, double anchor, double speed)
{
    constexpr int hop = 48;      // 1 ms at 48 kHz
    constexpr int maxLag = 1440; // 30 ms
    constexpr int lagStep = 6;   // 0.125 ms
    auto const laps = (juce::int64) source.size();
    std::vector<double> sums (3 * source.size() + 1, 0.0); // energy prefix over three laps
    for (size_t i = 0; i < 3 * source.size(); ++i)
        sums[i + 1] = sums[i] + (double) source[i % source.size()] * source[i % source.size()];
    auto sourceEnergy = [&] (double a, double b)
    {
        auto const start = (juce::int64) std::floor (a);
        auto const shift = ((start % laps) + laps) % laps - start + laps; // into the middle lap
        return sums[(size_t) (start + shift + (juce::int64) std::floor (b - a))] -
               sums[(size_t) (start + shift)];
    };

    size_t const windows = count / hop;
    std::vector<double> eo (windows), es (windows);
    for (size_t k = 0; k < windows; ++k)
    {
        double e = 0.0;
        for (size_t i = 0; i < (size_t) hop; ++i)
            e += (double) out[from + k * hop + i] * out[from + k * hop + i];
        eo[k] = std::sqrt (e);
    }
    auto pearson = [&]
    {
        double ma = 0.0, mb = 0.0;
        for (size_t k = 0; k < windows; ++k)
            ma += eo[k], mb += es[k];
        ma /= (double) windows;
        mb /= (double) windows;
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t k = 0; k < windows; ++k)
        {
            ab += (eo[k] - ma) * (es[k] - mb);
            aa += (eo[k] - ma) * (eo[k] - ma);
            bb += (es[k] - mb) * (es[k] - mb);
        }
        return ab / std::sqrt (aa * bb + 1e-30);
    };
    Fit best{ 0.0, -2.0 };
    for (int lag = -maxLag; lag <= maxLag; lag += lagStep)
    {
        for (size_t k = 0; k < windows; ++k)
        {
            double const a = anchor + (double) (k * hop) * speed - lag;
            es[k] = std::sqrt (sourceEnergy (a, a + hop * speed));
        }
        double const r = pearson();
        if (r > best.correlation)
            best = { lag / 48000.0, r };
    }
    return best;
}

/** A player without read-ahead with a loaded pair of DC files (original 0.25, processed 0.75),
    prepared for the device and playing. */
struct DcPair
{
    explicit DcPair (double rate = 48000, juce::int64 frames = 48000, int block = 512)
        : player (false)
    {
        test::writeWav (original, rate, 2, frames, dc (0.25f, 0.25f));
        test::writeWav (processed, rate, 2, frames, dc (0.75f, 0.75f));
        player.load (original, processed, nullptr, {});
        player.prepareToPlay (block, rate);
        player.play();
    }

    test::TempDir tmp;
    juce::File original = tmp.file ("original.wav");
    juce::File processed = tmp.file ("processed.wav");
    ComparisonPlayer player;
};
} // namespace vantorell::playertests
