// Every refusal of an input names the file and the reason, whichever command reads it, and a file
// with nothing to play also lists the formats the program reads.

#include "Fixtures.h"
#include "vantorell/Catalog.h"

#include <limits>

using namespace vantorell;
using test::TempDir;

namespace
{
using test::cli;

using test::q;

/** An ID3v2.4 tag of 64 bytes of padding and nothing after it: tags without audio. */
juce::File id3Only (juce::File const& f)
{
    // The header's ten bytes plus 64 zeroed ones make a file of 74 bytes that ends exactly where
    // audio would begin.
    juce::MemoryBlock tag;
    unsigned char const header[] = { 'I', 'D', '3', 4, 0, 0, 0, 0, 0, 64 };
    tag.append (header, sizeof (header));
    tag.setSize (tag.getSize() + 64, true);
    f.replaceWithData (tag.getData(), tag.getSize());
    return f;
}

/** The start of an AIFF file: a format the program does not read. */
juce::File aiff (juce::File const& f)
{
    // The length is given as 38 because the literal contains zero bytes. It is split after \x2E
    // since the A that follows is a hex digit and would be read as part of the escape. With the 16
    // zero bytes added below, the file has 54 bytes.
    juce::MemoryBlock bytes;
    bytes.append ("FORM\0\0\0\x2E"
                  "AIFFCOMM\0\0\0\x12\0\x01\0\0\0\0\0\x10\x40\x0E\xBB\x80\0\0\0\0\0\0",
                  38);
    bytes.setSize (bytes.getSize() + 16, true);
    f.replaceWithData (bytes.getData(), bytes.getSize());
    return f;
}
} // namespace

TEST (CliRefusals, EveryCommandNamesTheFileAndTheReason)
{
    TempDir tmp;
    auto const good = test::writeWav (tmp.file ("good.wav"), 48000, 1, 48000, test::noise (-30));
    auto const empty = tmp.file ("empty.wav");
    empty.create();
    auto const text = tmp.file ("notes.wav");
    text.replaceWithText ("hello, this is not audio\n");
    auto const nan = std::numeric_limits<float>::quiet_NaN();
    // One NaN at frame 24000 of a 48 kHz file sits at 0.5 s, the position the refusal has to name.
    // Every other sample is an ordinary 0.01.
    auto const nonFinite = test::writeWav (
        tmp.file ("nan.wav"), 48000, 1, 48000,
        [nan] (int, juce::int64 i) { return i == 24000 ? nan : 0.01f; }, 32);

    // listsFormats is false where the list would not help: a file that does not exist, and one
    // that was read but holds unusable samples.
    struct Case
    {
        juce::File input;
        char const* reason;
        bool listsFormats;
    };
    Case const cases[] = {
        { tmp.file ("missing.wav"), "no such file", false },
        { empty, "is empty", true },
        { text, "is not an audio file this program reads", true },
        { id3Only (tmp.file ("tags-only.mp3")), "MP3", true },
        { nonFinite, "holds non-finite samples (NaN or infinity) at 0.5 s", false },
        { aiff (tmp.file ("sound.aif")), "AIFF files are not supported", true },
    };
    // The arguments are built by a function because the place of the bad input differs: mix and
    // report take it second, after a good file, so the message has to pick out the right one.
    struct Command
    {
        char const* name;
        std::function<juce::String (juce::File const&)> args;
    };
    auto const output = [&] (char const* name) { return q (tmp.file (name)); };
    Command const commands[] = {
        { "master", [&] (juce::File const& in) { return "master " + q (in) + " -o " + output ("m.wav"); } },
        { "analyze", [&] (juce::File const& in) { return "analyze " + q (in); } },
        { "mix", [&] (juce::File const& in)
          { return "mix " + q (good) + " " + q (in) + " -o " + output ("x.wav"); } },
        { "report --processed", [&] (juce::File const& in)
          { return "report " + q (good) + " --processed " + q (in) + " --json"; } },
    };
    // Four commands times six inputs give 24 runs, all in one folder and all expected to fail.
    for (auto const& command : commands)
        for (auto const& c : cases)
        {
            auto const r = cli (command.args (c.input));
            auto const what = juce::String (command.name) + " " + c.input.getFileName() + ": " + r.err;
            EXPECT_EQ (r.exitCode, 1) << what;
            EXPECT_TRUE (r.err.contains (c.input.getFileName())) << what;
            EXPECT_TRUE (r.err.contains (c.reason)) << what;
            if (c.listsFormats)
            {
                EXPECT_TRUE (r.err.contains (readableFormats)) << what;
            }
            // Standard output stays empty on failure, for report with --json as well, so a script
            // does not receive half a document.
            EXPECT_TRUE (r.out.isEmpty()) << what;
        }
    // The six are good, empty, notes, nan, tags-only and sound; missing.wav was not created. An
    // m.wav or x.wav left by any of the runs would raise the count.
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 6) << "no outputs";
}
