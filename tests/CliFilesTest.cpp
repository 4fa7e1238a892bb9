// The files the command line reads and writes on the user's behalf: only regular files within a
// limit are read; every file it writes takes its name without replacing anything, also when two
// runs race for it; what killed runs leave behind is removed at the next start or on request.

#include "Fixtures.h"
#include "vantorell/UserPresetStore.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vantorell;
using test::TempDir;

namespace
{
using test::q;

/** A private home and state folder for the runs of one test, so the user's own are never touched. */
struct Homes
{
    explicit Homes (juce::File const& base)
        : home (base.getChildFile ("home"))
        , state (base.getChildFile ("state"))
    {
        home.createDirectory();
    }

    /** Runs the CLI with this home and state; a run that blocks is ended after a minute. */
    test::CommandResult cli (juce::String const& args) const
    {
        return test::runCommand ("HOME=" + q (home) + " XDG_CONFIG_HOME= XDG_STATE_HOME=" + q (state) +
                                 " timeout 60 " + test::cliPath() + " " + args);
    }

    /** The settings file the CLI keeps its presets in for this home. */
    juce::File store() const
    {
        return juce::File (juce::JSON::parse (cli ("presets list --json").out)["store"].toString());
    }

    juce::File home, state;
};

juce::File shortInput (juce::File const& f)
{
    return test::writeWav (f, 48000, 1, 48000, test::noise (-30));
}

int deadProcessId()
{
    pid_t const child = fork();
    if (child == 0)
        _exit (0);
    int status = 0;
    waitpid (child, &status, 0);
    return (int) child;
}

/** An unfinished output's name in folder, as a run with process id pid leaves it. */
juce::File unfinished (juce::File const& folder, juce::String const& name, int pid)
{
    return folder.getChildFile ("." + name + ".VANTORELL-" + juce::String (pid) + "-" +
                                juce::Uuid().toString() + ".part");
}

bool isLink (juce::File const& f)
{
    struct stat s = {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &s) == 0 && S_ISLNK (s.st_mode);
}

/** Runs both command lines at once; @returns their results in order. */
std::pair<test::CommandResult, test::CommandResult> together (std::function<test::CommandResult()> a,
                                                              std::function<test::CommandResult()> b)
{
    test::CommandResult first, second;
    std::thread other ([&] { second = b(); });
    first = a();
    other.join();
    return { first, second };
}
} // namespace

TEST (CliFiles, CoversAndPresetFilesMustBeRegularFilesWithinTheirLimit)
{
    TempDir tmp;
    Homes const homes (tmp.dir);
    auto const in = shortInput (tmp.file ("in.wav"));
    auto const fifo = tmp.file ("fifo.png");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    auto const out = tmp.file ("z.mp3");
    struct Row
    {
        juce::String args;
        int exitCode;
        juce::String message;
    };
    Row const rows[] = {
        { "master " + q (in) + " -o " + q (out) + " --cover /dev/zero", 2,
          "vantorell-cli: --cover needs a JPEG or PNG image: zero is a device, not a regular file" },
        { "master " + q (in) + " -o " + q (out) + " --cover " + q (fifo), 2,
          "vantorell-cli: --cover needs a JPEG or PNG image: fifo.png is a FIFO, not a regular file" },
        { "presets import /dev/zero", 1, "zero is a device, not a regular file" },
        { "presets import " + q (fifo), 1, "fifo.png is a FIFO, not a regular file" },
        // An input is refused by its kind too, before its tags or its format are looked at.
        { "master " + q (fifo) + " -o " + q (out) + " --artist Someone", 1,
          "fifo.png is not a regular file" },
        { "master " + q (fifo) + " --out-dir " + q (tmp.file ("batch")), 1,
          "fifo.png is not a regular file" },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.args);
        auto const r = homes.cli (row.args);
        EXPECT_EQ (r.exitCode, row.exitCode) << r.err;
        EXPECT_TRUE (r.err.contains (row.message)) << r.err;
        EXPECT_FALSE (out.exists());
    }
}

TEST (CliFiles, PresetExportsNeverReplaceAFileNorALink)
{
    TempDir tmp;
    Homes const a (tmp.file ("a")), b (tmp.file ("b"));
    UserPreset preset;
    preset.id = "show-a";
    preset.name = "Show A";
    saveUserPresets (a.store(), { preset });
    preset.id = "show-b";
    preset.name = "Show B";
    saveUserPresets (b.store(), { preset });

    // Two exports to one new name at once: one takes it, the other is refused and changes nothing.
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE (round);
        auto const file = tmp.file ("race-" + juce::String (round) + ".json");
        auto const command = "presets export -o " + q (file);
        auto const [first, second] =
            together ([&] { return a.cli (command); }, [&] { return b.cli (command); });
        ASSERT_EQ ((first.exitCode == 0) + (second.exitCode == 0), 1) << first.err << second.err;
        auto const& loser = first.exitCode == 0 ? second : first;
        EXPECT_EQ (loser.exitCode, 1);
        EXPECT_EQ (loser.err.trim(), "Choose a new file name; existing files are never overwritten");
        auto const saved = readUserPresetFile (file);
        ASSERT_EQ (saved.size(), 1u);
        EXPECT_EQ (saved[0].name, first.exitCode == 0 ? "Show A" : "Show B");
    }

    // A dangling symbolic link is a taken name: the link stays, nothing appears where it points.
    auto const link = tmp.file ("link.json"), target = tmp.file ("nowhere.json");
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    auto const r = a.cli ("presets export -o " + q (link));
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err.trim(), "Choose a new file name; existing files are never overwritten");
    EXPECT_TRUE (isLink (link));
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (tmp.dir.findChildFiles (juce::File::findFiles, false, "*.part").size(), 0);
}

TEST (CliFiles, ConcurrentBatchesSkipWhatTheOtherRunWrote)
{
    TempDir tmp;
    Homes const homes (tmp.dir);
    juce::String inputs;
    for (auto const* name : { "one", "two", "three" })
        inputs << q (shortInput (tmp.file (juce::String (name) + ".wav"))) << " ";
    auto const folder = tmp.file ("out");
    auto const command = "master " + inputs + "--out-dir " + q (folder) + " --json";
    auto const [first, second] =
        together ([&] { return homes.cli (command); }, [&] { return homes.cli (command); });
    auto const summaryA = juce::JSON::parse (first.out)["summary"];
    auto const summaryB = juce::JSON::parse (second.out)["summary"];
    EXPECT_EQ (first.exitCode, 0) << first.err;
    EXPECT_EQ (second.exitCode, 0) << second.err;
    EXPECT_EQ ((int) summaryA["failed"] + (int) summaryB["failed"], 0) << first.err << second.err;
    EXPECT_EQ ((int) summaryA["done"] + (int) summaryB["done"], 3);
    EXPECT_EQ ((int) summaryA["skipped"] + (int) summaryB["skipped"], 3);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 3);
}

TEST (CliFiles, WhatKilledRunsLeftIsRemovedAtTheNextStartAndOnRequest)
{
    TempDir tmp;
    Homes const homes (tmp.dir);
    auto const in = shortInput (tmp.file ("in.wav"));
    auto const outputs = tmp.file ("outputs");
    outputs.createDirectory();

    // A run remembers the folder it wrote to.
    auto const mastered = homes.cli ("master " + q (in) + " -o " + q (outputs.getChildFile ("ep.wav")));
    ASSERT_EQ (mastered.exitCode, 0) << mastered.err;
    EXPECT_TRUE (homes.state.getChildFile ("vantorell/output-folders")
                     .loadFileAsString()
                     .contains (outputs.getFullPathName()));

    // What a killed run left there goes at the next start of any command; a running one's stays.
    auto const stale = unfinished (outputs, "next.wav", deadProcessId());
    auto const running = unfinished (outputs, "next.wav", (int) getpid());
    auto const notOurs = outputs.getChildFile (".next.wav.part");
    for (auto const& f : { stale, running, notOurs })
        f.replaceWithText ("partial");
    EXPECT_EQ (homes.cli ("presets list").exitCode, 0);
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (running.exists());
    EXPECT_TRUE (notOurs.exists());

    // On request in any folder, saying what went.
    auto const elsewhere = tmp.file ("elsewhere");
    elsewhere.createDirectory();
    auto const left = unfinished (elsewhere, "show.mp3", deadProcessId());
    left.replaceWithText ("partial");
    auto const cleaned = homes.cli ("clean " + q (elsewhere) + " --json");
    ASSERT_EQ (cleaned.exitCode, 0) << cleaned.err;
    auto const removed = juce::JSON::parse (cleaned.out)["removed"];
    ASSERT_EQ (removed.size(), 1) << cleaned.out;
    EXPECT_EQ (removed[0].toString(), left.getFullPathName());
    EXPECT_FALSE (left.exists());

    auto const another = unfinished (elsewhere, "show.mp3", deadProcessId());
    another.replaceWithText ("partial");
    auto const text = homes.cli ("clean " + q (elsewhere));
    EXPECT_EQ (text.exitCode, 0) << text.err;
    EXPECT_TRUE (text.out.contains ("Removed " + another.getFullPathName() + "\n")) << text.out;
    EXPECT_EQ (homes.cli ("clean " + q (elsewhere)).out.trim(),
               "Nothing to remove: no run that was killed left files behind");
    EXPECT_EQ (homes.cli ("clean " + q (tmp.file ("missing"))).exitCode, 1);
    EXPECT_TRUE (running.exists());
}

namespace
{
/** A shell word holding path with the byte 0xe9 (Latin-1 'é', not UTF-8) in place of each '#'. */
juce::String latin1Word (juce::String const& path)
{
    return "\"$(printf '" + path.replace ("#", "\\351") + "')\"";
}

/** path with each '#' as the byte 0xe9, as the file system holds it. */
std::string latin1Bytes (juce::String const& path)
{
    std::string bytes = path.toStdString();
    for (auto& c : bytes)
        if (c == '#')
            c = '\xe9';
    return bytes;
}

bool existsAsBytes (std::string const& path)
{
    struct stat s = {};
    return ::lstat (path.c_str(), &s) == 0 && S_ISREG (s.st_mode);
}
} // namespace

TEST (CliFiles, NamesAreBytesAndATakenNameIsRefusedBeforeTheWork)
{
    TempDir tmp;
    Homes const homes (tmp.dir);
    auto const in = shortInput (tmp.file ("in.wav"));

    // A dangling symbolic link takes the name: refused at once, as an existing file is.
    for (auto const* extension : { ".wav", ".mp3" })
    {
        SCOPED_TRACE (extension);
        auto const link = tmp.file (juce::String ("link") + extension);
        ASSERT_EQ (::symlink ("nowhere", link.getFullPathName().toRawUTF8()), 0);
        auto const r = homes.cli ("master " + q (in) + " -o " + q (link) + " -v");
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_TRUE (r.err.endsWith ("existing files are never overwritten (--overwrite replaces it)\n"))
            << r.err;
        EXPECT_FALSE (r.err.contains ("Analyzing")) << "refused only after the work:\n" << r.err;
        EXPECT_TRUE (isLink (link));
    }

    // An output name that is not UTF-8 is taken byte for byte.
    auto const single = tmp.dir.getFullPathName() + "/caf#.wav";
    auto const r = homes.cli ("master " + q (in) + " -o " + latin1Word (single));
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (existsAsBytes (latin1Bytes (single)));

    // A batch keeps the name's bytes and puts its suffix before the real extension.
    auto const latin = latin1Bytes (tmp.dir.getFullPathName() + "/latin#.wav");
    ASSERT_EQ (::rename (shortInput (tmp.file ("latin.wav")).getFullPathName().toRawUTF8(), latin.c_str()),
               0);
    auto const folder = tmp.file ("batch");
    auto const batch = homes.cli ("master " + latin1Word (tmp.dir.getFullPathName() + "/latin#.wav") +
                                  " --out-dir " + q (folder));
    EXPECT_EQ (batch.exitCode, 0) << batch.err;
    EXPECT_TRUE (existsAsBytes (latin1Bytes (folder.getFullPathName() + "/latin#_VANTORELL.wav")))
        << folder.findChildFiles (juce::File::findFiles, false).size();

    // A tag that is not UTF-8 is read as Latin-1, and the run says so.
    auto const tagged = tmp.file ("tagged.wav");
    auto const t =
        homes.cli ("master " + q (in) + " -o " + q (tagged) + " --json --artist " + latin1Word ("Caf#"));
    ASSERT_EQ (t.exitCode, 0) << t.err;
    auto const result = juce::JSON::parse (t.out)["results"][0];
    EXPECT_EQ (result["tags"]["artist"].toString(), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));
    EXPECT_EQ (result["tagWarnings"][0].toString(),
               juce::String (juce::CharPointer_UTF8 (
                   "--artist is not UTF-8 text; it was read as Latin-1: \"Caf\xc3\xa9\"")));
    EXPECT_EQ (readTags (tagged).tags.artist, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));
}
