#pragma once

#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace vantorell
{

/** Pitch-preserving time-stretching of a live stream, for the audio thread: Rubber Band in
    real-time mode (makeRubberBand()) with its start padding and start delay hidden, so that output
    frame k after restart() is the source at input frame k x playbackRate (within the few
    milliseconds by which the engine places events), at any rate from 0.5 to 2.

    Use: restart() at a rate; then, while available() is below what is needed, feed() inputWanted()
    frames of the source; then take() the output. Everything but the constructor is free of
    allocation and locking when feed() gets at most maxFeed() frames at a time.

    All counts are frames (per channel). Not thread safe: one thread drives one instance. */
class PlaybackStretcher
{
public:
    /** Builds the engine and every buffer it needs (allocates).
        @param sampleRate  Hz, finite and positive
        @param channels    1 or more
        @throws std::invalid_argument for a bad rate or channel count. */
    PlaybackStretcher (double sampleRate, int channels);
    ~PlaybackStretcher();

    PlaybackStretcher (PlaybackStretcher const&) = delete;
    PlaybackStretcher& operator= (PlaybackStretcher const&) = delete;

    /** Most frames one feed() may take. */
    static constexpr int maxFeed = 8192;

    /** Starts a new stream at playbackRate (0.5 to 2; 2 = twice as fast): clears the engine, sets its
        ratio and pads its input with the silence it prefers, so that the first frame fed next is the
        one output frame 0 plays. */
    void restart (double playbackRate) noexcept;

    /** Fewest frames inputWanted() asks for: a small share of one hop, so that the input read ahead
        stays short. */
    static constexpr int minimumFeed = 256;

    /** Frames the engine asks for before it can give more output: minimumFeed to maxFeed. */
    int inputWanted() const noexcept;

    /** Consumes frames (1 to maxFeed) of every channel, continuing the source. */
    void feed (float const* const* input, int frames) noexcept;

    /** Output frames ready for take(), after the start delay is dropped. */
    int available() noexcept;

    /** Writes frames of output; where fewer are available() the rest is silence. */
    void take (float* const* output, int frames) noexcept;

private:
    void dropStartDelay() noexcept;

    std::unique_ptr<RubberBand::RubberBandStretcher> engine;
    int numChannels;
    long long toDrop = 0;                  // engine output still to discard: its start delay
    std::vector<std::vector<float>> spare; // silence for the start pad, then a bin for the delay
    std::vector<float*> sparePointers;
};

} // namespace vantorell
