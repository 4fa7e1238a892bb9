// What the reader refuses before any sample is read, and the WAV header reader it relies on:
// hand-built headers with the faults found in the field (folders, truncation, absurd sizes,
// invalid depths and rates), each refused with the file's name and the reason.

#include "Fixtures.h"
#include "io/AudioReader.h"
#include "io/WavHeader.h"

#include <cstring>
#include <sys/stat.h>

using namespace vantorell;

namespace
{

/** The fields of a canonical 44-byte WAV header, and how many bytes of samples follow it. */
struct WavSpec
{
    // Format tag as stored in the fmt chunk: 1 is integer PCM, 3 is float. The rows below also use
    // 6 to get a refusal.
    int formatTag = 1;
    int channels = 2;
    juce::uint32 sampleRate = 48000;
    int bits = 16;
    int blockAlign = -1;               // -1: channels * bits / 8
    juce::uint32 claimedBytes = 19200; // 0.1 s of 48 kHz 16-bit stereo
    juce::int64 presentBytes = -1;     // -1: as claimed
};

// JUCE's writeShort is little-endian, the byte order RIFF uses. The cast keeps the low 16 bits.
void put16 (juce::MemoryOutputStream& out, int v)
{
    out.writeShort ((short) v);
}

// The value stays unsigned up to the cast, so a size such as 0xffffffff reaches the file with its
// bits unchanged.
void put32 (juce::MemoryOutputStream& out, juce::uint32 v)
{
    out.writeInt ((int) v);
}

// Builds header and samples in memory, writes them out in one go and returns f, so a call can be
// passed straight to the reader. The spec is not checked for consistency, which is how
// contradictory headers are made.
juce::File writeSpec (juce::File const& f, WavSpec const& s)
{
    // Zero counts as an explicit block size; only a negative value derives it. The defaults give 2
    // * 16 / 8 = 4 bytes per frame.
    int const align = s.blockAlign >= 0 ? s.blockAlign : s.channels * s.bits / 8;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts what follows it: 4 bytes for WAVE, 8 + 16 for the fmt chunk and 8 for
    // the data chunk's header make 36. With a claim of 0xffffffff the unsigned sum wraps to 35.
    put32 (out, 36 + s.claimedBytes);
    out.write ("WAVEfmt ", 8);
    put32 (out, 16);
    put16 (out, s.formatTag);
    put16 (out, s.channels);
    put32 (out, s.sampleRate);
    put32 (out, s.sampleRate * (juce::uint32) align);
    put16 (out, align);
    put16 (out, s.bits);
    out.write ("data", 4);
    put32 (out, s.claimedBytes);
    // The header keeps the claimed size whatever is written here: fewer bytes make a truncated
    // file, more leave a tail after the data chunk.
    auto const present = s.presentBytes >= 0 ? s.presentBytes : (juce::int64) s.claimedBytes;
    // A quiet, non-zero pattern so that every accepted file decodes to real audio.
    for (juce::int64 i = 0; i < present; ++i)
        out.writeByte ((char) ((i * 37) & 0x0f));
    f.replaceWithData (out.getData(), out.getDataSize());
    return f;
}

} // namespace

// Each row breaks the valid default header in one respect, and the whole message must match,
// including the file name and the rounded figures.
TEST (InputCheck, MalformedWavHeadersAreRefusedWithTheFileAndTheReason)
{
    test::TempDir tmp;
    struct Row
    {
        char const* name;
        WavSpec spec;
        char const* message;
    };
    // Starts from the defaults, so a row states only the fields it changes. The parameter is auto
    // because every lambda has its own type.
    auto with = [] (auto change)
    {
        WavSpec s;
        change (s);
        return s;
    };
    // The durations come from bytes over byte rate. At 48000 * 4 = 192000 bytes per second,
    // 1920000 claimed bytes are 10.0 s and 633600 present bytes are 3.3 s. The 7-bit row sets its
    // block size itself, because 2 * 7 / 8 would round down to 1.
    Row const rows[] = {
        { "short.wav", with ([] (WavSpec& s) { s.claimedBytes = 1920000, s.presentBytes = 633600; }),
          "short.wav is truncated: the header promises 10.0 s, the file holds 3.3 s" },
        { "huge.wav", with ([] (WavSpec& s) { s.claimedBytes = 0xffffffffu, s.presentBytes = 192000; }),
          "huge.wav is truncated: the header promises 22369.6 s, the file holds 1.0 s" },
        { "seven.wav", with ([] (WavSpec& s) { s.bits = 7, s.blockAlign = 2; }),
          "seven.wav has 7-bit samples; WAV files with 8, 16, 24 or 32 bits can be read" },
        { "misaligned.wav", with ([] (WavSpec& s) { s.blockAlign = 3; }),
          "misaligned.wav has 16-bit samples; WAV files with 8, 16, 24 or 32 bits can be read" },
        { "double.wav", with ([] (WavSpec& s) { s.formatTag = 3, s.bits = 64; }),
          "double.wav holds 64-bit floating-point samples; save it as 32-bit float or 24-bit WAV" },
        { "alaw.wav", with ([] (WavSpec& s) { s.formatTag = 6, s.bits = 8; }),
          "alaw.wav uses a WAV encoding other than PCM or float (format 6)" },
        { "nochannels.wav", with ([] (WavSpec& s) { s.channels = 0, s.blockAlign = 0; }),
          "nochannels.wav has 0 channels; select a mono or stereo recording" },
        { "three.wav", with ([] (WavSpec& s) { s.channels = 3, s.claimedBytes = 28800; }),
          "three.wav has 3 channels; select a mono or stereo recording" },
        { "rate0.wav", with ([] (WavSpec& s) { s.sampleRate = 0; }),
          "rate0.wav has a sample rate of 0 Hz; sample rates from 8 to 384 kHz can be read" },
        { "rate1.wav", with ([] (WavSpec& s) { s.sampleRate = 1; }),
          "rate1.wav has a sample rate of 1 Hz; sample rates from 8 to 384 kHz can be read" },
        { "rateG.wav", with ([] (WavSpec& s) { s.sampleRate = 1000000000u; }),
          "rateG.wav has a sample rate of 1000000000 Hz; sample rates from 8 to 384 kHz can be read" },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto const f = writeSpec (tmp.file (row.name), row.spec);
        test::expectError ([&] { detail::reader (f); }, row.message);
    }
}

// The counterpart to the refusals: the lowest and highest rates they name, 8 and 384 kHz, must
// still open, with the right length.
TEST (InputCheck, WellFormedEdgesAreAccepted)
{
    test::TempDir tmp;
    struct Row
    {
        char const* name;
        WavSpec spec;
        juce::int64 frames;
    };
    // Values follow the field order of WavSpec. Frames are claimed bytes over block size: the
    // 24-bit stereo row has 23040 / (2 * 3) = 3840.
    Row const rows[] = {
        { "8k.wav", { 1, 1, 8000, 16, -1, 1600, -1 }, 800 },
        { "384k.wav", { 1, 2, 384000, 24, -1, 23040, -1 }, 3840 },
        { "8bit.wav", { 1, 1, 44100, 8, -1, 4410, -1 }, 4410 },
        { "float.wav", { 3, 2, 48000, 32, -1, 38400, -1 }, 4800 },
        // Bytes after the data chunk (another chunk, a stray tail) are not audio and not a fault.
        { "tail.wav", { 1, 2, 48000, 16, -1, 19200, 19200 + 1000 }, 4800 },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto const r = detail::reader (writeSpec (tmp.file (row.name), row.spec));
        EXPECT_EQ (r->lengthInSamples, row.frames);
    }
}

TEST (InputCheck, FoldersAndDevicesAreRefusedAtOnce)
{
    test::TempDir tmp;
    auto const folder = tmp.file ("episode.wav");
    // The folder carries an audio extension, so its name alone does not give it away.
    folder.createDirectory();
    test::expectError ([&] { detail::reader (folder); }, "episode.wav is a folder, not an audio file");

    auto const fifo = tmp.file ("pipe.wav");
    // Stops the test if the FIFO cannot be made, since the path would then be missing and the
    // check below would meet a different error.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // Opening a FIFO with no writer would block forever.
    test::expectError ([&] { detail::reader (fifo); }, "pipe.wav is not a regular file");
    test::expectError ([&] { detail::reader (juce::File ("/dev/zero")); }, "zero is not a regular file");
}

// Calls the header parser directly on streams in memory, with layouts that writeSpec cannot
// produce.
TEST (WavHeader, ReadsExtensibleRf64AndChunksInAnyOrder)
{
    auto stream =
        [] (std::initializer_list<std::pair<char const*, juce::MemoryBlock>> chunks, char const* riff)
    {
        juce::MemoryOutputStream out;
        out.write (riff, 4);
        // The RIFF size is 0xffffffff in every stream built here, so parsing must not depend on it
        // being true.
        out.writeInt (-1);
        out.write ("WAVE", 4);
        for (auto const& [id, body] : chunks)
        {
            out.write (id, 4);
            // In RF64 the data chunk's own size is only the marker 0xffffffff, and the real size
            // has to come from ds64.
            out.writeInt ((int) (std::strcmp (id, "data") == 0 && std::strcmp (riff, "RF64") == 0
                                     ? 0xffffffffu
                                     : body.getSize()));
            out.write (body.getData(), body.getSize());
            // RIFF chunks start at even offsets, so an odd body gets a padding byte that its size
            // does not count.
            if (body.getSize() % 2 == 1)
                out.writeByte (0);
        }
        return out.getMemoryBlock();
    };
    auto format = [] (int tag, int channels, int rate, int bits, int subTag)
    {
        juce::MemoryOutputStream f;
        f.writeShort ((short) tag);
        f.writeShort ((short) channels);
        f.writeInt (rate);
        f.writeInt (rate * channels * bits / 8);
        f.writeShort ((short) (channels * bits / 8));
        f.writeShort ((short) bits);
        // The extensible form adds a 2-byte length and 22 bytes (2 + 4 + 2 + 14), taking the chunk
        // from 16 to 40 bytes. The real encoding is then in subTag.
        if (tag == 0xfffe)
        {
            f.writeShort (22);
            f.writeShort ((short) bits);
            f.writeInt (3);
            f.writeShort ((short) subTag);
            f.writeRepeatedByte (0, 14);
        }
        return f.getMemoryBlock();
    };
    juce::MemoryBlock const samples (4800, true);
    juce::MemoryBlock const odd (5, true);

    {
        SCOPED_TRACE ("extensible float, odd chunk before the format");
        auto const bytes = stream (
            { { "LIST", odd }, { "fmt ", format (0xfffe, 2, 48000, 32, 3) }, { "data", samples } }, "RIFF");
        // The stream refers to the bytes without copying them, so the block must outlive it.
        juce::MemoryInputStream in (bytes, false);
        auto const h = detail::readWavHeader (in);
        ASSERT_TRUE (h.has_value());
        // The subformat's tag is reported, not the 0xfffe wrapper.
        EXPECT_EQ (h->formatTag, 3);
        EXPECT_EQ (h->channels, 2);
        EXPECT_EQ (h->blockAlign, 8);
        // RIFF header 12, LIST header 8, its 5 bytes padded to 6, fmt header 8, fmt body 40, data
        // header 8: the samples start at 82.
        EXPECT_EQ (h->dataOffset, 12 + 8 + 6 + 8 + 40 + 8);
        EXPECT_EQ (h->dataBytes, 4800);
        EXPECT_EQ (h->heldBytes(), 4800);
    }
    {
        SCOPED_TRACE ("RF64 with its size in ds64, data before the format");
        // Three 64-bit fields: RIFF size, data size and sample count. Only the data size is filled
        // in.
        juce::MemoryOutputStream ds64;
        ds64.writeInt64 (0);
        ds64.writeInt64 (4800);
        ds64.writeInt64 (0);
        // To reach the format, the parser must step over the samples by the ds64 size.
        auto const bytes = stream ({ { "ds64", ds64.getMemoryBlock() },
                                     { "data", samples },
                                     { "fmt ", format (1, 1, 44100, 16, 0) } },
                                   "RF64");
        juce::MemoryInputStream in (bytes, false);
        auto const h = detail::readWavHeader (in);
        ASSERT_TRUE (h.has_value());
        EXPECT_TRUE (h->hasFormat);
        EXPECT_EQ (h->dataBytes, 4800);
        // 4800 bytes of 16-bit mono are 2400 frames.
        EXPECT_NEAR (h->promisedSeconds(), 2400.0 / 44100.0, 1e-12);
    }
    {
        SCOPED_TRACE ("not a WAVE file");
        // The length 22 leaves out the terminating zero. Foreign content gives an empty result,
        // not an exception.
        juce::MemoryInputStream in ("ID3\x04 not a wave at all", 22, false);
        EXPECT_FALSE (detail::readWavHeader (in).has_value());
    }
}

// Runs the built program to check that the reader's refusals reach the user as exit code 1 and
// that no output file appears.
TEST (CliInputCheck, FolderInputEndsAtOnceAndTruncatedInputIsNotMastered)
{
    test::TempDir tmp;
    auto const folder = tmp.file ("recordings");
    folder.createDirectory();
    // timeout: the reader used to loop forever on a folder.
    auto const analyze =
        test::runCommand ("timeout 20 " + test::cliPath() + " analyze " + folder.getFullPathName().quoted());
    // timeout exits with 124 when it has to stop the program, so 1 also shows that it ended by
    // itself.
    EXPECT_EQ (analyze.exitCode, 1);
    // After trimming, the message must be all there is on stderr.
    EXPECT_EQ (analyze.err.trim(), "recordings is a folder, not an audio file");

    auto const out = tmp.file ("out.wav");
    auto const master =
        test::runCommand ("timeout 20 " + test::cliPath() + " master " + folder.getFullPathName().quoted() +
                          " -o " + out.getFullPathName().quoted());
    EXPECT_EQ (master.exitCode, 1);
    EXPECT_FALSE (out.exists());

    // The same sizes as short.wav above, hence the same 10.0 s and 3.3 s.
    WavSpec cut;
    cut.claimedBytes = 1920000;
    cut.presentBytes = 633600;
    auto const truncated = writeSpec (tmp.file ("ep.wav"), cut);
    auto const r = test::runCommand (test::cliPath() + " master " + truncated.getFullPathName().quoted() +
                                     " -o " + out.getFullPathName().quoted());
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err.trim(), "ep.wav is truncated: the header promises 10.0 s, the file holds 3.3 s");
    // The earlier check found this path absent, so a file here would come from the truncated run.
    EXPECT_FALSE (out.exists());
}
