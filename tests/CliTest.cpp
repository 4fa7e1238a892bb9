/*
 * Checks the analyze command and the general command-line errors by running the program on files
 * whose measurements are known in advance: a reference sine, noise of an exact length, silence and
 * several unusable inputs. Results are read from JSON or from the text report. Problems with an
 * input end with exit code 1 and mistakes in the command line with 2, each with its message on the
 * error stream.
 */
#include "Fixtures.h"

using namespace vantorell;
using test::TempDir;

namespace
{
using test::cli;
} // namespace

TEST (CliAnalyze, JsonOfTheReferenceSine)
{
    TempDir tmp;
    // A sine with a peak of -23 dB has a mean square near -26 dB in each channel. The two channels
    // together add 3 dB, and K-weighting with its offset is neutral at 1 kHz, so loudness and peak
    // both read -23.
    auto const f = test::writeWav (tmp.file ("ref.wav"), 48000, 2, 20 * 48000, test::sine (1000, -23, 48000));
    auto const r = cli ("analyze --json " + f.getFullPathName().quoted());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    auto const report = juce::JSON::parse (r.out);
    ASSERT_EQ (report["results"].size(), 1) << r.out;
    auto const v = report["results"][0];
    EXPECT_EQ (v["input"].toString(), f.getFullPathName());
    EXPECT_NEAR ((double) v["integratedLufs"], -23.0, 0.1);
    EXPECT_NEAR ((double) v["truePeakDb"], -23.0, 0.2);
    EXPECT_NEAR ((double) v["samplePeakDb"], -23.0, 0.05);
    EXPECT_DOUBLE_EQ ((double) v["duration"], 20.0);
    EXPECT_EQ ((int) v["sampleRate"], 48000);
    EXPECT_EQ ((int) v["channels"], 2);
    for (auto const* field : { "loudnessRange", "speechSeconds", "regions" })
        EXPECT_TRUE (v.hasProperty (field)) << field;
    // The list of windows is long, so it is left out unless --windows asks for it, as the next
    // test does.
    EXPECT_FALSE (v.hasProperty ("windows"));
}

TEST (CliAnalyze, WindowsListEveryWindowWithItsContent)
{
    TempDir tmp;
    // 44100 + 4410 samples are 1.1 s, which gives 11 windows of 0.1 s.
    auto const f = test::writeWav (tmp.file ("n.wav"), 44100, 1, 44100 + 4410, test::noise (-20));
    auto const r = cli ("analyze --json --windows " + f.getFullPathName().quoted());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    auto const v = juce::JSON::parse (r.out)["results"][0];
    auto const* windows = v["windows"].getArray();
    // getArray() returns null when the value is not an array, so this must stop the test before
    // the pointer is used.
    ASSERT_NE (windows, nullptr);
    ASSERT_EQ (windows->size(), 11);
    // Index 10 is the last window; the size check above makes the access valid.
    auto const& w = windows->getReference (10);
    for (auto const* field :
         { "start", "rmsDb", "gainDb", "peak", "momentaryLufs", "shortTermLufs", "features", "content",
           "contentLabel", "confidence", "speechProbability", "allowance", "protectionRamp", "isProtected" })
        EXPECT_TRUE (w.hasProperty (field)) << field;
    EXPECT_TRUE (w["features"].hasProperty ("spectralFlux"));
    EXPECT_TRUE (v["regions"].size() > 0);
}

TEST (CliAnalyze, TextReportAndContentRegions)
{
    TempDir tmp;
    // Silence has a loudness of minus infinity by definition. The report prints the finite floor
    // of -100.0 instead, and --content adds the regions with their labels.
    auto const f = test::writeWav (tmp.file ("s.wav"), 48000, 2, 3 * 48000, test::silence());
    auto const r = cli ("analyze --content " + f.getFullPathName().quoted());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.out.contains ("Integrated loudness: -100.0 LUFS")) << r.out;
    EXPECT_TRUE (r.out.contains ("Quiet / ambience")) << r.out;
}

TEST (CliAnalyze, BadInputGivesTheEngineMessageAndExitCodeOne)
{
    TempDir tmp;
    auto const three = test::writeWav (tmp.file ("three.wav"), 48000, 3, 4800, test::noise (-20));
    // A WAV file with a header but no frames, unlike text.wav, which has no audio header at all.
    // The two get different messages.
    auto const empty = test::writeWav (tmp.file ("empty.wav"), 48000, 2, 0, test::silence());
    auto const text = tmp.file ("text.wav");
    text.replaceWithText ("hello");
    struct Case
    {
        juce::File file;
        std::string message;
    };
    // The whole error text is compared and not a part of it, so extra lines on the error stream
    // would fail too.
    for (auto const& c : { Case{ three, "three.wav has 3 channels; select a mono or stereo recording" },
                           Case{ empty, test::notAudio (empty, " holds no audio") },
                           Case{ text, test::notAudio (text, " is not an audio file this program reads") },
                           Case{ tmp.file ("missing.wav"), test::cannotOpen (tmp.file ("missing.wav")) } })
    {
        auto const r = cli ("analyze " + c.file.getFullPathName().quoted());
        EXPECT_EQ (r.exitCode, 1) << c.file.getFileName();
        EXPECT_EQ (r.err.trim(), juce::String (c.message)) << c.file.getFileName();
        EXPECT_TRUE (r.out.isEmpty());
    }
}

TEST (CliUsage, MistakesAreRefusedWithExitCodeTwo)
{
    // In turn: no file, one file too many, an unknown option and an unknown command. The test
    // creates no a.wav, so exit code 2 also shows that the arguments are judged before a file is
    // opened.
    for (auto const* args : { "analyze", "analyze a.wav b.wav", "analyze --loud a.wav", "frobnicate" })
    {
        auto const r = cli (args);
        EXPECT_EQ (r.exitCode, 2) << args;
        EXPECT_TRUE (r.err.startsWith ("vantorell-cli: ")) << args << ": " << r.err;
    }
    // Help that was asked for is not an error: it goes to standard output and ends with 0.
    auto const help = cli ("--help");
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.out.contains ("analyze FILE"));
}
