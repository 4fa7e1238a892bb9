/*
 * Reads MPEG audio frame headers, without decoding any sound, to work out a file's length or
 * whether its bitrate is constant. Both public functions run the same walk, which jumps from
 * header to header by the length each one implies and hands the frame's bitrate to a callback. A
 * walk result of 0 means there is no answer, whatever the callback has gathered by then.
 */
#include "io/Mp3Frames.h"

namespace vantorell::detail
{

namespace
{
constexpr juce::int64 maxSyncSearch = 1048576;

int layer3Bitrate (bool mpeg1, int index)
{
    static constexpr int v1[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static constexpr int v2[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
    return mpeg1 ? v1[index] : v2[index];
}

/** Walks the MPEG Layer III frames of file (after an ID3v2 tag) and calls onFrame (kbps) for each;
    returns the decoded samples per channel they hold, or 0 when that cannot be told with certainty. */
template <typename OnFrame>
juce::int64 walkFrames (juce::File const& file, OnFrame&& onFrame)
{
    auto raw = file.createInputStream();
    if (raw == nullptr)
        return 0;

    juce::BufferedInputStream in (raw.release(), 65536, true);
    auto const total = in.getTotalLength();

    juce::int64 offset = 0;
    unsigned char head[10] = {};
    if (in.read (head, 10) == 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3')
    {
        // Size bytes carry seven bits each, so a set top bit means the size cannot be relied on to
        // find the audio.
        for (int i = 6; i < 10; ++i)
            if ((head[i] & 0x80) != 0)
                return 0;

        // Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257; with the ten header bytes, the search
        // starts at offset 267.
        auto const size = (juce::int64 (head[6]) << 21) | (juce::int64 (head[7]) << 14) |
                          (juce::int64 (head[8]) << 7) | juce::int64 (head[9]);
        offset = size + 10;
        if (head[3] == 4 && (head[5] & 0x10) != 0)
            offset += 10; // ID3v2.4 footer
    }

    auto const searchStart = offset;
    juce::int64 count = 0;
    bool foundFrame = false;

    while (offset + 4 <= total)
    {
        unsigned char b[4] = {};
        if (! in.setPosition (offset) || in.read (b, 4) < 4)
            return count;

        auto const version = (b[1] >> 3) & 3;
        auto const rateIndex = (b[2] >> 2) & 3;
        auto const bitrateIndex = b[2] >> 4;
        // Bitrate index 0 states no rate, so no frame length follows from it, and 15 would read
        // past the 15-entry tables.
        bool const valid = b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 1) & 3) == 1 && version != 1 &&
                           rateIndex != 3 && bitrateIndex != 0 && bitrateIndex != 15;

        if (! valid)
        {
            // Stepping byte by byte is allowed only before the first frame; after that, a header
            // must stand exactly where the previous length ends.
            if (! foundFrame)
            {
                if (offset - searchStart >= maxSyncSearch)
                    return 0;
                ++offset;
                continue;
            }

            // Only a tag or zero padding may follow the last frame; anything else makes the count doubtful.
            bool const tag =
                (b[0] == 'T' && b[1] == 'A' && b[2] == 'G') || (b[0] == 'A' && b[1] == 'P' && b[2] == 'E');
            return (tag || b[0] == 0) ? count : 0;
        }

        bool const mpeg1 = version == 3;
        static constexpr int rates[] = { 44100, 48000, 32000 };
        int const sampleRate = rates[rateIndex] / (mpeg1 ? 1 : (version == 2 ? 2 : 4));
        int const bitrate = layer3Bitrate (mpeg1, bitrateIndex);
        // At 128 kbit/s and 44100 Hz this is 128 * 144000 / 44100 = 417 bytes, or 418 with the
        // padding bit set.
        juce::int64 const length =
            juce::int64 (bitrate) * (mpeg1 ? 144000 : 72000) / sampleRate + ((b[2] >> 1) & 1);

        offset += length;
        if (offset > total)
            return 0; // truncated last frame: leave the decoder's length in force

        count += mpeg1 ? 1152 : 576;
        foundFrame = true;
        onFrame (bitrate);
    }
    return count;
}
} // namespace

juce::int64 mp3FrameSamples (juce::File const& file)
{
    return walkFrames (file, [] (int) {});
}

int mp3ConstantBitrate (juce::File const& file)
{
    int first = 0;
    bool constant = true;
    auto const samples = walkFrames (file,
                                     [&] (int kbps)
                                     {
                                         // Zero can stand for "no frame yet" because the walk
                                         // rejects bitrate index 0.
                                         if (first == 0)
                                             first = kbps;
                                         constant = constant && kbps == first;
                                     });
    return samples > 0 && constant ? first : 0;
}

} // namespace vantorell::detail
