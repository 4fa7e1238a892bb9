#include "render/LimitingAdvice.h"

#include <gtest/gtest.h>

using namespace vantorell;

namespace
{
/** 100 s of windows: speech at -20 dBTP peaks, with protected music from 10 to 20 s whose peaks
    lie musicPeakDb (dBTP) before the envelope. */
Analysis programme (double musicPeakDb)
{
    Analysis a;
    for (int i = 0; i < 1000; ++i)
    {
        Window w;
        w.start = 0.1 * i;
        w.isProtected = i >= 100 && i < 200;
        w.truePeakDb = w.isProtected ? musicPeakDb : -20.0;
        w.peak = (float) std::pow (10.0, (w.truePeakDb - 0.3) / 20.0);
        a.windows.push_back (w);
    }
    a.duration = 100.0;
    return a;
}
} // namespace

TEST (LimitingAdvice, HeavyLimitingAndMusicTheLimiterTakesAreNamedWithWhatWouldHelp)
{
    struct Case
    {
        char const* name;
        double musicPeakDb; // before the envelope; the loudness gain below is +10 dB
        double maxReductionDb, limitedSeconds, heavySeconds;
        juce::StringArray expected; // fragments of the warnings, in order; empty: no warning
        char const* hint;           // the report's hint; empty: not heavy
    };
    Case const cases[] = {
        { "light", -20.0, 4.0, 3.0, 0.5, {}, "" },
        { "deep",
          -20.0,
          8.4,
          6.0,
          0.3,
          { "Heavy limiting: up to 8.4 dB", "about 3 LU lower (-19 LUFS)" },
          "a loudness target about 3 LU lower (-19 LUFS)" },
        { "long",
          -20.0,
          5.0,
          9.0,
          1.5,
          { "1.5 s (1.5 %) reduced by more than 3 dB", "about 1 LU lower" },
          "a loudness target about 1 LU lower (-17 LUFS)" },
        { "loud music",
          -4.0,
          5.0,
          2.0,
          0.2,
          { "Music or effects far louder", "by up to 7.0 dB (0:10-0:20)" },
          "" },
        { "loud music, deep",
          -4.0,
          7.5,
          4.0,
          0.2,
          { "Music or effects far louder", "or quieter music and effects" },
          "a loudness target about 2 LU lower (-18 LUFS)" },
    };
    for (auto const& c : cases)
    {
        LimitingReport limiting;
        limiting.maxReductionDb = c.maxReductionDb;
        limiting.limitedSeconds = c.limitedSeconds;
        limiting.heavySeconds = c.heavySeconds;
        auto const w =
            detail::limitingWarnings (programme (c.musicPeakDb), 10.0, limiting, 100.0, Settings());
        auto const text = w.joinIntoString (" | ");
        if (c.expected.isEmpty())
        {
            EXPECT_TRUE (w.isEmpty()) << c.name << ": " << text;
        }
        // The report's own verdict agrees with the warning it gets.
        EXPECT_EQ (detail::heavyLimiting (limiting, 100.0), text.contains ("Heavy limiting")) << c.name;
        for (auto const& fragment : c.expected)
            EXPECT_TRUE (text.contains (fragment)) << c.name << ": " << text << "\n  lacks: " << fragment;

        // The report itself says so, for the read-outs that colour it.
        detail::judgeLimiting (limiting, 100.0, Settings());
        EXPECT_EQ (limiting.heavy, juce::String (c.hint).isNotEmpty()) << c.name;
        EXPECT_EQ (limiting.hint, juce::String (c.hint)) << c.name;
    }
}
