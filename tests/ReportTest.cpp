// The loudness report: its series, the delivery standard it names, its picture and the command
// line's report command.

#include "Fixtures.h"
#include "LoudnessReport.h"
#include "ReportPicture.h"
#include "vantorell/Catalog.h"

using namespace vantorell;
using test::TempDir;

namespace
{
using test::cli;

/** An analysis of count 100 ms windows whose short-term loudness and true peak come from the
    functions of the window index. */
template <typename Loudness, typename Peak>
Analysis windows (int count, Loudness loudness, Peak peak)
{
    Analysis a;
    // The windows fill the duration exactly, 40 of them lasting 4 s. Without an edit plan the
    // report compares the two durations, so tests that pass none use equal counts.
    a.duration = 0.1 * count;
    for (int i = 0; i < count; ++i)
    {
        Window w;
        w.start = 0.1 * i;
        w.shortTermLufs = loudness (i);
        w.truePeakDb = peak (i);
        a.windows.push_back (w);
    }
    return a;
}

/** How many pixels of image have exactly colour (0xAARRGGBB). */
int pixelsOf (juce::Image const& image, juce::uint32 colour)
{
    // Only exact matches count. Pixels blended by anti-aliasing are left out, which is why callers
    // ask for a minimum or a maximum and not for an exact area.
    int count = 0;
    // Maps the pixels once for the whole scan, which is much cheaper than asking the image for
    // them one at a time.
    juce::Image::BitmapData const data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += data.getPixelColour (x, y).getARGB() == colour ? 1 : 0;
    return count;
}

/** A 12 s stereo recording: speech-like sound at two levels, then a loud tone with hot peaks. */
juce::File unevenRecording (juce::File const& f)
{
    return test::writeWav (f, 48000, 2, 12 * 48000,
                           [] (int, juce::int64 i)
                           {
                               // The channel is ignored, so left and right are identical. The
                               // second section is scaled to 0.15 against 0.9, about 15.6 dB
                               // lower.
                               double const t = (double) i / 48000.0;
                               if (t < 5.0)
                                   return 0.9f * test::speechLike (7, t);
                               if (t < 9.0)
                                   return 0.15f * test::speechLike (9, t);
                               // An amplitude of 0.99 peaks at about -0.09 dBFS, above a -1 dBTP
                               // ceiling; the command line test relies on this to find overs in
                               // the input.
                               return (float) (0.99 *
                                               std::sin (2.0 * juce::MathConstants<double>::pi * 3000.0 * t));
                           });
}

// A property that is missing or not an array gives an empty list, so a test fails at its size
// check and not on a null pointer. The returned reference points into v, so v has to be a named
// variable that outlives it.
juce::Array<juce::var> const& listOf (juce::var const& v, char const* name)
{
    // Static, so that the reference to it stays valid after the return.
    static juce::Array<juce::var> const none;
    auto const* list = v[name].getArray();
    return list != nullptr ? *list : none;
}
} // namespace

TEST (DeliveryStandard, NamesTheStandardOfEachTarget)
{
    struct Case
    {
        double target, measured, truePeak;
        char const* text;
    };
    // The target alone picks the standard; then both loudness and peak must fit. At -23 a measured
    // -23.2 passes and -23.7 fails although its peak is low. A peak exactly on the limit (-1.0)
    // still meets it. -14 is not taken for a neighbour of -16.
    for (auto const& c : {
             Case{ -16.0, -16.1, -1.3, "Meets Podcast (-16 LUFS, -1 dBTP)" },
             Case{ -16.0, -17.5, -1.3, "Misses Podcast (-16 LUFS, -1 dBTP)" },
             Case{ -23.0, -23.2, -1.0, "Meets EBU R128 (-23 LUFS, -1 dBTP)" },
             Case{ -23.0, -23.0, -0.8, "Misses EBU R128 (-23 LUFS, -1 dBTP)" },
             Case{ -23.0, -23.7, -3.0, "Misses EBU R128 (-23 LUFS, -1 dBTP)" },
             Case{ -24.0, -24.0, -2.4, "Meets ATSC A/85 (-24 LKFS, -2 dBTP)" },
             Case{ -24.0, -24.0, -1.5, "Misses ATSC A/85 (-24 LKFS, -2 dBTP)" },
             Case{ -20.0, -20.0, -3.0, "No delivery standard at this target" },
             Case{ -14.0, -14.0, -1.2, "No delivery standard at this target" },
         })
        EXPECT_STREQ (deliveryStandardText (c.target, c.measured, c.truePeak), c.text)
            << c.target << " " << c.measured << " " << c.truePeak;
}

TEST (LoudnessReportSeries, FollowTheAnalysesThroughTheCuts)
{
    // 4 s in, 3 s out: the second from 1 s to 2 s was cut.
    auto original = windows (
        40, [] (int i) { return i < 5 ? -100.0 : -30.0 + 0.1 * i; },
        [] (int i) { return i == 12 || i == 13 ? -0.5 : -6.0; });
    original.regions = { { 0.0, 2.0, ContentType::Speech, 0.9, false },
                         { 2.0, 4.0, ContentType::Music, 0.8, true } };
    // Loudness falls by 0.01 with each window, so no two master windows share a value and a
    // mapping that is off by one shows up. The only hot peak is in window 25, at 2.5 s of the
    // master.
    auto const processed = windows (
        30, [] (int j) { return -16.0 - 0.01 * j; }, [] (int j) { return j == 25 ? -0.2 : -1.5; });
    EditPlan plan;
    plan.sourceDuration = 4.0;
    plan.outputDuration = 3.0;
    plan.cuts = { { 1.0, 2.0, true } };
    // A span holds its start and end in the source and its start in the output: source 2.0 to 4.0
    // plays from 1.0. Input window 25 therefore belongs to master window 15.
    plan.spans = { { 0.0, 1.0, 0.0 }, { 2.0, 4.0, 1.0 } };
    Settings settings;
    settings.targetLUFS = -16.0;
    // With the limit at -1 dBTP, the peaks of -0.5 and -0.2 count as overs, while -1.5 and -6 do
    // not.
    settings.truePeakCeiling = -1.0;

    auto const r = makeLoudnessReport ("in.wav", original, processed, &plan, settings);
    // The series have one entry for each input window, although the master has only 30. Sizes are
    // asserted because the loop indexes into them.
    ASSERT_EQ (r.times.size(), 40u);
    ASSERT_EQ (r.after.size(), 40u);
    ASSERT_EQ (r.gain.size(), 40u);
    for (size_t i = 0; i < 40; ++i)
    {
        // A point is placed at the end of its window: window 0 appears at 0.1 s.
        EXPECT_NEAR (r.times[i], 0.1 * (double) (i + 1), 1e-9);
        EXPECT_EQ (r.before[i], original.windows[i].shortTermLufs);
        // Windows 10 to 19 are the second that was cut. They have no counterpart in the master, so
        // their after value is empty and not a number.
        bool const cut = i >= 10 && i < 20;
        ASSERT_EQ (r.after[i].has_value(), ! cut) << i;
        if (cut)
            continue;
        size_t const j = i < 10 ? i : i - 10; // the same moment of the recording in the master
        EXPECT_EQ (*r.after[i], processed.windows[j].shortTermLufs) << i;
        // A gain needs values measured over the same sound. Windows 0 to 4 are silence at -100.
        // Short-term loudness looks back 3 s, so for 30 windows after the cut, 20 to 49, the
        // master's value still contains sound from before it. The series ends at 39, which leaves
        // windows 5 to 9 to compare the gain on.
        if (i < 5)
            EXPECT_FALSE (r.gain[i].has_value()) << "silence has no gain";
        else if (i >= 20 && i < 50)
            EXPECT_FALSE (r.gain[i].has_value()) << "the master's measurement reaches across the cut";
        else
            EXPECT_NEAR (*r.gain[i], *r.after[i] - r.before[i], 1e-12);
    }
    // Windows 12 and 13 are neighbours and merge into one over from 1.2 to 1.4 s. It lies inside
    // the cut and is reported all the same, because this list describes the input.
    ASSERT_EQ (r.oversBefore.size(), 1u);
    EXPECT_NEAR (r.oversBefore[0].start, 1.2, 1e-9);
    EXPECT_NEAR (r.oversBefore[0].end, 1.4, 1e-9);
    EXPECT_EQ (r.oversBefore[0].peakDb, -0.5);
    ASSERT_EQ (r.oversAfter.size(), 1u);
    // Traced through the second span: 2.5 - 1.0 + 2.0 = 3.5.
    EXPECT_NEAR (r.oversAfter[0].start, 3.5, 1e-9) << "master's 2.5 s lies at 3.5 s of the input";
    EXPECT_EQ (r.regions.size(), 2u);
    EXPECT_EQ (r.standard, juce::String ("Misses Podcast (-16 LUFS, -1 dBTP)"));

    // Without a plan, a master of another length does not share the input's timeline.
    try
    {
        // Reaching the next line means that nothing was thrown. An exception of another type is
        // not caught below and fails the test as well.
        makeLoudnessReport ("m.wav", original, processed, nullptr, settings);
        ADD_FAILURE() << "a master of another length was taken";
    }
    catch (std::runtime_error const& e)
    {
        EXPECT_TRUE (juce::String (e.what()).startsWith ("The master lasts 3.0 s and the input 4.0 s"))
            << e.what();
    }
}

TEST (LoudnessReportPicture, PngOfTheRightSizeWithTheRegionColours)
{
    auto original = windows (
        600, [] (int i) { return -30.0 + 10.0 * std::sin (i * 0.05); },
        [] (int i) { return i % 100 == 0 ? -0.3 : -8.0; });
    // Three contents of 20 s each. Mixed is absent, so its colour can be looked for in the legend
    // alone.
    original.regions = { { 0.0, 20.0, ContentType::Speech, 0.9, false },
                         { 20.0, 40.0, ContentType::Music, 0.8, true },
                         { 40.0, 60.0, ContentType::Quiet, 0.7, false } };
    auto const processed = windows (
        600, [] (int) { return -16.0; }, [] (int) { return -1.2; });
    auto const report = makeLoudnessReport ("in.wav", original, processed, nullptr, Settings());

    auto const png = loudnessReportPng (report);
    // The stream reads png in place (false means no copy), so png has to outlive it.
    juce::MemoryInputStream stream (png, false);
    juce::PNGImageFormat format;
    ASSERT_TRUE (format.canUnderstand (stream));
    // canUnderstand has read from the stream to recognise the format, and decoding must start at
    // the first byte again.
    stream.setPosition (0);
    auto const image = format.decodeImage (stream);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), reportWidth);
    EXPECT_EQ (image.getHeight(), reportHeight);
    // A legend swatch has at most 14 * 12 = 168 pixels, so more than 2000 can only come from the
    // drawn regions.
    for (auto type : { ContentType::Speech, ContentType::Music, ContentType::Quiet })
        EXPECT_GT (pixelsOf (image, contentColour (type)), 2000) << contentName (type);
    EXPECT_LE (pixelsOf (image, contentColour (ContentType::Mixed)), 14 * 12) << "only its legend swatch";
}

TEST (LoudnessReportPicture, HeavyLimitingIsSaidInTheWarningColourWithWhatWouldHelp)
{
    Result result;
    result.original = windows (
        300, [] (int) { return -24.0; }, [] (int) { return -6.0; });
    result.processed = windows (
        300, [] (int) { return -16.0; }, [] (int) { return -1.1; });
    // This overload gets two analyses and no limiter figures, so limiting stays empty. The one
    // that takes the whole Result, used in the loop below, fills it.
    auto const light = makeLoudnessReport ("in.wav", result.original, result.processed, nullptr, Settings());
    EXPECT_FALSE (light.limiting) << "a master measured on its own does not say what its limiter did";

    struct Case
    {
        bool heavy;
        char const* line;
    };
    for (auto const& c :
         { Case{ false, "Limiting: at most 2.4 dB, 3.1 s over 0.5 dB" },
           Case{ true, "Heavy limiting: at most 8.2 dB, 4.7 s over 0.5 dB. Try a loudness target "
                       "about 3 LU lower (-19 LUFS)." } })
    {
        // The figures and the heavy flag are set by hand: the test covers wording and colour, not
        // the point at which limiting becomes heavy. The line quotes limitedSeconds (4.7), not
        // heavySeconds (2.9), and the hint is placed after "Try".
        result.limiting.maxReductionDb = c.heavy ? 8.2 : 2.4;
        result.limiting.limitedSeconds = c.heavy ? 4.7 : 3.1;
        result.limiting.heavySeconds = c.heavy ? 2.9 : 0.1;
        result.limiting.heavy = c.heavy;
        result.limiting.hint = c.heavy ? "a loudness target about 3 LU lower (-19 LUFS)" : "";
        auto const report = makeLoudnessReport ("in.wav", result);
        // Has to hold before the next line dereferences it.
        ASSERT_TRUE (report.limiting);
        EXPECT_EQ (limitingLine (*report.limiting), c.line);
        // The warning amber (the window's) is the heavy line's only use in the picture.
        auto const image = drawLoudnessReport (report);
        int amber = 0;
        for (int y = 100; y < 140; ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                // Text edges are anti-aliased, so a pixel counts if each channel is within 11
                // steps of the amber; an exact match would miss much of the lettering.
                auto const p = image.getPixelAt (x, y);
                amber += std::abs (p.getRed() - 0xa3) < 12 && std::abs (p.getGreen() - 0x4a) < 12 &&
                                 std::abs (p.getBlue() - 0x0f) < 12
                             ? 1
                             : 0;
            }
        // The same threshold works both ways: the heavy line needs more than 20 such pixels, and
        // the light line may not exceed 20.
        EXPECT_EQ (amber > 20, c.heavy) << c.line << ": " << amber;
    }
}

TEST (CliReport, DrawsThePngAndPrintsTheSeriesOfTheAnalyses)
{
    TempDir tmp;
    auto const input = unevenRecording (tmp.file ("uneven.wav"));
    auto const master = tmp.file ("master.wav");
    // The master must exist before anything else runs: it is analysed below as the reference and
    // also passed to the second case.
    ASSERT_EQ (cli ("master " + input.getFullPathName().quoted() + " -o " + master.getFullPathName().quoted())
                   .exitCode,
               0);

    // The first result is copied into a variable of its own, because listOf returns references
    // into it.
    auto const before = juce::JSON::parse (
        cli ("analyze --json --windows " + input.getFullPathName().quoted()).out)["results"][0];
    auto const after = juce::JSON::parse (
        cli ("analyze --json --windows " + master.getFullPathName().quoted()).out)["results"][0];
    auto const& inputWindows = listOf (before, "windows");
    auto const& masterWindows = listOf (after, "windows");
    // 12 s in windows of 0.1 s; the master has kept the full length.
    ASSERT_EQ (inputWindows.size(), 120);
    ASSERT_EQ (masterWindows.size(), 120);

    // Two ways to a master: with no options the report command makes its own, with --processed it
    // reads the given one.
    struct Case
    {
        char const* name;
        juce::String options;
    };
    for (auto const& c : { Case{ "engine's master", "" },
                           Case{ "given master", "--processed " + master.getFullPathName().quoted() } })
    {
        // Each case needs its own file name, since the command refuses an output that already
        // exists.
        auto const picture = tmp.file (juce::String ("report ") + c.name + ".png");
        auto const r = cli ("report " + input.getFullPathName().quoted() + " " + c.options + " -o " +
                            picture.getFullPathName().quoted() + " --json");
        ASSERT_EQ (r.exitCode, 0) << c.name << ": " << r.err;
        auto const v = juce::JSON::parse (r.out)["results"][0];
        ASSERT_TRUE (v.isObject()) << r.out;

        auto const& times = listOf (v, "times");
        auto const& shortBefore = listOf (v, "shortTermBefore");
        auto const& shortAfter = listOf (v, "shortTermAfter");
        auto const& gain = listOf (v, "gainDb");
        ASSERT_EQ (times.size(), 120) << c.name;
        ASSERT_EQ (shortBefore.size(), 120);
        ASSERT_EQ (shortAfter.size(), 120);
        ASSERT_EQ (gain.size(), 120);
        for (int i = 0; i < 120; ++i)
        {
            EXPECT_NEAR ((double) times[i], 0.1 * (i + 1), 1e-9) << i;
            // Both reports round levels to 0.1 dB.
            EXPECT_NEAR ((double) shortBefore[i], (double) inputWindows[i]["shortTermLufs"], 1e-9) << i;
        }
        // The given master is the one analysed; the engine's own master is made alike (and its
        // dither differs), so it agrees to a small fraction of a LU.
        double const agreement = c.options.isEmpty() ? 0.11 : 1e-9;
        // Levels come in steps of 0.1 dB, so a tiny difference between two masters can push a
        // value over a rounding edge and show as a full 0.1; the 0.11 admits that one step.
        for (int i = 0; i < 120; ++i)
        {
            EXPECT_NEAR ((double) shortAfter[i], (double) masterWindows[i]["shortTermLufs"], agreement) << i;
            // A void gain marks a window where the two sides cannot be compared. Elsewhere three
            // separately rounded figures meet: their errors add up to at most 0.15, and as
            // multiples of 0.1 they can then differ by only one step.
            if (! gain[i].isVoid())
            {
                EXPECT_NEAR ((double) gain[i], (double) shortAfter[i] - (double) shortBefore[i], 0.1 + 1e-9)
                    << i;
            }
        }
        // Window 115 ends at 11.6 s. Its 3 s of short-term loudness begin at 8.6 s, so it measures
        // almost nothing but the tone that starts at 9 s.
        EXPECT_LT ((double) gain[115], -3.0) << "the hot tone was lowered";
        EXPECT_EQ (v["standard"].toString(), "Meets Podcast (-16 LUFS, -1 dBTP)");
        EXPECT_EQ ((double) v["ceilingDb"], -1.0);
        EXPECT_TRUE (listOf (v, "oversAfter").isEmpty());
        EXPECT_FALSE (listOf (v, "oversBefore").isEmpty()) << "the tone's peaks pass -1 dBTP";
        EXPECT_FALSE (listOf (v, "regions").isEmpty());

        // Read back from disk, so this checks the file the command wrote and not an image in
        // memory.
        auto const image = juce::ImageFileFormat::loadFrom (picture);
        ASSERT_TRUE (image.isValid()) << c.name;
        EXPECT_EQ (image.getWidth(), reportWidth);
        EXPECT_EQ (image.getHeight(), reportHeight);
        for (auto const& region : listOf (v, "regions"))
        {
            // The JSON gives a content by name, so the type is found by trying the enumerators
            // from 0 to Uncertain; one added after Uncertain would not be checked. The minimum of
            // 200 pixels lies above the 168 of a legend swatch.
            auto const name = region["content"].toString();
            for (int t = 0; t <= (int) ContentType::Uncertain; ++t)
                if (name == contentName ((ContentType) t))
                {
                    EXPECT_GT (pixelsOf (image, contentColour ((ContentType) t)), 200) << name;
                }
        }
    }
}

TEST (CliReport, RefusesAnExistingReportAndBadInputWithoutLeavingAFile)
{
    TempDir tmp;
    auto const input = unevenRecording (tmp.file ("uneven.wav"));
    auto const taken = tmp.file ("taken.png");
    // Recognisable content, so the check below notices an overwritten or truncated file and not
    // just a missing one.
    taken.replaceWithText ("keep me");
    auto r = cli ("report " + input.getFullPathName().quoted() + " -o " + taken.getFullPathName().quoted());
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err.trim(), "Choose a new output filename; existing files are never overwritten");
    EXPECT_EQ (taken.loadFileAsString(), "keep me");

    auto const text = tmp.file ("text.wav");
    text.replaceWithText ("hello");
    auto const picture = tmp.file ("bad.png");
    // The same bad file takes both roles: with empty options it is the input, otherwise it is the
    // master beside a good input. The message has to name it either way.
    for (auto const& options : { juce::String(), "--processed " + text.getFullPathName().quoted() })
    {
        auto const bad = options.isEmpty() ? text : input;
        r = cli ("report " + bad.getFullPathName().quoted() + " " + options + " -o " +
                 picture.getFullPathName().quoted());
        EXPECT_EQ (r.exitCode, 1) << options;
        EXPECT_EQ (r.err.trim(), juce::String (test::notAudio (text, " is not an audio file this program reads")))
            << options;
        EXPECT_FALSE (picture.exists());
    }
    // The three are uneven.wav, taken.png and text.wav; a fourth would be left over from a refused
    // run.
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3) << "no partial files";

    for (auto const* args : { "report", "report a.wav", "report a.wav -o a.jpg",
                              "report a.wav b.wav -o r.png", "report a.wav -o r.png --format mp3" })
    {
        // The test creates no a.wav, yet the exit code is 2 and not the 1 of a failed run: the
        // arguments are judged before any file is opened.
        auto const u = cli (args);
        EXPECT_EQ (u.exitCode, 2) << args;
        EXPECT_TRUE (u.err.startsWith ("vantorell-cli: ")) << args << ": " << u.err;
    }
}
