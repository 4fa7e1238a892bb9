// AAC in M4A and Opus: encoded from the verified preview, decoded and measured again, true peak
// under the ceiling, loudness close to the preview's, tags and cover kept.

#include "Fixtures.h"
#include "deliver/Exports.h"
#include "vantorell/Delivery.h"

#include <juce_graphics/juce_graphics.h>

#include <cstring>

using namespace vantorell;

namespace
{

/** A small PNG cover. */
juce::MemoryBlock pngCover()
{
    juce::Image image (juce::Image::RGB, 16, 16, true);
    image.clear (image.getBounds(), juce::Colours::teal);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// Called once to write the tags and again for the expected values, so it has to give the same
// result each time, cover bytes included.
Tags someTags()
{
    Tags t;
    // Non-ASCII UTF-8 in the title shows whether the text survives the tag round trip. The space
    // after \x93 also ends the hex escape, which would otherwise take in the C of the next word.
    t.title = juce::String::fromUTF8 ("Episode 3 \xe2\x80\x93 Caf\xc3\xa9");
    t.artist = "Ana";
    t.album = "Vantorell Test Show";
    t.cover = pngCover();
    t.coverMime = "image/png";
    return t;
}

/** Speech-like phrases with a hot square wave under them, whose edges overshoot once an encoder
    has cut the top of the band. */
test::Generator hotSpeech (double rate, double squareDb)
{
    // Decibels to amplitude: -20 dB gives 0.1, -6 dB about 0.5.
    double const square = std::pow (10.0, squareDb / 20.0);
    // The channel argument is ignored, so all channels carry the same signal. The captures are
    // copies because the generator outlives this call.
    return [=] (int, juce::int64 i)
    {
        double const t = (double) i / rate;
        double const edge = std::fmod (t * 700.0, 1.0) < 0.5 ? square : -square;
        // Each 1.6 s cycle has 1.1 s of speech with the square wave, then 0.5 s of the square
        // alone at a twentieth of its amplitude, about 26 dB down, so pauses are quiet but not
        // digital silence.
        return (float) (std::fmod (t, 1.6) < 1.1 ? 3.0 * test::speechLike (5, t) + edge : 0.05 * edge);
    };
}

bool startsWith (juce::File const& f, int at, char const* text)
{
    auto const bytes = test::bytes (f);
    auto const n = std::strlen (text);
    // The size is checked first, so a file too short for the text gives false instead of a read
    // past its end.
    return bytes.getSize() >= (size_t) at + n && std::memcmp ((char const*) bytes.getData() + at, text, n) == 0;
}

struct EncodedExport : ::testing::Test
{
    test::TempDir files;
    std::atomic<bool> cancel{ false };
};

} // namespace

TEST_F (EncodedExport, EachEncodingIsDecodedMeasuredAndTaggedLikeMp3)
{
    struct Row
    {
        Encoding encoding;
        int kbps;
        double rate;
        int channels;
        double squareDb; // how hot the edges are
    };
    // Each codec gets a stereo 44.1 kHz row with mild edges and a mono 48 kHz row at a lower
    // bitrate with hot ones.
    Row const rows[] = {
        { Encoding::aac, 128, 44100, 2, -20.0 }, { Encoding::aac, 96, 48000, 1, -6.0 },
        { Encoding::opus, 96, 44100, 2, -20.0 }, { Encoding::opus, 64, 48000, 1, -6.0 },
    };
    int n = 0;
    for (auto const& row : rows)
    {
        auto const& entry = encodingEntry (row.encoding);
        SCOPED_TRACE (juce::String (entry.label) + " " + juce::String (row.kbps) + " kbps, " +
                      juce::String (row.channels) + " ch, square " + juce::String (row.squareDb));
        auto const input = test::writeWav (files.file ("in" + juce::String (n) + ".wav"), row.rate, row.channels,
                                           (juce::int64) (4 * row.rate), hotSpeech (row.rate, row.squareDb));
        Settings s;
        s.speechAware = false;
        s.targetLUFS = -14.0;
        ExportFormat const format{ row.encoding, 24, row.kbps };
        auto const preview = Engine().preview (input, previewSettings (s, format), cancel, {});
        // The increment comes after the input was named, so in0.wav pairs with out0 and no row
        // meets a file left by an earlier one.
        auto const out = files.file ("out" + juce::String (n++) + "." + entry.extension);
        auto const measured =
            detail::exportLibav (preview, out, row.encoding, row.kbps, someTags(), cancel, {}, s.truePeakCeiling);

        ASSERT_TRUE (out.existsAsFile());
        // An M4A file opens with a four-byte box size, hence offset 4. In Ogg the first page
        // header takes 27 bytes plus one segment length, so the Opus header packet starts at 28.
        if (row.encoding == Encoding::aac)
            EXPECT_TRUE (startsWith (out, 4, "ftypM4A"));
        else
            EXPECT_TRUE (startsWith (out, 0, "OggS") && startsWith (out, 28, "OpusHead"));
        EXPECT_EQ (audioFileFormat (out), row.encoding == Encoding::aac ? "M4A" : "OGG");
        auto const info = audioFileInfo (out);
        EXPECT_EQ (info.channels, row.channels);
        // Opus decodes at 48 kHz, so the 44.1 kHz row must come back as 48000.
        EXPECT_EQ (info.sampleRate, row.encoding == Encoding::opus ? 48000.0 : row.rate);

        // What was verified is the delivered file, and it meets the ceiling and the loudness.
        auto const again = Engine().analyze (out, cancel, {}, false);
        EXPECT_NEAR (again.truePeakDb, measured.truePeakDb, 0.01);
        EXPECT_NEAR (again.integratedLufs, measured.integratedLufs, 0.01);
        EXPECT_LE (measured.truePeakDb, s.truePeakCeiling + 0.01);
        // Wider than the 0.01 above, because here the lossy encode is compared with the preview
        // and not with a second measurement of the same file.
        EXPECT_NEAR (measured.integratedLufs, preview.processed.integratedLufs, 0.3);
        EXPECT_NEAR (measured.duration, preview.processed.duration, 0.1);

        auto const read = readTags (out).tags;
        EXPECT_EQ (read.title, someTags().title);
        EXPECT_EQ (read.artist, "Ana");
        EXPECT_EQ (read.album, "Vantorell Test Show");
        EXPECT_EQ (read.cover, someTags().cover);
        EXPECT_EQ (read.coverMime, "image/png");
        EXPECT_TRUE (files.dir.findChildFiles (juce::File::findFiles, false, ".*.part").isEmpty());
    }
}

TEST_F (EncodedExport, RefusesBeforeTouchingAnything)
{
    auto const input = test::writeWav (files.file ("in.wav"), 48000, 2, 48000, hotSpeech (48000, -20.0));
    Settings s;
    s.speechAware = false;
    auto const preview = Engine().preview (input, previewSettings (s, { Encoding::aac, 24, 128 }), cancel, {});
    auto const taken = files.file ("taken.m4a");
    taken.replaceWithText ("mine");
    struct Row
    {
        Encoding encoding;
        int kbps;
        juce::File out;
        char const* message;
    };
    // Each row breaks one rule: the first two a bitrate outside the codec's list, the third a
    // filename already in use with a valid bitrate, the last an encoding other than AAC or Opus.
    Row const rows[] = {
        { Encoding::aac, 100, files.file ("a.m4a"), "Choose 96, 128, 192 or 256 kbps" },
        { Encoding::opus, 320, files.file ("a.opus"), "Choose 64, 96, 128 or 192 kbps" },
        { Encoding::aac, 128, taken, "Choose a new AAC filename; existing files are never overwritten" },
        { Encoding::mp3, 192, files.file ("b.mp3"), "Choose AAC or Opus" },
    };
    for (auto const& row : rows)
    {
        test::expectError ([&]
                           { detail::exportLibav (preview, row.out, row.encoding, row.kbps, {}, cancel, {}, -1.0); },
                           row.message);
        // Only the taken file may exist afterwards; a refused export must not leave even an empty
        // file under the other names.
        EXPECT_EQ (row.out == taken, row.out.exists());
    }
    EXPECT_EQ (taken.loadFileAsString(), "mine");
    EXPECT_TRUE (files.dir.findChildFiles (juce::File::findFiles, false, ".*.part").isEmpty());
}
