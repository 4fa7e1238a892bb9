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
juce::String q (juce::File const& f)
{
    return f.getFullPathName().quoted();
}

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
