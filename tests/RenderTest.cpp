#include "render/Render.h"
#include "Fixtures.h"
#include "render/Limiter.h"

using namespace vantorell;
using test::TempDir;

namespace
{
void renderFile (juce::File const& in, juce::File const& out, double gainDb, int bits, Settings const& s = {},
                 Analysis const& a = {}, bool useEnvelope = false)
{
    std::atomic<bool> cancel{ false };
    detail::render (in, out, a, s, gainDb, useEnvelope, cancel, {}, bits);
}

} // namespace

namespace
{
/** Plain 8x windowed-sinc interpolation (64 taps a side): the slow reference the limiter's
    detector is held against. Largest magnitude over both channels, dBTP. */
double referenceTruePeakDb (std::vector<std::array<float, 2>> const& x)
{
    constexpr int over = 8, side = 64;
    double peak = 0.0;
    for (int c = 0; c < 2; ++c)
        for (size_t n = 0; n + 1 < x.size(); ++n)
            for (int p = 0; p < over; ++p)
            {
                double const t = (double) n + (double) p / over;
                double acc = 0.0;
                for (int k = -side + 1; k <= side; ++k)
                {
                    auto const j = (int64_t) n + k;
                    if (j < 0 || j >= (int64_t) x.size())
                        continue;
                    double const d = t - (double) j;
                    double const w = 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * d / (side + 1));
                    double const sinc = std::abs (d) < 1e-12
                                            ? 1.0
                                            : std::sin (juce::MathConstants<double>::pi * d) /
                                                  (juce::MathConstants<double>::pi * d);
                    acc += x[(size_t) j][(size_t) c] * sinc * w;
                }
                peak = std::max (peak, std::abs (acc));
            }
    return 20.0 * std::log10 (std::max (peak, 1e-12));
}

/** Everything the limiter gives back for input (after its delay), plus the gain it applied to
    each delivered frame (output over input, where the input is not too small to tell). */
struct Limited
{
    std::vector<std::array<float, 2>> out;
    std::vector<double> gain;
};

Limited limitAll (double rate, std::vector<std::array<float, 2>> const& in)
{
    detail::Limiter limiter (rate, -1.0);
    Limited r;
    std::array<float, 2> o{};
    auto const total = in.size() + (size_t) limiter.latency();
    for (size_t i = 0; i < total; ++i)
        if (limiter.push (i < in.size() ? in[i] : std::array<float, 2>{ 0.0f, 0.0f }, o))
        {
            auto const& x = in[r.out.size()];
            r.gain.push_back (std::abs (x[0]) > 1e-3f ? (double) o[0] / (double) x[0] : std::nan (""));
            r.out.push_back (o);
        }
    return r;
}

/** f sampled at rate, faded in and out over 10 ms as recorded material is: an abrupt start of a
    full-scale tone near the band edge has no well-defined true peak. */
std::vector<std::array<float, 2>> frames (double rate, double seconds,
                                          std::function<double (double)> const& f)
{
    std::vector<std::array<float, 2>> x ((size_t) (rate * seconds));
    double const fade = 0.01 * rate;
    for (size_t i = 0; i < x.size(); ++i)
    {
        double const edge = std::min ({ 1.0, (double) i / fade, (double) (x.size() - 1 - i) / fade });
        auto const v =
            (float) (f ((double) i / rate) * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * edge)));
        x[i] = { v, -v };
    }
    return x;
}

double const twoPi = 2.0 * juce::MathConstants<double>::pi;
} // namespace

TEST (Limiter, HoldsTheTruePeakCeilingOnInterSamplePeakSignals)
{
    // Sines whose samples miss their crests (a quarter and other fractions of the rate, at odd
    // phases), as in the EBU true-peak test set, driven 6 to 12 dB into the limiter; bursts;
    // clipped noise. Every rate the engine reads.
    struct Row
    {
        char const* what;
        double rate;
        double fraction; // of the sample rate
        double phase;
        double amplitude;
    };
    Row const rows[] = {
        { "rate/4 at 45 degrees +6 dB", 48000, 0.25, 0.25 * juce::MathConstants<double>::pi, 2.0 },
        { "rate/6 at 60 degrees +9 dB", 48000, 1.0 / 6.0, juce::MathConstants<double>::pi / 3.0, 2.8 },
        { "0.45 of the rate +6 dB", 44100, 0.45, 0.3, 2.0 },
        { "rate/4 at 8 kHz +12 dB", 8000, 0.25, 0.25 * juce::MathConstants<double>::pi, 4.0 },
        { "0.3 of the rate at 96 kHz", 96000, 0.3, 0.7, 2.0 },
        { "1 kHz at 11.025 kHz", 11025, 1000.0 / 11025.0, 0.1, 3.0 },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto const x =
            frames (row.rate, 0.2,
                    [&] (double t)
                    { return row.amplitude * std::sin (twoPi * row.fraction * row.rate * t + row.phase); });
        EXPECT_LE (referenceTruePeakDb (limitAll (row.rate, x).out), -1.0 + 0.01);
    }

    SCOPED_TRACE ("bursts of clipped noise");
    auto noise = test::noise (6.0);
    auto const bursts =
        frames (48000, 0.3,
                [&] (double t)
                {
                    auto const i = (juce::int64) (t * 48000);
                    // 50 ms bursts of clipped noise, each shaped by a sine arch
                    double const arch =
                        std::sin (juce::MathConstants<double>::pi * (double) (i % 2400) / 2400.0);
                    return (i / 2400) % 2 ? arch * std::clamp ((double) noise (0, i), -1.0, 1.0) : 0.0;
                });
    EXPECT_LE (referenceTruePeakDb (limitAll (48000, bursts).out), -1.0 + 0.01);
}

TEST (Limiter, GainGlidesDownAcrossTheLookaheadAndReachesItAtThePeak)
{
    // A kick-like train: 60 Hz bursts that decay, 6 dB over the ceiling, once a second.
    double const rate = 48000;
    auto const kicks = frames (rate, 2.5,
                               [&] (double t)
                               {
                                   double const local = std::fmod (t, 1.0);
                                   return 1.8 * std::exp (-local / 0.05) * std::sin (twoPi * 60.0 * local);
                               });
    auto const r = limitAll (rate, kicks);
    double largestStep = 0.0, previous = std::nan ("");
    for (double g : r.gain)
    {
        if (std::isfinite (g) && std::isfinite (previous))
            largestStep = std::max (largestStep, std::abs (20.0 * std::log10 (g / previous)));
        previous = g;
    }
    EXPECT_LT (largestStep, 0.05) << "no audible click";
    EXPECT_LE (referenceTruePeakDb (r.out), -1.0 + 0.01);

    // The second burst's crest: the gain is down to what it needs exactly when it plays.
    size_t crest = (size_t) rate;
    for (size_t i = crest; i < (size_t) (1.01 * rate); ++i)
        if (std::abs (kicks[i][0]) > std::abs (kicks[crest][0]))
            crest = i;
    double const needed = std::pow (10.0, -1.3 / 20.0) / std::abs ((double) kicks[crest][0]);
    EXPECT_NEAR (r.gain[crest], needed, 0.005 * needed);
}

TEST (Limiter, QuietSignalPassesUnchangedButDelayed)
{
    detail::Limiter limiter (44100, -1.0);
    std::vector<float> in (20000);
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

TEST (Limiter, HeldToneIsNotDistorted)
{
    // 1 kHz, 6 dB into the limiter: once the gain has settled, what is not the tone is more
    // than 60 dB down.
    double const rate = 48000;
    auto const tone = frames (rate, 2.0, [&] (double t) { return 1.76 * std::sin (twoPi * 1000.0 * t); });
    auto const r = limitAll (rate, tone);
    size_t const from = (size_t) rate, to = (size_t) (1.9 * rate);
    double cs = 0, sn = 0, dc = 0;
    for (size_t i = from; i < to; ++i)
    {
        double const t = (double) i / rate;
        cs += r.out[i][0] * std::cos (twoPi * 1000.0 * t);
        sn += r.out[i][0] * std::sin (twoPi * 1000.0 * t);
        dc += r.out[i][0];
    }
    double const count = (double) (to - from);
    cs *= 2.0 / count, sn *= 2.0 / count, dc /= count;
    double residual = 0.0, signal = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        double const t = (double) i / rate;
        double const fit = dc + cs * std::cos (twoPi * 1000.0 * t) + sn * std::sin (twoPi * 1000.0 * t);
        residual += (r.out[i][0] - fit) * (r.out[i][0] - fit);
        signal += fit * fit;
    }
    EXPECT_LT (10.0 * std::log10 (residual / signal), -60.0);
}

TEST (Render, GainIntoTheLimiterStaysUnderTheCeiling)
{
    TempDir tmp;
    auto const sine = test::writeWav (tmp.file ("sine.wav"), 48000, 2, 48000, test::sine (997, 0.0, 48000));
    auto const out = tmp.file ("out.wav");
    renderFile (sine, out, 6.0, 32);
    std::atomic<bool> cancel{ false };
    auto const a = Engine().analyze (out, cancel, {}, false);
    EXPECT_LE (a.truePeakDb, -1.0);
    EXPECT_GT (a.truePeakDb, -1.4) << "no more reduction than the ceiling and its margin need";
}

TEST (Render, InterSamplePeakSignalComesOutUnderTheTruePeakCeiling)
{
    // fs/4 at 45 degrees: sample peaks sit 3 dB under the waveform's real peaks.
    TempDir tmp;
    auto const isp = test::writeWav (tmp.file ("isp.wav"), 48000, 2, 48000,
                                     test::sine (12000, 0.0, 48000, juce::MathConstants<double>::pi / 4));
    auto const out = tmp.file ("out.wav");
    renderFile (isp, out, 0.0, 24);
    std::atomic<bool> cancel{ false };
    auto const a = Engine().analyze (out, cancel, {}, false);
    // The limiter looks between the samples: the crests 3 dB over the samples are held too.
    EXPECT_LE (a.truePeakDb, -1.0);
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

TEST (Render, CompressionDoesNotDependOnTheRecordingsLevel)
{
    // The same recording 20 dB apart, each with its own measured loudness: the compressor takes the
    // same share of both (here about 3 dB of a tone 4 dB over the threshold), so the renders differ
    // by exactly the 20 dB.
    TempDir tmp;
    auto const loud = test::writeWav (tmp.file ("loud.wav"), 48000, 1, 2 * 48000, test::sine (220, -6, 48000));
    auto const quiet = test::writeWav (tmp.file ("quiet.wav"), 48000, 1, 2 * 48000, test::sine (220, -26, 48000));
    Settings s;
    s.compressRatio = 3.0;
    s.naturalness = 0.0;
    auto rendered = [&] (juce::File const& in, double lufs, bool compress)
    {
        Analysis a;
        a.integratedLufs = lufs;
        a.windows.resize (20);
        for (size_t i = 0; i < a.windows.size(); ++i)
            a.windows[i].start = 0.1 * (double) i;
        s.compress = compress;
        auto const out = tmp.file ("out.wav");
        out.deleteFile();
        renderFile (in, out, 0.0, 32, s, a, true);
        return test::readAll (out)[0];
    };
    auto const a = rendered (loud, -15.0, true), b = rendered (quiet, -35.0, true);
    auto const plain = rendered (loud, -15.0, false);
    ASSERT_EQ (a.size(), b.size());
    double const g = std::pow (10.0, 20.0 / 20.0);
    for (size_t i : { 24000u + 55u, 60000u + 55u, 72000u + 55u }) // near a crest of the tone
    {
        EXPECT_NEAR (a[i], b[i] * g, 1e-4) << i;
        EXPECT_LT (std::abs (a[i]), std::abs (plain[i]) * std::pow (10.0, -2.0 / 20.0)) << i;
    }
}
