#include "render/Render.h"
#include "Fixtures.h"
#include "render/Limiter.h"

using namespace vantorell;
using test::TempDir;

namespace
{
double const defaultCeiling = std::pow (10.0, -1.3 / 20.0);

void renderFile (juce::File const& in, juce::File const& out, double gainDb, int bits, Settings const& s = {},
                 Analysis const& a = {}, bool useEnvelope = false)
{
    std::atomic<bool> cancel{ false };
    detail::render (in, out, a, s, gainDb, useEnvelope, cancel, {}, bits);
}

float largestSample (juce::File const& f)
{
    float peak = 0.0f;
    for (auto const& channel : test::readAll (f))
        for (auto v : channel)
            peak = std::max (peak, std::abs (v));
    return peak;
}
} // namespace

TEST (Limiter, DelaysByTheLookaheadAndHoldsTheCeiling)
{
    detail::Limiter limiter (48000, -1.0);
    EXPECT_EQ (limiter.latency(), 240);
    std::array<float, 2> out{ 7.0f, 7.0f };
    int delivered = 0;
    double worst = 0.0;
    for (int n = 0; n < 48000; ++n)
    {
        // A full-scale square wave with an isolated spike well above full scale.
        float const x = n == 20000 ? 4.0f : ((n / 50) % 2 ? 1.0f : -1.0f);
        if (limiter.push ({ x, -x }, out))
        {
            ++delivered;
            worst = std::max ({ worst, (double) std::abs (out[0]), (double) std::abs (out[1]) });
        }
        else
        {
            EXPECT_EQ (out[0], 7.0f) << "untouched while filling the delay";
        }
    }
    EXPECT_EQ (delivered, 48000 - 240);
    EXPECT_LE (worst, defaultCeiling + 1e-6);
    EXPECT_GT (worst, defaultCeiling - 1e-3);
}

TEST (Limiter, QuietSignalPassesUnchangedButDelayed)
{
    detail::Limiter limiter (44100, -1.0);
    std::vector<float> in (2000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * (float) std::sin (0.01 * (double) i);
    std::array<float, 2> out{};
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (limiter.push ({ in[i], 0.0f }, out))
        {
            ASSERT_EQ (out[0], in[i - (size_t) limiter.latency()]) << i;
        }
    }
}

TEST (Render, GainIntoTheLimiterStaysUnderTheCeiling)
{
    TempDir tmp;
    auto const sine = test::writeWav (tmp.file ("sine.wav"), 48000, 2, 48000, test::sine (997, 0.0, 48000));
    auto const out = tmp.file ("out.wav");
    renderFile (sine, out, 6.0, 32);
    float const peak = largestSample (out);
    EXPECT_LE (peak, defaultCeiling + 1e-6);
    EXPECT_GT (peak, defaultCeiling - 0.01);
}

TEST (Render, InterSamplePeakSignalComesOutUnderTheTruePeakCeilingAfterCorrection)
{
    // fs/4 at 45 degrees: sample peaks sit 3 dB under the waveform's real peaks.
    TempDir tmp;
    auto const isp = test::writeWav (tmp.file ("isp.wav"), 48000, 2, 48000,
                                     test::sine (12000, 0.0, 48000, juce::MathConstants<double>::pi / 4));
    auto const out = tmp.file ("out.wav");
    renderFile (isp, out, 0.0, 24);
    EXPECT_LE (largestSample (out), defaultCeiling + 2.0f / 8388608.0f);
    std::atomic<bool> cancel{ false };
    auto const a = Engine().analyze (out, cancel, {}, false);
    // The limiter sees samples only; its 0.3 dB margin does not cover a 3 dB inter-sample overshoot,
    // which is why the pipeline measures the true peak afterwards.
    EXPECT_GT (a.truePeakDb, -1.0);
}

TEST (Render, LengthIsPreservedAndQuietAudioIsExact)
{
    struct Case
    {
        int channels;
        juce::int64 frames;
    };
    TempDir tmp;
    for (auto c : { Case{ 2, 100 }, Case{ 1, 239 }, Case{ 2, 240 }, Case{ 1, 8192 + 17 }, Case{ 2, 48000 } })
    {
        auto const name = juce::String (c.channels) + "-" + juce::String (c.frames);
        auto const in =
            test::writeWav (tmp.file (name + ".wav"), 48000, c.channels, c.frames, test::noise (-12));
        auto const out = tmp.file (name + "-out.wav");
        renderFile (in, out, 0.0, 32);
        auto const a = test::readAll (in), b = test::readAll (out);
        ASSERT_EQ (b.size(), a.size()) << name;
        ASSERT_EQ (b[0].size(), a[0].size()) << name;
        EXPECT_EQ (b, a) << name << ": aligned and untouched at 32-bit float";
    }
}

TEST (Render, DitheredRendersAreByteIdentical)
{
    TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 44100, 2, 44100, test::noise (-30));
    auto const one = tmp.file ("one.wav"), two = tmp.file ("two.wav");
    renderFile (in, one, -3.0, 16);
    renderFile (in, two, -3.0, 16);
    juce::MemoryBlock a, b;
    one.loadFileAsData (a);
    two.loadFileAsData (b);
    EXPECT_EQ (a, b);

    // ... and the dither is really there: the 16-bit result differs from plain rounding.
    auto const samples = test::readAll (one);
    auto const source = test::readAll (in);
    double const g = std::pow (10.0, -3.0 / 20.0);
    int differing = 0;
    for (size_t i = 0; i < 1000; ++i)
        differing += std::round (source[0][i] * g * 32768.0) != std::round (samples[0][i] * 32768.0) ? 1 : 0;
    EXPECT_GT (differing, 100);
}

TEST (Render, EnvelopeGainAndProtectionScaleTheSignal)
{
    TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 48000, 1, 48000, test::sine (1000, -30, 48000));
    Analysis a;
    a.windows.resize (10);
    for (size_t i = 0; i < 10; ++i)
    {
        a.windows[i].start = 0.1 * (double) i;
        a.windows[i].gainDb = 6.0;
    }
    Settings s;
    s.compress = false;
    auto const out = tmp.file ("out.wav");
    renderFile (in, out, 0.0, 32, s, a, true);
    auto const x = test::readAll (in)[0], y = test::readAll (out)[0];
    double const g = std::pow (10.0, 6.0 / 20.0);
    for (size_t i : { 1000u, 20000u, 47000u })
        EXPECT_NEAR (y[i], x[i] * g, 1e-6) << i;

    // Compression only touches windows that are allowed it: with allowance 0 the frame gain is exact.
    for (auto& w : a.windows)
    {
        w.gainDb = 0.0;
        w.allowance = 0.0;
    }
    s.compress = true;
    s.compressThresholdDb = -60.0;
    auto const guarded = tmp.file ("guarded.wav");
    renderFile (in, guarded, 0.0, 32, s, a, true);
    EXPECT_EQ (test::readAll (guarded)[0], x);
}

TEST (Render, CancelAndProgress)
{
    TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 48000, 2, 5 * 48000, test::noise (-20));
    std::atomic<bool> cancel{ false };
    int calls = 0;
    test::expectError (
        [&]
        {
            detail::render (
                in, tmp.file ("out.wav"), {}, {}, 0.0, false, cancel,
                [&] (double, juce::String const& text)
                {
                    EXPECT_EQ (text, "Rendering");
                    if (++calls == 3)
                        cancel = true;
                },
                24);
        },
        "Cancelled");
    EXPECT_EQ (calls, 3);
}
