// Reading the files a user names (covers, presets): regular files only, never blocking on a FIFO
// or reading a device without end, and never more than a stated limit.

#include "vantorell/FileReading.h"
#include "Fixtures.h"
#include "vantorell/Tags.h"
#include "vantorell/UserPresetStore.h"

#include <sys/stat.h>

using namespace vantorell;

TEST (FileReading, OnlyRegularFilesWithinTheLimitAreRead)
{
    test::TempDir tmp;
    auto const fifo = tmp.file ("pipe.json");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    auto const atLimit = tmp.file ("at-limit.bin"), overLimit = tmp.file ("over.bin");
    atLimit.replaceWithText (juce::String::repeatedString ("x", 1000));
    overLimit.replaceWithText (juce::String::repeatedString ("x", 1001));
    auto const missing = tmp.file ("missing.bin");

    EXPECT_EQ (readRegularFile (atLimit, 1000, "thing").getSize(), 1000u);
    struct Row
    {
        juce::File file;
        std::string message;
    };
    Row const rows[] = {
        { juce::File ("/dev/zero"), "zero is a device, not a regular file" },
        { fifo, "pipe.json is a FIFO, not a regular file" },
        { tmp.dir, tmp.dir.getFileName().toStdString() + " is a folder, not a regular file" },
        { overLimit, "over.bin is larger than 1 kB; choose a smaller thing" },
        { missing, "Cannot read the thing " + missing.getFullPathName().toStdString() +
                       ": No such file or directory" },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.file.getFullPathName());
        test::expectError ([&] { readRegularFile (row.file, 1000, "thing"); }, row.message);
    }
    EXPECT_EQ (byteLimitText (maxCoverBytes), "16 MB");
    EXPECT_EQ (byteLimitText (1500), "1.5 kB");
}

TEST (FileReading, CoversAndPresetFilesAreReadThroughTheLimit)
{
    test::TempDir tmp;
    auto const fifo = tmp.file ("cover.png");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    Tags t;
    test::expectError ([&] { setCoverFromFile (t, juce::File ("/dev/zero")); },
                       "zero is a device, not a regular file");
    test::expectError ([&] { setCoverFromFile (t, fifo); }, "cover.png is a FIFO, not a regular file");
    test::expectError ([&] { readUserPresetFile (juce::File ("/dev/zero")); },
                       "zero is a device, not a regular file");
    test::expectError ([&] { readUserPresetFile (fifo); }, "cover.png is a FIFO, not a regular file");

    auto const big = tmp.file ("presets.json");
    big.replaceWithText (juce::String::repeatedString (" ", (int) maxPresetFileBytes + 1));
    test::expectError ([&] { readUserPresetFile (big); },
                       "presets.json is larger than 4 MB; choose a smaller presets file");
    // The settings file in place of a FIFO gives no presets and does not wait for a writer.
    EXPECT_TRUE (loadUserPresets (fifo).empty());
}
