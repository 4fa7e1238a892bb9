/*
 * Writes tags into a finished audio file, choosing the steps by the container its content shows. A
 * WAV goes through two writers, first the bext description and then TagLib, with its header read
 * before and after so that a change to the audio's size or format ends in an exception. Other
 * accepted kinds need only TagLib.
 */
#include "tags/TagWriter.h"
#include "io/WavHeader.h"
#include "tags/BextChunk.h"
#include "tags/TagLibFile.h"

#include <cstring>
#include <optional>
#include <stdexcept>

namespace vantorell::detail
{

namespace
{
std::optional<WavHeader> wavHeaderOf (juce::File const& file)
{
    auto in = file.createInputStream();
    return in != nullptr ? readWavHeader (*in) : std::nullopt;
}

/** True for a RIFF WAVE file; RF64 files (over 4 GB) have no room for TagLib's chunks. */
bool plainRiff (juce::File const& file)
{
    char head[4] = {};
    // A file shorter than four bytes counts as not RIFF.
    auto in = file.createInputStream();
    return in != nullptr && in->read (head, 4) == 4 && std::memcmp (head, "RIFF", 4) == 0;
}

bool sameAudio (std::optional<WavHeader> const& a, std::optional<WavHeader> const& b)
{
    // A missing header on either side gives false, so two unreadable headers never pass as equal.
    return a && b && a->dataBytes == b->dataBytes && a->heldBytes() == b->heldBytes() &&
           a->channels == b->channels && a->sampleRate == b->sampleRate &&
           a->bitsPerSample == b->bitsPerSample;
}
} // namespace

void writeTags (juce::File const& file, Tags const& tags, double durationSeconds)
{
    auto const failed = [&]
    { return std::runtime_error ("Cannot write the tags of " + file.getFileName().toStdString()); };

    auto const container = tagContainerOf (file);
    if (container == TagContainer::Wav)
    {
        if (! plainRiff (file))
            return; // documented: an RF64 master carries no tags
        auto const before = wavHeaderOf (file);
        if (! writeBextDescription (file, tags.comment))
            throw failed();
        {
            // The inner scope destroys the TagLib object, which closes the file, before the header
            // is read again below.
            TagLibFile tagged (file);
            if (! tagged.write (tags, durationSeconds))
                throw failed();
        }
        if (! sameAudio (before, wavHeaderOf (file)))
            throw failed();
        return;
    }
    if (container != TagContainer::Mp3 && container != TagContainer::Flac && container != TagContainer::Mp4 &&
        container != TagContainer::OggOpus)
        throw failed();
    TagLibFile tagged (file);
    if (! tagged.write (tags, durationSeconds))
        throw failed();
}

} // namespace vantorell::detail
