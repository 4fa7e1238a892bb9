/*
 * Runs the mastering engine from end to end on small generated WAV files and checks what it
 * delivers, what it reports and what it leaves on disk. Inputs and outputs go in one temporary
 * folder, while the engine's own temporary files are sent to another that is searched for
 * leftovers afterwards. Results can own files there, so those searches come after the result has
 * gone out of scope. Tests built on synthetic speech are skipped when the voice files could not be
 * made. Several tests compare the engine with itself: a second analysis, a fresh preview or a
 * hand-written sequence of passes must give equal values or bytes.
 */
#include "deliver/Exports.h"
#include "Fixtures.h"
#include "render/Render.h"
#include "vantorell/Editing.h"

#include <cstdlib>
#include <sys/stat.h>

using namespace vantorell;
using test::bytes;
using test::TempDir;

namespace
{
/** Points the engine's temporary files at a private folder, so that leftovers can be counted. */
class Pipeline : public ::testing::Test
{
protected:
    // The override starts here and not at construction, so it spans exactly one test body. It
    // needs scratch, which already exists as a member by now.
    void SetUp() override { redirect.emplace (scratch.dir); }
    // Ends the override while scratch still exists, because the members are destroyed only after
    // TearDown.
    void TearDown() override { redirect.reset(); }

    // Looks only at the top level of the scratch folder and only for names that begin with
    // VANTORELL-. Files beside the output, such as the hidden .part files, are outside this search
    // and need their own.
    juce::StringArray leftovers() const
    {
        juce::StringArray names;
        for (auto const& f : scratch.dir.findChildFiles (juce::File::findFiles, false, "VANTORELL-*"))
            names.add (f.getFileName());
        return names;
    }

    /** Two voices 12 dB apart with two 3-second pauses, 48 kHz stereo, 24 bits. */
    juce::File speech()
    {
        // Both voices are needed. If either file was not made, speech() returns an empty File,
        // which does not exist on disk, and the caller tests for that and skips.
        auto const a = test::makeSpeech (files.file ("a.wav"),
                                         "Welcome back to the show. Today we talk about the "
                                         "history of radio and how small stations found their voice.");
        auto const b = test::makeSpeech (files.file ("b.wav"),
                                         "Thanks for having me. It is a pleasure to be here and to "
                                         "talk about something I love so much.",
                                         48000, 2, "en+f3");
        if (! a.existsAsFile() || ! b.existsAsFile())
            return {};
        auto const voiceA = test::readAll (a), voiceB = test::readAll (b);
        std::vector<float> mono;
        auto append = [&] (std::vector<float> const& v, float gain)
        {
            for (auto x : v)
                mono.push_back (x * gain);
        };
        // 3 * 48000 = 144000 zero samples, which are three seconds at the 48 kHz the file is
        // written with.
        auto pause = [&] { mono.insert (mono.end(), 3 * 48000, 0.0f); };
        append (voiceA[0], 1.0f);
        pause();
        // 10^(-12/20) is about 0.251, so the second voice is scaled to a quarter of its amplitude,
        // relative to its own level as synthesised.
        append (voiceB[0], (float) std::pow (10.0, -12.0 / 20.0));
        pause();
        append (voiceA[0], 1.0f);
        // The channel index is ignored, so both channels carry the same samples.
        return test::writeWav (
            files.file ("speech.wav"), 48000, 2, (juce::int64) mono.size(),
            [&] (int, juce::int64 i) { return mono[(size_t) i]; }, 24);
    }

    // The cancel flag is local and stays false, so the run either finishes or throws. Tests that
    // cancel or watch progress call the engine directly instead.
    Result run (juce::File const& in, juce::File const& out, Settings const& s)
    {
        std::atomic<bool> cancel{ false };
        return Engine().process (in, out, s, cancel, {});
    }

    // The order matters: members are destroyed in reverse, so an override that is still active
    // ends before the folder it points to goes.
    TempDir scratch, files;
    std::optional<test::TemporaryDirectoryOverride> redirect;
};

} // namespace

// Covers the two ways an output can clash: it is the input itself, or another file that is already
// there. Both must give the same error.
TEST_F (Pipeline, RefusesAnExistingOrSameOutputBeforeAnyWork)
{
    auto const in = test::writeWav (files.file ("in.wav"), 48000, 2, 48000, test::noise (-20));
    auto const existing = files.file ("existing.wav");
    existing.replaceWithText ("keep me");
    for (auto const& out : { in, existing })
    {
        std::atomic<bool> cancel{ false };
        // Set by the first progress call. If it is still false after the error, the refusal came
        // before any reported step.
        bool progressed = false;
        test::expectError (
            [&] {
                Engine().process (in, out, {}, cancel,
                                  [&] (double, juce::String const&) { progressed = true; });
            },
            "Choose a new output filename; existing files are never overwritten");
        EXPECT_FALSE (progressed);
    }
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
}

// Tries values on and just past each limit. The refused cases must throw and leave no output, and
// the accepted ones must deliver a file.
TEST_F (Pipeline, LoudnessSettingsAreValidated)
{
    auto const in = test::writeWav (files.file ("in.wav"), 48000, 1, 24000, test::noise (-20));
    struct Case
    {
        double target, ceiling;
        int bits;
        bool accepted;
    };
    // Numbers the outputs so that each case gets a name of its own; a name used by an earlier
    // accepted case would be refused as an existing file.
    int n = 0;
    // The limits are inclusive: a target of -60 passes and -61 does not, a ceiling of 0 passes and
    // 0.1 does not. NaN has its own case because every ordered comparison with it is false, so a
    // check written as "below the minimum or above the maximum" would let it through. Minus
    // infinity tests that the ceiling has a lower bound too.
    for (auto c : { Case{ -61, -1, 24, false }, Case{ 0.5, -1, 24, false }, Case{ -16, 0.1, 24, false },
                    Case{ -16, -1, 32, false }, Case{ std::nan (""), -1, 24, false },
                    Case{ -16, -INFINITY, 24, false }, Case{ -60, -1, 16, true }, Case{ -16, 0, 24, true },
                    // the catalogue's range of targets is the engine's
                    Case{ customTargetMaximum, -1, 24, true }, Case{ customTargetMaximum + 0.5, -1, 24, false } })
    {
        Settings s;
        s.targetLUFS = c.target;
        s.truePeakCeiling = c.ceiling;
        s.bitDepth = c.bits;
        auto const out = files.file ("out" + juce::String (n++) + ".wav");
        if (c.accepted)
            EXPECT_NO_THROW (run (in, out, s)) << c.target << " " << c.ceiling << " " << c.bits;
        else
            test::expectError ([&] { run (in, out, s); }, "Invalid loudness settings");
        EXPECT_EQ (out.existsAsFile(), c.accepted);
    }
}

// Runs the same recording at three targets. Without pause shortening the timeline is unchanged, so
// the original serves as the comparison and no extra file is made for it.
TEST_F (Pipeline, SpeechReachesTheTargetUnderTheCeiling)
{
    auto const in = speech();
    if (! in.existsAsFile())
        GTEST_SKIP() << "espeak-ng or sox missing";
    for (double target : { -16.0, -18.0, -23.0 })
    {
        Settings s;
        s.targetLUFS = target;
        auto const out = files.file ("out" + juce::String (target) + ".wav");
        auto const r = run (in, out, s);
        // Loudness gets half a unit of tolerance either way, while the true peak may pass the
        // ceiling by only 0.01 dB, to absorb rounding in the measurement.
        EXPECT_NEAR (r.processed.integratedLufs, target, 0.5);
        EXPECT_LE (r.processed.truePeakDb, -1.0 + 0.01);
        EXPECT_EQ (r.message, "Export verified against loudness and true-peak measurements.");
        EXPECT_EQ (r.previewFile, out);
        EXPECT_EQ (r.comparisonAsset, nullptr);
        EXPECT_EQ (r.comparison.windows.size(), r.original.windows.size());
        EXPECT_EQ (r.comparison.integratedLufs, r.original.integratedLufs);

        std::atomic<bool> cancel{ false };
        // Measures the delivered file from scratch. The equality below is exact and not
        // approximate, so reporting figures taken from an earlier stage of the chain would show up
        // here.
        auto const again = Engine().analyze (out, cancel, {}, false);
        EXPECT_EQ (again.integratedLufs, r.processed.integratedLufs)
            << "the result describes the delivered file";
    }
    EXPECT_TRUE (leftovers().isEmpty()) << leftovers().joinIntoString (", ");
}

TEST_F (Pipeline, ShortenedPausesAreReportedAndSharedWithTheComparison)
{
    auto const in = speech();
    if (! in.existsAsFile())
        GTEST_SKIP() << "espeak-ng or sox missing";
    Settings s;
    s.shortenPauses = true;
    double removed = 0.0;
    {
        // The result lives in this inner scope because it holds the comparison file through
        // comparisonAsset. The leftovers check after the scope would find that file if the result
        // were still alive.
        auto const r = run (in, files.file ("out.wav"), s);
        ASSERT_TRUE (r.edits.hasCuts());
        removed = r.edits.sourceDuration - r.edits.outputDuration;
        // Two pauses of 3 s may each keep at most 0.6 s, so at least 2 * 2.4 = 4.8 s must go, less
        // 0.01 s of tolerance.
        EXPECT_GE (removed, 2 * (3.0 - 0.6) - 0.01);
        EXPECT_TRUE (r.message.endsWith (" Shortened pauses: " + juce::String (removed, 1) + " s removed."))
            << r.message;
        ASSERT_NE (r.comparisonAsset, nullptr);
        EXPECT_TRUE (r.comparisonAsset->file.existsAsFile());
        EXPECT_TRUE (r.comparisonAsset->file.getFileName().startsWith ("VANTORELL-comparison-"));
        // The comparison is cut in the same places as the processed audio. Equal durations are
        // what let the two be played against each other at the same position.
        EXPECT_NEAR (r.comparison.duration, r.processed.duration, 1e-3);
        // Two sample periods at 48 kHz, about 42 microseconds: the cut times are in seconds, but
        // the file can only hold whole samples.
        EXPECT_NEAR (r.processed.duration, r.edits.outputDuration, 2.0 / 48000);
    }
    EXPECT_TRUE (leftovers().isEmpty()) << "the comparison file goes with the result";
}

// After an edit that leaves the measurement of the input as it was (a pause kept), the next preview
// takes it from the last one instead of reading the input again, and gives the same file.
TEST_F (Pipeline, APreviewAfterAPauseIsKeptReusesTheMeasurementAndGivesTheSameFile)
{
    auto const in = speech();
    if (! in.existsAsFile())
        GTEST_SKIP() << "espeak-ng or sox missing";
    Settings s;
    s.shortenPauses = true;
    std::atomic<bool> cancel{ false };
    auto const first = Engine().preview (in, s, cancel, {});
    ASSERT_TRUE (first.edits.hasCuts());

    auto kept = s;
    // Restores the first pause by giving back the exact start and end of its cut. The cut stays in
    // the list but becomes inactive, which is why the checks below compare the number of cuts and
    // then look at the active flag of the first.
    kept.restoredPauses = { { first.edits.cuts[0].start, first.edits.cuts[0].end } };
    EXPECT_TRUE (Engine::measurementStillHolds (first, kept));
    juce::StringArray steps;
    // A negative value means that no progress has been reported yet; only the first fraction is
    // kept.
    double firstFraction = -1.0;
    auto const again = Engine().preview (
        in, kept, cancel,
        [&] (double fraction, juce::String const& step)
        {
            if (firstFraction < 0.0)
                firstFraction = fraction;
            steps.addIfNotAlreadyThere (step);
        },
        first);
    // The reference: the same settings with no earlier result passed in, so everything is measured
    // again. Equal bytes show that reuse saves time without changing the audio.
    auto const fresh = Engine().preview (in, kept, cancel, {});
    EXPECT_EQ (steps[0], "Using the earlier analysis") << steps.joinIntoString (", ");
    EXPECT_GT (firstFraction, 0.15) << "the input is not read for measuring again: the job starts past that step";
    EXPECT_EQ (bytes (again.previewFile), bytes (fresh.previewFile));
    EXPECT_EQ (again.edits.cuts.size(), fresh.edits.cuts.size());
    EXPECT_FALSE (again.edits.cuts[0].active);
    EXPECT_DOUBLE_EQ (again.processed.integratedLufs, fresh.processed.integratedLufs);

    // What the measurement depends on changed: it is made again.
    struct Case
    {
        char const* what;
        std::function<void (Settings&)> change;
        bool holds;
    };
    // The target and the marked spans act after the measurement, so it still holds when they
    // change. The ceiling and noise reduction must each make it invalid.
    Case const cases[] = {
        { "target", [] (Settings& x) { x.targetLUFS = -19.0; }, true },
        { "a marked span", [] (Settings& x) { x.protectedRanges = { { 1.0, 2.0 } }; }, true },
        { "ceiling", [] (Settings& x) { x.truePeakCeiling = -2.0; }, false },
        { "noise reduction", [] (Settings& x) { x.noiseReduction = NoiseReduction::Light; }, false },
    };
    for (auto const& c : cases)
    {
        // Each case starts from a new copy of kept, so the changes do not add up and a failure
        // points to one setting.
        auto changed = kept;
        c.change (changed);
        EXPECT_EQ (Engine::measurementStillHolds (first, changed), c.holds) << c.what;
    }
    Settings plain; // no content estimates were needed for this one
    plain.speechAware = false;
    auto const without = Engine().preview (in, plain, cancel, {});
    EXPECT_FALSE (Engine::measurementStillHolds (without, s)) << "content estimates are missing";
}

// The pipeline fuses some passes for speed; its output must be exactly what the plain sequence of
// renders and measurements gives.
TEST_F (Pipeline, SameBytesAsTheStraightforwardSequenceOfPasses)
{
    auto const in = speech();
    if (! in.existsAsFile())
        GTEST_SKIP() << "espeak-ng or sox missing";
    struct Case
    {
        bool shorten;
        int bits;
    };
    // Covers 16 bits with and without cuts, since cuts add a pass, and 24 bits without them.
    for (auto [shorten, bits] : { Case{ false, 16 }, Case{ true, 16 }, Case{ false, 24 } })
    {
        Settings s;
        s.shortenPauses = shorten;
        s.bitDepth = bits;
        auto const out =
            files.file ("fused-" + juce::String ((int) shorten) + "-" + juce::String (bits) + ".wav");
        auto const r = run (in, out, s);

        std::atomic<bool> cancel{ false };
        Engine engine;
        // The reference sequence starts here. The last argument asks for the content estimates,
        // which the later measurements of rendered files leave out. makeEnvelope then completes
        // original in place, so it has to run before the cuts are planned and before the first
        // render.
        auto original = engine.analyze (in, cancel, {}, true);
        Engine::makeEnvelope (original, s);
        auto const plan = planSilenceCuts (original, s);
        TempDir work;
        auto const a = work.file ("a.wav"), b = work.file ("b.wav"), c = work.file ("c.wav"),
                   d = work.file ("d.wav");
        // First pass: the input with no overall gain, written at 32 bits so that the requested bit
        // depth is applied only once, in the last render.
        detail::render (in, a, original, s, 0.0, true, cancel, {}, 32, false);
        // w is the file that the gain passes read: the first render, or its shortened copy when
        // there are cuts.
        auto w = a;
        if (plan.hasCuts())
        {
            renderEdits (a, d, plan, cancel, {});
            w = d;
        }
        auto const m = engine.analyze (w, cancel, {}, false);
        // The gain is the distance to the target, capped at 30 dB. Measured at -22 LUFS for a
        // target of -16, it is 6 dB; measured at -50, it would be 34 and becomes 30.
        double g = std::min (30.0, s.targetLUFS - m.integratedLufs);
        // The gain goes into a 32-bit file, and a second render without gain turns that into the
        // final bit depth. Both steps use m, the measurement of w.
        detail::render (w, b, m, s, g, false, cancel, {}, 32);
        detail::render (b, c, m, s, 0.0, false, cancel, {}, bits, false);
        auto processed = engine.analyze (c, cancel, {}, false);
        // Up to two more passes with the loudness the limiter took added back.
        for (int pass = 0; pass < 2 && s.targetLUFS - processed.integratedLufs > 0.1; ++pass)
        {
            // The shortfall is added to the total gain and the render starts again from w, not
            // from the earlier result, so limiting is not applied on top of limiting. A first
            // result of -16.5 LUFS for a target of -16 raises g by 0.5 dB. A result that is too
            // loud never gets here, because the loop runs only on a shortfall above 0.1.
            g += s.targetLUFS - processed.integratedLufs;
            c.deleteFile();
            detail::render (w, b, m, s, g, false, cancel, {}, 32);
            detail::render (b, c, m, s, 0.0, false, cancel, {}, bits, false);
            processed = engine.analyze (c, cancel, {}, false);
        }
        ASSERT_LE (processed.truePeakDb, s.truePeakCeiling - 0.02)
            << "this comparison assumes no correction pass";

        auto const label =
            juce::String (shorten ? "with cuts, " : "without cuts, ") + juce::String (bits) + " bits";
        EXPECT_TRUE (bytes (out) == bytes (c)) << label;
        auto const& p = r.processed;
        EXPECT_EQ (p.truePeakDb, processed.truePeakDb) << label;
        EXPECT_EQ (p.samplePeakDb, processed.samplePeakDb) << label;
        EXPECT_EQ (p.integratedLufs, processed.integratedLufs) << label;
        EXPECT_EQ (p.loudnessRange, processed.loudnessRange) << label;
        EXPECT_EQ (p.overview, processed.overview) << label;
        // The sizes must match before the loop, which indexes both lists with one counter.
        ASSERT_EQ (p.windows.size(), processed.windows.size()) << label;
        for (size_t i = 0; i < p.windows.size(); ++i)
        {
            ASSERT_EQ (p.windows[i].rmsDb, processed.windows[i].rmsDb) << label << " window " << i;
            ASSERT_EQ (p.windows[i].momentaryLufs, processed.windows[i].momentaryLufs)
                << label << " window " << i;
            ASSERT_EQ (p.windows[i].shortTermLufs, processed.windows[i].shortTermLufs)
                << label << " window " << i;
            ASSERT_EQ (p.windows[i].peak, processed.windows[i].peak) << label << " window " << i;
        }
    }
}

// Peaks between samples are where a limiter that reads only the sample values would let the signal
// through, so the true peak is held to the ceiling here without tolerance.
TEST_F (Pipeline, InterSampleOversAreHeldUnderTheCeiling)
{
    // A 12 kHz tone sampled off its crests: sample peaks sit 3 dB under the true peaks. Sparse
    // bursts of the tone pushed to -6 LUFS: the limiter looks between the samples and holds them.
    auto const tone = test::sine (12000, -20, 48000, juce::MathConstants<double>::pi / 4);
    // Bursts of 2400 samples in every 24000, that is 50 ms twice a second. Over five seconds this
    // makes ten bursts, or 0.5 s of tone. At 12 kHz there are four samples per cycle, and a start
    // of 45 degrees puts them all at about 0.707 of the crest, which is the 3 dB gap.
    auto const in =
        test::writeWav (files.file ("isp.wav"), 48000, 2, 5 * 48000,
                        [&] (int c, juce::int64 i) { return i % 24000 < 2400 ? tone (c, i) : 0.0f; });
    Settings s;
    s.speechAware = false;
    s.targetLUFS = -6.0;
    auto const r = run (in, files.file ("out.wav"), s);
    EXPECT_LE (r.processed.truePeakDb, -1.0);
    EXPECT_GT (r.processed.truePeakDb, -1.4) << "no more reduction than the ceiling and its margin need";
    EXPECT_TRUE (leftovers().isEmpty()) << leftovers().joinIntoString (", ");

    // The report: the bursts (10 % of the time) were limited by several dB.
    EXPECT_GT (r.limiting.maxReductionDb, 3.0);
    EXPECT_LT (r.limiting.maxReductionDb, 20.0);
    // The tone sounds for 0.5 s in all. The lower bound allows part of that to go unlimited, and
    // the upper bound of 2.5 s, half the file, would be passed if the silent stretches were
    // counted as well.
    EXPECT_GT (r.limiting.limitedSeconds, 0.3);
    EXPECT_LT (r.limiting.limitedSeconds, 2.5) << "the release after each burst counts, the silence not";
    EXPECT_TRUE (limitingText (r.limiting).startsWith ("at most ")) << limitingText (r.limiting);

    // Quiet material at an ordinary target is never limited.
    Settings quiet = s;
    // Copied from s so that only the target differs. The zeros checked below are exact: the
    // limiter must do nothing, not merely very little.
    quiet.targetLUFS = -30.0;
    auto const calm = run (in, files.file ("calm.wav"), quiet);
    EXPECT_EQ (calm.limiting.maxReductionDb, 0.0);
    EXPECT_EQ (calm.limiting.limitedSeconds, 0.0);
    EXPECT_EQ (limitingText (calm.limiting), "none");
}

TEST_F (Pipeline, HotFloatInputIsBroughtDownToTheTarget)
{
    // Float files hold any level: attenuation alone reaches the target from however far over full
    // scale the recording peaks.
    auto const voice = test::makeSpeech (files.file ("voice.wav"),
                                         "Welcome back to the show. Today we talk about radio.", 48000, 1);
    if (! voice.existsAsFile())
        GTEST_SKIP() << "espeak-ng or sox missing";
    auto const samples = test::readAll (voice)[0];
    float peak = 0.0f;
    for (float x : samples)
        peak = std::max (peak, std::abs (x));
    // The gain below divides by this peak, so a silent recording has to stop the test here.
    ASSERT_GT (peak, 0.0f);

    Settings s;
    for (double peakDb : { 24.0, 40.0, 65.0, 100.0 })
    {
        SCOPED_TRACE (peakDb);
        // Dividing by the measured peak first puts the highest sample exactly at peakDb. For 24 dB
        // that is an amplitude of about 15.8, and for 100 dB it is 100000, where 1.0 is full
        // scale.
        auto const gain = (float) (std::pow (10.0, peakDb / 20.0) / peak);
        auto const in = test::writeWav (files.file ("hot-" + juce::String ((int) peakDb) + ".wav"), 48000, 1,
                                        (juce::int64) samples.size(),
                                        [&] (int, juce::int64 i) { return samples[(size_t) i] * gain; });
        auto const r = run (in, files.file ("out-" + juce::String ((int) peakDb) + ".wav"), s);
        // Shows that the level survived writing and reading. Had it been clipped at full scale on
        // the way, the peak would read near 0 dB and the rest of the test would prove little.
        EXPECT_NEAR (r.original.samplePeakDb, peakDb, 0.01);
        EXPECT_NEAR (r.processed.integratedLufs, s.targetLUFS, 0.3);
        EXPECT_LE (r.processed.truePeakDb, s.truePeakCeiling + 0.01);
        // Verified, whatever advice on limiting follows.
        EXPECT_TRUE (r.message.startsWith ("Export verified against loudness and true-peak measurements."))
            << r.message;
    }
    EXPECT_TRUE (leftovers().isEmpty()) << leftovers().joinIntoString (", ");
}

// A quiet voice raised towards a loud one brings its plosives up with it. Its phrase gain knows
// its peaks: the limiter is left only a light catch, and nothing calls for a warning. The voices
// are marked as speech: the content labels take the ends of the synthetic phrases for effects.
TEST_F (Pipeline, RaisedQuietVoicesPlosivesReachTheCeilingThroughLightLimiting)
{
    auto const a = test::makeSpeech (files.file ("a.wav"),
                                     "Welcome back to the show. Today we talk about the history of radio.");
    auto const b = test::makeSpeech (
        files.file ("b.wav"), "Thanks for having me. It is a pleasure to be here and to talk about it.",
        48000, 2, "en+f3");
    if (! a.existsAsFile() || ! b.existsAsFile())
        GTEST_SKIP() << "espeak-ng and sox are needed";
    auto const voiceA = test::readAll (a)[0], voiceB = test::readAll (b)[0];
    float peakB = 0.0f;
    // Highest absolute sample of the second voice before it is turned down. The plosives are sized
    // from it, so their distance above the voice stays the same for each gap.
    for (auto x : voiceB)
        peakB = std::max (peakB, std::abs (x));

    struct Case
    {
        double gapDb;       // voice B under voice A
        double plosiveOver; // plosive peaks over voice B's own highest peak, dB
    };
    for (auto const c : { Case{ 12.0, 10.0 }, Case{ 18.0, 10.0 } })
    {
        SCOPED_TRACE (juce::String (c.gapDb) + " dB apart, plosives " + juce::String (c.plosiveOver) +
                      " dB up");
        std::vector<float> mono;
        // A gap of 12 dB gives a factor of about 0.251 and one of 18 dB about 0.126.
        auto const gainB = (float) std::pow (10.0, -c.gapDb / 20.0);
        for (int turn = 0; turn < 3; ++turn)
        {
            for (auto x : voiceA)
                mono.push_back (x);
            mono.insert (mono.end(), 48000 / 2, 0.0f);
            // A plosive: a 25 ms thump at 90 Hz at the start of each of voice B's phrases.
            size_t const from = mono.size();
            for (auto x : voiceB)
                mono.push_back (x * gainB);
            // 48000 / 40 = 1200 samples, or 25 ms. The thump is added to samples already in place,
            // so voice B has to be at least this long.
            int const thump = 48000 / 40;
            for (int i = 0; i < thump; ++i)
            {
                // Half a sine: zero at the start, one in the middle and close to zero at the end,
                // so the thump adds no click of its own.
                double const window = std::sin (juce::MathConstants<double>::pi * i / thump);
                // Added to the speech and not put in its place. With plosiveOver at 10 the
                // amplitude is about 3.16 times voice B's scaled peak. The 90 Hz tone makes 2.25
                // cycles in 25 ms, and its crest near 13.9 ms falls where the window is about
                // 0.985, so the thump comes within roughly 0.13 dB of that amplitude.
                mono[from + (size_t) i] +=
                    (float) (peakB * gainB * std::pow (10.0, c.plosiveOver / 20.0) * window *
                             std::sin (2.0 * juce::MathConstants<double>::pi * 90.0 * i / 48000.0));
            }
            mono.insert (mono.end(), 48000 / 2, 0.0f);
        }
        auto const in = test::writeWav (
            files.file ("plosives.wav"), 48000, 2, (juce::int64) mono.size(),
            [&] (int, juce::int64 i) { return mono[(size_t) i]; }, 24);
        auto const out = files.file ("plosives-out.wav");
        // Both cases use the same output name, and the engine refuses a file that exists, so the
        // one from the case before has to go first.
        out.deleteFile();
        Settings s;
        // One range over the whole recording, from zero to its length in seconds, pauses included.
        s.speechRanges = { { 0.0, (double) mono.size() / 48000.0 } };
        auto const r = run (in, out, s);
        EXPECT_NEAR (r.processed.integratedLufs, -16.0, 0.5);
        EXPECT_LE (r.processed.truePeakDb, -1.0);
        EXPECT_LE (r.limiting.maxReductionDb, 6.0) << limitingText (r.limiting);
        // Heavy limiting may take up at most 0.5 % of the programme: 0.1 s in a 20 s file.
        EXPECT_LE (r.limiting.heavySeconds, 0.005 * r.processed.duration) << limitingText (r.limiting);
        EXPECT_TRUE (r.warnings.isEmpty()) << r.warnings.joinIntoString (" ");
        in.deleteFile();
    }
}

// Silence has no loudness to raise, so the run must finish with its own message and still write
// the output, not fail or apply an endless gain. Both kinds of cut are switched on to show that
// neither removes the whole recording.
TEST_F (Pipeline, SilenceCompletesWithTheSilentAudioMessage)
{
    auto const in = test::writeWav (files.file ("silence.wav"), 44100, 1, 2 * 44100, test::silence());
    Settings s;
    s.shortenPauses = true;
    s.trimEdges = true;
    auto const r = run (in, files.file ("out.wav"), s);
    EXPECT_EQ (r.message, "No measurable programme loudness; silent audio cannot meet a LUFS target.");
    EXPECT_FALSE (r.edits.hasCuts()) << "entirely silent recordings are kept";
    // The value reported when nothing can be measured. It is finite, so later arithmetic on it
    // stays finite.
    EXPECT_DOUBLE_EQ (r.processed.integratedLufs, -100.0);
    EXPECT_TRUE (files.file ("out.wav").existsAsFile());
}

TEST_F (Pipeline, CancelInAnyStepLeavesNothingBehind)
{
    auto const in = test::writeWav (files.file ("in.wav"), 48000, 2, 20 * 48000, test::noise (-25));
    // Fractions spread over the job, so that the cancel arrives in different steps. One output
    // name serves them all, since a cancelled run must not leave a file there.
    for (double at : { 0.1, 0.3, 0.6, 0.85 })
    {
        Settings s;
        s.shortenPauses = true;
        auto const out = files.file ("out.wav");
        std::atomic<bool> cancel{ false };
        double reached = 0.0;
        test::expectError (
            [&]
            {
                Engine().process (in, out, s, cancel,
                                  [&] (double f, juce::String const&)
                                  {
                                      // Remembers the last fraction reported. Work that carried on
                                      // long after the flag was set would push it past at + 0.1.
                                      reached = f;
                                      if (f >= at)
                                          cancel = true;
                                  });
            },
            "Cancelled");
        EXPECT_LT (reached, at + 0.1);
        EXPECT_FALSE (out.exists()) << at;
        EXPECT_TRUE (leftovers().isEmpty()) << at << ": " << leftovers().joinIntoString (", ");
    }
}

// The delivered file is rendered in the output's folder under an unfinished output's hidden name,
// so that it takes the output's name by a link even when the temporary folder lies on another
// file system (a tmpfs here); a run cancelled while it renders leaves nothing in either folder.
TEST_F (Pipeline, OutputIsLinkedFromBesideItAcrossFileSystems)
{
    // A hard link cannot cross file systems, so the test means something only when the two device
    // numbers differ. If either folder cannot be examined, it is skipped too.
    struct stat memory = {}, outputs = {};
    if (::stat ("/dev/shm", &memory) != 0 ||
        ::stat (files.dir.getFullPathName().toRawUTF8(), &outputs) != 0 || memory.st_dev == outputs.st_dev)
        GTEST_SKIP() << "no memory file system apart from the output folder";
    auto const temporary = juce::File ("/dev/shm").getChildFile ("vantorell-test-" + juce::Uuid().toString());
    ASSERT_TRUE (temporary.createDirectory());
    struct Removal
    {
        // Deletes the folder in its destructor, so it also goes when an assertion returns early or
        // an exception passes. It is declared before the override below and therefore destroyed
        // after it, once nothing points to the folder any more.
        juce::File dir;
        ~Removal() { dir.deleteRecursively(); }
    } const removal{ temporary };
    test::TemporaryDirectoryOverride const elsewhere (temporary);

    auto const in = test::writeWav (files.file ("in.wav"), 48000, 2, 10 * 48000, test::noise (-25));
    auto const unfinished = [&]
    { return files.dir.findChildFiles (juce::File::findFiles, false, ".out.wav.VANTORELL-*.part"); };
    // Takes the place of leftovers(), which searches scratch, while the engine's temporary files
    // go to the other file system in this test.
    auto const ours = [&] { return temporary.findChildFiles (juce::File::findFiles, false, "VANTORELL-*"); };
    // Gives 0 when the file cannot be examined, the same value that rendered holds until a file
    // has been seen.
    auto const inode = [] (juce::File const& f)
    {
        struct stat st = {};
        return ::stat (f.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_ino : (ino_t) 0;
    };

    for (bool const cancelling : { false, true })
    {
        SCOPED_TRACE (cancelling ? "cancelled" : "delivered");
        auto const out = files.file ("out.wav");
        std::atomic<bool> cancel{ false };
        ino_t rendered = 0;
        auto const run = [&]
        {
            Engine().process (in, out, {}, cancel,
                              [&] (double, juce::String const&)
                              {
                                  // Looked up at each progress call, because the hidden file
                                  // exists only while the job runs. Its inode is noted so that it
                                  // can be recognised under its final name.
                                  auto const parts = unfinished();
                                  if (parts.size() == 1)
                                      rendered = inode (parts[0]);
                                  // Cancels only once the hidden file has been seen. An earlier
                                  // cancel could end the run before there was anything to clean
                                  // up, and the test would pass without testing it.
                                  cancel = cancelling && rendered != 0;
                              });
        };
        if (cancelling)
            test::expectError (run, "Cancelled");
        else
            run();
        EXPECT_NE (rendered, (ino_t) 0) << "the delivered file is rendered beside the output";
        EXPECT_TRUE (unfinished().isEmpty());
        EXPECT_TRUE (ours().isEmpty()) << ours().size();
        if (cancelling)
            EXPECT_FALSE (out.exists());
        else
            EXPECT_EQ (inode (out), rendered) << "published by a link, not a copy";
        // Frees the name for the second round, which would otherwise be refused before it started.
        out.deleteFile();
    }
}

// The preview file is owned through a shared pointer. A copy of it keeps the file after the result
// itself is gone, and letting go of the last copy deletes it.
TEST_F (Pipeline, PreviewFileLivesWithTheResult)
{
    auto const in = test::writeWav (files.file ("in.wav"), 48000, 2, 48000, test::noise (-25));
    std::atomic<bool> cancel{ false };
    std::shared_ptr<ComparisonAsset> kept;
    {
        auto const r = Engine().preview (in, {}, cancel, {});
        ASSERT_NE (r.previewAsset, nullptr);
        EXPECT_EQ (r.previewFile, r.previewAsset->file);
        EXPECT_TRUE (r.previewFile.getFileName().startsWith ("VANTORELL-master-preview-"));
        EXPECT_TRUE (r.previewFile.existsAsFile());
        // A second owner, taken just before r is destroyed at the end of this scope.
        kept = r.previewAsset;
    }
    EXPECT_TRUE (kept->file.existsAsFile());
    kept.reset();
    EXPECT_TRUE (leftovers().isEmpty());

    Settings bad;
    bad.bitDepth = 8;
    test::expectError ([&] { Engine().preview (in, bad, cancel, {}); }, "Invalid loudness settings");
    EXPECT_TRUE (leftovers().isEmpty());
}

// Follows one preview through a good export, an export onto a file that exists, two that have no
// valid source or destination, a cancelled one and an empty one.
TEST_F (Pipeline, ExportIsExclusiveAndExact)
{
    auto const in = test::writeWav (files.file ("in.wav"), 48000, 2, 48000, test::noise (-25));
    std::atomic<bool> cancel{ false };
    auto const r = Engine().preview (in, {}, cancel, {});

    auto const dest = files.file ("export.wav");
    double lastProgress = 0.0;
    detail::exportPreview (r, dest, cancel,
                           [&] (double f, juce::String const& t)
                           {
                               lastProgress = f;
                               EXPECT_EQ (t, "Saving verified preview");
                           });
    EXPECT_DOUBLE_EQ (lastProgress, 1.0);
    EXPECT_TRUE (bytes (dest) == bytes (r.previewFile));

    // The contents are kept from before the second attempt, to show that a refused export does not
    // touch the file already there.
    auto const before = bytes (dest);
    test::expectError ([&] { detail::exportPreview (r, dest, cancel, {}); },
                       "Export failed or destination already exists; choose a new filename");
    EXPECT_TRUE (bytes (dest) == before);

    // The preview itself as destination, and then a result with no preview at all, get the same
    // message, which differs from the one for a name that is taken.
    test::expectError ([&] { detail::exportPreview (r, r.previewFile, cancel, {}); },
                       "Create a verified preview and choose a new output filename");
    test::expectError ([&] { detail::exportPreview (Result(), files.file ("none.wav"), cancel, {}); },
                       "Create a verified preview and choose a new output filename");

    // Cancelled during the copy: no partial file.
    auto const partial = files.file ("partial.wav");
    test::expectError (
        [&]
        { detail::exportPreview (r, partial, cancel, [&] (double, juce::String const&) { cancel = true; }); },
        "Cancelled");
    EXPECT_FALSE (partial.exists());

    // An empty preview gives an empty export and no progress.
    Result empty;
    // Only the file path is filled in, with no owning asset: that is enough for an export.
    empty.previewFile = files.file ("empty.wav");
    empty.previewFile.create();
    // A new flag, because the cancelled export above left cancel set to true and this one would
    // stop at once.
    std::atomic<bool> go{ false };
    bool progressed = false;
    detail::exportPreview (empty, files.file ("empty-copy.wav"), go,
                           [&] (double, juce::String const&) { progressed = true; });
    EXPECT_EQ (files.file ("empty-copy.wav").getSize(), 0);
    EXPECT_FALSE (progressed);
}
