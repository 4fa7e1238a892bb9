// Delivery of finished files and the life of temporary files: a final name never shows a partial
// file, the output folder is checked before work, and what killed runs left is cleaned up.

#include "deliver/Exports.h"
#include "Fixtures.h"
#include "io/AudioReader.h"
#include "io/PendingOutput.h"
#include "io/Scratch.h"

#include <cerrno>
#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantorell;

namespace
{

/** The id of a process that has just ended, so that no running process has it. */
int deadProcessId()
{
    pid_t const child = fork();
    if (child == 0)
        _exit (0);
    int status = 0;
    waitpid (child, &status, 0);
    return (int) child;
}

juce::String hex32()
{
    return juce::Uuid().toString();
}

/** A small tmpfs mounted for the lifetime of the object; unusable (mounted() false) where the
    test may not mount file systems. */
struct SmallFileSystem
{
    explicit SmallFileSystem (char const* size)
    {
        dir.createDirectory();
        auto const options = juce::String ("size=") + size;
        isMounted =
            ::mount ("tmpfs", dir.getFullPathName().toRawUTF8(), "tmpfs", 0, options.toRawUTF8()) == 0;
    }
    ~SmallFileSystem()
    {
        if (isMounted)
            ::umount (dir.getFullPathName().toRawUTF8());
    }
    bool mounted() const { return isMounted; }

    test::TempDir holder;
    juce::File dir = holder.file ("fs");
    bool isMounted = false;
};

/** Names in folder that are not among keep. */
juce::StringArray othersIn (juce::File const& folder, juce::StringArray const& keep = {})
{
    juce::StringArray found;
    for (auto const& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (! keep.contains (f.getFileName()))
            found.add (f.getFileName());
    return found;
}

} // namespace

TEST (PendingOutput, PublishGivesTheNameOnceAndNeverReplaces)
{
    test::TempDir tmp;
    auto const dest = tmp.file ("episode.wav");
    {
        detail::PendingOutput out (dest);
        EXPECT_TRUE (out.file().existsAsFile());
        EXPECT_EQ (out.file().getParentDirectory(), tmp.dir);
        EXPECT_TRUE (
            out.file().getFileName().startsWith (".episode.wav.VANTORELL-" + juce::String (getpid()) + "-"));
        out.file().replaceWithText ("complete");
        EXPECT_FALSE (dest.exists());
        out.publish();
    }
    EXPECT_EQ (dest.loadFileAsString(), "complete");
    EXPECT_EQ (othersIn (tmp.dir, { "episode.wav" }), juce::StringArray());

    // Abandoned (an exception, a cancel): nothing under either name.
    {
        detail::PendingOutput out (tmp.file ("abandoned.wav"));
        out.file().replaceWithText ("half");
    }
    EXPECT_EQ (othersIn (tmp.dir, { "episode.wav" }), juce::StringArray());

    // The name taken while the file was written: the other file stays as it was.
    {
        detail::PendingOutput out (tmp.file ("raced.wav"));
        out.file().replaceWithText ("ours");
        tmp.file ("raced.wav").replaceWithText ("theirs");
        test::expectError ([&] { out.publish(); },
                           "Export failed or destination already exists; choose a new filename");
        // Told apart by its type, so that a batch can skip the output rather than fail.
        EXPECT_THROW (out.publish(), DestinationTaken);
    }
    EXPECT_EQ (tmp.file ("raced.wav").loadFileAsString(), "theirs");
    EXPECT_EQ (othersIn (tmp.dir, { "episode.wav", "raced.wav" }), juce::StringArray());
}

TEST (PendingOutput, OutputFolderIsCheckedBeforeWork)
{
    test::TempDir tmp;
    auto const plainFile = tmp.file ("notes.txt");
    plainFile.replaceWithText ("x");
    tmp.file ("taken.wav").replaceWithText ("x");
    struct Row
    {
        juce::File output;
        std::string message;
    };
    Row const rows[] = {
        { tmp.file ("missing").getChildFile ("ep.wav"),
          "Output folder does not exist: " + tmp.file ("missing").getFullPathName().toStdString() },
        { plainFile.getChildFile ("ep.wav"),
          "Output folder is not a folder: " + plainFile.getFullPathName().toStdString() },
        { tmp.file ("taken.wav"), "Choose a new output filename; existing files are never overwritten" },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.output.getFullPathName());
        test::expectError ([&] { checkOutputFolder (row.output); }, row.message);
    }
    EXPECT_NO_THROW (checkOutputFolder (tmp.file ("fresh.wav")));
    EXPECT_EQ (othersIn (tmp.dir, { "notes.txt", "taken.wav" }), juce::StringArray());

    // A symbolic link, even a dangling one, takes the name: refused before the work, as taken.
    auto const link = tmp.file ("link.wav");
    ASSERT_EQ (::symlink (tmp.file ("nowhere.wav").getFullPathName().toRawUTF8(),
                          link.getFullPathName().toRawUTF8()),
               0);
    EXPECT_THROW (checkOutputFolder (link), DestinationTaken);
    EXPECT_TRUE (outputNameTaken (link));
    EXPECT_FALSE (outputNameTaken (tmp.file ("fresh.wav")));

    // A read-only mount refuses even the superuser.
    SmallFileSystem fs ("1M");
    if (! fs.mounted())
        GTEST_SKIP() << "cannot mount a file system here";
    ASSERT_EQ (
        ::mount (nullptr, fs.dir.getFullPathName().toRawUTF8(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    test::expectError ([&] { checkOutputFolder (fs.dir.getChildFile ("ep.wav")); },
                       "Cannot write to the output folder " + fs.dir.getFullPathName().toStdString() +
                           ": Read-only file system");
}

TEST (PendingOutput, UnfinishedOutputsOfGoneProcessesAreRemovedFromTheFolder)
{
    test::TempDir tmp;
    auto const stale =
        tmp.file (".ep.wav.VANTORELL-" + juce::String (deadProcessId()) + "-" + hex32() + ".part");
    auto const running = tmp.file (".ep.wav.VANTORELL-" + juce::String (getpid()) + "-" + hex32() + ".part");
    auto const dead = juce::String (deadProcessId());
    // Only our exact pattern is ours to delete: no NAME, a short id, a suffix after ".part".
    juce::File const lookAlikes[] = {
        tmp.file (".ep.wav.part"),
        tmp.file (".VANTORELL-" + dead + "-" + hex32() + ".part"),
        tmp.file (".ep.wav.VANTORELL-" + dead + "-" + hex32().substring (1) + ".part"),
        tmp.file (".ep.wav.VANTORELL-" + dead + "-" + hex32() + ".part.keep"),
        tmp.file (".ep.wav.VANTORELL-" + dead + "x-" + hex32() + ".part"),
    };
    stale.replaceWithText ("partial");
    running.replaceWithText ("partial");
    for (auto const& f : lookAlikes)
        f.replaceWithText ("someone else's");
    // A link in the pattern is not a file we wrote.
    auto const link = tmp.file (".link.wav.VANTORELL-" + dead + "-" + hex32() + ".part");
    ASSERT_EQ (::symlink (running.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    checkOutputFolder (tmp.file ("next.wav"));
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (running.exists());
    EXPECT_TRUE (link.existsAsFile());
    for (auto const& f : lookAlikes)
        EXPECT_TRUE (f.exists()) << f.getFileName();

    // On request, with the list of what was deleted.
    auto const again =
        tmp.file (".ep.mp3.VANTORELL-" + juce::String (deadProcessId()) + "-" + hex32() + ".part");
    again.replaceWithText ("partial");
    auto const removed = removeStaleOutputs (tmp.dir);
    ASSERT_EQ (removed.size(), 1u);
    EXPECT_EQ (removed[0], again);
    EXPECT_FALSE (again.exists());
}

// Shards on several machines (or containers) may share an output folder: a process id of another
// host says nothing about whether its run still lives.
TEST (PendingOutput, OnlyThisHostsUnfinishedOutputsAreCleaned)
{
    test::TempDir tmp;
    ASSERT_TRUE (detail::hostTag().isNotEmpty());
    auto const dead = juce::String (deadProcessId());
    auto const part = [&] (juce::String const& name, juce::String const& pid, juce::String const& host)
    {
        auto const f = tmp.file ("." + name + ".VANTORELL-" + pid + "-" + hex32() +
                                 (host.isEmpty() ? juce::String() : "-" + host) + ".part");
        f.replaceWithText ("partial");
        return f;
    };
    auto const oursGone = part ("a.wav", dead, detail::hostTag());
    auto const olderFormGone = part ("b.wav", dead, {});
    auto const oursRunning = part ("c.wav", juce::String (getpid()), detail::hostTag());
    auto const otherHost = part ("d.wav", dead, detail::hostTag() + "-elsewhere");
    auto const badHost = part ("e.wav", dead, "node.example");

    auto const removed = removeStaleOutputs (tmp.dir);
    EXPECT_EQ (removed.size(), 2u);
    EXPECT_FALSE (oursGone.exists());
    EXPECT_FALSE (olderFormGone.exists());
    for (auto const& kept : { oursRunning, otherHost, badHost })
        EXPECT_TRUE (kept.exists()) << kept.getFileName();

    // What this process writes carries its host, and is cleaned as its own once it is gone.
    detail::PendingOutput pending (tmp.file ("f.wav"));
    EXPECT_TRUE (pending.file().getFileName().endsWith ("-" + detail::hostTag() + ".part"))
        << pending.file().getFileName();
}

TEST (PendingOutput, HostNamesAreKeptToSafeCharactersOfTheirFirstLabel)
{
    struct Case
    {
        char const* name;
        char const* tag;
    } const cases[] = {
        { "node-07", "node-07" },
        { "node-07.cluster.example.org", "node-07" },
        { "pod_a/b c", "podabc" },
        { "\xc3\xa9t\xc3\xa9", "t" },
        { "", "" },
        { "0123456789012345678901234567890123456789", "01234567890123456789012345678901" },
    };
    for (auto const& c : cases)
        EXPECT_EQ (detail::hostTag (juce::String::fromUTF8 (c.name)), juce::String (c.tag)) << c.name;
}

TEST (TemporaryFiles, StaleFilesOfGoneProcessesAreRemovedAndOthersKept)
{
    test::PrivateTemporaryDirectory temporary;
    auto const dir = temporary.folder.dir;
    auto const dead = juce::String (deadProcessId());
    juce::File const stale[] = { dir.getChildFile ("VANTORELL-" + dead + "-" + hex32() + ".wav"),
                                 dir.getChildFile ("VANTORELL-mix-" + dead + "-" + hex32() + ".wav") };
    juce::File const kept[] = {
        dir.getChildFile ("VANTORELL-" + juce::String (getpid()) + "-" + hex32() + ".wav"), // running
        dir.getChildFile ("VANTORELL-" + hex32() + ".wav"), // no owner in its name
        dir.getChildFile ("VANTORELL-notes.txt"),
    };
    for (auto const& f : stale)
        f.replaceWithText ("left by a killed run");
    for (auto const& f : kept)
        f.replaceWithText ("keep");

    EXPECT_EQ (removeStaleTemporaryFiles(), 2);
    for (auto const& f : stale)
        EXPECT_FALSE (f.exists()) << f.getFileName();
    for (auto const& f : kept)
        EXPECT_TRUE (f.exists()) << f.getFileName();
}

TEST (TemporaryFiles, EverythingHeldIsRemovedOnRequest)
{
    test::PrivateTemporaryDirectory temporary;
    test::TempDir outputs;
    detail::Scratch scratch;
    auto const asset = std::make_shared<ComparisonAsset> (detail::temporaryFile ("comparison-"));
    detail::PendingOutput pending (outputs.file ("ep.wav"));
    scratch.file.replaceWithText ("a");
    asset->file.replaceWithText ("b");
    pending.file().replaceWithText ("c");

    removeTemporaryFiles();
    EXPECT_EQ (temporary.names().joinIntoString (" "), "");
    EXPECT_EQ (othersIn (outputs.dir), juce::StringArray());
}

TEST (Delivery, AcrossFileSystemsTheNameAppearsComplete)
{
    // The engine's temporary folder on its own file system: the result is rendered next to its
    // name, on the output's file system, and linked into place from there.
    SmallFileSystem scratchSpace ("64M");
    if (! scratchSpace.mounted())
        GTEST_SKIP() << "cannot mount a file system here";
    test::TemporaryDirectoryOverride const redirect (scratchSpace.dir);
    test::TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 48000, 2, 3 * 48000, test::noise (-30), 16);
    auto const out = tmp.file ("out.wav");
    std::atomic<bool> cancel{ false };
    auto const r = Engine().process (in, out, {}, cancel, {});
    EXPECT_EQ (r.previewFile, out);
    EXPECT_EQ (detail::reader (out)->lengthInSamples, 3 * 48000);
    EXPECT_EQ (othersIn (tmp.dir, { "in.wav", "out.wav" }), juce::StringArray());
    EXPECT_EQ (othersIn (scratchSpace.dir), juce::StringArray());
}

TEST (Delivery, FullDisksAreNamedAndLeaveNothing)
{
    test::TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 48000, 2, 20 * 48000, test::noise (-30), 16);
    std::atomic<bool> cancel{ false };
    {
        // The master is rendered in the output folder, so the render is what finds it full.
        SCOPED_TRACE ("full output folder");
        SmallFileSystem small ("1M");
        if (! small.mounted())
            GTEST_SKIP() << "cannot mount a file system here";
        test::expectError ([&] { Engine().process (in, small.dir.getChildFile ("out.wav"), {}, cancel, {}); },
                           "WAV write failed: No space left on device");
        EXPECT_EQ (othersIn (small.dir), juce::StringArray());
    }
    {
        SCOPED_TRACE ("full temporary folder");
        SmallFileSystem small ("1M");
        test::TemporaryDirectoryOverride const redirect (small.dir);
        test::expectError ([&] { Engine().process (in, tmp.file ("out.wav"), {}, cancel, {}); },
                           "WAV write failed: No space left on device");
        EXPECT_FALSE (tmp.file ("out.wav").exists());
        EXPECT_EQ (othersIn (small.dir), juce::StringArray());
    }
}

TEST (Delivery, TheFinalNameNeverShowsAPartialFile)
{
    // At every step of a copy or an encoding the destination does not exist yet; a kill at any
    // of them leaves at most a hidden ".part" file, which the next run into the folder removes.
    test::TempDir tmp;
    auto const in = test::writeWav (tmp.file ("in.wav"), 44100, 2, 20 * 44100, test::noise (-30), 16);
    std::atomic<bool> cancel{ false };
    auto const r = Engine().preview (in, {}, cancel, {});

    auto const wav = tmp.file ("export.wav");
    int steps = 0;
    detail::exportPreview (r, wav, cancel,
                           [&] (double, juce::String const&)
                           {
                               ++steps;
                               EXPECT_FALSE (wav.exists());
                           });
    EXPECT_GT (steps, 10);
    EXPECT_TRUE (test::bytes (wav) == test::bytes (r.previewFile));

    auto const mp3 = tmp.file ("export.mp3");
    detail::exportMP3 (r, mp3, 128, cancel,
                       [&] (double f, juce::String const&)
                       {
                           if (f < 1.0)
                           {
                               EXPECT_FALSE (mp3.exists());
                           }
                       });
    EXPECT_TRUE (mp3.existsAsFile());
    EXPECT_EQ (othersIn (tmp.dir, { "in.wav", "export.wav", "export.mp3" }), juce::StringArray());
}
