#include "vantorell/Editing.h"
#include "Fixtures.h"
#include "io/AudioReader.h"
#include "render/Render.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace vantorell;
using test::TempDir;

namespace
{
using Times = std::vector<std::pair<double, double>>;

/** count windows of one kind, for analysisOf. */
std::string run (int count, char kind)
{
    return std::string ((size_t) count, kind);
}

/** One 100 ms window per character of kind:
    'S' loud confident speech, '.' silence of unknown content, 'z' digital silence,
    'q' silence labelled Quiet, 'U' silence labelled Uncertain with high confidence,
    's' 'm' 'x' 'e' silence claimed as Speech, Music, Mixed, Effects at confidence 0.5,
    'w' silence labelled Speech at confidence 0.49, 'r' RMS exactly at the default threshold,
    'k' quiet RMS with a -39 dB click, 'n' quiet RMS with a -41 dB click,
    'L' a -45 dB RMS / -36 dB peak room tone (quiet only with a raised threshold). */
Window window (char kind)
{
    Window w;
    w.rmsDb = -70.0;
    w.peak = 0.0003f; // about -70 dB
    w.content = ContentType::Uncertain;
    w.confidence = 0.0;
    auto claim = [&w] (ContentType c, double confidence)
    {
        w.content = c;
        w.confidence = confidence;
    };
    switch (kind)
    {
        case 'S':
            w.rmsDb = -20.0;
            w.peak = 0.5f;
            claim (ContentType::Speech, 0.9);
            break;
        case 'z':
            w.rmsDb = -100.0;
            w.peak = 0.0f;
            break;
        case 'q':
            claim (ContentType::Quiet, 1.0);
            break;
        case 'U':
            claim (ContentType::Uncertain, 0.9);
            break;
        case 's':
            claim (ContentType::Speech, 0.5);
            break;
        case 'm':
            claim (ContentType::Music, 0.5);
            break;
        case 'x':
            claim (ContentType::Mixed, 0.5);
            break;
        case 'e':
            claim (ContentType::Effects, 0.5);
            break;
        case 'w':
            claim (ContentType::Speech, 0.49);
            break;
        case 'r':
            w.rmsDb = -50.0;
            break;
        case 'k':
            w.rmsDb = -60.0;
            w.peak = 0.0112f; // -39.0 dB
            break;
        case 'n':
            w.rmsDb = -60.0;
            w.peak = 0.0089f; // -41.0 dB
            break;
        case 'L':
            w.rmsDb = -45.0;
            w.peak = 0.0158f; // -36.0 dB
            break;
        default:
            break;
    }
    return w;
}

/** An analysis with one window per character of pattern, on the grid the analyzer uses:
    windows of rate / 10 frames whose starts are frame counts divided by the rate. */
Analysis analysisOf (std::string const& pattern, double rate = 48000.0)
{
    Analysis a;
    a.sampleRate = rate;
    a.channels = 1;
    auto const frames = (juce::int64) (rate / 10.0);
    for (size_t k = 0; k < pattern.size(); ++k)
    {
        auto w = window (pattern[k]);
        w.start = (double) ((juce::int64) k * frames) / rate;
        a.windows.push_back (w);
    }
    a.duration = (double) ((juce::int64) pattern.size() * frames) / rate;
    return a;
}

Settings pauseSettings (bool shortenPauses, bool trimEdges)
{
    Settings s;
    s.shortenPauses = shortenPauses;
    s.trimEdges = trimEdges;
    return s;
}

void expectCuts (EditPlan const& plan, Times const& expected)
{
    ASSERT_EQ (plan.cuts.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
    {
        EXPECT_NEAR (plan.cuts[k].start, expected[k].first, 1e-9) << "cut " << k;
        EXPECT_NEAR (plan.cuts[k].end, expected[k].second, 1e-9) << "cut " << k;
        EXPECT_TRUE (plan.cuts[k].active) << "cut " << k;
    }
}

/** Kept stretches as (sourceStart, sourceEnd); outputStart must be the running sum of their lengths. */
void expectSpans (EditPlan const& plan, Times const& expected)
{
    ASSERT_EQ (plan.spans.size(), expected.size());
    double out = 0.0;
    for (size_t k = 0; k < expected.size(); ++k)
    {
        EXPECT_NEAR (plan.spans[k].sourceStart, expected[k].first, 1e-9) << "span " << k;
        EXPECT_NEAR (plan.spans[k].sourceEnd, expected[k].second, 1e-9) << "span " << k;
        EXPECT_NEAR (plan.spans[k].outputStart, out, 1e-9) << "span " << k;
        out += expected[k].second - expected[k].first;
    }
    EXPECT_NEAR (plan.outputDuration, out, 1e-9);
}

std::string const pauseMessage =
    "Pause settings require minimum > retained pause (at least 0.3 s), threshold -80 to -35 dB";
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Planning

TEST (PausePlan, QuietRunsAreCutAccordingToTheirPlaceAndLength)
{
    struct Case
    {
        char const* name;
        std::string pattern;
        bool shorten;
        bool trim;
        Times cuts;
        double minimumPause = 2.0;
        double retainedPause = 0.6;
        double thresholdDb = -50.0;
    };
    // 0.1 s per character; the default pause is at least 2.0 s and keeps 0.6 s.
    std::string const edgesAndMiddle =
        run (10, '.') + run (5, 'S') + run (30, '.') + run (5, 'S') + run (10, '.');
    // clang-format off
    std::vector<Case> const cases {
        { "ten leading windows are trimmed to 0.3 s",
          run (10, '.') + run (10, 'S'), false, true, { { 0.0, 0.7 } } },
        { "nine leading windows are kept",
          run (9, '.') + run (10, 'S'), false, true, {} },
        { "ten trailing windows are trimmed to 0.3 s",
          run (10, 'S') + run (10, '.'), false, true, { { 1.3, 2.0 } } },
        { "nine trailing windows are kept",
          run (10, 'S') + run (9, '.'), false, true, {} },
        { "a pause of exactly the minimum is shortened",
          run (5, 'S') + run (20, '.') + run (5, 'S'), true, false, { { 0.8, 2.2 } } },
        { "a pause one window short of the minimum is kept",
          run (5, 'S') + run (19, '.') + run (5, 'S'), true, false, {} },
        // 2.3 - 0.3 is a little below 2.0 in floating point.
        { "a minimum pause from 0.3 s to 2.3 s is shortened",
          run (3, 'S') + run (20, '.') + run (3, 'S'), true, false, { { 0.6, 2.0 } } },
        { "a shorter minimum keeps the shorter retained pause",
          run (5, 'S') + run (10, '.') + run (5, 'S'), true, false, { { 0.65, 1.35 } }, 1.0, 0.3 },
        { "trimming edges never cuts interior pauses",
          edgesAndMiddle, false, true, { { 0.0, 0.7 }, { 5.3, 6.0 } } },
        { "shortening pauses never cuts the edges",
          edgesAndMiddle, true, false, { { 1.8, 4.2 } } },
        { "both options cut edges and pauses in time order",
          edgesAndMiddle, true, true, { { 0.0, 0.7 }, { 1.8, 4.2 }, { 5.3, 6.0 } } },
        { "an entirely quiet recording is kept",
          run (50, '.'), true, true, {} },
        { "digital silence is quiet",
          run (5, 'S') + run (20, 'z') + run (5, 'S'), true, false, { { 0.8, 2.2 } } },
        { "a raised threshold admits louder room tone",
          run (5, 'S') + run (20, 'L') + run (5, 'S'), true, false, { { 0.8, 2.2 } }, 2.0, 0.6, -40.0 },
        { "room tone above the default threshold is kept",
          run (5, 'S') + run (20, 'L') + run (5, 'S'), true, false, {} },
    };
    // clang-format on
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = pauseSettings (c.shorten, c.trim);
        s.minimumPause = c.minimumPause;
        s.retainedPause = c.retainedPause;
        s.pauseThresholdDb = c.thresholdDb;
        expectCuts (planSilenceCuts (analysisOf (c.pattern), s), c.cuts);
    }
}

TEST (PausePlan, OnlyUnclaimedQuietWindowsContinueARun)
{
    // A 2.5 s pause with one window in its middle: when that window is not quiet, the two halves of
    // 1.2 s are each too short to be shortened.
    struct Case
    {
        char const* name;
        char middle;
        bool continuesRun;
    };
    std::vector<Case> const cases{
        { "speech at confidence 0.5", 's', false }, { "music at confidence 0.5", 'm', false },
        { "a mix at confidence 0.5", 'x', false },  { "effects at confidence 0.5", 'e', false },
        { "speech at confidence 0.49", 'w', true }, { "confident Uncertain", 'U', true },
        { "confident Quiet", 'q', true },           { "RMS equal to the threshold", 'r', false },
        { "a click at -39 dB", 'k', false },        { "a click at -41 dB", 'n', true },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto const a =
            analysisOf (run (5, 'S') + run (12, '.') + run (1, c.middle) + run (12, '.') + run (5, 'S'));
        auto const plan = planSilenceCuts (a, pauseSettings (true, true));
        expectCuts (plan, c.continuesRun ? Times{ { 0.8, 2.7 } } : Times{});
    }
}

TEST (PausePlan, ProtectedRangesEndARun)
{
    struct Case
    {
        char const* name;
        std::string pattern;
        TimeRange protectedRange;
        Times cuts;
    };
    std::string const longPause = run (10, 'S') + run (40, '.') + run (10, 'S'); // quiet from 1.0 s to 5.0 s
    std::vector<Case> const cases{
        { "unprotected", longPause, { 7.0, 8.0 }, { { 1.3, 4.7 } } },
        // Window 3.5..3.6 s is protected: the 2.5 s before it still qualify, the 1.4 s after it do not.
        { "a protected range splits the pause", longPause, { 3.52, 3.55 }, { { 1.3, 3.2 } } },
        { "a range ending where the pause starts", longPause, { 0.95, 1.0 }, { { 1.3, 4.7 } } },
        // The last window ends at the duration, so a range past its start protects it.
        { "a range over the last window", run (10, 'S') + run (10, '.'), { 1.95, 2.5 }, {} },
        { "a range after the end", run (10, 'S') + run (10, '.'), { 2.0, 2.5 }, { { 1.3, 2.0 } } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = pauseSettings (true, true);
        s.protectedRanges = { c.protectedRange };
        expectCuts (planSilenceCuts (analysisOf (c.pattern), s), c.cuts);
    }
}

TEST (PausePlan, SpansKeepEverythingBetweenActiveCuts)
{
    auto const a = analysisOf (run (10, '.') + run (5, 'S') + run (30, '.') + run (5, 'S') + run (10, '.'));
    auto const plan = planSilenceCuts (a, pauseSettings (true, true));
    EXPECT_DOUBLE_EQ (plan.sourceDuration, 6.0);
    EXPECT_TRUE (plan.hasCuts());
    // The leading cut starts at 0 and the trailing cut ends at the duration: no span before or after them.
    expectSpans (plan, { { 0.7, 1.8 }, { 4.2, 5.3 } });
}

TEST (PausePlan, WithoutEditingOneSpanCoversTheRecording)
{
    auto const plan = planSilenceCuts (
        analysisOf (run (10, '.') + run (5, 'S') + run (30, '.') + run (5, 'S')), Settings());
    EXPECT_TRUE (plan.cuts.empty());
    EXPECT_FALSE (plan.hasCuts());
    expectSpans (plan, { { 0.0, 5.0 } });

    auto const empty = planSilenceCuts (Analysis(), pauseSettings (true, true));
    EXPECT_TRUE (empty.cuts.empty());
    EXPECT_TRUE (empty.spans.empty());
    EXPECT_DOUBLE_EQ (empty.outputDuration, 0.0);
}

TEST (PausePlan, RestoredPausesStayListedButInactive)
{
    auto const a = analysisOf (run (10, '.') + run (5, 'S') + run (30, '.') + run (5, 'S') + run (10, '.'));
    struct Case
    {
        char const* name;
        std::vector<TimeRange> restored;
        std::vector<bool> active;
        Times spans;
    };
    std::vector<Case> const cases{
        { "the interior pause", { { 2.0, 2.5 } }, { true, false, true }, { { 0.7, 5.3 } } },
        { "a range touching the pause only at its end",
          { { 4.2, 4.5 } },
          { true, true, true },
          { { 0.7, 1.8 }, { 4.2, 5.3 } } },
        { "every pause",
          { { 0.0, 0.1 }, { 3.0, 3.1 }, { 5.9, 6.0 } },
          { false, false, false },
          { { 0.0, 6.0 } } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = pauseSettings (true, true);
        s.restoredPauses = c.restored;
        auto const plan = planSilenceCuts (a, s);
        ASSERT_EQ (plan.cuts.size(), c.active.size());
        bool anyActive = false;
        for (size_t k = 0; k < c.active.size(); ++k)
        {
            EXPECT_EQ (plan.cuts[k].active, c.active[k]) << "cut " << k;
            anyActive = anyActive || c.active[k];
        }
        EXPECT_EQ (plan.hasCuts(), anyActive);
        expectSpans (plan, c.spans);
    }
}

TEST (PausePlan, CutsLieOnTheSampleGrid)
{
    // At 44.1 kHz half of a 0.61 s retained pause is not a whole number of samples.
    auto const a = analysisOf (run (5, 'S') + run (30, '.') + run (5, 'S') + run (15, '.'), 44100.0);
    auto s = pauseSettings (true, true);
    s.retainedPause = 0.61;
    auto const plan = planSilenceCuts (a, s);
    ASSERT_EQ (plan.cuts.size(), 2u);
    Times const unrounded{ { 0.5 + 0.305, 3.5 - 0.305 }, { 4.0 + 0.3, 5.5 } };
    for (size_t k = 0; k < 2; ++k)
    {
        for (auto [time, ideal] : { std::pair{ plan.cuts[k].start, unrounded[k].first },
                                    std::pair{ plan.cuts[k].end, unrounded[k].second } })
        {
            double const samples = time * 44100.0;
            EXPECT_NEAR (samples, std::round (samples), 1e-6) << "cut " << k;
            EXPECT_LE (std::abs (time - ideal), 0.5 / 44100.0 + 1e-12) << "cut " << k;
        }
    }
    EXPECT_EQ (plan.cuts[1].end, a.duration);

    // Without a sample rate there is no grid to round to.
    auto unknownRate = a;
    unknownRate.sampleRate = 0.0;
    auto const ungridded = planSilenceCuts (unknownRate, s);
    ASSERT_EQ (ungridded.cuts.size(), 2u);
    EXPECT_NEAR (ungridded.cuts[0].start, 0.805, 1e-12);
    EXPECT_NEAR (ungridded.cuts[0].end, 3.195, 1e-12);
}

TEST (PausePlan, OutOfRangeSettingsAreRejected)
{
    struct Case
    {
        char const* name;
        double minimumPause, retainedPause, thresholdDb;
        bool valid;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    std::vector<Case> const cases{
        { "defaults", 2.0, 0.6, -50.0, true },
        { "lowest limits", 0.5, 0.3, -80.0, true },
        { "highest threshold", 8.0, 0.9, -35.0, true },
        { "retained equal to minimum", 2.0, 2.0, -50.0, false },
        { "retained above minimum", 1.0, 1.5, -50.0, false },
        { "threshold -34 dB", 2.0, 0.6, -34.0, false },
        { "threshold -81 dB", 2.0, 0.6, -81.0, false },
        { "minimum 0.4 s", 0.4, 0.3, -50.0, false },
        { "retained 0.29 s", 2.0, 0.29, -50.0, false },
        { "minimum not a number", nan, 0.6, -50.0, false },
        { "retained infinite", 2.0, inf, -50.0, false },
        { "threshold not a number", 2.0, 0.6, nan, false },
    };
    auto const a = analysisOf (run (5, 'S') + run (30, '.') + run (5, 'S'));
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Validation comes first, also when neither option is on.
        for (bool const editing : { false, true })
        {
            auto s = pauseSettings (editing, editing);
            s.minimumPause = c.minimumPause;
            s.retainedPause = c.retainedPause;
            s.pauseThresholdDb = c.thresholdDb;
            if (c.valid)
                EXPECT_NO_THROW (planSilenceCuts (a, s));
            else
                test::expectError ([&] { planSilenceCuts (a, s); }, pauseMessage);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Mapping between the source and the shortened timeline

namespace
{
/** 10 s of source with [0, 1), [4, 6) and [9, 10) cut: source 1..4 plays at 0..3, source 6..9 at 3..6. */
EditPlan threeCutPlan()
{
    EditPlan p;
    p.sourceDuration = 10.0;
    p.outputDuration = 6.0;
    p.cuts = { { 0.0, 1.0, true }, { 4.0, 6.0, true }, { 9.0, 10.0, true } };
    p.spans = { { 1.0, 4.0, 0.0 }, { 6.0, 9.0, 3.0 } };
    return p;
}
} // namespace

TEST (EditMapping, SourceToOutput)
{
    auto const plan = threeCutPlan();
    std::vector<std::pair<double, double>> const cases{
        { -1.0, 0.0 }, // clamped to 0, which lies in the leading cut
        { 0.5, 0.0 },  { 1.0, 0.0 }, { 2.5, 1.5 },   { 4.0, 3.0 }, // a time inside a cut maps to the junction
        { 5.0, 3.0 },  { 6.0, 3.0 }, { 7.25, 4.25 }, { 9.0, 6.0 }, { 9.5, 6.0 },
        { 12.0, 6.0 }, // past the last span: the output's end
    };
    for (auto [source, output] : cases)
        EXPECT_DOUBLE_EQ (plan.toOutput (source), output) << "source " << source;
}

TEST (EditMapping, OutputToSource)
{
    auto const plan = threeCutPlan();
    std::vector<std::pair<double, double>> const cases{
        { -2.0, 1.0 },                              // the source position of output time 0
        { 0.0, 1.0 },   { 1.5, 2.5 }, { 3.0, 6.0 }, // the junction belongs to the span after the cut
        { 4.25, 7.25 }, { 6.0, 9.0 }, { 8.0, 9.0 }, // past the end: the last kept source time
    };
    for (auto [output, source] : cases)
        EXPECT_DOUBLE_EQ (plan.toSource (output), source) << "output " << output;
}

TEST (EditMapping, PlannedCutsMapToTheirJunctionAndBack)
{
    auto const plan = planSilenceCuts (
        analysisOf (run (5, 'S') + run (30, '.') + run (5, 'S') + run (25, '.') + run (5, 'S')),
        pauseSettings (true, false));
    ASSERT_EQ (plan.cuts.size(), 2u);
    for (auto const& cut : plan.cuts)
    {
        double const junction = plan.toOutput (cut.start);
        EXPECT_DOUBLE_EQ (plan.toOutput (0.5 * (cut.start + cut.end)), junction);
        EXPECT_DOUBLE_EQ (plan.toOutput (cut.end), junction);
        EXPECT_DOUBLE_EQ (plan.toSource (junction), cut.end);
    }
    for (double const t : { 0.0, 0.7, 3.3, 4.0, 6.9 })
        EXPECT_NEAR (plan.toSource (plan.toOutput (t)), t, 1e-12) << "source " << t;
}

TEST (EditMapping, WithoutCutsBothTimelinesAreTheSameAndClamped)
{
    auto const plan = planSilenceCuts (analysisOf (run (40, 'S')), pauseSettings (true, true));
    EXPECT_FALSE (plan.hasCuts());
    for (auto [in, mapped] : { std::pair{ -1.0, 0.0 }, std::pair{ 1.25, 1.25 }, std::pair{ 5.0, 4.0 } })
    {
        EXPECT_DOUBLE_EQ (plan.toOutput (in), mapped);
        EXPECT_DOUBLE_EQ (plan.toSource (in), mapped);
    }

    EditPlan const empty;
    EXPECT_DOUBLE_EQ (empty.toSource (3.0), 0.0);
    EXPECT_DOUBLE_EQ (empty.toOutput (3.0), 0.0);
}

TEST (EditMapping, HasCutsLooksForAnActiveCut)
{
    EditPlan plan;
    EXPECT_FALSE (plan.hasCuts());
    plan.cuts = { { 1.0, 2.0, false } };
    EXPECT_FALSE (plan.hasCuts());
    plan.cuts.push_back ({ 3.0, 4.0, true });
    EXPECT_TRUE (plan.hasCuts());
}

// ---------------------------------------------------------------------------------------------------------------
// Rendering

namespace
{
/** A plan over frames [0, total) at rate that keeps the given frame ranges. */
EditPlan planKeeping (juce::int64 total, double rate,
                      std::vector<std::pair<juce::int64, juce::int64>> const& kept)
{
    EditPlan p;
    p.sourceDuration = (double) total / rate;
    juce::int64 previous = 0;
    juce::int64 out = 0;
    for (auto [a, b] : kept)
    {
        if (a > previous)
            p.cuts.push_back ({ (double) previous / rate, (double) a / rate, true });
        p.spans.push_back ({ (double) a / rate, (double) b / rate, (double) out / rate });
        out += b - a;
        previous = b;
    }
    if (previous < total)
        p.cuts.push_back ({ (double) previous / rate, p.sourceDuration, true });
    p.outputDuration = (double) out / rate;
    return p;
}

/** Left channel rises from 0.25 to 0.75 over the file, right channel is the left one times -0.5,
    so every sample tells where it came from. */
test::Generator slope (juce::int64 total)
{
    return [total] (int channel, juce::int64 frame)
    {
        float const v = (float) (0.25 + 0.5 * (double) frame / (double) total);
        return channel == 0 ? v : -0.5f * v;
    };
}

void render (juce::File const& in, juce::File const& out, EditPlan const& plan,
             ProgressCallback progress = {})
{
    std::atomic<bool> cancel{ false };
    renderEdits (in, out, plan, cancel, std::move (progress));
}
} // namespace

TEST (EditRender, SingleSpanReproducesTheInput)
{
    for (auto [rate, channels] : { std::pair{ 48000.0, 2 }, std::pair{ 44100.0, 1 } })
    {
        SCOPED_TRACE (rate);
        TempDir tmp;
        juce::int64 const frames = 20000; // more than two blocks
        auto const in = test::writeWav (tmp.file ("in.wav"), rate, channels, frames, test::noise (-6.0));
        std::atomic<bool> cancel{ false };
        auto const a = Engine().analyze (in, cancel, {}, false);
        auto const plan = planSilenceCuts (a, Settings());
        ASSERT_EQ (plan.spans.size(), 1u);

        auto const out = tmp.file ("out.wav");
        render (in, out, plan);
        EXPECT_TRUE (test::readAll (out) == test::readAll (in));
        auto const r = detail::reader (out);
        EXPECT_EQ (r->bitsPerSample, 32u);
        EXPECT_TRUE (r->usesFloatingPointData);
        EXPECT_DOUBLE_EQ (r->sampleRate, rate);
    }
}

TEST (EditRender, JoinsFadeOutThenInOverFiveMilliseconds)
{
    struct Case
    {
        double rate;
        int fade;
    };
    for (auto const c : { Case{ 48000.0, 240 }, Case{ 44100.0, 221 } })
    {
        SCOPED_TRACE (c.rate);
        TempDir tmp;
        juce::int64 const total = 60000;
        auto const in = test::writeWav (tmp.file ("in.wav"), c.rate, 2, total, slope (total));
        auto const out = tmp.file ("out.wav");
        // Keeps two spans that cross block boundaries; the first 0 and the last 10000 frames are cut.
        render (in, out, planKeeping (total, c.rate, { { 0, 20000 }, { 30000, 50000 } }));

        auto const source = test::readAll (in);
        auto const edited = test::readAll (out);
        ASSERT_EQ (edited[0].size(), 40000u);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            auto const& s = source[ch];
            auto const& e = edited[ch];
            // Unfaded stretches are exact copies; the start of the first and end of the last span have no
            // fade.
            auto const fade = (size_t) c.fade;
            for (size_t const i : std::vector<size_t>{ 0, 10000, 19999 - fade })
                EXPECT_EQ (e[i], s[i]) << "output " << i;
            for (size_t const i : std::vector<size_t>{ 20000 + fade, 30000, 39999 })
                EXPECT_EQ (e[i], s[i + 10000]) << "output " << i;

            // The last sample before the join and the first after it are silent.
            EXPECT_EQ (e[19999], 0.0f);
            EXPECT_EQ (e[20000], 0.0f);
            for (int k = 0; k <= c.fade; ++k)
            {
                double const gain = (double) k / c.fade;
                EXPECT_NEAR (e[19999 - (size_t) k], s[19999 - (size_t) k] * gain, 1e-6) << "fade-out " << k;
                EXPECT_NEAR (e[20000 + (size_t) k], s[30000 + (size_t) k] * gain, 1e-6) << "fade-in " << k;
            }
        }
    }
}

TEST (EditRender, SpanShorterThanTwoFadesIsFadedOverItsWholeLength)
{
    TempDir tmp;
    double const rate = 48000.0;
    juce::int64 const total = 40000;
    auto const in =
        test::writeWav (tmp.file ("in.wav"), rate, 1, total, [] (int, juce::int64) { return 0.5f; });
    auto const out = tmp.file ("out.wav");
    render (in, out, planKeeping (total, rate, { { 0, 10000 }, { 20000, 20100 }, { 30000, 40000 } }));

    auto const e = test::readAll (out)[0];
    ASSERT_EQ (e.size(), 20100u);
    // 100 samples between two joins: a triangle that rises and falls at the fade slope of 1/240 per sample.
    for (size_t k = 0; k < 100; ++k)
        EXPECT_NEAR (e[10000 + k], 0.5 * (double) std::min (k, 99 - k) / 240.0, 1e-7) << "sample " << k;
}

TEST (EditRender, PlannedEditKeepsTheContentInPlace)
{
    // Tone, 3 s of silence, tone, 1.5 s of trailing silence; both options on and an odd retained pause,
    // so the span boundaries are rounded at 44.1 kHz.
    TempDir tmp;
    double const rate = 44100.0;
    auto const tone = test::sine (440.0, -20.0, rate);
    auto const source = [&] (int channel, juce::int64 frame)
    {
        double const t = (double) frame / rate;
        return (t < 1.0 || (t >= 4.0 && t < 5.0)) ? tone (channel, frame) : 0.0f;
    };
    auto const in = test::writeWav (tmp.file ("in.wav"), rate, 1, (juce::int64) (6.5 * rate), source);
    std::atomic<bool> cancel{ false };
    auto s = pauseSettings (true, true);
    s.retainedPause = 0.61;
    auto const plan = planSilenceCuts (Engine().analyze (in, cancel, {}, false), s);
    ASSERT_EQ (plan.cuts.size(), 2u);
    ASSERT_EQ (plan.spans.size(), 2u);

    auto const out = tmp.file ("out.wav");
    render (in, out, plan);
    auto const input = test::readAll (in)[0];
    auto const edited = test::readAll (out)[0];

    size_t expectedLength = 0;
    for (auto const& span : plan.spans)
        expectedLength +=
            (size_t) (std::llround (span.sourceEnd * rate) - std::llround (span.sourceStart * rate));
    EXPECT_EQ (edited.size(), expectedLength);
    EXPECT_LE (std::abs ((double) edited.size() - plan.outputDuration * rate), (double) plan.spans.size());

    // Away from the joins, every source time is heard at the output time the plan maps it to.
    for (double const t : { 0.5, 4.5 })
        EXPECT_EQ (edited[(size_t) std::llround (plan.toOutput (t) * rate)],
                   input[(size_t) std::llround (t * rate)])
            << "source " << t;
}

TEST (EditRender, PlanForAnotherLengthIsRefusedBeforeWriting)
{
    double const rate = 48000.0;
    juce::int64 const total = 48000;
    for (double const offset : { 2.0, -2.0, 0.5 })
    {
        SCOPED_TRACE (offset);
        TempDir tmp;
        auto const in = test::writeWav (tmp.file ("in.wav"), rate, 1, total, slope (total));
        auto plan = planKeeping (total, rate, { { 0, total } });
        plan.sourceDuration += offset / rate;
        auto const out = tmp.file ("out.wav");
        if (std::abs (offset) > 1.0)
        {
            test::expectError ([&] { render (in, out, plan); }, "Edit timeline does not match input");
            EXPECT_FALSE (out.exists());
        }
        else
        {
            render (in, out, plan);
            EXPECT_TRUE (test::readAll (out) == test::readAll (in));
        }
    }
}

TEST (EditRender, ReportsProgressAndStopsWhenCancelled)
{
    TempDir tmp;
    double const rate = 48000.0;
    juce::int64 const total = 3 * 8192 + 100;
    auto const in = test::writeWav (tmp.file ("in.wav"), rate, 2, total, slope (total));
    auto const plan = planKeeping (total, rate, { { 0, 10000 }, { 12000, total } });

    std::vector<double> fractions;
    render (in, tmp.file ("done.wav"), plan,
            [&] (double fraction, juce::String const& text)
            {
                EXPECT_EQ (text, "Shortening pauses");
                fractions.push_back (fraction);
            });
    ASSERT_EQ (fractions.size(), 4u); // 10000 frames in two blocks, 12676 in two
    for (size_t k = 1; k < fractions.size(); ++k)
        EXPECT_GT (fractions[k], fractions[k - 1]);
    EXPECT_NEAR (fractions.back(), 1.0, 1e-12);

    // Raised during the first block: the next block is never read.
    std::atomic<bool> cancel{ false };
    int calls = 0;
    test::expectError (
        [&]
        {
            renderEdits (in, tmp.file ("cancelled.wav"), plan, cancel,
                         [&] (double, juce::String const&)
                         {
                             ++calls;
                             cancel = true;
                         });
        },
        "Cancelled");
    EXPECT_EQ (calls, 1);

    test::expectError ([&] { renderEdits (in, tmp.file ("never.wav"), plan, cancel, {}); }, "Cancelled");
}
