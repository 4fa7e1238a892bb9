/*
 * These tests pin down how audio files are read and written, how temporary files are named and
 * removed, and how the length of an MP3 is found. Small helpers build byte streams by hand, write
 * them into a temporary folder and pass them to the functions in `detail`, so the expected numbers
 * come from arithmetic and not from the code under test. The last group encodes real MP3s with
 * lame and compares three lengths: the frame count, the plain JUCE decoder's length and the one
 * `detail::reader` reports. The rule it checks is that the frame count may lower the decoder's
 * length but not raise it, and that a count of 0 leaves it alone.
 */
#include "Fixtures.h"
#include "io/AudioReader.h"
#include "io/AudioWriter.h"
#include "io/Mp3Frames.h"
#include "io/Scratch.h"

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <unistd.h>
#include <vector>

using namespace vantorell;

namespace
{

using Bytes = std::vector<unsigned char>;

// A fatal gtest assertion only returns from the function it is in, and that function must return
// void. A failed write is therefore recorded here, but the calling test carries on.
void save (juce::File const& f, Bytes const& bytes)
{
    ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
}

// Returns a value, so it has to use EXPECT and not ASSERT. After a failed load it still returns
// whatever the block holds.
Bytes load (juce::File const& f)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (f.loadFileAsData (block));
    auto const* p = static_cast<unsigned char const*> (block.getData());
    return Bytes (p, p + block.getSize());
}

void append (Bytes& out, std::string const& text)
{
    out.insert (out.end(), text.begin(), text.end());
}

// ---------------------------------------------------------------------------------------------
// Hand-built MPEG Layer III streams: a valid header followed by a zero payload.

enum class Mpeg
{
    V1,
    V2,
    V25
};

// One row of a Layer III frame table. The two indices go into the header as they are, while
// `bytes` and `samples` are the expected results, so all the fields must agree with each other.
struct Frame
{
    Mpeg version;
    // An index into the bitrate table of the version, not a rate: 14 is 320 kbit/s for MPEG-1 but
    // 160 kbit/s for MPEG-2.
    int bitrateIndex;
    int rateIndex;
    // Padding lengthens the frame by one byte, as 417 becomes 418 at 128 kbit/s and 44.1 kHz, so
    // `bytes` must already include it.
    bool padding;
    int bytes;   // frame length worked out by hand from the Layer III tables
    int samples; // decoded samples per channel
};

Frame const mpeg1At128k{ Mpeg::V1, 9, 0, false, 417, 1152 }; // 44.1 kHz

// Writes the four header bytes and fills the rest of the frame with zeros. For `mpeg1At128k` the
// header comes out as FF FB 90 C4.
void appendFrame (Bytes& out, Frame const& f)
{
    // The two-bit version field is not in numerical order: 3 is MPEG-1, 2 is MPEG-2, 0 is
    // MPEG-2.5, and 1 is reserved.
    int const versionBits = f.version == Mpeg::V1 ? 3 : (f.version == Mpeg::V2 ? 2 : 0);
    out.push_back (0xFF);
    out.push_back ((unsigned char) (0xE0 | (versionBits << 3) | (1 << 1) | 1)); // Layer III, no CRC
    out.push_back ((unsigned char) ((f.bitrateIndex << 4) | (f.rateIndex << 2) | (f.padding ? 2 : 0)));
    out.push_back (0xC4); // mono
    // The frame length includes the header, hence the 4 taken off. `bytes` must be at least 4, or
    // the unsigned subtraction wraps to a huge count.
    out.insert (out.end(), (size_t) f.bytes - 4, 0);
}

void appendFrames (Bytes& out, Frame const& f, int count)
{
    for (int i = 0; i < count; ++i)
        appendFrame (out, f);
}

// ID3v2 header with a syncsafe size; the body is filled with things that look like frame headers
// (as embedded cover art may), so a search that starts inside the tag miscounts.
void appendId3 (Bytes& out, int version, unsigned char flags, int size, bool footer)
{
    append (out, "ID3");
    out.push_back ((unsigned char) version);
    out.push_back (0);
    out.push_back (flags);
    // Syncsafe sizes carry seven bits per byte, highest first, with bit 7 clear. A size of 257 is
    // 2 * 128 + 1 and is written as 0, 0, 2, 1. It counts the body only, not the ten-byte header
    // or the footer.
    for (int shift : { 21, 14, 7, 0 })
        out.push_back ((unsigned char) ((size >> shift) & 0x7F));
    // The same four bytes that `appendFrame` writes as the header of `mpeg1At128k`.
    static constexpr unsigned char decoy[] = { 0xFF, 0xFB, 0x90, 0xC4 };
    for (int i = 0; i < size; ++i)
        out.push_back (decoy[i % 4]);
    // The footer repeats the header with its letters reversed and adds ten bytes that the size
    // field leaves out. The flag and the footer are independent arguments, so a test can set the
    // flag without writing a footer.
    if (footer)
    {
        append (out, "3DI");
        out.push_back ((unsigned char) version);
        out.push_back (0);
        out.push_back (flags);
        for (int shift : { 21, 14, 7, 0 })
            out.push_back ((unsigned char) ((size >> shift) & 0x7F));
    }
}

void appendGarbage (Bytes& out, size_t n)
{
    // Plain ASCII has no 0xFF byte, so this filler cannot contain a frame sync at any offset.
    std::string const text = "not an audio frame; ";
    for (size_t i = 0; i < n; ++i)
        out.push_back ((unsigned char) text[i % text.size()]);
}

// Puts the bytes into a file and returns the sample count of its frames. The same file name is
// reused, so each call replaces the stream of the one before within a given `tmp`.
juce::int64 countFrames (test::TempDir const& tmp, Bytes const& bytes)
{
    auto const f = tmp.file ("stream.mp3");
    save (f, bytes);
    return detail::mp3FrameSamples (f);
}

} // namespace

// =============================================================================================
// reader: what is refused

TEST (ReaderErrors, RejectsWhatIsNotANonEmptyMonoOrStereoFile)
{
    test::TempDir tmp;
    struct Row
    {
        char const* what;
        std::function<juce::File (juce::File const&)> make;
        char const* why;
    };
    Row const rows[] = {
        { "empty 16-bit WAV",
          [] (juce::File const& f) { return test::writeWav (f, 44100, 2, 0, test::silence(), 16); },
          " holds no audio" },
        { "empty float WAV", [] (juce::File const& f) { return test::writeWav (f, 48000, 1, 0, test::silence()); },
          " holds no audio" },
        { "text file",
          [] (juce::File const& f)
          {
              f.replaceWithText ("This is a podcast script, not a recording.\n");
              return f;
          },
          " is not an audio file this program reads" },
        { "zero-byte file",
          [] (juce::File const& f)
          {
              f.replaceWithText ({});
              return f;
          },
          " is empty" },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        // The name ends in .wav even for the text and the empty file, so the content and not the
        // extension has to cause the refusal.
        auto const f = row.make (tmp.file (juce::String (row.what).replaceCharacter (' ', '_') + ".wav"));
        // A missing file gives a different error, so the setup must have left a file behind, even
        // one of zero bytes, before the message is compared.
        ASSERT_TRUE (f.existsAsFile());
        test::expectError ([&] { detail::reader (f); }, test::notAudio (f, row.why));
    }
}

// The two extensions cover the WAV and the MP3 case; both must report that the file cannot be
// opened, not that it is no audio.
TEST (ReaderErrors, MissingFileCannotBeOpened)
{
    test::TempDir tmp;
    test::expectError ([&] { detail::reader (tmp.file ("absent.wav")); }, test::cannotOpen (tmp.file ("absent.wav")));
    test::expectError ([&] { detail::reader (tmp.file ("absent.mp3")); }, test::cannotOpen (tmp.file ("absent.mp3")));
}

// =============================================================================================
// writer

TEST (Writer, BitDepthChoosesFloatOrIntegerAndRoundTrips)
{
    struct Row
    {
        int bits;
        int channels;
        double rate;
        bool floatingPoint;
        // Largest error allowed per sample. Integer depths get two quantisation steps, for example
        // 2/32768 at 16 bits; float files get 0 and must come back exactly.
        float tolerance;
    };
    for (auto row : { Row{ 16, 1, 44100, false, 2.0f / 32768 }, Row{ 24, 2, 48000, false, 2.0f / 8388608 },
                      Row{ 32, 2, 96000, true, 0.0f }, Row{ 32, 1, 22050, true, 0.0f } })
    {
        SCOPED_TRACE ("bits " + std::to_string (row.bits) + ", channels " + std::to_string (row.channels));
        test::TempDir tmp;
        auto const f = tmp.file ("out.wav");
        juce::int64 const frames = 20000;
        // A sine, with a few values beyond full scale at known frames.
        auto const wave = test::sine (997, -6, row.rate);
        // Serves both as the source for the writer and as the expected value on reading. The
        // second channel is inverted and halved, so swapped or duplicated channels would not
        // match. Frames 100 and 101 go beyond full scale in every channel.
        auto gen = [&] (int c, juce::int64 i)
        {
            if (i == 100)
                return 1.5f;
            if (i == 101)
                return -2.0f;
            return wave (c, i) * (c == 0 ? 1.0f : -0.5f);
        };
        test::writeWav (f, row.rate, row.channels, frames, gen, row.bits);

        {
            // The inner scope destroys this reader before `readAll` opens the same file again.
            auto r = detail::reader (f);
            EXPECT_EQ (r->getFormatName(), "WAV file");
            EXPECT_EQ ((int) r->bitsPerSample, row.bits);
            EXPECT_EQ (r->usesFloatingPointData, row.floatingPoint);
            EXPECT_EQ ((int) r->numChannels, row.channels);
            EXPECT_EQ (r->lengthInSamples, frames);
        }

        double rate = 0;
        auto const data = test::readAll (f, &rate);
        EXPECT_EQ (rate, row.rate);
        ASSERT_EQ ((int) data.size(), row.channels);
        for (int c = 0; c < row.channels; ++c)
        {
            auto const& ch = data[(size_t) c];
            ASSERT_EQ ((juce::int64) ch.size(), frames);
            // Covers the first and last frames and the direct neighbours of the two over-range
            // frames. Frames 100 and 101 are left out because integer files cannot hold them; they
            // are checked separately below.
            for (juce::int64 i : { 0, 7, 99, 102, 5000, 19999 })
                EXPECT_NEAR (ch[(size_t) i], gen (c, i), row.tolerance) << "frame " << i;
            // Float files must keep values above full scale unchanged, so 1.5 and -2.0 have to
            // survive without clipping.
            if (row.floatingPoint)
            {
                EXPECT_EQ (ch[100], 1.5f);
                EXPECT_EQ (ch[101], -2.0f);
            }
            else
            {
                // Integer PCM clips at full scale.
                EXPECT_LE (ch[100], 1.0f);
                EXPECT_GE (ch[100], 1.0f - row.tolerance);
                EXPECT_GE (ch[101], -1.0f);
                EXPECT_LE (ch[101], -1.0f + row.tolerance);
            }
        }
    }
}

// Writes the same audio over an existing file and to a new path, then compares the two byte for
// byte. Bytes left over from the old content, or new data appended to it, would make the target
// differ from the fresh file.
TEST (Writer, OverwritingALongerFileLeavesExactlyTheNewWav)
{
    struct Row
    {
        char const* what;
        std::function<void (juce::File const&)> before;
    };
    Row const rows[] = {
        { "longer float WAV",
          [] (juce::File const& f) { test::writeWav (f, 48000, 2, 96000, test::noise (-10, 7)); } },
        { "longer binary file", [] (juce::File const& f) { save (f, Bytes (300000, 0xAB)); } },
        { "shorter WAV", [] (juce::File const& f) { test::writeWav (f, 8000, 1, 10, test::silence(), 16); } },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        test::TempDir tmp;
        auto const target = tmp.file ("target.wav"), fresh = tmp.file ("fresh.wav");
        row.before (target);
        ASSERT_TRUE (target.existsAsFile());

        auto const gen = test::sine (440, -3, 44100);
        test::writeWav (target, 44100, 1, 1000, gen, 16);
        test::writeWav (fresh, 44100, 1, 1000, gen, 16);

        // Compared first because a size difference shows directly whether old bytes remained; the
        // comparison below would only report that the contents differ.
        EXPECT_EQ (target.getSize(), fresh.getSize());
        EXPECT_TRUE (load (target) == load (fresh));
        auto const data = test::readAll (target);
        ASSERT_EQ (data.size(), 1u);
        EXPECT_EQ (data[0].size(), 1000u);
    }
}

// The two failures arise at different stages and have their own messages: the folder for the
// output does not exist in the first, and in the second the path is usable but 12 bits is not a
// depth the WAV writer accepts.
TEST (Writer, Failures)
{
    test::TempDir tmp;
    test::expectError ([&]
                       { detail::writer (tmp.file ("no-such-folder").getChildFile ("x.wav"), 48000, 2, 32); },
                       "Cannot create output file");
    test::expectError ([&] { detail::writer (tmp.file ("twelve.wav"), 48000, 2, 12); },
                       "Cannot create WAV writer");
}

// =============================================================================================
// Scratch and temporary files

namespace
{

// Looks the folder up on every call and does not cache it, so it follows a change of the
// environment during the run.
juce::File systemTemporaryDirectory()
{
    return juce::File (juce::String (std::filesystem::temp_directory_path().string()));
}

// Matches the whole file name against the pattern, for example VANTORELL-mix-1234- followed by 32
// lowercase hex digits and .wav for the infix "mix-" in process 1234. The infix is put into the
// regex unescaped, so it may hold only characters without a special meaning there, and it must
// bring its own trailing hyphen.
bool matchesTemporaryName (juce::File const& f, std::string const& infix)
{
    // The process id lets a later start tell a killed run's leftovers from a running one's files.
    std::regex const pattern ("VANTORELL-" + infix + std::to_string (getpid()) + "-[0-9a-f]{32}\\.wav");
    return std::regex_match (f.getFileName().toStdString(), pattern);
}

using test::TemporaryDirectoryOverride;

} // namespace

TEST (Scratch, NamesAreUniqueFollowThePatternAndCreateNothing)
{
    auto const dir = systemTemporaryDirectory();
    // Keeps all the objects alive until the end of the test, so names are compared among scratches
    // that exist at the same time.
    std::vector<std::unique_ptr<detail::Scratch>> scratches;
    std::set<juce::String> names;
    for (int i = 0; i < 500; ++i)
    {
        scratches.push_back (std::make_unique<detail::Scratch>());
        auto const& f = scratches.back()->file;
        EXPECT_TRUE (names.insert (f.getFullPathName()).second) << f.getFullPathName();
        EXPECT_TRUE (matchesTemporaryName (f, "")) << f.getFileName();
        EXPECT_EQ (f.getParentDirectory(), dir);
        EXPECT_FALSE (f.exists());
    }
}

TEST (Scratch, FollowsTheSystemTemporaryDirectory)
{
    test::TempDir tmp;
    // Declared after `tmp` and before `s`, so on leaving the test the scratch goes first, then the
    // override, and the folder last.
    TemporaryDirectoryOverride const over (tmp.dir);
    detail::Scratch s;
    EXPECT_EQ (s.file.getParentDirectory(), tmp.dir);
    EXPECT_EQ (detail::temporaryFile ("mix-").getParentDirectory(), tmp.dir);
}

// `temporaryFile` only hands out a path: two calls with the same infix give different names, and
// neither file exists yet.
TEST (Scratch, LongLivedKindsCarryTheirInfix)
{
    for (char const* infix : { "comparison-", "master-preview-", "mix-" })
    {
        SCOPED_TRACE (infix);
        auto const a = detail::temporaryFile (infix), b = detail::temporaryFile (infix);
        EXPECT_TRUE (matchesTemporaryName (a, infix)) << a.getFileName();
        EXPECT_NE (a, b);
        EXPECT_EQ (a.getParentDirectory(), systemTemporaryDirectory());
        EXPECT_FALSE (a.exists());
    }
}

TEST (Scratch, DestructorDeletesTheFile)
{
    juce::File path;
    {
        detail::Scratch s;
        // A copy of the path that outlives the scratch, needed to look for the file after the
        // destructor has run.
        path = s.file;
        test::writeWav (s.file, 48000, 2, 4800, test::noise (-20));
        ASSERT_TRUE (path.existsAsFile());
    }
    EXPECT_FALSE (path.exists());
}

TEST (Scratch, UnwindingRemovesTheFileEvenWithAWriterStillOpen)
{
    juce::File path;
    try
    {
        detail::Scratch s;
        path = s.file;
        // Declared after the scratch, so unwinding destroys the writer first and the scratch then
        // deletes a file that is no longer being written. Swapping the declarations would reverse
        // that order.
        auto w = detail::writer (s.file, 48000, 1, 32);
        juce::AudioBuffer<float> buf (1, 512);
        buf.clear();
        ASSERT_TRUE (w->writeFromAudioSampleBuffer (buf, 0, 512));
        ASSERT_TRUE (path.existsAsFile());
        throw std::runtime_error ("Cancelled");
    }
    catch (std::runtime_error const& e)
    {
        EXPECT_STREQ (e.what(), "Cancelled");
    }
    EXPECT_FALSE (path.exists());
}

TEST (Scratch, NeverCreatedFileIsFine)
{
    juce::File path;
    // The braces end the life of the scratch inside the macro, so its destructor, which finds no
    // file to delete, runs before the check is over.
    EXPECT_NO_THROW ({
        detail::Scratch s;
        path = s.file;
    });
    EXPECT_FALSE (path.exists());
}

// =============================================================================================
// mp3FrameSamples on hand-built streams

TEST (Mp3FrameSamples, CountsFramesOfEveryVersionAndRejectsATruncatedLastFrame)
{
    Frame const frames[] = {
        { Mpeg::V1, 9, 0, false, 417, 1152 },   // 44.1 kHz, 128 kbit/s
        { Mpeg::V1, 9, 0, true, 418, 1152 },    // the same, padded
        { Mpeg::V1, 1, 0, false, 104, 1152 },   // 44.1 kHz, 32 kbit/s
        { Mpeg::V1, 14, 1, false, 960, 1152 },  // 48 kHz, 320 kbit/s
        { Mpeg::V1, 1, 2, true, 145, 1152 },    // 32 kHz, 32 kbit/s, padded
        { Mpeg::V2, 1, 0, false, 26, 576 },     // 22.05 kHz, 8 kbit/s
        { Mpeg::V2, 13, 0, false, 470, 576 },   // 22.05 kHz, 144 kbit/s
        { Mpeg::V2, 14, 1, false, 480, 576 },   // 24 kHz, 160 kbit/s
        { Mpeg::V2, 8, 2, true, 289, 576 },     // 16 kHz, 64 kbit/s, padded
        { Mpeg::V25, 4, 0, false, 208, 576 },   // 11.025 kHz, 32 kbit/s
        { Mpeg::V25, 1, 1, false, 48, 576 },    // 12 kHz, 8 kbit/s
        { Mpeg::V25, 14, 2, false, 1440, 576 }, // 8 kHz, 160 kbit/s
    };
    test::TempDir tmp;
    for (auto const& frame : frames)
    {
        SCOPED_TRACE ("frame of " + std::to_string (frame.bytes) + " bytes");
        Bytes bytes;
        appendFrames (bytes, frame, 3);
        // Three frames give 3 * 1152 = 3456 samples for MPEG-1 and 3 * 576 = 1728 for the lower
        // sampling rates.
        EXPECT_EQ (countFrames (tmp, bytes), 3 * frame.samples);

        // One missing byte makes the last frame incomplete. The result is then 0 for the whole
        // stream, not the count of the two intact frames.
        bytes.pop_back();
        EXPECT_EQ (countFrames (tmp, bytes), 0);
    }
}

TEST (Mp3FrameSamples, SkipsTheId3v2Tag)
{
    struct Row
    {
        char const* what;
        int version;
        unsigned char flags;
        int size;
        bool footer;
    };
    // The large size, 33157, is stored as 0, 2, 3, 5 and needs three of the four size bytes. In
    // the row with flag 0x10 and version 3 no footer follows, so skipping ten more bytes would
    // land inside the first frame and lose it.
    Row const rows[] = {
        { "v2.3", 3, 0x00, 257, false },
        { "v2.3, large syncsafe size", 3, 0x00, 2 * 16384 + 3 * 128 + 5, false },
        { "v2.3, empty", 3, 0x00, 0, false },
        { "v2.3 ignores the footer flag", 3, 0x10, 300, false },
        { "v2.4 without footer", 4, 0x00, 1000, false },
        { "v2.4 with footer", 4, 0x10, 1000, true },
        { "v2.4 with footer and other flags", 4, 0x50, 77, true },
    };
    test::TempDir tmp;
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        Bytes bytes;
        appendId3 (bytes, row.version, row.flags, row.size, row.footer);
        appendFrames (bytes, mpeg1At128k, 3);
        EXPECT_EQ (countFrames (tmp, bytes), 3 * 1152);
    }
}

TEST (Mp3FrameSamples, Id3SizeByteWithBit7SetGivesZero)
{
    test::TempDir tmp;
    // The size field takes up bytes 6 to 9 of the tag, after the three letters, two version bytes
    // and the flags.
    for (int i = 6; i < 10; ++i)
    {
        SCOPED_TRACE ("size byte " + std::to_string (i));
        Bytes bytes;
        appendId3 (bytes, 3, 0, 0, false);
        // Dropping bit 7 would turn 0x80 into 0 and make this a valid empty tag with 3456 samples
        // after it. Expecting 0 shows that the malformed byte voids the count.
        bytes[(size_t) i] = 0x80;
        appendFrames (bytes, mpeg1At128k, 3);
        EXPECT_EQ (countFrames (tmp, bytes), 0);
    }
}

TEST (Mp3FrameSamples, WhatMayFollowTheLastFrame)
{
    struct Row
    {
        char const* what;
        Bytes tail;
        // Whether the count survives the tail. If not, the result is 0 for the whole file, even
        // though the three frames before the tail are complete.
        bool kept;
    };
    // Pads the marker with spaces to exactly n bytes, such as the 128 of an ID3v1 tag. A marker
    // longer than n would be cut off.
    auto text = [] (std::string const& s, size_t n)
    {
        Bytes b (s.begin(), s.end());
        b.resize (n, ' ');
        return b;
    };
    Row const rows[] = {
        { "nothing", {}, true },
        { "ID3v1 tag", text ("TAGTitle", 128), true },
        { "APE tag", text ("APETAGEX", 32), true },
        { "zero padding", Bytes (2000, 0), true },
        { "fewer zeros than a header", Bytes (3, 0), true },
        { "lyrics", text ("LYRICSBEGIN", 64), false },
        { "almost TAG", text ("TAX", 128), false },
        { "almost APE", text ("APX", 32), false },
        { "Layer II frame", Bytes{ 0xFF, 0xFD, 0x90, 0xC4, 0, 0, 0, 0 }, false },
        { "byte 1 then zeros", Bytes{ 1, 0, 0, 0, 0, 0 }, false },
    };
    test::TempDir tmp;
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        Bytes bytes;
        appendFrames (bytes, mpeg1At128k, 3);
        bytes.insert (bytes.end(), row.tail.begin(), row.tail.end());
        EXPECT_EQ (countFrames (tmp, bytes), row.kept ? 3 * 1152 : 0);
    }
}

TEST (Mp3FrameSamples, NearMissHeadersBeforeTheFirstFrameAreSkipped)
{
    struct Row
    {
        char const* what;
        Bytes header;
    };
    // Each row spoils one field of the valid header FF FB 90 C4. In 0x9C the sample rate index is
    // 3, which is reserved; the bitrate indices 0 and 15 stand for free format and an invalid
    // rate.
    Row const rows[] = {
        { "incomplete sync", { 0xFF, 0xDB, 0x90, 0xC4 } },
        { "no sync byte", { 0xFE, 0xFB, 0x90, 0xC4 } },
        { "Layer I", { 0xFF, 0xFF, 0x90, 0xC4 } },
        { "Layer II", { 0xFF, 0xFD, 0x90, 0xC4 } },
        { "reserved layer", { 0xFF, 0xF9, 0x90, 0xC4 } },
        { "reserved version", { 0xFF, 0xEB, 0x90, 0xC4 } },
        { "reserved sample rate", { 0xFF, 0xFB, 0x9C, 0xC4 } },
        { "free bitrate", { 0xFF, 0xFB, 0x02, 0xC4 } },
        { "bad bitrate", { 0xFF, 0xFB, 0xF0, 0xC4 } },
    };
    test::TempDir tmp;
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        Bytes bytes;
        appendGarbage (bytes, 33);
        bytes.insert (bytes.end(), row.header.begin(), row.header.end());
        // Zeros separate the false header from the real frames, which start at offset 33 + 4 + 60
        // = 97. The search has to go on past the false header and still find all three.
        bytes.resize (bytes.size() + 60, 0);
        appendFrames (bytes, mpeg1At128k, 3);
        EXPECT_EQ (countFrames (tmp, bytes), 3 * 1152);
    }
}

TEST (Mp3FrameSamples, FirstFrameIsSearchedForUpToOneMebibyteAfterTheTag)
{
    struct Row
    {
        char const* what;
        int tagVersion; // 0: no tag
        bool footer;
        // Bytes between the end of the tag, footer included, and the first frame. The limit is
        // inclusive: a frame at offset 1048576 is found, one at 1048577 is not. The tag's own
        // length does not count towards it.
        size_t gap;
        bool found;
    };
    Row const rows[] = {
        { "no tag, just under", 0, false, 1048575, true },
        { "no tag, exactly", 0, false, 1048576, true },
        { "no tag, beyond", 0, false, 1048577, false },
        { "v2.3 tag, exactly", 3, false, 1048576, true },
        { "v2.3 tag, beyond", 3, false, 1048577, false },
        { "v2.4 footer, exactly", 4, true, 1048576, true },
        { "v2.4 footer, beyond", 4, true, 1048577, false },
    };
    test::TempDir tmp;
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        Bytes bytes;
        if (row.tagVersion != 0)
            appendId3 (bytes, row.tagVersion, row.footer ? 0x10 : 0x00, 4000, row.footer);
        appendGarbage (bytes, row.gap);
        appendFrames (bytes, mpeg1At128k, 3);
        EXPECT_EQ (countFrames (tmp, bytes), row.found ? 3 * 1152 : 0);
    }
}

TEST (Mp3FrameSamples, NothingToCount)
{
    test::TempDir tmp;
    EXPECT_EQ (detail::mp3FrameSamples (tmp.file ("absent.mp3")), 0);
    EXPECT_EQ (countFrames (tmp, {}), 0);
    // Three bytes are one short of a frame header, so there is nothing that could be parsed.
    EXPECT_EQ (countFrames (tmp, { 0xFF, 0xFB, 0x90 }), 0);

    Bytes tagOnly;
    appendId3 (tagOnly, 3, 0, 500, false);
    EXPECT_EQ (countFrames (tmp, tagOnly), 0);

    Bytes text;
    appendGarbage (text, 5000);
    EXPECT_EQ (countFrames (tmp, text), 0);
}

// =============================================================================================
// reader on MP3s made by the lame encoder

namespace
{

// Length as the JUCE decoder alone reports it, without the cap of `detail::reader`, or -1 if no
// reader could be made. The tests check that it is above 0 before using it for an expected value.
juce::int64 decoderLength (juce::File const& f)
{
    juce::MP3AudioFormat mp3;
    // The reader takes over the released stream; `true` has the format delete it if opening fails.
    std::unique_ptr<juce::AudioFormatReader> r (mp3.createReaderFor (f.createInputStream().release(), true));
    return r != nullptr ? r->lengthInSamples : -1;
}

// Fixture for tests that need real MP3s. gtest builds a new object for each test, so the temporary
// folder is not shared between them.
class Mp3Reader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so a machine without lame
        // reports these tests as skipped and not as failed.
        if (test::runCommand ("lame --version").exitCode != 0)
            GTEST_SKIP() << "the lame encoder is not installed";
    }

    /** Encodes a sine of the given length; returns the MP3 file. */
    juce::File encode (juce::String const& name, double rate, int channels, juce::int64 frames,
                       juce::String const& options)
    {
        auto const wav = tmp.file (name + ".wav"), mp3 = tmp.file (name + ".mp3");
        test::writeWav (wav, rate, channels, frames, test::sine (330, -12, rate), 16);
        // The paths are quoted because the command is one string and a folder name may contain
        // spaces.
        auto const r = test::runCommand ("lame --quiet " + options + " " + wav.getFullPathName().quoted() +
                                         " " + mp3.getFullPathName().quoted());
        EXPECT_EQ (r.exitCode, 0) << r.err;
        return mp3;
    }

    test::TempDir tmp;
};

} // namespace

TEST_F (Mp3Reader, LengthIsTheSmallerOfDecoderAndFrames)
{
    struct Row
    {
        char const* name;
        double rate;
        int channels;
        juce::String options;
        int samplesPerFrame;
    };
    Row const rows[] = {
        { "mpeg1-44k-stereo", 44100, 2, "-b 128", 1152 },
        { "mpeg1-48k-mono", 48000, 1, "-b 64 -m m", 1152 },
        { "mpeg1-32k-stereo", 32000, 2, "-b 96", 1152 },
        { "mpeg1-no-info-frame", 44100, 2, "-b 192 -t", 1152 },
        { "mpeg1-id3v2", 44100, 2, "-b 128 --id3v2-only --tt Episode", 1152 },
        { "mpeg1-id3v1", 44100, 1, "-b 128 -m m --id3v1-only --tt Episode", 1152 },
        { "mpeg2-24k-stereo", 24000, 2, "-b 64", 576 },
        { "mpeg2-22k-mono", 22050, 1, "-b 32 -m m", 576 },
        { "mpeg2-no-info-frame", 16000, 1, "-b 32 -m m -t", 576 },
        { "mpeg25-11k-mono", 11025, 1, "-b 16 -m m", 576 },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.name);
        // About 3.3 seconds, which is no whole number of frames: 145530 / 1152 is roughly 126.3 at
        // 44.1 kHz, so at least 127 frames are needed and the frame count exceeds the input.
        juce::int64 const input = (juce::int64) (row.rate * 3.3);
        auto const mp3 = encode (row.name, row.rate, row.channels, input, row.options);

        auto const frames = detail::mp3FrameSamples (mp3);
        auto const decoder = decoderLength (mp3);
        EXPECT_GT (frames, 0);
        EXPECT_EQ (frames % row.samplesPerFrame, 0);
        EXPECT_GE (frames, input); // the encoder adds delay and padding, never drops audio
        ASSERT_GT (decoder, 0);

        auto r = detail::reader (mp3);
        EXPECT_EQ (r->getFormatName(), "MP3 file");
        EXPECT_EQ (r->sampleRate, row.rate);
        EXPECT_EQ ((int) r->numChannels, row.channels);
        EXPECT_EQ (r->lengthInSamples, std::min (decoder, frames));
    }
}

TEST_F (Mp3Reader, CapsADecoderLengthBeyondTheFrames)
{
    // The decoder counts 1152 samples for every frame, but MPEG-2 frames hold 576.
    auto const mp3 = encode ("mpeg2", 24000, 2, 48000, "-b 64");
    auto const frames = detail::mp3FrameSamples (mp3);
    auto const decoder = decoderLength (mp3);
    // Both comparisons make sure the case is real: the frames cover the two seconds of input, and
    // the decoder claims more than the frames hold, so the cap has to act.
    ASSERT_GT (frames, 48000);
    EXPECT_GT (decoder, frames);

    auto r = detail::reader (mp3);
    EXPECT_EQ (r->lengthInSamples, frames);

    // Everything up to the capped length decodes to audio.
    juce::AudioBuffer<float> buf (2, (int) r->lengthInSamples);
    EXPECT_TRUE (r->read (&buf, 0, (int) r->lengthInSamples, 0, true, true));
    auto const middle = (int) r->lengthInSamples / 2;
    // Measures 4800 samples around the middle, 0.2 s at 24 kHz and away from the encoder's delay
    // and padding, to show that the capped range holds signal and not silence.
    EXPECT_GT (buf.getRMSLevel (0, middle - 2400, 4800), 0.1f);
}

TEST_F (Mp3Reader, NeverRaisesTheDecoderLength)
{
    // The frame count includes the encoder's information frame, which decodes to nothing.
    auto const mp3 = encode ("info", 44100, 2, 44100 * 2, "-b 128");
    auto const frames = detail::mp3FrameSamples (mp3);
    auto const decoder = decoderLength (mp3);
    // Without this the minimum would not be put to the test: the frame count must be the larger
    // value for the reader to have something to refuse.
    ASSERT_GT (frames, decoder);
    EXPECT_EQ (detail::reader (mp3)->lengthInSamples, decoder);
}

// Derives variants from one encoded file. Where the frame count is 0 the reader must fall back to
// the decoder's length, while a well-formed tag in front must leave the count as it was.
TEST_F (Mp3Reader, DoubtfulFramesKeepTheDecoderLength)
{
    auto const mp3 = encode ("base", 24000, 1, 24000 * 2, "-b 48 -m m");
    auto const bytes = load (mp3);
    auto const baseFrames = detail::mp3FrameSamples (mp3);
    ASSERT_GT (baseFrames, 0);

    struct Row
    {
        char const* what;
        Bytes content;
        juce::int64 expectedFrames; // 0: doubtful
    };
    // At 48 kbit/s and 24 kHz a frame is 144 bytes, so cutting 100 bytes damages only the last
    // one.
    Bytes truncated (bytes.begin(), bytes.end() - 100);
    Bytes footerTagged, badTag;
    appendId3 (footerTagged, 4, 0x10, 600, true);
    footerTagged.insert (footerTagged.end(), bytes.begin(), bytes.end());
    appendId3 (badTag, 3, 0, 0, false);
    // Sets bit 7 in the third size byte, which makes the size invalid. The 600 zeros below stand
    // between this header and the frames.
    badTag[8] = 0x81;
    badTag.resize (badTag.size() + 600, 0);
    badTag.insert (badTag.end(), bytes.begin(), bytes.end());
    Bytes garbageAfter = bytes;
    appendGarbage (garbageAfter, 200);

    Row const rows[] = {
        { "truncated last frame", truncated, 0 },
        { "ID3v2.4 tag with footer", footerTagged, baseFrames },
        { "ID3 size byte with bit 7", badTag, 0 },
        { "garbage after the frames", garbageAfter, 0 },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto const f = tmp.file ("variant.mp3");
        save (f, row.content);
        EXPECT_EQ (detail::mp3FrameSamples (f), row.expectedFrames);
        auto const decoder = decoderLength (f);
        ASSERT_GT (decoder, 0);
        // Taking the minimum with an expected count of 0 would give 0, so the doubtful rows have
        // to be told apart here.
        auto const expected = row.expectedFrames > 0 ? std::min (decoder, row.expectedFrames) : decoder;
        EXPECT_EQ (detail::reader (f)->lengthInSamples, expected);
    }
}
