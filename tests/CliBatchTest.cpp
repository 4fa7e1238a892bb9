// Batches of many inputs: --jobs, --from-list, --shard and --results, run through the program.

#include "Fixtures.h"

#include <map>

using namespace vantorell;
using test::bytes;
using test::TempDir;

namespace
{
using test::cli;

using test::q;

/** count short noise recordings at different levels in folder, named ep1.wav, ep2.wav, ... */
juce::Array<juce::File> episodes (TempDir const& tmp, int count, double seconds = 2.0)
{
    // Level and seed both follow i, so ep1 is made at -26, ep2 at -28 and ep3 at -30, each from
    // its own seed. Outputs that were swapped between inputs therefore show up in the byte
    // comparisons.
    juce::Array<juce::File> files;
    for (int i = 1; i <= count; ++i)
        files.add (test::writeWav (tmp.file ("ep" + juce::String (i) + ".wav"), 48000, 1,
                                   (juce::int64) (seconds * 48000),
                                   test::noise (-24.0 - 2.0 * i, (juce::uint32) i)));
    return files;
}

/** A list file holding lines. */
juce::File listOf (TempDir const& tmp, juce::StringArray const& lines, juce::String const& name = "list.txt")
{
    auto const f = tmp.file (name);
    // A later call with the same name replaces the earlier list, which lets a loop over cases
    // write one list after another into the same folder.
    f.replaceWithText (lines.joinIntoString ("\n") + "\n");
    return f;
}

// The order of files is kept, so in a list made from these paths line n names files[n - 1]. The
// shard test counts on that.
juce::StringArray pathsOf (juce::Array<juce::File> const& files)
{
    juce::StringArray paths;
    for (auto const& f : files)
        paths.add (f.getFullPathName());
    return paths;
}

/** The JSON lines of a --results file. */
juce::Array<juce::var> resultLines (juce::File const& f)
{
    // A file that does not exist loads as empty text and gives no lines. A line that is not valid
    // JSON still adds an empty value, so it counts towards the size and then fails the checks on
    // its fields.
    juce::Array<juce::var> lines;
    for (auto const& line : juce::StringArray::fromLines (f.loadFileAsString()))
        if (line.isNotEmpty())
            lines.add (juce::JSON::parse (line));
    return lines;
}

/** The files in folder by name, with their bytes. */
std::map<juce::String, juce::MemoryBlock> contents (juce::File const& folder)
{
    // The map is keyed by bare file name, so two folders compare equal whatever order they are
    // listed in. Subfolders are not entered. A folder that is missing gives an empty map, so a
    // caller should also check the size of one side.
    std::map<juce::String, juce::MemoryBlock> files;
    for (auto const& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        files[f.getFileName()] = bytes (f);
    return files;
}
} // namespace

// One run over the list sets the expected files, then three shard processes share the same list,
// output folder and results file. Equal folders show that the shards together cover the list and
// that sharding does not change a byte. The second half deletes one output and repeats only the
// shard that owns it.
TEST (CliBatch, ShardsWriteEveryOutputOnceAsOneRunDoes)
{
    TempDir tmp;
    auto const list = listOf (tmp, pathsOf (episodes (tmp, 6)));
    auto const single = tmp.file ("single"), sharded = tmp.file ("sharded");
    auto const one = cli ("master -q --from-list " + q (list) + " --out-dir " + q (single));
    ASSERT_EQ (one.exitCode, 0) << one.err;

    // Three shards at once, sharing one results file.
    auto const results = tmp.file ("results.jsonl");
    // Each command ends in &, so the three processes run at the same time and compete for the
    // shared results file.
    juce::String shards;
    for (int k = 0; k < 3; ++k)
        shards << test::cliPath() << " master -q --from-list " << q (list) << " --out-dir " << q (sharded)
               << " --shard " << k << "/3 --results " << q (results) << " & ";
    // The single quotes pass the whole script to sh as one argument. A plain wait returns 0 once
    // all background jobs have ended, whatever their own exit codes were, so a shard that failed
    // shows in the folder and result checks below and not in r.exitCode.
    auto const r = test::runCommand ("sh -c " + (shards + "wait").quoted ('\''));
    ASSERT_EQ (r.exitCode, 0) << r.err;

    auto const expected = contents (single);
    // Without this count, two empty folders would also compare equal.
    ASSERT_EQ (expected.size(), 6u);
    EXPECT_TRUE (contents (sharded) == expected); // the same names, byte for byte

    auto const lines = resultLines (results);
    ASSERT_EQ (lines.size(), 6) << results.loadFileAsString();
    // Six lines in all and six different inputs in this map together mean that each input was
    // reported exactly once.
    std::map<juce::String, int> seen;
    for (auto const& line : lines)
    {
        ++seen[line["input"].toString()];
        EXPECT_EQ (line["status"].toString(), "done");
        EXPECT_TRUE (line["figures"].hasProperty ("outputLufs"));
        auto const shard = line["shard"].toString();
        // Input at list line n (index n - 1) belongs to shard (n - 1) mod 3.
        EXPECT_EQ (shard, juce::String (((int) line["line"] - 1) % 3) + "/3");
    }
    EXPECT_EQ (seen.size(), 6u);

    // A shard that died before its last input: a run again finishes only what is missing.
    auto const lost = sharded.getChildFile ("ep5_VANTORELL.wav");
    ASSERT_TRUE (lost.deleteFile());
    // Starting from no results file leaves only the lines of the next run to be read below.
    results.deleteFile();
    auto const again = cli ("master -q --from-list " + q (list) + " --out-dir " + q (sharded) +
                            " --shard 1/3 --results " + q (results));
    ASSERT_EQ (again.exitCode, 0) << again.err;
    EXPECT_TRUE (contents (sharded) == expected);
    juce::StringArray statuses;
    // The input is cut to what follows its last slash, so that the expected text does not depend
    // on the temporary folder.
    for (auto const& line : resultLines (results))
        statuses.add (line["input"].toString().fromLastOccurrenceOf ("/", false, false) + " " +
                      line["status"].toString());
    EXPECT_EQ (statuses.joinIntoString (", "), "ep2.wav skipped, ep5.wav done");
}

TEST (CliBatch, ListLinesAndTheirOutputs)
{
    TempDir tmp;
    auto const files = episodes (tmp, 3);
    // Three of the six lines name no input: a comment, an empty line and one of spaces only.
    // JSON::toString puts the quotes and escapes around each path, so that the object lines stay
    // valid JSON.
    auto const list =
        listOf (tmp, { "# back catalogue", "", files[0].getFullPathName(), "   ",
                       "{\"input\": " + juce::JSON::toString (files[1].getFullPathName()) + ", \"output\": " +
                           juce::JSON::toString (tmp.file ("named.flac").getFullPathName()) + "}",
                       "{\"input\": " + juce::JSON::toString (files[2].getFullPathName()) +
                           ", \"tags\": {\"title\": \"Episode 3\"}}" });
    auto const r = cli ("master --from-list " + q (list) + " --out-dir " + q (tmp.file ("out")) + " --json");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    auto const v = juce::JSON::parse (r.out)["results"];
    ASSERT_EQ (v.size(), 3) << r.out;
    EXPECT_EQ (v[0]["output"].toString(), tmp.file ("out/ep1_VANTORELL.wav").getFullPathName());
    EXPECT_EQ (v[1]["output"].toString(), tmp.file ("named.flac").getFullPathName());
    EXPECT_TRUE (tmp.file ("named.flac").existsAsFile());
    EXPECT_EQ (v[2]["tags"]["title"].toString(), "Episode 3");
}

TEST (CliBatch, UnreadableListsAreRefusedWithFileAndLine)
{
    TempDir tmp;
    // Neither a.wav nor b.wav is ever written, so the expected messages must come from reading the
    // list, before any audio is needed.
    auto const in = tmp.file ("a.wav").getFullPathName();
    struct Case
    {
        juce::String line, error;
    };
    Case const cases[] = {
        { "{\"input\": 5}", ":2: \"input\" must be a non-empty string" },
        { "{\"inputs\": \"a.wav\"}", ":2: unknown field \"inputs\"" },
        { "{\"input\": \"a.wav\"", ":2: not a JSON object" },
        { "{\"output\": \"b.wav\"}", ":2: \"input\" is missing" },
        { "{\"input\": \"a.wav\", \"tags\": {\"year\": \"1999\"}}", ":2: unknown tag \"year\"" },
        { "{\"input\": \"a.wav\", \"tags\": \"x\"}", ":2: \"tags\" must be an object" },
        { "{\"input\": \"a.wav\", \"output\": \"b.ogg\"}", ":2: OUTPUT must end in .wav, .mp3, .flac, .m4a or .opus" },
        // An output named for one input that another input's own name would take.
        { "{\"input\": " + juce::JSON::toString (tmp.file ("b.wav").getFullPathName()) + ", \"output\": " +
              juce::JSON::toString (tmp.file ("a_VANTORELL.wav").getFullPathName()) + "}",
          ":2: " + in + " and " + tmp.file ("b.wav").getFullPathName() + " would both be written to " +
              tmp.file ("a_VANTORELL.wav").getFullPathName() },
    };
    for (auto const& c : cases)
    {
        auto const list = listOf (tmp, { in, c.line });
        // The output folder has to be tmp.dir itself. The last case names a_VANTORELL.wav there,
        // which is the name a.wav gets by default, and in another folder the two would not meet.
        auto const r = cli ("master --from-list " + q (list) + " --out-dir " + q (tmp.dir));
        EXPECT_EQ (r.exitCode, 2) << c.line;
        EXPECT_TRUE (r.err.contains (list.getFullPathName() + c.error)) << c.line << "\n" << r.err;
    }

    struct FileCase
    {
        juce::File list;
        juce::String error;
    };
    // The third list can be read but holds only a comment and an empty line, which are skipped, so
    // nothing is left to master.
    FileCase const files[] = {
        { tmp.file ("missing.txt"), "Cannot read the input list " },
        { tmp.dir, "is a folder, not a regular file" },
        { listOf (tmp, { "# nothing", "" }, "empty.txt"), "names no input" },
    };
    for (auto const& c : files)
    {
        auto const r = cli ("master --from-list " + q (c.list) + " --out-dir " + q (tmp.file ("out")));
        EXPECT_EQ (r.exitCode, 2) << c.error;
        EXPECT_TRUE (r.err.contains (c.list.getFileName())) << r.err;
        EXPECT_TRUE (r.err.contains (c.error)) << r.err;
    }
}

TEST (CliBatch, BadBatchOptionsAreRefusedBeforeAnyWork)
{
    TempDir tmp;
    auto const list = listOf (tmp, { tmp.file ("a.wav").getFullPathName() });
    auto const base = "master --from-list " + q (list) + " --out-dir " + q (tmp.file ("out"));
    struct Case
    {
        juce::String args, error;
    };
    // K counts from 0 and must stay below N, so 1/1 and 3/2 are both out of range. For --jobs only
    // negative and fractional values are refused here; 0 is valid and is used in a later test.
    Case const cases[] = {
        { base + " --shard 1/1", "--shard needs K/N" },
        { base + " --shard 3/2", "--shard needs K/N" },
        { base + " --shard 1", "--shard needs K/N" },
        { base + " --shard a/3", "--shard needs K/N" },
        { base + " --shard -1/2", "--shard needs K/N" },
        { base + " --jobs 1.5", "--jobs needs a whole number" },
        { base + " --jobs -1", "--jobs must be from 0" },
        { base + " a.wav", "not both" },
        { "master --from-list " + q (list) + " -o " + q (tmp.file ("x.wav")), "--from-list needs --out-dir" },
    };
    for (auto const& c : cases)
    {
        auto const r = cli (c.args);
        EXPECT_EQ (r.exitCode, 2) << c.args;
        EXPECT_TRUE (r.err.contains (c.error)) << c.args << "\n" << r.err;
    }
    // One check after the loop is enough, since the cases that name an output folder share this
    // one and a single run that got as far as creating it would leave it behind.
    EXPECT_FALSE (tmp.file ("out").exists());
}

TEST (CliBatch, ANameDependsOnlyOnItsInputAndFormat)
{
    TempDir tmp;
    auto const wav = episodes (tmp, 1)[0];
    auto const flac = tmp.file ("hot.flac"), mp3 = tmp.file ("hot.mp3");
    // The program encodes both inputs from the same recording, so they share the name hot and
    // differ in format.
    for (auto const& made : { flac, mp3 })
        ASSERT_EQ (cli ("master -q " + q (wav) + " -o " + q (made)).exitCode, 0);
    auto const dir = tmp.file ("out");

    // Inputs of one name in two formats keep their formats, so their names differ by them alone.
    auto const both = cli ("master " + q (flac) + " " + q (mp3) + " --out-dir " + q (dir) + " --json");
    ASSERT_EQ (both.exitCode, 0) << both.err;
    auto const v = juce::JSON::parse (both.out)["results"];
    ASSERT_EQ (v.size(), 2) << both.out;
    EXPECT_EQ (v[0]["output"].toString(), dir.getChildFile ("hot_VANTORELL.flac").getFullPathName());
    EXPECT_EQ (v[1]["output"].toString(), dir.getChildFile ("hot_VANTORELL.mp3").getFullPathName());

    // Any part of the batch run again, alone, in the other order or as a dry run, finds the same
    // names and skips them.
    for (auto const& args : { q (mp3), q (flac), q (mp3) + " " + q (flac) })
    {
        SCOPED_TRACE (args);
        // The dry run goes first and has to report the same status as the real run that follows
        // it.
        for (auto const* dry : { " --dry-run", "" })
        {
            auto const again = cli ("master " + args + " --out-dir " + q (dir) + dry + " --json");
            ASSERT_EQ (again.exitCode, 0) << again.err;
            auto const results = juce::JSON::parse (again.out)["results"];
            for (int i = 0; i < results.size(); ++i)
                EXPECT_EQ (results[i]["status"].toString(), "skipped") << again.out;
        }
    }
    // Seven runs have now used this folder, the first and two for each of the three argument sets.
    // A name that depended on the rest of the batch would have left a third file.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles), 2);

    // Two inputs that would take one name are refused before any work, naming both.
    tmp.file ("b").createDirectory();
    auto const other = test::writeWav (tmp.file ("b/hot.mp3"), 48000, 1, 48000, test::noise (-30));
    // With --format wav both inputs map to new/hot_VANTORELL.wav, although they lie in different
    // folders, because only the file name and the format enter the output's name.
    auto const clash =
        cli ("master " + q (mp3) + " " + q (other) + " --out-dir " + q (tmp.file ("new")) + " --format wav");
    EXPECT_EQ (clash.exitCode, 2);
    EXPECT_EQ (clash.err.trim(),
               "vantorell-cli: " + mp3.getFullPathName() + " and " + other.getFullPathName() +
                   " would both be written to " + tmp.file ("new/hot_VANTORELL.wav").getFullPathName() +
                   "; master them into separate folders, or name each output in a --from-list");
    EXPECT_FALSE (tmp.file ("new").exists());
    // The same path given twice would clash with itself, but it gets a message of its own.
    auto const twice = cli ("master " + q (mp3) + " " + q (mp3) + " --out-dir " + q (tmp.file ("new")));
    EXPECT_EQ (twice.exitCode, 2);
    EXPECT_TRUE (twice.err.contains ("input " + mp3.getFullPathName() + " is given twice")) << twice.err;
}

// Reports must follow the order of the inputs and not the order in which jobs finish, and the
// number of jobs must not change the bytes written.
TEST (CliBatch, TwoJobsReportInInputOrderAndWriteWhatOneJobWrites)
{
    TempDir tmp;
    // The first input is the longest, so that later ones finish before it.
    juce::Array<juce::File> files;
    files.add (test::writeWav (tmp.file ("long.wav"), 48000, 1, 20 * 48000, test::noise (-30)));
    for (auto const& f : episodes (tmp, 3))
        files.add (f);
    // Joining with quote, space, quote and then quoting the whole gives every path its own pair: a
    // and b become "a" "b".
    auto const inputs = pathsOf (files).joinIntoString ("\" \"").quoted();
    auto const two = cli ("master " + inputs + " --out-dir " + q (tmp.file ("two")) + " --jobs 2 --json");
    ASSERT_EQ (two.exitCode, 0) << two.err;
    auto const v = juce::JSON::parse (two.out);
    ASSERT_EQ (v["results"].size(), 4) << two.out;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (v["results"][i]["input"].toString(), files[i].getFullPathName());
    EXPECT_EQ ((int) v["summary"]["done"], 4);

    auto const text = cli ("master " + inputs + " --out-dir " + q (tmp.file ("one")) + " --jobs 1");
    ASSERT_EQ (text.exitCode, 0) << text.err;
    EXPECT_TRUE (contents (tmp.file ("one")) == contents (tmp.file ("two")));

    // Text summaries keep the order too, and the last line counts all.
    auto const again = cli ("master " + inputs + " --out-dir " + q (tmp.file ("three")) + " --jobs 0");
    ASSERT_EQ (again.exitCode, 0) << again.err;
    juce::StringArray order;
    // Only the lines for single files hold an arrow, and the text before it is the input's name.
    // The closing count has none and is checked separately.
    for (auto const& line : juce::StringArray::fromLines (again.out))
        if (line.contains (" -> "))
            order.add (line.upToFirstOccurrenceOf (" -> ", false, false));
    EXPECT_EQ (order.joinIntoString (" "), "long.wav ep1.wav ep2.wav ep3.wav");
    EXPECT_TRUE (again.out.trim().endsWith ("4 done, 0 skipped, 0 failed")) << again.out;
}

TEST (CliBatch, InterruptStopsEveryJobAndLeavesNoFiles)
{
    // The second folder becomes the program's TMPDIR, so temporary files left behind can be
    // counted without seeing those of other processes.
    TempDir tmp, temporary;
    juce::StringArray inputs;
    // Three minutes of audio each should keep the first two inputs busy when the signal comes
    // after one second. With two jobs the third is then still waiting, so both running and queued
    // work are cancelled.
    for (int i = 1; i <= 3; ++i)
        inputs.add (q (test::writeWav (tmp.file ("long" + juce::String (i) + ".wav"), 48000, 1, 180 * 48000,
                                       test::noise (-30, (juce::uint32) i))));
    auto const out = tmp.file ("out");
    auto const results = tmp.file ("results.jsonl");
    // A shell without job control starts background commands with SIGINT ignored, so the program
    // must install its own handler for the signal to take effect. The final wait names the pid and
    // so passes on the program's exit code.
    auto const command = "TMPDIR=" + q (temporary.dir) + " " + test::cliPath() + " master " +
                         inputs.joinIntoString (" ") + " --out-dir " + q (out) + " --jobs 2 --results " +
                         q (results) + " --shorten-pauses & pid=$!; sleep 1; kill -INT $pid; wait $pid";
    // Inside single quotes $! and $pid are left for the inner sh to expand; an outer shell would
    // replace them too early.
    auto const r = test::runCommand ("sh -c " + command.quoted ('\''));
    // 130 is 128 plus 2, the number of SIGINT, the usual exit code of a program that was
    // interrupted.
    EXPECT_EQ (r.exitCode, 130);
    EXPECT_TRUE (r.err.trim().endsWith ("Cancelled")) << r.err;
    // The count is also 0 if the folder was never created, so the test does not depend on when the
    // program makes it.
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0); // no output, no part file
    EXPECT_EQ (temporary.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (resultLines (results).size(), 0); // nothing finished: a run again does all three
}
