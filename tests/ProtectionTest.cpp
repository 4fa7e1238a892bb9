/*
 * Checks what applyProtectionPolicy writes into an Analysis: allowance and isProtected for a
 * window, protectionRamp around it, and the merged regions. labelled builds windows that carry
 * only a start, a content and a confidence, options sets the switches that steer the policy, and
 * the tests read the results back from the same Analysis, which is changed in place. Windows lie
 * on a 0.1 s grid, so a time in a test translates directly to a window index.
 */
#include "Fixtures.h"
#include "vantorell/Engine.h"

using namespace vantorell;
using CT = ContentType;

namespace
{
// Label i starts at 0.1 * i seconds. A negative duration stands for windows that fill the
// recording exactly; a shorter one, such as 0.57 for six labels, makes the last window partial.
Analysis labelled (std::vector<std::pair<CT, double>> const& labels, double duration = -1.0)
{
    Analysis a;
    for (size_t i = 0; i < labels.size(); ++i)
    {
        Window w;
        w.start = 0.1 * (double) i;
        w.content = labels[i].first;
        w.confidence = labels[i].second;
        a.windows.push_back (w);
    }
    a.duration = duration < 0 ? 0.1 * (double) labels.size() : duration;
    return a;
}

Settings options (bool speechAware, bool protectMusic, Preservation preservation = Preservation::Balanced)
{
    Settings s;
    s.speechAware = speechAware;
    s.protectMusic = protectMusic;
    s.preservation = preservation;
    return s;
}
} // namespace

TEST (ProtectionPolicy, AllowanceByContentAndOptions)
{
    struct Case
    {
        char const* name;
        CT content;
        double confidence;
        Settings settings;
        double allowance;
        bool isProtected;
    };
    // With protectMusic off, music and effects fall back to the uncertain value (0.08 balanced,
    // 0.15 at maximum), while quiet stays at 0. The cap row uses MaximumConsistency because mixed
    // would get 0.30 there, so 0.08 at confidence 0.45 can only come from the cap.
    Case const cases[] = {
        { "confident speech gets its confidence", CT::Speech, 0.9, options (true, true), 0.9, false },
        { "speech below 0.6 gets the uncertain value", CT::Speech, 0.55, options (true, true), 0.08, false },
        { "uncertain, high preservation", CT::Uncertain, 0.7, options (true, true, Preservation::High), 0.03,
          false },
        { "uncertain, maximum consistency", CT::Uncertain, 0.7,
          options (true, true, Preservation::MaximumConsistency), 0.15, false },
        { "out-of-range preservation behaves as maximum", CT::Mixed, 0.7,
          options (true, true, (Preservation) 9), 0.30, false },
        { "mixed, balanced", CT::Mixed, 0.6, options (true, true), 0.18, false },
        { "low confidence is capped", CT::Mixed, 0.45, options (true, true, Preservation::MaximumConsistency),
          0.08, false },
        { "music is protected", CT::Music, 0.7, options (true, true), 0.0, true },
        { "effects are protected", CT::Effects, 0.65, options (true, true), 0.0, true },
        { "quiet gets nothing", CT::Quiet, 0.85, options (true, true), 0.0, false },
        { "music without protection is uncertain", CT::Music, 0.7, options (true, false), 0.08, false },
        { "effects without protection are uncertain", CT::Effects, 0.65,
          options (true, false, Preservation::MaximumConsistency), 0.15, false },
        { "quiet without protection still gets nothing", CT::Quiet, 0.85, options (true, false), 0.0, false },
        { "not speech-aware: everything levels", CT::Music, 0.1, options (false, true), 1.0, false },
        { "not speech-aware: no low-confidence cap", CT::Uncertain, 0.0, options (false, false), 1.0, false },
    };
    for (auto const& c : cases)
    {
        // One window in a fresh Analysis: no neighbour and no earlier row can influence the
        // outcome.
        auto a = labelled ({ { c.content, c.confidence } });
        applyProtectionPolicy (a, c.settings);
        EXPECT_NEAR (a.windows[0].allowance, c.allowance, 1e-12) << c.name;
        EXPECT_EQ (a.windows[0].isProtected, c.isProtected) << c.name;
    }
}

TEST (ProtectionPolicy, ManualRangesProtectOverlappingWindowsOnly)
{
    auto a = labelled (std::vector<std::pair<CT, double>> (5, { CT::Speech, 0.9 }));
    Settings s;
    // Covers only the first half of window 2 (0.2 to 0.3), which is protected whole. Window 1 ends
    // at 0.2, where the range begins, and stays free.
    s.protectedRanges = { { 0.2, 0.25 } };
    s.protectedRanges.push_back ({ 0.5, 0.9 }); // touches the end of window 4 only: 0.4 + 0.1
    applyProtectionPolicy (a, s);
    EXPECT_TRUE (a.windows[2].isProtected);
    EXPECT_DOUBLE_EQ (a.windows[2].allowance, 0.0);
    EXPECT_FALSE (a.windows[1].isProtected);
    EXPECT_FALSE (a.windows[3].isProtected);
    EXPECT_FALSE (a.windows[4].isProtected);
    // Being near a protected window lowers the ramp, not the allowance, which is still the speech
    // confidence.
    EXPECT_DOUBLE_EQ (a.windows[4].allowance, 0.9);

    // Content stops mattering, but a range given by hand still forces allowance 0.
    s.speechAware = false;
    applyProtectionPolicy (a, s);
    EXPECT_TRUE (a.windows[2].isProtected);
    EXPECT_DOUBLE_EQ (a.windows[2].allowance, 0.0);
}

TEST (ProtectionPolicy, RampAroundOneProtectedWindow)
{
    // Ten windows on either side of the music leave room for the ramp, five windows long, to
    // return to 1.
    std::vector<std::pair<CT, double>> labels (21, { CT::Speech, 0.9 });
    labels[10] = { CT::Music, 0.7 };
    auto a = labelled (labels);
    applyProtectionPolicy (a, Settings());
    // Distance / 5 to the flagged window, except that the window right after it also gets 0.
    double const expected[] = { 1, 1, 1, 1, 1, 1, 0.8, 0.6, 0.4, 0.2, 0, 0, 0.4, 0.6, 0.8, 1, 1, 1, 1, 1, 1 };
    for (size_t i = 0; i < 21; ++i)
        EXPECT_NEAR (a.windows[i].protectionRamp, expected[i], 1e-12) << "window " << i;
}

TEST (ProtectionPolicy, QuietPullsTheRampDownOnlyWhenSpeechAware)
{
    std::vector<std::pair<CT, double>> labels (11, { CT::Speech, 0.9 });
    labels[5] = { CT::Quiet, 0.85 };
    auto a = labelled (labels);
    applyProtectionPolicy (a, Settings());
    // Quiet gets ramp 0 without being flagged as protected; one window before it the ramp is 1 / 5
    // = 0.2.
    EXPECT_DOUBLE_EQ (a.windows[5].protectionRamp, 0.0);
    EXPECT_DOUBLE_EQ (a.windows[4].protectionRamp, 0.2);

    // Runs on the same Analysis, so ramps lowered by the first call have to be raised to 1 again.
    applyProtectionPolicy (a, options (false, true));
    for (auto const& w : a.windows)
        EXPECT_DOUBLE_EQ (w.protectionRamp, 1.0);
}

TEST (ProtectionPolicy, Regions)
{
    // Speech, protected music, then speech whose partial last window is protected by hand.
    auto a = labelled ({ { CT::Speech, 0.9 },
                         { CT::Speech, 0.7 },
                         { CT::Music, 0.7 },
                         { CT::Music, 0.6 },
                         { CT::Speech, 0.8 },
                         { CT::Speech, 0.8 } },
                       0.57);
    Settings s;
    // Lies inside window 5 alone, so the windows group as 0-1, 2-3, 4 and 5: four regions.
    s.protectedRanges = { { 0.52, 0.56 } };
    applyProtectionPolicy (a, s);
    ASSERT_EQ (a.regions.size(), 4u);
    EXPECT_EQ (a.regions[0].content, CT::Speech);
    EXPECT_DOUBLE_EQ (a.regions[0].end, 0.2);
    // A merged region reports the lower of its two confidences: 0.9 and 0.7 give 0.7.
    EXPECT_DOUBLE_EQ (a.regions[0].confidence, 0.7);
    EXPECT_EQ (a.regions[1].content, CT::Music);
    EXPECT_TRUE (a.regions[1].isProtected);
    EXPECT_DOUBLE_EQ (a.regions[1].confidence, 0.6);
    EXPECT_FALSE (a.regions[2].isProtected);
    EXPECT_TRUE (a.regions[3].isProtected);    // same content, different protection: a region of its own
    EXPECT_DOUBLE_EQ (a.regions[3].end, 0.57); // the partial last window ends at the duration
}

TEST (ProtectionPolicy, ReapplyingWithOtherSettingsReplacesEverything)
{
    auto a = labelled ({ { CT::Music, 0.7 }, { CT::Speech, 0.9 } });
    applyProtectionPolicy (a, Settings());
    // The first call protected window 0 and pulled down the ramp of window 1 behind it; neither
    // may survive this one.
    applyProtectionPolicy (a, options (false, false));
    EXPECT_FALSE (a.windows[0].isProtected);
    EXPECT_DOUBLE_EQ (a.windows[0].allowance, 1.0);
    EXPECT_DOUBLE_EQ (a.windows[1].protectionRamp, 1.0);
    // Protection no longer tells the windows apart, but their contents still do.
    EXPECT_EQ (a.regions.size(), 2u);
}
