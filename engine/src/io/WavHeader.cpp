/*
 * Walks the chunks of a RIFF, RF64 or BW64 stream and turns their fields into a WavHeader, from
 * which byte counts and durations are derived. readWavHeader() checks the twelve-byte start, then
 * hops from one chunk header to the next and stores values as written. The promised data size
 * meets the real file size only in heldBytes(), on which heldSeconds() builds.
 */
#include "io/WavHeader.h"

#include <algorithm>
#include <cstring>

namespace vantorell::detail
{

namespace
{
// Enough for every real file (a handful of chunks) while bounding the walk through a hostile one.
constexpr int maxChunks = 4096;
constexpr juce::uint32 sizeInDs64 = 0xffffffffu; // RF64: the real size is in the ds64 chunk

bool readBytes (juce::InputStream& in, void* dest, int n)
{
    return in.read (dest, n) == n;
}

juce::uint32 le32 (unsigned char const* p)
{
    // Each byte is widened before its shift, since 0x80 << 24 would not fit a signed int. Bytes 44
    // AC 00 00 give 44100.
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) |
           ((juce::uint32) p[3] << 24);
}

juce::uint64 le64 (unsigned char const* p)
{
    return (juce::uint64) le32 (p) | ((juce::uint64) le32 (p + 4) << 32);
}

int le16 (unsigned char const* p)
{
    return (int) p[0] | ((int) p[1] << 8);
}
} // namespace

juce::int64 WavHeader::heldBytes() const
{
    if (dataOffset <= 0)
        return 0;
    // With data at 44, a promise of 1000 bytes and a file of 544, this gives 500.
    return std::max<juce::int64> (0, std::min (dataBytes, fileBytes - dataOffset));
}

double WavHeader::promisedSeconds() const
{
    if (blockAlign <= 0 || ! (sampleRate > 0.0))
        return 0.0;
    // The integer division drops a partial last frame: 1003 bytes at 4 per frame count as 250
    // frames.
    return (double) (dataBytes / blockAlign) / sampleRate;
}

double WavHeader::heldSeconds() const
{
    if (blockAlign <= 0 || ! (sampleRate > 0.0))
        return 0.0;
    return (double) (heldBytes() / blockAlign) / sampleRate;
}

std::optional<WavHeader> readWavHeader (juce::InputStream& in)
{
    unsigned char head[12] = {};
    if (! in.setPosition (0) || ! readBytes (in, head, 12))
        return std::nullopt;
    bool const rf64 = std::memcmp (head, "RF64", 4) == 0 || std::memcmp (head, "BW64", 4) == 0;
    if ((std::memcmp (head, "RIFF", 4) != 0 && ! rf64) || std::memcmp (head + 8, "WAVE", 4) != 0)
        return std::nullopt;

    WavHeader h;
    h.fileBytes = in.getTotalLength();
    juce::uint64 ds64DataBytes = 0;
    juce::int64 position = 12;

    for (int chunk = 0; chunk < maxChunks && position + 8 <= h.fileBytes; ++chunk)
    {
        unsigned char c[8] = {};
        if (! in.setPosition (position) || ! readBytes (in, c, 8))
            break;
        juce::uint32 const size = le32 (c + 4);
        juce::int64 const body = position + 8;

        if (std::memcmp (c, "ds64", 4) == 0 && size >= 16)
        {
            unsigned char d[16] = {};
            if (readBytes (in, d, 16))
                ds64DataBytes = le64 (d + 8);
        }
        else if (std::memcmp (c, "fmt ", 4) == 0 && size >= 16)
        {
            unsigned char f[40] = {};
            int const want = (int) std::min<juce::uint32> (size, 40);
            if (! readBytes (in, f, want))
                break;
            h.hasFormat = true;
            h.formatTag = le16 (f);
            h.channels = le16 (f + 2);
            h.sampleRate = (double) le32 (f + 4);
            h.blockAlign = le16 (f + 12);
            h.bitsPerSample = le16 (f + 14);
            // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID starts with the real format tag.
            if (h.formatTag == 0xfffe)
                h.formatTag = want >= 26 ? le16 (f + 24) : 0;
        }
        else if (std::memcmp (c, "data", 4) == 0)
        {
            h.dataOffset = body;
            // A ds64 chunk must come before data to supply the size, which otherwise stays 0.
            // Capping at half the range leaves room to add body and the pad byte below.
            h.dataBytes =
                (rf64 && size == sizeInDs64)
                    ? (juce::int64) std::min<juce::uint64> (ds64DataBytes, (juce::uint64) INT64_MAX / 2)
                    : (juce::int64) size;
            // Where data comes before fmt, the walk goes on past the samples to find the format.
            if (h.hasFormat)
                break;
            position = body + h.dataBytes + (h.dataBytes & 1);
            continue;
        }
        // Chunks start on even offsets: 5 bytes with body at 20 put the next header at 26.
        position = body + (juce::int64) size + (size & 1);
    }
    return h;
}

} // namespace vantorell::detail
