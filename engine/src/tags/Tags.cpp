/*
 * Reads, cleans and compares the tags of a recording. readTags() collects what TagLib and the bext
 * chunk hold, then passes it through cleanTags(), which edits the tags in place and returns a
 * warning for what it dropped or shortened. Cover images are judged by their bytes in
 * imageMimeType(), both when cleaning and when a user's image file is set as the cover.
 */
#include "vantorell/Tags.h"
#include "tags/BextChunk.h"
#include "tags/TagLibFile.h"
#include "vantorell/FileReading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vantorell
{

namespace
{
// A JPEG may carry padding after its end marker; real files keep it well under this.
constexpr size_t jpegTrailerSearch = 1024;
constexpr unsigned char pngSignature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
// Signature, IHDR chunk (25 bytes) and IEND chunk (12 bytes): the smallest complete PNG less its data.
constexpr size_t smallestPng = 8 + 25 + 12;

/** Shortens text to maxTagTextLength characters; says so in warnings. */
void limitText (juce::String& text, char const* what, juce::StringArray& warnings)
{
    // Trimming comes first, so outer spaces neither count towards the limit nor cause a warning.
    text = text.trim();
    if (text.length() > maxTagTextLength)
    {
        text = text.substring (0, maxTagTextLength);
        warnings.add (juce::String ("The ") + what + " tag is longer than " +
                      juce::String (maxTagTextLength) + " characters; it is shortened");
    }
}
} // namespace

bool Tags::isEmpty() const noexcept
{
    // coverMime is left out: without cover bytes it carries nothing.
    return title.isEmpty() && artist.isEmpty() && album.isEmpty() && year.isEmpty() && comment.isEmpty() &&
           genre.isEmpty() && track.isEmpty() && cover.isEmpty() && chapters.empty();
}

bool Tags::operator== (Tags const& o) const noexcept
{
    // Given both end iterators, std::equal returns false for lists of different length instead of
    // reading past the shorter one.
    auto const sameChapters = std::equal (
        chapters.begin(), chapters.end(), o.chapters.begin(), o.chapters.end(),
        [] (Chapter const& a, Chapter const& b) { return a.start == b.start && a.title == b.title; });
    return title == o.title && artist == o.artist && album == o.album && year == o.year &&
           comment == o.comment && genre == o.genre && track == o.track && cover == o.cover &&
           coverMime == o.coverMime && sameChapters;
}

juce::String imageMimeType (juce::MemoryBlock const& bytes)
{
    auto const* b = static_cast<unsigned char const*> (bytes.getData());
    auto const n = bytes.getSize();
    // The size test must come first, as it keeps the offsets in range. IHDR sits at 12, after the
    // 8-byte signature and a 4-byte chunk length; IEND is followed only by its 4-byte CRC, hence n
    // - 8. Bytes after that CRC make the image count as incomplete.
    if (n >= smallestPng && std::memcmp (b, pngSignature, sizeof (pngSignature)) == 0 &&
        std::memcmp (b + 12, "IHDR", 4) == 0 && std::memcmp (b + n - 8, "IEND", 4) == 0)
        return "image/png";
    if (n >= 4 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff)
    {
        // Searches backwards for the end marker ff d9. With n = 5000, i runs from 4999 down to
        // 3976, so up to 1023 bytes may follow the marker.
        for (size_t i = n - 1; i >= 1 && n - i <= jpegTrailerSearch; --i)
            if (b[i - 1] == 0xff && b[i] == 0xd9)
                return "image/jpeg";
    }
    return {};
}

juce::StringArray cleanTags (Tags& tags)
{
    juce::StringArray warnings;
    limitText (tags.title, "title", warnings);
    limitText (tags.artist, "artist", warnings);
    limitText (tags.album, "album", warnings);
    limitText (tags.year, "year", warnings);
    limitText (tags.comment, "comment", warnings);
    limitText (tags.genre, "genre", warnings);
    limitText (tags.track, "track number", warnings);

    if (tags.cover.getSize() > maxCoverBytes)
    {
        warnings.add ("The cover art is larger than " + byteLimitText (maxCoverBytes) + "; it is left out");
        tags.cover.reset();
    }
    else if (! tags.cover.isEmpty())
    {
        // The type found in the bytes replaces whatever type the tags claimed.
        tags.coverMime = imageMimeType (tags.cover);
        if (tags.coverMime.isEmpty())
        {
            warnings.add ("The cover art is not a complete JPEG or PNG image; it is left out");
            tags.cover.reset();
        }
    }
    // Also covers tags that came without a cover but with a type.
    if (tags.cover.isEmpty())
        tags.coverMime = {};

    auto const before = tags.chapters.size();
    // Must run before the sort: a NaN start would break the ordering that std::stable_sort relies
    // on.
    tags.chapters.erase (std::remove_if (tags.chapters.begin(), tags.chapters.end(),
                                         [] (Chapter const& c)
                                         { return ! (std::isfinite (c.start) && c.start >= 0.0); }),
                         tags.chapters.end());
    if (tags.chapters.size() < before)
        warnings.add (juce::String ((int) (before - tags.chapters.size())) +
                      " chapter marks have no valid start time; they are left out");
    // Sorting before the cut below means the earliest chapters are kept; equal starts stay in
    // their given order.
    std::stable_sort (tags.chapters.begin(), tags.chapters.end(),
                      [] (Chapter const& a, Chapter const& b) { return a.start < b.start; });
    if (tags.chapters.size() > maxChapters)
    {
        warnings.add ("Only the first " + juce::String ((int) maxChapters) + " chapter marks are kept");
        tags.chapters.resize (maxChapters);
    }
    bool longTitle = false;
    for (auto& c : tags.chapters)
    {
        // Collects the warnings of single titles, so that many long ones give just one warning.
        juce::StringArray ignored;
        limitText (c.title, "chapter", ignored);
        longTitle = longTitle || ! ignored.isEmpty();
    }
    if (longTitle)
        warnings.add ("Chapter titles longer than " + juce::String (maxTagTextLength) +
                      " characters are shortened");
    return warnings;
}

TagReading readTags (juce::File const& file)
{
    TagReading reading;
    if (! isRegularFile (file)) // a FIFO would block the opening; the reader refuses it by name
        return reading;
    detail::TagLibFile tagged (file);
    if (tagged.container() == detail::TagContainer::Unknown)
        return reading;
    // A file that did not open leaves the tags empty, and reading carries on.
    if (tagged.isOpen())
        reading.tags = tagged.read();
    else if (tagged.container() != detail::TagContainer::Wav) // RF64 WAVs are beyond TagLib: no INFO to read
        reading.warnings.add ("The tags of " + file.getFileName() +
                              " could not be read; the master has none");
    // The bext description only fills in for a missing comment, including in a WAV that TagLib
    // could not open. It is fetched before cleanTags(), so it gets the same length limit.
    if (tagged.container() == detail::TagContainer::Wav && reading.tags.comment.isEmpty())
        reading.tags.comment = detail::readBextDescription (file);
    reading.warnings.addArray (cleanTags (reading.tags));
    return reading;
}

void setCoverFromFile (Tags& tags, juce::File const& image)
{
    auto bytes = readRegularFile (image, maxCoverBytes, "cover image");
    auto const mime = imageMimeType (bytes);
    if (mime.isEmpty())
        throw std::runtime_error (image.getFileName().toStdString() + " is not a JPEG or PNG image");
    // Tags change only after the checks have passed, so an exception leaves the previous cover in
    // place.
    tags.cover = std::move (bytes);
    tags.coverMime = mime;
}

} // namespace vantorell
