/*
 * Reads and writes the Description text of a WAVE file's bext chunk through C stdio. Both public
 * functions open the file, let findBext() walk the chunk list and act on the place it reports.
 * That place has three outcomes: nothing for a file that is not RIFF WAVE, a body offset of zero
 * for a WAVE in which no bext chunk was found, and a real offset otherwise. Writing either
 * overwrites the field in place or appends a chunk and then updates the RIFF size in the header.
 */
#include "tags/BextChunk.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace vantorell::detail
{

namespace
{
// Enough for every real file while bounding the walk through a hostile one.
constexpr int maxChunks = 4096;
// A version-1 bext chunk: Description 256, Originator 32, OriginatorReference 32, OriginationDate
// 10, OriginationTime 8, TimeReference 8, Version 2, UMID 64, Reserved 190 bytes.
constexpr int bextBodyBytes = 602;
// The sum of the fields before Version: 256 + 32 + 32 + 10 + 8 + 8 = 346.
constexpr int bextVersionOffset = 346;

using FilePtr = std::unique_ptr<std::FILE, int (*) (std::FILE*)>;

juce::uint32 le32 (unsigned char const* p)
{
    // Each byte is widened before its shift: an unsigned char promotes to int, where a top byte of
    // 0x80 or more shifted by 24 would not fit.
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) |
           ((juce::uint32) p[3] << 24);
}

void putLe32 (unsigned char* p, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char) (v >> (8 * i));
}

struct BextPlace
{
    long bodyOffset = 0;   /**< where the bext body starts; 0 when the file has none */
    juce::uint32 size = 0; /**< the body's size */
    long fileBytes = 0;
};

/** The place of the bext chunk of a RIFF WAVE file open in f; nothing for other files. */
std::optional<BextPlace> findBext (std::FILE* f)
{
    unsigned char head[12] = {};
    if (std::fseek (f, 0, SEEK_END) != 0)
        return std::nullopt;
    BextPlace place;
    place.fileBytes = std::ftell (f);
    if (std::fseek (f, 0, SEEK_SET) != 0 || std::fread (head, 1, 12, f) != 12 ||
        std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "WAVE", 4) != 0)
        return std::nullopt;

    long position = 12;
    for (int chunk = 0; chunk < maxChunks && position + 8 <= place.fileBytes; ++chunk)
    {
        unsigned char c[8] = {};
        if (std::fseek (f, position, SEEK_SET) != 0 || std::fread (c, 1, 8, f) != 8)
            break;
        auto const size = le32 (c + 4);
        if (std::memcmp (c, "bext", 4) == 0)
        {
            // The walk starts at 12, so a body found lies at 20 or later and cannot be confused
            // with the 0 that means none.
            place.bodyOffset = position + 8;
            place.size = size;
            break;
        }
        // Steps over the 8 header bytes, the body and the pad byte after an odd size: a size of 5
        // moves on by 14.
        position += 8 + (long) size + (long) (size & 1);
    }
    return place;
}

/** text as UTF-8 in at most bextDescriptionBytes - 1 bytes, cut at a character boundary. */
std::array<char, bextDescriptionBytes> descriptionBytes (juce::String const& text)
{
    std::array<char, bextDescriptionBytes> field{};
    auto t = text;
    // Dropping whole characters keeps the UTF-8 valid: 200 two-byte characters (400 bytes) shrink
    // to 127 (254 bytes). The zero-filled array then ends in at least one null.
    while (t.getNumBytesAsUTF8() > (size_t) bextDescriptionBytes - 1)
        t = t.dropLastCharacters (1);
    std::memcpy (field.data(), t.toRawUTF8(), t.getNumBytesAsUTF8());
    return field;
}
} // namespace

juce::String readBextDescription (juce::File const& file)
{
    FilePtr f (std::fopen (file.getFullPathName().toRawUTF8(), "rb"), &std::fclose);
    if (f == nullptr)
        return {};
    auto const place = findBext (f.get());
    if (! place || place->bodyOffset == 0)
        return {};
    // One byte more than the field, so that strlen() stops even when all 256 bytes are in use.
    char field[bextDescriptionBytes + 1] = {};
    auto const want = (size_t) std::min<juce::uint32> (place->size, bextDescriptionBytes);
    if (std::fseek (f.get(), place->bodyOffset, SEEK_SET) != 0 ||
        std::fread (field, 1, want, f.get()) != want)
        return {};
    auto const length = std::strlen (field);
    if (juce::CharPointer_UTF8::isValidString (field, (int) length))
        return juce::String (juce::CharPointer_UTF8 (field), length).trim();
    // Latin-1 byte values equal their Unicode code points, so each byte becomes one character
    // directly.
    juce::String latin;
    for (size_t i = 0; i < length; ++i)
        latin += (juce::juce_wchar) (unsigned char) field[i];
    return latin.trim();
}

bool writeBextDescription (juce::File const& file, juce::String const& text)
{
    FilePtr f (std::fopen (file.getFullPathName().toRawUTF8(), "r+b"), &std::fclose);
    if (f == nullptr)
        return false;
    auto const place = findBext (f.get());
    if (! place)
        return false;
    auto const field = descriptionBytes (text);

    if (place->bodyOffset != 0)
    {
        // A body shorter than 256 bytes gets just the part that fits, so the following chunk stays
        // intact. Otherwise the zeros after the text wipe what remained of a longer old one.
        auto const n = (size_t) std::min<juce::uint32> (place->size, bextDescriptionBytes);
        // release() lets fclose() run here, where its result counts as part of the write, and
        // keeps the deleter from closing a second time.
        return std::fseek (f.get(), place->bodyOffset, SEEK_SET) == 0 &&
               std::fwrite (field.data(), 1, n, f.get()) == n && std::fclose (f.release()) == 0;
    }
    if (text.isEmpty())
        return true;

    // A RIFF chunk starts at an even offset: pad an odd-sized file first.
    long const start = place->fileBytes + (place->fileBytes & 1);
    std::array<unsigned char, 8 + bextBodyBytes> chunk{};
    std::memcpy (chunk.data(), "bext", 4);
    putLe32 (chunk.data() + 4, bextBodyBytes);
    std::memcpy (chunk.data() + 8, field.data(), field.size());
    chunk[8 + bextVersionOffset] = 1;
    // The RIFF size leaves out the 8 bytes of "RIFF" and the size itself: a 1001-byte file is
    // padded to 1002, gains 610 and records 1604.
    auto const riffSize = (juce::uint64) start + chunk.size() - 8;
    if (riffSize > 0xffffffffu)
        return false;

    unsigned char sizeField[4];
    putLe32 (sizeField, (juce::uint32) riffSize);
    unsigned char const pad = 0;
    // The header's size field comes last, so a failed append ends the chain before the header is
    // touched.
    return std::fseek (f.get(), place->fileBytes, SEEK_SET) == 0 &&
           (start == place->fileBytes || std::fwrite (&pad, 1, 1, f.get()) == 1) &&
           std::fwrite (chunk.data(), 1, chunk.size(), f.get()) == chunk.size() &&
           std::fseek (f.get(), 4, SEEK_SET) == 0 && std::fwrite (sizeField, 1, 4, f.get()) == 4 &&
           std::fflush (f.get()) == 0 && std::fclose (f.release()) == 0;
}

} // namespace vantorell::detail
