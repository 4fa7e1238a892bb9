/*
 * Checks how the time offset and clock drift between two recordings are found, using inputs whose
 * right answer is known by construction. The tests run from the last step back to the first:
 * combining the lags voted by many excerpts, the correlations that produce lags, and the reading
 * and resampling of the audio. Random inputs use fixed seeds, so a failure can be repeated.
 * Tolerances are set against the scatter or rounding that each test puts in itself.
 */
#include "multitrack/Alignment.h"
#include "Fixtures.h"
#include "render/SoxrResampler.h"

#include <cmath>
#include <random>
#include <vector>

using namespace vantorell;
using test::expectError;
using test::TempDir;
using test::writeWav;

namespace
{
/** Excerpts at the given times, each voting with the start lags given (strongest first). */
std::vector<detail::ExcerptLag> excerpts (std::vector<std::pair<double, std::vector<double>>> const& votes)
{
    // The third member is true for an excerpt that held sound. These excerpts all did; the tests
    // add silent ones themselves.
    std::vector<detail::ExcerptLag> out;
    for (auto const& [time, lags] : votes)
        out.push_back ({ time, lags, true });
    return out;
}
} // namespace

//==============================================================================
// Combining the votes of many excerpts

TEST (AlignmentVotes, FindsTheLineThroughTheStrongestPeaks)
{
    // One row gives the votes and the expected outcome. The lag and the bleed flag are compared
    // only in rows that expect a reliable result.
    struct Case
    {
        char const* what;
        std::vector<std::pair<double, std::vector<double>>> votes;
        int silent;  // further excerpts without sound
        int unclear; // further excerpts with sound but no clear peak
        bool reliable;
        double lag; // start lag without drift, seconds
        bool twoWay;
    };
    double const l = 1.234;
    // The rows probe the limits of the vote. Three agreeing excerpts out of seven heard are too
    // few, while three out of six are enough, and two out of three fail because at least three
    // must agree. In the bleed row the strongest peaks lie at +20 ms and -16 ms, so the midpoint
    // is +2 ms. In the echo row the later peak is second in its excerpts, so it must not count as
    // a second direction.
    Case const cases[] = {
        { "one line",
          { { 10, { l } }, { 20, { l } }, { 30, { l + 2e-4 } }, { 40, { l - 2e-4 } } },
          0,
          0,
          true,
          l,
          false },
        { "two directions of bleed give their midpoint",
          { { 10, { l + 0.020 } },
            { 20, { l - 0.016, l + 0.020 } },
            { 30, { l + 0.020 } },
            { 40, { l - 0.016 } },
            { 50, { l + 0.020, l - 0.016 } } },
          0,
          0,
          true,
          l + 0.002,
          true },
        { "an echo never leads an excerpt",
          { { 10, { l, l + 0.03 } }, { 20, { l, l + 0.03 } }, { 30, { l, l + 0.03 } }, { 40, { l } } },
          0,
          0,
          true,
          l,
          false },
        { "a second line too far away for bleed",
          { { 10, { l } }, { 20, { l + 0.2 } }, { 30, { l } }, { 40, { l + 0.2 } }, { 50, { l } } },
          0,
          0,
          true,
          l,
          false },
        { "silent excerpts have no vote",
          { { 10, { l } }, { 20, { l } }, { 30, { l } } },
          3,
          0,
          true,
          l,
          false },
        { "half of the heard excerpts must agree",
          { { 10, { l } }, { 20, { l } }, { 30, { l } } },
          0,
          4,
          false,
          0,
          false },
        { "half is enough", { { 10, { l } }, { 20, { l } }, { 30, { l } } }, 0, 3, true, l, false },
        { "three must agree", { { 10, { l } }, { 20, { l } }, { 30, { 7.0 } } }, 0, 0, false, 0, false },
        { "scattered peaks",
          { { 10, { 0.1 } }, { 20, { 0.3 } }, { 30, { -0.2 } }, { 40, { 0.25 } }, { 50, { 0.0 } } },
          0,
          0,
          false,
          0,
          false },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto list = excerpts (c.votes);
        // Silent and unclear excerpts both come without lags and differ only in the flag. Unclear
        // ones count among the heard excerpts and so raise the number that must agree.
        for (int i = 0; i < c.silent; ++i)
            list.push_back ({ 60.0 + i, {}, false });
        for (int i = 0; i < c.unclear; ++i)
            list.push_back ({ 70.0 + i, {}, true });
        auto const t = detail::combineExcerptLags (list);
        EXPECT_EQ (t.reliable, c.reliable);
        if (! c.reliable)
            continue;
        EXPECT_NEAR (t.lagAtMiddle, c.lag, 2e-4);
        EXPECT_EQ (t.twoWayBleed, c.twoWay);
        // The rows contain no drift, but their scatter can tilt the fitted line a little. A
        // least-squares line through the first row has a slope of about 4e-6, well inside this
        // limit.
        EXPECT_LT (std::abs (t.drift), 20e-6);
    }
}

TEST (AlignmentVotes, FitsTheDriftOfTheCandidateClock)
{
    // lag(t) = L - d (t - L) at 64 excerpts over an hour, with 0.1 ms of scatter, with and
    // without a second line of bleed 25 ms later in every third excerpt.
    std::mt19937 random (5);
    std::normal_distribution<double> scatter (0.0, 1e-4);
    // The drifts are large against the scatter: over the 3400 s covered, 40 ppm moves the lag by
    // 136 ms, and the scatter is 0.1 ms. Zero drift checks that none is invented.
    for (double const drift : { 40e-6, -120e-6, 0.0 })
        for (bool const twoWay : { false, true })
        {
            SCOPED_TRACE (testing::Message() << drift * 1e6 << " ppm" << (twoWay ? ", two-way" : ""));
            double const start = 95.5;
            std::vector<detail::ExcerptLag> list;
            for (int i = 0; i < 64; ++i)
            {
                double const t = 100.0 + 3400.0 * i / 63.0;
                // A positive drift makes the lag shrink with time. With 40 ppm, the excerpt at
                // 3500 s has a lag of 95.5 - 40e-6 * 3404.5, about 95.364 s before scatter.
                double const lag = start - drift * (t - start) + scatter (random);
                // With two directions, 22 of the 64 excerpts vote 25 ms above the true lag and the
                // other 42 vote 25 ms below it. The lines are unequally supported, so an average
                // of all votes would miss the midpoint.
                list.push_back (
                    { t, { twoWay && i % 3 == 0 ? lag + 0.025 : lag - (twoWay ? 0.025 : 0.0) }, true });
            }
            auto const t = detail::combineExcerptLags (list);
            ASSERT_TRUE (t.reliable);
            // An error of 0.3 ppm adds up to about 1 ms over the hour.
            EXPECT_NEAR (t.drift, drift, 0.3e-6);
            EXPECT_LT (t.driftError, 0.3e-6);
            // With two lines, the midpoint of start + 25 ms and start - 25 ms.
            EXPECT_NEAR (t.startLag (t.drift), start, 1e-4);
            EXPECT_EQ (t.twoWayBleed, twoWay);
        }
}

//==============================================================================
// The correlations

TEST (AlignmentCorrelation, PhaseTransformPeaksAtTheShift)
{
    auto const noise = test::noise (-20.0, 3);
    // The short signal has 8000 values and the long one 12000, so it fits at 12000 - 8000 + 1 =
    // 4001 positions. The shifts tried include the first and the last of them.
    std::vector<float> y (12000);
    for (size_t n = 0; n < y.size(); ++n)
        y[n] = noise (0, (juce::int64) n);
    for (size_t const shift : { (size_t) 0, (size_t) 1234, (size_t) 4000 })
    {
        std::vector<float> x (y.begin() + (long) shift, y.begin() + (long) shift + 8000);
        auto const c = detail::phaseCorrelation (x, y);
        ASSERT_EQ (c.size(), 4001u);
        // The index of the highest value is the shift itself, so no offset has to be added.
        auto const best = (size_t) (std::max_element (c.begin(), c.end()) - c.begin());
        EXPECT_EQ (best, shift);
    }
    // A first signal longer than the second fits nowhere, and the result is empty.
    EXPECT_TRUE (
        detail::phaseCorrelation (std::vector<float> (10, 1.0f), std::vector<float> (9, 1.0f)).empty());
    // Silence has no spectrum to normalise, so this guards against NaN from dividing by zero. The
    // 200 - 100 + 1 = 101 positions must still be there, all exactly zero.
    auto const silent =
        detail::phaseCorrelation (std::vector<float> (100, 0.0f), std::vector<float> (200, 0.0f));
    EXPECT_EQ (silent, std::vector<float> (101, 0.0f));
}

TEST (AlignmentCorrelation, LevelEnvelopesFindLargeStartLags)
{
    // Random levels with a shared stretch: the candidate's frame i is the reference's frame i + k.
    std::mt19937 random (9);
    std::uniform_real_distribution<float> level (-60.0f, -10.0f);
    std::vector<float> reference (60000);
    for (auto& v : reference)
        v = level (random);
    struct Case
    {
        char const* what;
        int k;         // frames
        size_t length; // candidate frames
        double lowest, highest;
        bool found;
    };
    // By the case names 18000 frames are 180 s. The last row uses the same shift as the first but
    // searches only up to 100 s, so the true lag must not be reported.
    Case const cases[] = {
        { "three minutes later", 18000, 20000, -600, 600, true },
        { "nine minutes earlier", -54000, 60000, -600, 600, true },
        { "outside the range searched", 18000, 20000, -600, 100, false },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<float> candidate (c.length);
        for (size_t i = 0; i < candidate.size(); ++i)
        {
            auto const j = (long) i + c.k;
            // Frames with no counterpart in the reference get fresh random levels. In the second
            // row only the last 6000 of the 60000 candidate frames are shared, so a tenth of the
            // candidate has to be enough.
            candidate[i] = j >= 0 && j < (long) reference.size() ? reference[(size_t) j] : level (random);
        }
        auto const lags = detail::coarseStartLags (reference, candidate, c.lowest, c.highest, 3);
        ASSERT_FALSE (lags.empty());
        // The strongest lag comes first and must match the shift to the frame. The comparison with
        // the expected flag also checks that the lag outside the range is not found.
        EXPECT_EQ (std::abs (lags[0] - c.k / detail::envelopeRate) < 1e-9, c.found) << lags[0];
        for (double const lag : lags)
            EXPECT_TRUE (lag >= c.lowest && lag <= c.highest) << lag;
    }
    EXPECT_TRUE (detail::coarseStartLags (reference, std::vector<float> (1000, -20.0f), -600, 600, 3).empty())
        << "a candidate whose level never changes matches nowhere";
}

//==============================================================================
// Reading excerpts

TEST (AlignmentExcerpts, ReadsTheFileOnItsOwnTimeGrid)
{
    // The file holds its own time in seconds, 3t on the left and -t on the right, so the mono
    // excerpt rises by stretch / 8000 per value wherever it shows the file.
    struct Case
    {
        double rate;
        int channels;
        double fileSeconds, start, seconds, stretch;
        int leadingSilence, trailingSilence; // excerpt values before the file starts, after it ends
    };
    // The silence counts follow from the times at 8000 values per second. Starting at -1 s gives
    // 8000 values before the file, and reading 8 s from 5 s in a file of 10 s runs 3 s past its
    // end, which gives 24000.
    Case const cases[] = {
        { 48000, 2, 20, 4.0, 6.0, 1.0, 0, 0 },       { 44100, 1, 20, -1.0, 6.0, 1.0, 8000, 0 },
        { 22050, 2, 10, 5.0, 8.0, 1.0, 0, 24000 },   { 16000, 1, 10, 2.0, 4.0, 1.0001, 0, 0 },
        { 8000, 1, 10, 1.23456, 3.0, 0.9999, 0, 0 },
    };
    TempDir tmp;
    int index = 0;
    for (auto const& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "case " << index);
        auto const file = writeWav (tmp.file ("time-" + juce::String (index++) + ".wav"), c.rate, c.channels,
                                    (juce::int64) std::llround (c.fileSeconds * c.rate),
                                    [&c] (int channel, juce::int64 i)
                                    {
                                        // Each sample holds its own time, so an excerpt shows
                                        // directly which moment it was read from. The two channels
                                        // average to (3t - t) / 2 = t, which a reader that takes
                                        // only one channel would not give.
                                        auto const t = (float) ((double) i / c.rate);
                                        return c.channels == 1 ? t : (channel == 0 ? 3.0f * t : -t);
                                    });
        detail::ExcerptReader reader (file);
        EXPECT_DOUBLE_EQ (reader.duration(), std::llround (c.fileSeconds * c.rate) / c.rate);
        std::atomic<bool> cancel{ false };
        double actual = 0.0;
        auto const x = reader.read (c.start, c.seconds, c.stretch, actual, cancel);
        ASSERT_EQ (x.size(), (size_t) std::llround (c.seconds * 8000));
        // The reader may start slightly off the requested time and returns where it really began;
        // one value of the excerpt is allowed. A start of 1.23456 s is 9876.48 values and so falls
        // between two of them.
        EXPECT_NEAR (actual, c.start, c.stretch / 8000.0);

        // 50 ms from either edge of the file the converter's filter has settled; float rounding of
        // values up to 10 leaves some 1e-5 per step.
        int const from = c.leadingSilence + 400, to = (int) x.size() - c.trailingSilence - 400;
        // A steady slope across the excerpt means that nothing was dropped, repeated or shifted on
        // the way. Each step should be about 1.25e-4.
        for (int i = from + 1; i < to; ++i)
            ASSERT_NEAR (x[(size_t) i] - x[(size_t) (i - 1)], c.stretch / 8000.0, 2e-5) << "value " << i;
        // Over the whole excerpt the stretch shows (1e-4 of the slope).
        EXPECT_NEAR ((x[(size_t) to] - x[(size_t) from]) / (to - from) * 8000.0, c.stretch, 1e-5);
        // Before the file starts the values must not change at all. The last 400 are left out
        // because the filter already responds to the coming start.
        for (int i = 1; i < c.leadingSilence - 400; ++i)
            ASSERT_EQ (x[(size_t) i], x[(size_t) (i - 1)]) << "value " << i;
    }

    // The flag is set before reading starts, so the read must give up with the message instead of
    // returning values.
    std::atomic<bool> cancel{ true };
    detail::ExcerptReader reader (writeWav (tmp.file ("noise.wav"), 16000, 1, 16000, test::noise (-20.0)));
    double actual = 0.0;
    expectError ([&] { reader.read (0.0, 1.0, 1.0, actual, cancel); }, "Cancelled");
    expectError ([&] { detail::ExcerptReader missing (tmp.file ("missing.wav")); },
                 test::cannotOpen (tmp.file ("missing.wav")));
}

TEST (AlignmentExcerpts, TheResamplerKeepsTime)
{
    // A ramp of the input's own time comes out as a ramp of the output's own time: no delay.
    for (auto const& [in, out] : { std::pair{ 48000.0, 8000.0 }, std::pair{ 8000.0, 48000.0 },
                                   std::pair{ 44100.0, 48000.0 * 1.00004 } })
    {
        SCOPED_TRACE (testing::Message() << in << " -> " << out);
        detail::SoxrResampler resampler (in, out, 2);
        // One second of input, with the right channel as the negative of the left, so swapped or
        // mixed channels would show.
        std::vector<float> left ((size_t) in), right ((size_t) in);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = (float) ((double) i / in);
            right[i] = -left[i];
        }
        std::vector<float> a ((size_t) out + 100), b ((size_t) out + 100);
        float const* input[] = { left.data(), right.data() };
        float* output[] = { a.data(), b.data() };
        auto const [used, written] = resampler.process (input, left.size(), output, a.size());
        EXPECT_EQ (used, left.size());
        size_t total = written;
        // Calls without input fetch what the resampler still holds back. Each one writes behind
        // the previous output, and the space passed shrinks accordingly.
        for (int i = 0; i < 10; ++i)
        {
            float* rest[] = { a.data() + total, b.data() + total };
            total += resampler.process (nullptr, 0, rest, a.size() - total).second;
        }
        EXPECT_NEAR ((double) total, out, 2.0);
        // The first and last 5 % are skipped, where the filter sees the ends of the ramp. The step
        // of 97 keeps the number of checks small.
        for (size_t n = (size_t) (out * 0.05); n < (size_t) (out * 0.95); n += 97)
        {
            // The tolerance of 2e-5 s is just below one sample at 48 kHz (2.08e-5 s), so a delay
            // of a single output sample would fail at each of these rates.
            ASSERT_NEAR (a[n], n / out, 2e-5) << n;
            ASSERT_NEAR (b[n], -(n / out), 2e-5) << n;
        }
    }
    expectError ([] { detail::SoxrResampler (0.0, 48000.0, 1); },
                 "Cannot start the resampler: invalid rates or channel count");
}
