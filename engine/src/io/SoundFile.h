#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <string>

struct sf_private_tag; // libsndfile's SNDFILE

namespace vantorell::detail
{

/** Owns one libsndfile handle, open for reading or for writing; closing happens in the destructor
    or, with its error reported, in close(). Not thread-safe: one owner. */
class SoundFile
{
public:
    /** Opens file for reading whatever format libsndfile recognises in it. A stream that states no
        length (an Ogg file cut short) is decoded once to count its frames.
        @returns nothing when libsndfile refuses it; why is then in why (its own words, or ours
                 when a stream cut short cannot be read again from its start). */
    static std::unique_ptr<SoundFile> open (juce::File const& file, std::string& why);

    /** Creates file (replacing it) for writing float frames in a libsndfile format
        (SF_FORMAT_* major type | subtype). @throws std::runtime_error "Cannot create NAME: REASON". */
    static std::unique_ptr<SoundFile> create (juce::File const& file, int format, double sampleRate,
                                              int channels);

    ~SoundFile();
    SoundFile (SoundFile const&) = delete;
    SoundFile& operator= (SoundFile const&) = delete;

    double sampleRate() const { return rate; }
    int channels() const { return channelCount; }
    /** Frames the file holds (reading), as its headers say. */
    std::int64_t frames() const { return frameCount; }
    /** The libsndfile format of the file (major type | subtype). */
    int format() const { return formatCode; }

    /** Reads up to count interleaved frames into out (count * channels() floats, full scale 1.0).
        @returns the frames read: fewer at the end of the file or on an error. */
    std::int64_t read (float* out, std::int64_t count);

    /** Reads up to count interleaved frames into out as 32-bit integers (full scale 2^31, the
        file's samples in the high bits: exact for integer formats). @returns the frames read. */
    std::int64_t read (int* out, std::int64_t count);

    /** Moves the read position to frame. @returns false when that fails. */
    bool seek (std::int64_t frame);

    /** Writes count interleaved frames. @throws std::runtime_error "REASON" (libsndfile's words). */
    void write (float const* in, std::int64_t count);

    /** Writes count interleaved frames of 32-bit integers (full scale 2^31; the high bits are
        stored). @throws std::runtime_error "REASON" (libsndfile's words). */
    void write (int const* in, std::int64_t count);

    /** Closes the file, reporting a failure to complete it. @throws std::runtime_error "REASON". */
    void close();

private:
    explicit SoundFile (sf_private_tag* handle);

    /** Sets frames() to the frames the decoder gives up to the end of the file and goes back to
        the first. @returns false when it cannot go back. */
    bool countDecodedFrames();

    sf_private_tag* handle;
    double rate = 0.0;
    int channelCount = 0;
    std::int64_t frameCount = 0;
    int formatCode = 0;
};

/** A juce reader over a file libsndfile reads (FLAC, Ogg Vorbis, Opus): float samples, random
    access by frame.
    @throws std::runtime_error "NAME cannot be read as KIND: REASON", where KIND (kind) names what
            the file's first bytes promised ("FLAC", "Ogg"). */
std::unique_ptr<juce::AudioFormatReader> soundFileReader (juce::File const& file, juce::String const& kind);

} // namespace vantorell::detail
