/*
 * Runs the command-line program as a child process on generated audio and judges its master
 * command from outside: exit code, printed text, JSON and the files left on disk. The tests share
 * one pattern: write inputs into a temporary folder, build an argument string, run it through
 * cli() or a shell line, then compare. Exit code 0 means done or skipped, 1 a refused or failed
 * job, 2 a command line that is not accepted, and 130 an interrupt. Paths go through q() because
 * the arguments become part of a single command string.
 */
#include "Fixtures.h"

using namespace vantorell;
using test::bytes;
using test::TempDir;

namespace
{
// A default-constructed File leaves TMPDIR out of the command; any other puts the assignment in
// front of the program, so it holds for that one run. The args are pasted in unchanged, so the
// caller has to quote its paths.
test::CommandResult cli (juce::String const& args, juce::File const& tmpdir = {})
{
    auto const env =
        tmpdir == juce::File() ? juce::String() : "TMPDIR=" + tmpdir.getFullPathName().quoted() + " ";
    return test::runCommand (env + test::cliPath() + " " + args);
}

using test::q;

} // namespace

TEST (CliMaster, WritesOnceAndNeverOverwrites)
{
    TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 48000, 2, 3 * 48000, test::noise (-30));
    auto const out = tmp.file ("out.wav");
    auto const first = cli ("master " + q (in) + " -o " + q (out) + " --bit-depth 16");
    ASSERT_EQ (first.exitCode, 0) << first.err;
    EXPECT_TRUE (first.out.contains ("Output:")) << first.out;
    // The bytes of the first master are kept because a check that the file still exists would not
    // notice that the refused second run had rewritten it.
    auto const written = bytes (out);

    auto const second = cli ("master " + q (in) + " -o " + q (out));
    EXPECT_EQ (second.exitCode, 1);
    EXPECT_EQ (
        second.err.trim(),
        "Choose a new output filename; existing files are never overwritten (--overwrite replaces it)");
    EXPECT_TRUE (bytes (out) == written);
}

TEST (CliMaster, JsonSummary)
{
    TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 48000, 2, 3 * 48000, test::noise (-30));
    // The broadcast target is expected to land at -23 LUFS, well away from the -16 LUFS that a run
    // without --target reaches in the MP3 test below, so an ignored option would fail here.
    auto const r =
        cli ("master " + q (in) + " -o " + q (tmp.file ("out.wav")) + " --target broadcast --json");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    auto const report = juce::JSON::parse (r.out);
    // Each job gets an entry in results, even when there is a single input. The size is asserted
    // before entry 0 is read, so a changed layout fails here with the whole output shown.
    ASSERT_EQ (report["results"].size(), 1) << r.out;
    auto const v = report["results"][0];
    ASSERT_TRUE (v.isObject()) << r.out;
    EXPECT_NEAR ((double) v["processed"]["integratedLufs"], -23.0, 0.5);
    EXPECT_TRUE (v["original"].hasProperty ("truePeakDb"));
    EXPECT_FALSE (v["original"].hasProperty ("windows"));
    EXPECT_TRUE (v["cuts"].isArray());
    EXPECT_EQ (v["message"].toString(), "Export verified against loudness and true-peak measurements.");
}

TEST (CliMaster, OutOfRangeOptionsAreRefusedBeforeAnyWork)
{
    TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 48000, 1, 4800, test::noise (-30));
    auto const out = tmp.file ("out.wav");
    // One bad option and a piece of the message it must cause. A piece is enough, as the exit code
    // is checked separately.
    struct Case
    {
        char const* args;
        char const* mentions;
    };
    // The values lie outside their range (9 against 1 to 8), outside a fixed list, or are not
    // whole numbers. The last one is a 7 followed by the letter O, which a parser that stops at
    // the first odd character would take as 7.
    for (auto c :
         { Case{ "--target -70", "--target must be from -60 to -6" }, Case{ "--target loud", "--target" },
           Case{ "--strength 1.5", "--strength must be from 0 to 1" },
           Case{ "--naturalness -1", "--naturalness must be from 0 to 100" },
           Case{ "--preservation extreme", "--preservation must be one of: high, balanced, maximum" },
           Case{ "--bit-depth 32", "--bit-depth must be one of: 16, 24" },
           Case{ "--min-pause 9", "--min-pause must be from 1 to 8" },
           Case{ "--keep-pause 0.1", "--keep-pause must be from 0.3 to 0.9" },
           Case{ "--preset loudest", "--preset must be one of: balanced, gentle, maximum" },
           Case{ "--strength", "--strength needs a value" },
           // Numbers are read whole, never by their leading part.
           Case{ "--strength 0.5.5", "--strength needs a number from 0 to 1, not \"0.5.5\"" },
           Case{ "--strength 1e", "--strength needs a number from 0 to 1, not \"1e\"" },
           Case{ "--target -16-", "(got \"-16-\")" }, Case{ "--naturalness 7O", "not \"7O\"" } })
    {
        // The option goes last on the line, so the bare "--strength" case really ends where its
        // value should be. The input is valid and the output name is free, which leaves the option
        // as the one reason to refuse.
        auto const r = cli ("master " + q (in) + " -o " + q (out) + " " + c.args);
        EXPECT_EQ (r.exitCode, 2) << c.args;
        EXPECT_TRUE (r.err.contains (c.mentions)) << c.args << ": " << r.err;
        EXPECT_FALSE (out.exists()) << c.args;
    }
}

TEST (CliMaster, BatchSkipsExistingOutputsAndGoesOnAfterFailures)
{
    TempDir tmp;
    auto const dir = tmp.file ("out");
    dir.createDirectory();
    auto const a = test::writeWav (tmp.file ("a.wav"), 48000, 2, 48000, test::noise (-30));
    auto const b = test::writeWav (tmp.file ("b.wav"), 44100, 1, 44100, test::noise (-35));
    auto const broken = tmp.file ("broken.wav");
    broken.replaceWithText ("not audio");
    // With --out-dir the output name is the input's stem plus _VANTORELL.wav, so this file
    // occupies the place that c.wav would be written to.
    auto const taken = dir.getChildFile ("c_VANTORELL.wav");
    auto const c = test::writeWav (tmp.file ("c.wav"), 48000, 2, 48000, test::noise (-30));
    taken.replaceWithText ("already here");

    // The order matters: b comes after both the broken and the occupied one, so its output proves
    // that neither a failure nor a skip ends the batch.
    auto const r = cli ("master " + q (a) + " " + q (broken) + " " + q (c) + " " + q (b) + " --out-dir " +
                        q (dir) + " --json");
    // One failed input is enough for exit code 1, although two others were mastered.
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (dir.getChildFile ("a_VANTORELL.wav").existsAsFile());
    EXPECT_TRUE (dir.getChildFile ("b_VANTORELL.wav").existsAsFile());
    EXPECT_FALSE (dir.getChildFile ("broken_VANTORELL.wav").exists());
    EXPECT_EQ (taken.loadFileAsString(), "already here");
    EXPECT_TRUE (r.err.contains (test::notAudio (broken, " is not an audio file this program reads"))) << r.err;
    EXPECT_TRUE (r.err.contains ("c.wav: skipped")) << r.err;

    auto const v = juce::JSON::parse (r.out)["results"];
    // Results keep the order of the command line, with an entry for failed and skipped inputs too,
    // so index 1 is broken.wav and index 2 is c.wav.
    ASSERT_EQ (v.size(), 4) << r.out;
    EXPECT_EQ (v[0]["status"].toString(), "ok");
    EXPECT_EQ (v[1]["status"].toString(), "failed");
    EXPECT_EQ (v[2]["status"].toString(), "skipped");
    EXPECT_EQ (v[3]["status"].toString(), "ok");

    // A missing folder is created; skipped inputs alone do not fail the run.
    auto const allGood = cli ("master " + q (a) + " " + q (b) + " --out-dir " + q (tmp.file ("missing")));
    EXPECT_EQ (allGood.exitCode, 0) << allGood.err;
    // The same command again finds both outputs in place. Nothing is left to do, and that still
    // counts as success.
    auto const again = cli ("master " + q (a) + " " + q (b) + " --out-dir " + q (tmp.file ("missing")));
    EXPECT_EQ (again.exitCode, 0) << again.err;
    EXPECT_TRUE (again.out.contains ("0 done, 2 skipped, 0 failed")) << again.out;
}

TEST (CliMaster, InterruptCancelsAndLeavesNoFiles)
{
    TempDir tmp, temporary;
    // 240 s of stereo audio keep the program busy past the one second after which the signal is
    // sent; an input that finished sooner would end with exit code 0.
    auto const in = test::writeWav (tmp.file ("long.wav"), 48000, 2, 240 * 48000, test::noise (-30));
    auto const out = tmp.file ("out.wav");
    // The inner shell starts the program in the background, signals it by its process id and
    // passes on its exit status through wait. A non-interactive shell starts background commands
    // with SIGINT ignored, so the program has to install its own handler to be stopped this way.
    auto const command = "TMPDIR=" + q (temporary.dir) + " " + test::cliPath() + " master " + q (in) +
                         " -o " + q (out) + " --shorten-pauses & pid=$!; sleep 1; kill -INT $pid; wait $pid";
    // Single quotes keep $! and $pid from being expanded before the inner shell sees them.
    auto const r = test::runCommand ("sh -c " + command.quoted ('\''));
    EXPECT_EQ (r.exitCode, 130); // 128 + SIGINT, as shells report an interrupted program
    EXPECT_EQ (r.err.trim(), "Cancelled");
    EXPECT_FALSE (out.exists());
    // The temporary folder is separate from the one that holds the input, so a count of zero
    // speaks for the scratch files alone.
    EXPECT_EQ (temporary.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (CliMaster, Mp3DeliveryIsMeasuredAfterDecoding)
{
    TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 44100, 1, 3 * 44100, test::noise (-30));
    auto const out = tmp.file ("out.mp3");
    auto const r = cli ("master " + q (in) + " -o " + q (out) + " --format mp3 --bitrate 128 --json");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    auto const v = juce::JSON::parse (r.out)["results"][0];
    EXPECT_TRUE (v["mp3"].isObject()) << r.out;
    // The limit is -1 dB true peak, with 0.01 dB allowed for rounding. It applies to the decoded
    // MP3, since lossy coding can raise peaks above those of the audio it was given.
    EXPECT_LE ((double) v["mp3"]["truePeakDb"], -1.0 + 0.01);
    EXPECT_NEAR ((double) v["mp3"]["integratedLufs"], -16.0, 0.7);
    // The file is measured again in this process and compared with the report. Rounding to 0.1
    // moves a level by at most 0.05, so -16.04 is reported as -16.0; the extra 1.0e-9 absorbs
    // floating-point error.
    std::atomic<bool> cancel{ false };
    // The report gives levels to 0.1 LU.
    EXPECT_NEAR (Engine().analyze (out, cancel, {}, false).integratedLufs,
                 (double) v["mp3"]["integratedLufs"], 0.05 + 1.0e-9);

    auto const again = cli ("master " + q (in) + " -o " + q (out) + " --format mp3");
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_EQ (again.err.trim(),
               "Choose a new MP3 filename; existing files are never overwritten (--overwrite replaces it)");

    // A fresh output name makes sure that the refusal comes from the bitrate and not from an
    // existing file. It is a mistake in the command line, hence 2 and not 1.
    auto const wavBitrate = cli ("master " + q (in) + " -o " + q (tmp.file ("x.wav")) + " --bitrate 192");
    EXPECT_EQ (wavBitrate.exitCode, 2);
    EXPECT_TRUE (wavBitrate.err.contains ("--bitrate applies to MP3, AAC or Opus output only")) << wavBitrate.err;
}

TEST (CliMaster, HeavyLimitingIsSaidAsAWarningWithWhatWouldHelp)
{
    TempDir tmp;
    // Quiet speech-like sound with a loud click every quarter second: at the louder target the
    // limiter takes the clicks far down.
    auto const clicks = test::writeWav (tmp.file ("clicks.wav"), 48000, 1, 8 * 48000,
                                        [] (int, juce::int64 i)
                                        {
                                            // At 48 kHz, 12000 samples are a quarter of a second,
                                            // so the 8 s hold 32 clicks of five samples each.
                                            auto const click = i % 12000 < 5 ? 0.95f : 0.0f;
                                            return 0.3f * test::speechLike (4, (double) i / 48000.0) + click;
                                        });
    auto const calm = test::writeWav (tmp.file ("calm.wav"), 48000, 1, 4 * 48000, test::noise (-30));
    struct Case
    {
        juce::File input;
        bool heavy;
    };
    for (auto const& c : { Case{ clicks, true }, Case{ calm, false } })
    {
        SCOPED_TRACE (c.input.getFileName());
        auto const base = "master " + q (c.input) + " --target louder -o ";
        // The JSON run and the text run master the same input, so they need different output names
        // (clicks.json.wav and clicks.text.wav); with one name the second run would be refused.
        auto const json =
            cli (base + q (tmp.file (c.input.getFileNameWithoutExtension() + ".json.wav")) + " --json");
        ASSERT_EQ (json.exitCode, 0) << json.err;
        auto const v = juce::JSON::parse (json.out)["results"][0];
        EXPECT_EQ ((bool) v["limiting"]["heavy"], c.heavy) << json.out;
        auto const warnings = v["warnings"];
        // Other warnings may be present, so the heavy-limiting ones are picked out by their
        // opening words before they are counted.
        juce::StringArray heavyWarnings;
        for (int i = 0; i < warnings.size(); ++i)
            if (warnings[i].toString().startsWith ("Heavy limiting"))
                heavyWarnings.add (warnings[i].toString());
        EXPECT_EQ (heavyWarnings.size(), c.heavy ? 1 : 0) << json.out;

        // In text: the limiting line says it is heavy, and the warning (what happened, what would
        // help) has a line of its own rather than trailing the message.
        auto const text = cli (base + q (tmp.file (c.input.getFileNameWithoutExtension() + ".text.wav")));
        ASSERT_EQ (text.exitCode, 0) << text.err;
        // Cuts out the rest of the limiting line, so that the word "heavy" anywhere else in the
        // report cannot satisfy the check.
        auto const limiting = text.out.fromFirstOccurrenceOf ("  Limiting:", false, false)
                                  .upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_EQ (limiting.contains ("heavy"), c.heavy) << text.out;
        // For the calm input the list is empty and the loop does nothing.
        for (auto const& warning : heavyWarnings)
        {
            EXPECT_TRUE (text.out.contains ("\n  Warning:        " + warning + "\n")) << text.out;
            EXPECT_TRUE (warning.contains ("would keep the limiter light")) << warning;
            // Equal first and last positions mean a single occurrence. Both would be -1 if the
            // text were absent, which the check for the warning line above catches.
            EXPECT_EQ (text.out.indexOf (warning), text.out.lastIndexOf (warning)) << "said once";
        }
    }
}
