// The command line's conventions: options as "--option value" or "--option=value", help per
// command, quiet and verbose runs, exit codes, batches into a folder, the shape and rounding of the
// JSON reports, and the saved presets the window and --preset share.

#include "Fixtures.h"
#include "vantorell/UserPresetStore.h"

#include <cmath>

using namespace vantorell;
using test::TempDir;

namespace
{
/** Runs the CLI with HOME set to home (the saved presets live under it) when it is given. */
test::CommandResult cli (juce::String const& args, juce::File const& home = {})
{
    // The assignment stands in front of the command, so the shell gives HOME to that one process
    // and the test's own environment stays as it is. Quoting keeps a path with spaces in one
    // piece. A default-constructed File means no override.
    auto const env = home == juce::File() ? juce::String() : "HOME=" + home.getFullPathName().quoted() + " ";
    return test::runCommand (env + test::cliPath() + " " + args);
}

using test::q;

/** A second of quiet noise: enough for every command, fast to master. */
juce::File shortInput (juce::File const& f)
{
    // The arguments are sample rate, channels and length in samples, so 48000 samples at 48000 Hz
    // make the one second.
    return test::writeWav (f, 48000, 1, 48000, test::noise (-30));
}

/** x is a whole number of steps (up to float noise). */
bool onStep (double x, double step)
{
    // The tolerance is counted in steps, not in the unit of x. With a step of 0.1, -12.3 gives
    // about -123 and a difference near zero, so it passes; -12.34 gives -123.4, is 0.4 of a step
    // off and fails.
    return std::abs (x / step - std::round (x / step)) < 1.0e-6;
}
} // namespace

// Each row runs twice on the same output path, first with the refused "-o=FILE" and then with "-o
// FILE". The order matters: the second run can succeed only if the first left no file behind,
// because an existing output is refused.
TEST (CliConventions, OptionsTakeTheirValueAfterAnEqualsSignToo)
{
    TempDir tmp;
    auto const in = shortInput (tmp.file ("in.wav"));
    struct Case
    {
        char const* options;
        int exitCode;
        char const* mentions; // in stderr; empty for a success
    };
    // The rows that succeed must all aim at -23 LUFS, by name or by number, since the loop checks
    // that one level for each of them. A new successful row with another target would need its own
    // expected level.
    Case const cases[] = {
        { "--target=broadcast --bit-depth=16", 0, "" },
        { "--target broadcast --bit-depth 16", 0, "" },
        { "--target=-23 --strength=0.5", 0, "" },
        { "--target=broadcast --protect=0:00.2-0:00.5 --speech=0.6-0.8", 0, "" },
        { "--strength=", 2, "--strength needs a number from 0 to 1, not \"\"" },
        { "--strength=2", 2, "--strength must be from 0 to 1 (got 2)" },
        { "--shorten-pauses=yes", 2, "--shorten-pauses takes no value" },
        { "--loudest=1", 2, "Unknown option: --loudest=1" },
    };
    int n = 0;
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.options);
        // A fresh name per row keeps an output written by an earlier row from getting a later one
        // refused as already existing.
        auto const out = tmp.file ("out" + juce::String (n++) + ".wav");
        auto const r = cli ("master " + q (in) + " -o=" + q (out) + " " + c.options + " --json");
        // "-o=FILE" is no option: short options take their value as the next word only.
        EXPECT_EQ (r.exitCode, 2);
        auto const good = cli ("master " + q (in) + " -o " + q (out) + " " + c.options + " --json");
        EXPECT_EQ (good.exitCode, c.exitCode) << good.err;
        EXPECT_TRUE (good.err.contains (c.mentions)) << good.err;
        // Holds in both directions: a success leaves a file, and a command line refused with exit
        // code 2 leaves none.
        EXPECT_EQ (out.existsAsFile(), c.exitCode == 0);
        if (c.exitCode == 0)
        {
            auto const v = juce::JSON::parse (good.out)["results"][0];
            EXPECT_NEAR ((double) v["processed"]["integratedLufs"], -23.0, 0.5) << good.out;
        }
    }
    // A value that itself holds '=' keeps it.
    auto const tracks = cli ("align " + q (in) + " " + q (in) + " --offset=2=0.25 --json");
    // Only the first '=' separates the option from its value, so "--offset=2=0.25" yields
    // "2=0.25": track 2, offset 0.25. Track numbers start at one on the command line but the JSON
    // array starts at zero, hence tracks[1] below. The same file can serve as both tracks.
    ASSERT_EQ (tracks.exitCode, 0) << tracks.err;
    EXPECT_EQ ((double) juce::JSON::parse (tracks.out)["tracks"][1]["offsetBefore"], 0.25);
}

TEST (CliConventions, HelpForEachCommandGoesToStdout)
{
    // Kept for its length, which the per-command help is measured against below.
    auto const full = cli ("--help");
    ASSERT_EQ (full.exitCode, 0);
    EXPECT_TRUE (full.err.isEmpty());
    // Used twice: the outer loop asks each command for its help, the inner one checks that no
    // other name from this list has a section there. A command added here gets both checks.
    char const* const commands[] = { "analyze", "features", "master", "stretch", "align", "mix", "presets" };
    for (auto const* command : commands)
    {
        SCOPED_TRACE (command);
        auto const r = cli (juce::String (command) + " --help");
        EXPECT_EQ (r.exitCode, 0);
        EXPECT_TRUE (r.err.isEmpty()) << r.err;
        EXPECT_TRUE (r.out.startsWith ("Usage:\n  vantorell-cli " + juce::String (command) + " ")) << r.out;
        // A section starts with the command's name at the beginning of a line. The newline before
        // and the space after keep the usage line, where the name follows "vantorell-cli", from
        // counting as the section.
        EXPECT_TRUE (r.out.contains ("\n" + juce::String (command) + " ")) << "its own section";
        EXPECT_TRUE (r.out.contains ("-q, --quiet")) << "the options of every command";
        EXPECT_TRUE (r.out.contains ("Exit codes:"));
        EXPECT_LT (r.out.length(), full.out.length() / 2) << "only this command";
        for (auto const* other : commands)
        {
            if (juce::String (other) != command)
            {
                EXPECT_FALSE (r.out.contains ("\n" + juce::String (other) + " ")) << "section of " << other;
            }
        }
        // The short form, and "help COMMAND" below, must give exactly the same text, so one
        // comparison with r.out carries over all the checks made above.
        EXPECT_EQ (cli (juce::String (command) + " -h").out, r.out);
        EXPECT_EQ (cli ("help " + juce::String (command)).out, r.out);
        // Asking for help reads nothing else of the command line.
        EXPECT_EQ (cli (juce::String (command) + " missing.wav --loudest --help").out, r.out);
    }
    // Asking for help does not excuse an unknown command: it stays a usage error with exit code 2,
    // and stdout stays empty so that a script reading it gets nothing.
    auto const unknown = cli ("frobnicate --help");
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_TRUE (unknown.out.isEmpty());
    EXPECT_TRUE (unknown.err.contains ("Unknown command: frobnicate")) << unknown.err;
}

TEST (CliConventions, BareCallPrintsUsageOnStderrWithExitCodeTwo)
{
    // A global option by itself is not a command, so "-q" and "--verbose" end like an empty
    // command line. Quiet does not suppress the usage text either, because here it is the error
    // message.
    for (auto const* args : { "", "-q", "--verbose" })
    {
        SCOPED_TRACE (args);
        auto const r = cli (args);
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_TRUE (r.out.isEmpty()) << r.out;
        // Usage that was not asked for goes to stderr, unlike the text of --help, which goes to
        // stdout.
        EXPECT_TRUE (r.err.startsWith ("Usage:\n  vantorell-cli analyze")) << r.err;
        EXPECT_TRUE (r.err.contains ("vantorell-cli COMMAND --help")) << r.err;
    }
}

TEST (CliConventions, QuietAndVerboseRuns)
{
    TempDir tmp;
    auto const in = shortInput (tmp.file ("in.wav"));
    auto const normal = cli ("master " + q (in) + " -o " + q (tmp.file ("normal.wav")));
    ASSERT_EQ (normal.exitCode, 0) << normal.err;
    EXPECT_TRUE (normal.out.contains ("Output:"));
    // Stage lines have the form "[... s] text", as the verbose run below checks, so the closing
    // part of that prefix is enough to detect one.
    EXPECT_FALSE (normal.err.contains (" s] ")) << "stage lines only when asked for";

    for (auto const* quiet : { "-q", "--quiet" })
    {
        SCOPED_TRACE (quiet);
        // The spelling of the option becomes part of the name, giving "quiet-q.wav" and
        // "quiet--quiet.wav". With the "b.wav" extension used for the second word order, the four
        // runs write four different files and none is refused for an existing output.
        auto const out = tmp.file ("quiet" + juce::String (quiet) + ".wav");
        // Before or after the command, alike.
        for (auto const& args :
             { juce::String (quiet) + " master " + q (in) + " -o " + q (out),
               "master " + q (in) + " -o " + q (out.withFileExtension ("b.wav")) + " " + quiet })
        {
            auto const r = cli (args);
            EXPECT_EQ (r.exitCode, 0) << r.err;
            EXPECT_TRUE (r.out.isEmpty()) << r.out;
            EXPECT_TRUE (r.err.isEmpty()) << r.err;
        }
        // The refusal that follows depends on this file: it names the same output again and must
        // find it taken.
        EXPECT_TRUE (out.existsAsFile());
        // Errors still say what went wrong; asked-for reports still print.
        auto const refused = cli (juce::String (quiet) + " master " + q (in) + " -o " + q (out));
        // Exit code 1 is for a well-formed command that could not be carried out; 2 is kept for
        // mistakes in the command line itself.
        EXPECT_EQ (refused.exitCode, 1);
        EXPECT_EQ (
            refused.err.trim(),
            "Choose a new output filename; existing files are never overwritten (--overwrite replaces it)");
        // This runs once for each spelling of the option. On the second pass "q.json.wav" already
        // exists, so getNonexistentSibling picks a free name instead of running into the overwrite
        // refusal.
        auto const json = cli ("master " + q (in) + " -o " +
                               q (tmp.file ("q.json.wav").getNonexistentSibling()) + " --json " + quiet);
        EXPECT_EQ (juce::JSON::parse (json.out)["results"].size(), 1) << json.out;
        EXPECT_TRUE (cli ("analyze " + q (in) + " " + quiet).out.contains ("Integrated loudness:"));
    }

    auto const verbose = cli ("master " + q (in) + " -o " + q (tmp.file ("verbose.wav")) + " -v");
    ASSERT_EQ (verbose.exitCode, 0) << verbose.err;
    EXPECT_TRUE (verbose.out.contains ("Output:"));
    // Verbose output goes to stderr and stdout keeps the normal summary. Each line of stderr must
    // be a stage line, so any other message mixed in fails the loop below.
    auto const stages = juce::StringArray::fromLines (verbose.err.trim());
    EXPECT_GE (stages.size(), 2) << verbose.err;
    for (auto const& line : stages)
        EXPECT_TRUE (line.startsWith ("[") && line.contains (" s] ")) << line;
    // Verbose, like quiet, is also accepted in front of the command.
    EXPECT_EQ (cli ("--verbose analyze " + q (in)).exitCode, 0);

    // The two options contradict each other, so the call is a usage error rather than the last one
    // winning.
    auto const both = cli ("master " + q (in) + " -o " + q (tmp.file ("both.wav")) + " -q -v");
    EXPECT_EQ (both.exitCode, 2);
    EXPECT_TRUE (both.err.contains ("either -q/--quiet or -v/--verbose")) << both.err;
}

TEST (CliConventions, BatchIntoAFolder)
{
    TempDir tmp;
    // The inputs come from three different folders but have different names, so their outputs can
    // share one folder without a clash.
    tmp.file ("a").createDirectory();
    tmp.file ("b").createDirectory();
    auto const first = shortInput (tmp.file ("a/talk.wav"));
    auto const second = shortInput (tmp.file ("b/interview.wav"));
    auto const third = shortInput (tmp.file ("intro.wav"));
    // Two levels are missing, "new" and "out" inside it, so the real run has to create the parent
    // as well. The dry-run check looks at the outer "new", which shows that neither level was
    // made.
    auto const dir = tmp.file ("new/out");
    auto const inputs = q (first) + " " + q (second) + " " + q (third);
    // Outputs are named after the input's file name without its extension, plus "_VANTORELL"; the
    // input's own folder plays no part.
    auto const names = { dir.getChildFile ("talk_VANTORELL.wav"),
                         dir.getChildFile ("interview_VANTORELL.wav"),
                         dir.getChildFile ("intro_VANTORELL.wav") };

    // A dry run lists what it would write and writes nothing, not even the folder.
    auto const plan = cli ("master " + inputs + " --out-dir " + q (dir) + " --dry-run");
    ASSERT_EQ (plan.exitCode, 0) << plan.err;
    for (auto const& name : names)
        EXPECT_TRUE (plan.out.contains (" -> " + name.getFullPathName())) << plan.out;
    EXPECT_FALSE (tmp.file ("new").exists());

    // The folder is made; a last line counts the outputs.
    auto const run = cli ("master " + inputs + " --out-dir=" + q (dir));
    ASSERT_EQ (run.exitCode, 0) << run.err;
    for (auto const& name : names)
        EXPECT_TRUE (name.existsAsFile()) << name.getFullPathName();
    EXPECT_TRUE (run.out.trim().endsWith ("3 done, 0 skipped, 0 failed")) << run.out;

    // Run again: every output exists, each is reported as skipped, and that alone is no failure.
    auto const written = test::bytes (dir.getChildFile ("interview_VANTORELL.wav"));
    auto const again = cli ("master " + inputs + " --out-dir " + q (dir) + " --json");
    // An existing output is treated differently here than with -o: there it is refused with exit
    // code 1, in a batch it is a skip and the exit code stays 0, so a batch can be run again to
    // fill in what is missing.
    EXPECT_EQ (again.exitCode, 0) << again.err;
    // The notice goes to stderr because stdout holds the JSON, which must still parse.
    EXPECT_TRUE (again.err.contains ("talk.wav: skipped")) << again.err;
    auto const v = juce::JSON::parse (again.out);
    ASSERT_EQ (v["results"].size(), 3) << again.out;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (v["results"][i]["status"].toString(), "skipped");
    EXPECT_EQ ((int) v["summary"]["done"], 0);
    EXPECT_EQ ((int) v["summary"]["skipped"], 3);
    EXPECT_EQ ((int) v["summary"]["failed"], 0);
    // Comparing the content, not just the existence, shows that the skipped output was not written
    // again.
    EXPECT_TRUE (test::bytes (dir.getChildFile ("interview_VANTORELL.wav")) == written);

    // A dry run in JSON says the same of each input.
    dir.getChildFile ("intro_VANTORELL.wav").deleteFile();
    auto const planJson = cli ("master " + inputs + " --out-dir " + q (dir) + " --dry-run --json");
    ASSERT_EQ (planJson.exitCode, 0) << planJson.err;
    auto const p = juce::JSON::parse (planJson.out)["results"];
    // Results keep the order of the inputs. Only the third output was deleted, so index 0 is still
    // skipped while index 2 is planned again.
    ASSERT_EQ (p.size(), 3) << planJson.out;
    EXPECT_EQ (p[0]["status"].toString(), "skipped");
    EXPECT_EQ (p[2]["status"].toString(), "planned");
    EXPECT_EQ (p[2]["output"].toString(), dir.getChildFile ("intro_VANTORELL.wav").getFullPathName());
    EXPECT_FALSE (dir.getChildFile ("intro_VANTORELL.wav").exists());
}

TEST (CliConventions, JsonHasOneShapeWordsAndRoundedNumbers)
{
    TempDir tmp;
    // Three seconds of digital silence in stereo, which the content analysis below has to report
    // as "quiet".
    auto const in = test::writeWav (tmp.file ("quiet.wav"), 48000, 2, 3 * 48000, test::silence());
    auto const voice = shortInput (tmp.file ("voice.wav"));

    // One input and several: {"results": [...], "summary": {...}} alike.
    auto const one =
        juce::JSON::parse (cli ("master " + q (voice) + " -o " + q (tmp.file ("one.wav")) + " --json").out);
    // The first report comes from -o with one input, this one from --out-dir with two. The voice
    // file is first in both, so index 0 describes the same input in each.
    auto const many = juce::JSON::parse (
        cli ("master " + q (voice) + " " + q (in) + " --out-dir " + q (tmp.file ("many")) + " --json").out);
    for (auto const* v : { &one, &many })
    {
        ASSERT_TRUE ((*v)["results"].isArray());
        ASSERT_TRUE ((*v)["summary"].isObject());
        auto const& first = (*v)["results"][0];
        for (auto const* field : { "input", "output", "status", "original", "processed", "limiting", "cuts" })
            EXPECT_TRUE (first.hasProperty (field)) << field;
    }
    EXPECT_EQ (one["results"].size(), 1);
    EXPECT_EQ (many["results"].size(), 2);

    // Content as a word beside its label; levels to 0.1, times to 0.01 s.
    auto const analysis = juce::JSON::parse (cli ("analyze --content --json " + q (in)).out)["results"][0];
    ASSERT_GT (analysis["regions"].size(), 0);
    EXPECT_EQ (analysis["regions"][0]["content"].toString(), "quiet");
    EXPECT_EQ (analysis["regions"][0]["contentLabel"].toString(), "Quiet / ambience");
    auto const result = one["results"][0];
    // The silent file's analysis and the master's before and after reports use the same field
    // names, so one loop covers all three.
    for (auto const& report : { analysis, result["original"], result["processed"] })
    {
        for (auto const* level : { "integratedLufs", "loudnessRange", "truePeakDb", "samplePeakDb" })
            EXPECT_TRUE (onStep ((double) report[level], 0.1)) << level << " " << report[level].toString();
        for (auto const* time : { "duration", "speechSeconds" })
            EXPECT_TRUE (onStep ((double) report[time], 0.01)) << time << " " << report[time].toString();
    }
    EXPECT_TRUE (onStep ((double) result["limiting"]["maxReductionDb"], 0.1));
    EXPECT_TRUE (onStep ((double) result["removedSeconds"], 0.01));
}

TEST (CliConventions, PeaksAreRoundedUpSoTheReportNeverReadsUnderTheMeter)
{
    TempDir tmp;
    // A sine whose peak sits just above a 0.1 dB step: -12.04 dBFS reads -12.0, never -12.1.
    auto const in = test::writeWav (tmp.file ("sine.wav"), 48000, 1, 48000, test::sine (997, -12.04, 48000));
    auto const v = juce::JSON::parse (cli ("analyze --json " + q (in)).out)["results"][0];
    // Rounding up means towards the next higher 0.1 step: -12.04 is -120.4 steps, which becomes
    // -120, or -12.0. Rounding down would give -12.1.
    EXPECT_DOUBLE_EQ ((double) v["samplePeakDb"], -12.0) << v["samplePeakDb"].toString();
    std::atomic<bool> cancel{ false };
    // Measures the same file directly through the engine to get the unrounded true peak that the
    // report is compared with.
    auto const measured = Engine().analyze (in, cancel, {}, false);
    // Rounding to the nearest step would break this: a peak of -11.96 would read -12.0, below the
    // real value, where rounding up gives -11.9. The next check limits the excess to less than one
    // step, so the two together pin down the rounding.
    EXPECT_GE ((double) v["truePeakDb"], measured.truePeakDb);
    EXPECT_LT ((double) v["truePeakDb"] - measured.truePeakDb, 0.1);
}

TEST (CliConventions, SavedPresetsAreSharedExportedAndImported)
{
    TempDir tmp;
    // Two homes stand for two users: presets are saved and exported in the first and imported into
    // the second, each with its own store.
    auto const home = tmp.file ("home"), otherHome = tmp.file ("other");
    home.createDirectory();
    otherHome.createDirectory();
    auto const in = shortInput (tmp.file ("in.wav"));

    // The CLI says where the window keeps its presets: under the user's home.
    auto const empty = cli ("presets list --json", home);
    ASSERT_EQ (empty.exitCode, 0) << empty.err;
    auto const listed = juce::JSON::parse (empty.out);
    // The test writes to the path the CLI reports, so saving and reading are sure to meet in the
    // same place. That path has to lie under the temporary home, because saveUserPresets writes
    // there below.
    juce::File const store (listed["store"].toString());
    EXPECT_TRUE (store.isAChildOf (home)) << store.getFullPathName();
    ASSERT_EQ (listed["results"].size(), 3) << "the built-in presets";
    EXPECT_EQ (listed["results"][0]["name"].toString(), "balanced");

    // A preset saved as the window saves it.
    UserPreset show;
    show.id = "show-id";
    show.name = "My show";
    show.target = LoudnessTarget::Broadcast;
    show.settings.targetLUFS = -23.0;
    show.processing = ProcessingPreset::Gentle;
    // The target level is set before this call and handed in with the settings. The listing below
    // still shows -23.0 LUFS beside "gentle", so the processing preset must leave the target
    // alone.
    show.settings = processingPreset (ProcessingPreset::Gentle, show.settings);
    saveUserPresets (store, { show });

    auto const text = cli ("presets list", home);
    EXPECT_TRUE (text.out.contains ("\"My show\": -23.0 LUFS (broadcast), leveling gentle")) << text.out;
    auto const mastered =
        cli ("master " + q (in) + " -o " + q (tmp.file ("show.wav")) + " --preset=\"my SHOW\" --json", home);
    // The shell removes the quotes, so the option's value is "my SHOW". It finds "My show", which
    // shows that the lookup ignores case, and the measured -23 shows that the preset's target was
    // used.
    ASSERT_EQ (mastered.exitCode, 0) << mastered.err;
    EXPECT_NEAR ((double) juce::JSON::parse (mastered.out)["results"][0]["processed"]["integratedLufs"],
                 -23.0, 0.5);
    // Options after the preset still apply.
    auto const louder = cli ("master " + q (in) + " -o " + q (tmp.file ("louder.wav")) +
                                 " --preset 'My show' --target -14 --json",
                             home);
    // The preset alone would give -23; the later --target replaces just that level, so the result
    // has to land at -14.
    EXPECT_NEAR ((double) juce::JSON::parse (louder.out)["results"][0]["processed"]["integratedLufs"], -14.0,
                 0.5);
    auto const unknown =
        cli ("master " + q (in) + " -o " + q (tmp.file ("x.wav")) + " --preset 'Other show'", home);
    // An unknown name given to --preset is a bad option value, hence 2. Exporting an unknown name,
    // further down, ends with 1.
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_TRUE (unknown.err.contains (
        "--preset must be one of: balanced, gentle, maximum, or the name of a saved preset"))
        << unknown.err;

    // Export: to a new file only, by name or all of them.
    auto const file = tmp.file ("presets.json");
    auto const exported = cli ("presets export -o " + q (file), home);
    ASSERT_EQ (exported.exitCode, 0) << exported.err;
    // One entry, although the listing showed three built-in presets: an export holds saved presets
    // only. Reading it back with parseUserPresets checks that the file is in the shared format.
    ASSERT_EQ (parseUserPresets (file.loadFileAsString()).size(), 1u);
    auto const kept = file.loadFileAsString();
    auto const again = cli ("presets export 'My show' -o " + q (file), home);
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_EQ (again.err.trim(), "Choose a new file name; existing files are never overwritten");
    EXPECT_EQ (file.loadFileAsString(), kept);
    auto const missing = cli ("presets export Nope -o " + q (tmp.file ("nope.json")), home);
    EXPECT_EQ (missing.exitCode, 1);
    EXPECT_FALSE (tmp.file ("nope.json").exists());

    // Import elsewhere: added once, then recognised; other settings under a taken name get a number.
    auto const imported = cli ("presets import " + q (file), otherHome);
    ASSERT_EQ (imported.exitCode, 0) << imported.err;
    EXPECT_EQ (imported.out.trim(), "Added: My show");
    // Importing the same file again must not create a second copy; the count of five further down
    // relies on that.
    auto const twice = cli ("presets import " + q (file), otherHome);
    EXPECT_EQ (twice.out.trim(), "Already saved: My show");
    // The copy keeps both the id and the name and differs in strength alone. Matching by id or
    // name would wrongly call it already saved, so the settings have to be compared too.
    auto changed = show;
    changed.settings.strength = 0.25;
    auto const different = tmp.file ("different.json");
    different.replaceWithText (serializeUserPresets ({ changed }));
    EXPECT_EQ (cli ("presets import " + q (different), otherHome).out.trim(), "Added: My show (2)");
    auto const otherList = juce::JSON::parse (cli ("presets list --json", otherHome).out)["results"];
    // Built-in presets come first and saved ones follow in the order they were added, which puts
    // the imports at indexes 3 and 4.
    ASSERT_EQ (otherList.size(), 5) << "three built-in and two imported";
    EXPECT_EQ (otherList[3]["name"].toString(), "My show");
    EXPECT_EQ (otherList[4]["name"].toString(), "My show (2)");
    EXPECT_DOUBLE_EQ ((double) otherList[4]["strength"], 0.25);

    auto const notPresets = tmp.file ("notes.json");
    // Valid JSON without a "version" field, so the refusal is about the content and reports the
    // version as "nothing".
    notPresets.replaceWithText ("{\"hello\": 1}");
    auto const refused = cli ("presets import " + q (notPresets), otherHome);
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_EQ (
        refused.err.trim(),
        "notes.json holds no presets Vantorell can read\n  Its \"version\" must be 1, 2 or 3 (got nothing).");
    // "presets" needs to be told what to do; alone it is a usage error, not a shorthand for
    // "presets list".
    EXPECT_EQ (cli ("presets", home).exitCode, 2);
}

TEST (CliConventions, PresetsLeftOutOfAnImportAreNamedWithWhy)
{
    TempDir tmp;
    auto const home = tmp.file ("home");
    home.createDirectory();
    UserPreset good, fractional, longName;
    good.id = "g";
    good.name = "Good";
    fractional.id = "f";
    fractional.name = "Fractional";
    longName.id = "l";
    // One character over the limit of 64, the shortest name that must be left out.
    longName.name = juce::String::repeatedString ("n", 65);
    auto const file = tmp.file ("shows.json");
    // A profile of 1.5: one of the stored choices with a fraction, which names no choice.
    auto const text = serializeUserPresets ({ fractional, good, longName });
    // Only the first match is changed, and "Fractional" is serialized first, so the good preset
    // keeps its whole number. The comma in the pattern makes sure the complete value is matched.
    auto const changed = text.replaceFirstOccurrenceOf ("\"profile\": 1,", "\"profile\": 1.5,");
    // Guards the test itself: if the serializer's spacing or the default profile changed, nothing
    // would be replaced and the file would hold no fractional value to refuse.
    ASSERT_NE (changed, text);
    file.replaceWithText (changed);

    auto const imported = cli ("presets import " + q (file), home);
    // A partly successful import still ends with 1, so a script notices the loss, yet the readable
    // preset is added. What was added goes to stdout, what was left out to stderr.
    EXPECT_EQ (imported.exitCode, 1);
    EXPECT_EQ (imported.out.trim(), "Added: Good");
    EXPECT_TRUE (imported.err.contains ("shows.json")) << imported.err;
    // Presets are numbered from one in file order and named as well, so the message points to the
    // entry even when names repeat.
    EXPECT_TRUE (imported.err.contains (
        "Preset 1 (\"Fractional\") was left out: \"profile\" must be a whole number from 1 to 8 (got 1.5)."))
        << imported.err;
    EXPECT_TRUE (imported.err.contains ("the name has 65 characters. Use up to 64 characters."))
        << imported.err;

    // Nothing readable at all: the refusal says why for each.
    auto const bad = tmp.file ("bad.json");
    // The only preset in this file is the one with the overlong name, so nothing can be added and
    // the whole file is refused.
    bad.replaceWithText (serializeUserPresets ({ longName }));
    auto const refused = cli ("presets import " + q (bad), home);
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.err.startsWith ("bad.json holds no presets Vantorell can read")) << refused.err;
    EXPECT_TRUE (refused.err.contains ("Use up to 64 characters.")) << refused.err;
}
