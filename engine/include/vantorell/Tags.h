#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vantorell
{

/** One chapter mark of a recording. */
struct Chapter
{
    double start = 0.0; /**< seconds from the start of the audio, >= 0 */
    juce::String title; /**< may be empty */
};

/** The descriptive tags of a recording, as the engine reads them from an input and writes them
    into an export. Empty fields are left out of the file. */
struct Tags
{
    juce::String title;   /**< ID3 TIT2, RIFF INAM, Vorbis TITLE, MP4 ©nam */
    juce::String artist;  /**< ID3 TPE1, RIFF IART, Vorbis ARTIST, MP4 ©ART */
    juce::String album;   /**< ID3 TALB, RIFF IPRD, Vorbis ALBUM, MP4 ©alb */
    juce::String year;    /**< the recording date as written ("2024" or "2024-05-01"): ID3 TDRC, RIFF ICRD */
    juce::String comment; /**< ID3 COMM, RIFF ICMT (and the broadcast-wave description), Vorbis COMMENT */
    juce::String genre;   /**< ID3 TCON, RIFF IGNR, Vorbis GENRE, MP4 ©gen */
    juce::String track;   /**< track (episode) number as written ("7" or "7/12"): ID3 TRCK, RIFF ITRK, Vorbis
                             TRACKNUMBER */
    juce::MemoryBlock cover;       /**< front cover image bytes; empty when there is none */
    juce::String coverMime;        /**< "image/jpeg" or "image/png"; empty without a cover */
    std::vector<Chapter> chapters; /**< in time order; written to MP3 (CHAP, CTOC) and FLAC */

    /** True when no field holds anything. */
    bool isEmpty() const noexcept;

    /** Field by field equality (cover bytes included). */
    bool operator== (Tags const& other) const noexcept;
    bool operator!= (Tags const& other) const noexcept { return ! (*this == other); }
};

/** The tags of a file and what could not be kept of them. */
struct TagReading
{
    Tags tags;                  /**< what was read, cleaned as cleanTags() does */
    juce::StringArray warnings; /**< one sentence per problem, for the user */
};

/** Reads the tags of an audio file: ID3v2 (with APIC cover and CHAP chapters) in MP3, RIFF INFO,
    an ID3v2 chunk and the broadcast-wave (bext) description in WAV, Vorbis comments and pictures in
    FLAC, Ogg Vorbis and Opus, and MP4 atoms in M4A. The format is told by the file's content.
    Never throws: a file whose tags cannot be read gives empty tags and a warning; a file with no
    tags gives empty tags and none. */
TagReading readTags (juce::File const& file);

/** Brings tags to what every export can carry, and says what was changed: a cover that is not a
    JPEG or PNG image, or larger than maxCoverBytes, is left out; the cover's MIME type is set from
    its bytes; text longer than maxTagTextLength characters is shortened; chapters with an invalid
    start are left out, the rest sorted, at most maxChapters kept.
    @returns one sentence per change, empty when the tags were fine. */
juce::StringArray cleanTags (Tags& tags);

/** "image/jpeg" or "image/png" when the bytes hold a complete image of that kind (its signature,
    its header and its end marker), else an empty string. */
juce::String imageMimeType (juce::MemoryBlock const& bytes);

/** Puts the image file into tags as the cover. It is read as readRegularFile() reads: a FIFO or a
    device is refused, and so is an image larger than maxCoverBytes.
    @throws std::runtime_error "Cannot read the cover image PATH: REASON", "NAME is a FIFO|device|
            folder, not a regular file", "NAME is not a JPEG or PNG image", "NAME is larger than
            16 MB; choose a smaller cover image". */
void setCoverFromFile (Tags& tags, juce::File const& image);

/** Largest cover image kept, bytes: a FLAC metadata block holds at most 2^24 - 1 bytes, less
    room for its picture header. */
constexpr size_t maxCoverBytes = 16000000;

/** Longest text field kept, characters: far beyond any title or show notes, while bounding what
    a damaged tag can make the engine carry. */
constexpr int maxTagTextLength = 65536;

/** Most chapters kept: a mark every second of a long programme, and a bound for a damaged tag. */
constexpr size_t maxChapters = 4096;

} // namespace vantorell
