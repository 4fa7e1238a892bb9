#pragma once

#include "core/CacheLine.h"
#include "io/BlockReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace vantorell::detail
{

/** Creates a WAV writer on file, replacing any content from the start. 32 bits are written as
    floating point, other depths as integer PCM.
    @throws std::runtime_error "Cannot create output file", "Cannot create WAV writer". */
std::unique_ptr<juce::AudioFormatWriter> writer (juce::File const& file, double sampleRate, int numChannels,
                                                 int bitsPerSample);

/** Why writer's last write failed, in the system's words ("No space left on device"). */
std::string writeFailureReason (juce::AudioFormatWriter& writer);

/** Called with each block just before it is written (the buffer and its frame count). */
using BlockTap = std::function<void (juce::AudioBuffer<float> const&, int)>;

/** Collects output frames into blocks of blockFrames and writes them. One owner thread; on cache
    lines of its own, as it often runs beside another thread's per-frame state. */
class alignas (cacheLineBytes) BlockWriter
{
public:
    BlockWriter (juce::AudioFormatWriter& w, int channels, BlockTap blockTap = {})
        : writer (w)
        , buffer (channels, blockFrames)
        , tap (std::move (blockTap))
    {
    }

    void add (std::array<float, 2> const& frame)
    {
        auto* const* out = buffer.getArrayOfWritePointers();
        out[0][used] = frame[0];
        if (buffer.getNumChannels() > 1)
            out[1][used] = frame[1];
        if (++used == buffer.getNumSamples())
            flush();
    }

    /** Writes what is buffered. @throws std::runtime_error "WAV write failed: REASON". */
    void flush()
    {
        if (used == 0)
            return;
        if (tap)
            tap (buffer, used);
        if (! writer.writeFromAudioSampleBuffer (buffer, 0, used))
            throw std::runtime_error ("WAV write failed: " + writeFailureReason (writer));
        used = 0;
    }

private:
    juce::AudioFormatWriter& writer;
    juce::AudioBuffer<float> buffer;
    BlockTap tap;
    int used = 0;
};

} // namespace vantorell::detail
