#pragma once

#include "vantorell/Tags.h"

#include <memory>

namespace TagLib
{
class File;
}

namespace vantorell::detail
{

/** The container kinds whose tags the engine reads, told by the first bytes of a file. */
enum class TagContainer
{
    Unknown,
    Wav,
    Mp3,
    Flac,
    OggVorbis,
    OggOpus,
    OggFlac,
    Mp4
};

/** The container of file by its content (not its name); Unknown when unreadable or unknown. */
TagContainer tagContainerOf (juce::File const& file);

/** One TagLib file object, opened on construction and closed by the destructor: the only place
    that includes TagLib. Not thread-safe: one owner. */
class TagLibFile
{
public:
    /** Opens file with the TagLib class of its container. isOpen() tells whether TagLib could
        parse it. Never throws. */
    explicit TagLibFile (juce::File const& file);
    ~TagLibFile();
    TagLibFile (TagLibFile const&) = delete;
    TagLibFile& operator= (TagLibFile const&) = delete;

    /** True when the file's container is known and TagLib parsed it. */
    bool isOpen() const noexcept;

    /** The file's container. */
    TagContainer container() const noexcept { return kind; }

    /** The tags as stored (not cleaned). Empty when the file is not open. Never throws. */
    Tags read() const;

    /** Replaces the file's tags with tags (empty fields and an empty cover remove what was there)
        and saves: ID3v2.4 in MP3 (TIT2, TPE1, TALB, TDRC, COMM, APIC, CHAP with a CTOC), RIFF INFO
        (INAM, IART, IPRD, ICRD, ICMT) and an ID3v2.4 chunk with the cover in WAV, Vorbis comments
        (chapters as CHAPTERnnn and CHAPTERnnnNAME) and a front-cover picture in FLAC. Other
        containers are not written.
        @param durationSeconds  the audio's length, s: the end of the last chapter
        @returns false when the container cannot be written or the save failed. */
    bool write (Tags const& tags, double durationSeconds);

private:
    TagContainer kind = TagContainer::Unknown;
    std::unique_ptr<TagLib::File> file;
};

} // namespace vantorell::detail
