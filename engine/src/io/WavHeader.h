#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vantorell::detail
{

/** What the header of a RIFF, RF64 or BW64 WAVE file says about its audio, read without trusting
    it: the audio reader checks these values against the file before any sample is read. */
struct WavHeader
{
    int formatTag = 0;          /**< 1 integer PCM, 3 IEEE float (the sub-format of an extensible header) */
    int channels = 0;           /**< as written, may be 0 or absurd */
    double sampleRate = 0.0;    /**< Hz, as written */
    int bitsPerSample = 0;      /**< container bits per sample, as written */
    int blockAlign = 0;         /**< bytes per frame, as written */
    juce::int64 dataOffset = 0; /**< byte position of the first sample; 0 when no data chunk was found */
    juce::int64 dataBytes = 0;  /**< bytes of audio the header promises */
    juce::int64 fileBytes = 0;  /**< size of the file */
    bool hasFormat = false;     /**< a fmt chunk was found */

    /** Bytes of audio the file really holds after dataOffset (never more than dataBytes). */
    juce::int64 heldBytes() const;
    /** Seconds of audio the header promises; 0 when rate or frame size is unusable. */
    double promisedSeconds() const;
    /** Seconds of audio the file holds; 0 when rate or frame size is unusable. */
    double heldSeconds() const;
};

/** Reads the chunk headers of a WAVE file from in (from its start). Returns nothing when the
    stream does not start like a WAVE file (RIFF, RF64 or BW64 and "WAVE"), so that other decoders
    can be tried. Never throws; walks at most a few thousand chunks and never reads sample data. */
std::optional<WavHeader> readWavHeader (juce::InputStream& in);

} // namespace vantorell::detail
