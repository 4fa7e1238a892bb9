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
    // A presets file that is not UTF-8 is read as Latin-1 (JUCE strings must hold valid UTF-8).
    UserPreset cafe;
    cafe.id = "cafe";
    cafe.name = juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9"));
    auto latin1 = serializeUserPresets ({ cafe }).toStdString();
    auto const escaped = latin1.find ("\\u00e9"); // how JSON may write it
    if (escaped != std::string::npos)
        latin1.replace (escaped, 6, "\xe9");
    else
        latin1.replace (latin1.find ("\xc3\xa9"), 2, "\xe9");
    auto const latin1File = tmp.file ("latin1.json");
    latin1File.replaceWithData (latin1.data(), latin1.size());
    auto const read = readUserPresetFile (latin1File);
    ASSERT_EQ (read.size(), 1u);
    EXPECT_EQ (read[0].name, cafe.name);
    // Bytes the fuzzer found to overrun JUCE's string copies: refused or read, never overrun.
    unsigned char const overlong[] = { 0x5b, 0xb1, 0x01, 0x41, 0x41, 0xb1, 0xb1, 0x65, 0x35, 0xf8,
                                       0xf8, 0xf8, 0xf8, 0xf8, 0x35, 0xf0, 0x35, 0x2f, 0x36, 0xb1 };
    auto const odd = tmp.file ("odd.json");
    odd.replaceWithData (overlong, sizeof (overlong));
    EXPECT_TRUE (readUserPresetFile (odd).empty());

    // The settings file in place of a FIFO gives no presets and does not wait for a writer.
    EXPECT_TRUE (loadUserPresets (fifo).empty());
}
