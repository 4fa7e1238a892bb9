// The peak compressor ahead of the limiter: its curve, its delay, its look-ahead, and that louder
// peaks stay louder where a limiter would make them all equal.

#include "render/PeakCompressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vantorell::detail::PeakCompressor;

namespace
{
constexpr double rate = 48000.0;
constexpr double ceilingDb = -1.0;

double gainOf (double db)
{
    return std::pow (10.0, db / 20.0);
}

/** Pushes signal through a fresh compressor and returns the output aligned with the input. */
std::vector<float> run (std::vector<float> const& signal, PeakCompressor& c)
{
    std::vector<float> out;
    std::array<float, 2> frame{};
    for (auto x : signal)
        if (c.push ({ x, 0.0f }, frame))
            out.push_back (frame[0]);
    for (int64_t i = 0; i < c.latency(); ++i)
        if (c.push ({ 0.0f, 0.0f }, frame))
            out.push_back (frame[0]);
    return out;
}

std::vector<float> tone (double levelDb, double seconds)
{
    std::vector<float> x ((size_t) (seconds * rate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (gainOf (levelDb) * std::sin (2.0 * M_PI * 200.0 * (double) i / rate));
    return x;
}

double peakDb (std::vector<float> const& x, size_t from, size_t to)
{
    float p = 0.0f;
    for (size_t i = from; i < to && i < x.size(); ++i)
        p = std::max (p, std::abs (x[i]));
    return 20.0 * std::log10 (std::max (p, 1e-12f));
}
} // namespace

TEST (PeakCompressor, CurveStartsAtTheCeilingWithASoftKneeAndAFixedRatio)
{
    PeakCompressor c (rate, ceilingDb);
    // Knee from the ceiling to 6 dB over it (threshold 3 dB over), 3:1 above: worked by hand.
    struct Row
    {
        double overCeilingDb, reductionDb;
    } const rows[] = { { -6.0, 0.0 }, { 0.0, 0.0 }, { 3.0, 9.0 / 12.0 * 2.0 / 3.0 },
                       { 6.0, 2.0 },  { 9.0, 4.0 }, { 15.0, 8.0 } };
    for (auto const& row : rows)
        EXPECT_NEAR (c.reductionAt (ceilingDb + row.overCeilingDb), row.reductionDb, 1e-9)
            << row.overCeilingDb;
}

TEST (PeakCompressor, AudioUnderTheCeilingComesOutExactButDelayed)
{
    PeakCompressor c (rate, ceilingDb);
    auto const in = tone (ceilingDb - 0.5, 0.2);
    auto const out = run (in, c);
    ASSERT_EQ (out.size(), in.size());
    EXPECT_GT (c.latency(), 0);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ (out[i], in[i]) << i;
    EXPECT_EQ (c.largestReductionDb(), 0.0);
}

TEST (PeakCompressor, HeldTonesAreReducedByTheCurveAndLouderStaysLouder)
{
    double previous = -100.0;
    for (double over : { 2.0, 5.0, 8.0, 12.0 })
    {
        SCOPED_TRACE (over);
        PeakCompressor c (rate, ceilingDb);
        auto const out = run (tone (ceilingDb + over, 1.0), c);
        // Settled: the last half second.
        double const level = peakDb (out, out.size() / 2, out.size());
        EXPECT_NEAR (level, ceilingDb + over - c.reductionAt (ceilingDb + over), 0.1);
        EXPECT_GT (level, previous + 0.5);
        previous = level;
    }
}

TEST (PeakCompressor, LookAheadLowersAnOnsetBeforeItIsPlayed)
{
    // Silence, then a tone 9 dB over the ceiling: its first cycle comes out reduced nearly as
    // much as the held tone, and nothing before the onset is touched (it is silence).
    PeakCompressor c (rate, ceilingDb);
    std::vector<float> in ((size_t) (0.2 * rate), 0.0f);
    auto const loud = tone (ceilingDb + 9.0, 0.3);
    size_t const onset = in.size();
    in.insert (in.end(), loud.begin(), loud.end());
    auto const out = run (in, c);
    double const firstCycle = peakDb (out, onset, onset + (size_t) (rate / 200.0));
    double const held = ceilingDb + 9.0 - c.reductionAt (ceilingDb + 9.0);
    EXPECT_LE (firstCycle, held + 0.3);
    EXPECT_NEAR (c.largestReductionDb(), c.reductionAt (ceilingDb + 9.0), 0.05);
}
