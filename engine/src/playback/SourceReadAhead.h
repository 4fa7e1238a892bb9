#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace vantorell
{

/** The source frames of an A/B pair, read ahead of playback into one ring buffer of four channels
    (original left and right, processed left and right; a mono file fills both of its side's
    channels, a missing processed side stays silent).

    Frames are numbered on an endless timeline: frame v holds file frame v mod length, so a loop
    continues without a seek. One consumer (the audio thread) chooses where reading starts and
    reads; one filler (the read-ahead thread, or the consumer itself through fillUntil()) reads the
    files. They share only atomics: the consumer neither allocates, locks nor waits, and data of an
    abandoned start is never shown to it. The buffer's size does not depend on the files' length.

    Thread roles: restart(), readyEnd(), read(), keepFrom() and fillUntil() belong to the consumer;
    useTimeSlice() to the read-ahead thread; length(), sampleRate() and hasProcessed() to anyone. */
class SourceReadAhead : public juce::TimeSliceClient
{
public:
    /** Takes both readers (processed may be null); they must agree in rate and length.
        @param capacity    ring size in frames (at least 2 x keepBehind)
        @param keepBehind  frames kept readable behind the consumer's keepFrom() mark */
    SourceReadAhead (std::unique_ptr<juce::AudioFormatReader> original,
                     std::unique_ptr<juce::AudioFormatReader> processed, int capacity, int keepBehind);
    ~SourceReadAhead() override;

    SourceReadAhead (SourceReadAhead const&) = delete;
    SourceReadAhead& operator= (SourceReadAhead const&) = delete;

    /** Frames of the files (at least 1). */
    juce::int64 length() const noexcept { return frames; }
    double sampleRate() const noexcept { return rate; }
    bool hasProcessed() const noexcept { return readers[1] != nullptr; }

    /** Consumer: forgets everything read and starts reading at frame (0 or more). */
    void restart (juce::int64 frame) noexcept;

    /** Consumer: the end of the frames readable from the restart frame on (exclusive). */
    juce::int64 readyEnd() const noexcept;

    /** Consumer: copies frames [from, from + count) into the four channel pointers; frames not
        ready, or already overwritten, come out silent. */
    void read (juce::int64 from, int count, float* const* destination) const noexcept;

    /** Consumer: frames before frame - keepBehind will not be read again and may be overwritten. */
    void keepFrom (juce::int64 frame) noexcept;

    /** Consumer (without a read-ahead thread): reads the files on this thread until frames up to
        end are ready or the ring is full. */
    void fillUntil (juce::int64 end);

    /** Read-ahead thread: reads the next part; returns the milliseconds to wait before the next call. */
    int useTimeSlice() override;

private:
    /** Reads one part; false when there was nothing to do. */
    bool fillSome();

    static constexpr int generationBits = 16;
    static std::uint64_t pack (std::uint32_t generation, juce::int64 frame) noexcept;
    static std::uint32_t generationOf (std::uint64_t word) noexcept;
    static juce::int64 frameOf (std::uint64_t word) noexcept;

    std::array<std::unique_ptr<juce::AudioFormatReader>, 2> readers;
    juce::int64 frames = 0;
    double rate = 0.0;
    int const capacity;
    int const keepBehind;
    juce::AudioBuffer<float> ring;  // 4 x capacity; slot of frame v is v mod capacity
    juce::AudioBuffer<float> chunk; // the filler's reading buffer, 2 x chunkFrames

    // Consumer to filler: where to start (with a generation that tells starts apart), and the
    // oldest frame the consumer may still read. Filler to consumer: the end of what is ready.
    std::atomic<std::uint64_t> request{ 0 };
    std::atomic<std::uint64_t> consumed{ 0 };
    std::atomic<std::uint64_t> published{ 0 };

    std::uint32_t consumerGeneration = 0; // consumer only
    juce::int64 consumerStart = 0;        // consumer only
    juce::int64 consumerKeep = 0;         // consumer only: oldest frame it may read
    std::uint32_t fillerGeneration = 0;   // filler only
    juce::int64 fillerEnd = 0;            // filler only
};

} // namespace vantorell
