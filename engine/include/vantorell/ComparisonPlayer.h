#pragma once

#include "vantorell/Records.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vantorell
{

/** The monitoring gains of an A/B comparison, linear: {original, processed}.

    With matched on and both integratedLufs values finite and above -99 LUFS, the louder side is
    turned down to the loudness of the quieter one (nothing is ever turned up). Then both sides are
    turned down together as far as needed to keep the louder of the two true peaks (truePeakDb, after
    the matching offset) at or below -1 dBTP. Only integratedLufs and truePeakDb are read; -100 stands
    for "not measured". Pure function, safe on any thread. */
std::pair<double, double> comparisonGains (Analysis const& original, Analysis const& processed, bool matched);

/** The A/B player: two sample-synchronous versions of one recording (the original, with the same pause
    cuts as the preview, and the processed preview) played through the audio device.

    The heard side can be switched while playing (15 ms crossfade); loudness matching and true-peak
    headroom are monitor-only attenuations that ramp at the same rate. The timeline is always in
    seconds of the unstretched recording. At a speed other than 1 the player plays pitch-preserved
    time-stretched copies, rendered in the background by pitchPreview() and cached (at most six).

    Threads:
    - the audio device thread calls prepareToPlay, releaseResources and getNextAudioBlock;
    - any one controlling thread at a time (the window's message thread, or its job thread right
      after a speed change) calls the short operations (play, pause, seek, selectProcessed,
      setMatched, setLooping, setMeasurements, clear); each takes the player's lock briefly;
    - a job thread calls load, setSpeed and prepareFile, which may take seconds to minutes; they are
      serialised with one another and hold the player's lock only while swapping the streams;
    - isPlaying, getPosition, getSpeed, getDuration and hasProcessedSide are lock-free and may be
      polled from anywhere.
    With read-ahead, a thread named "VANTORELL comparison read-ahead" fills both sides' buffers. */
class ComparisonPlayer : public juce::AudioSource
{
public:
    /** Creates an empty player. With readAhead, each side is read through a 65536-sample buffer that a
        background thread keeps filled, so the audio callback never touches the disk; without it the
        files are read in the callback (for offline use and tests). */
    explicit ComparisonPlayer (bool readAhead);

    /** Stops, releases and destroys the streams and stops the read-ahead thread (waiting up to 2 s). */
    ~ComparisonPlayer() override;

    ComparisonPlayer (ComparisonPlayer const&) = delete;
    ComparisonPlayer& operator= (ComparisonPlayer const&) = delete;

    /** Loads a pair: original always, processed when it exists as a file (otherwise only the original
        is playable). Playback stops at position 0 with the original side heard; the stored measurements
        are reset, so call setMeasurements afterwards. At a speed other than 1 the stretched copies are
        rendered first (or taken from the cache), without holding the player's lock.
        @param cancel    may be null; when raised while the copies are prepared the call fails.
        @param progress  may be empty; receives the rendering progress of the copies.
        @throws std::runtime_error "A/B requires identical sample rates and durations", "Cancelled",
                the reader's messages and those of pitchPreview. On failure nothing changes. */
    void load (juce::File const& original, juce::File const& processed, std::atomic<bool>* cancel,
               ProgressCallback progress);

    /** Changes the monitoring speed, keeping the timeline position, the selected side and the
        measurements. Playback pauses while the stretched copies are prepared and then resumes if it
        was running. Without a loaded original the speed is only stored for the next load.
        @param newSpeed  0.5 to 2; 1 plays the files themselves.
        @param cancel    may be null.
        @param progress  may be empty; receives the rendering progress of the copies.
        @throws std::runtime_error "Playback speed must be between 0.5 and 2", "Cancelled", and the
                messages of the reader and of pitchPreview. On failure the previous streams stay. */
    void setSpeed (double newSpeed, std::atomic<bool>* cancel, ProgressCallback progress);

    /** Renders and caches the stretched copy of file for speed in advance, so that a later load or
        setSpeed finds it at once. Does nothing at speed 1 or when the copy is already cached.
        @throws Cancelled and the messages of pitchPreview and of the analysis. */
    void prepareFile (juce::File const& file, double variantSpeed, std::atomic<bool>& cancel,
                      ProgressCallback progress);

    /** Takes integratedLufs and truePeakDb of the unstretched original and processed audio and sets
        the monitoring gains from them; the gains ramp while playing and jump while stopped. */
    void setMeasurements (Analysis const& original, Analysis const& processed);

    /** Chooses the side that is heard. The processed side can only be chosen when one is loaded.
        The change crossfades over 15 ms of playback. */
    void selectProcessed (bool processedHeard);

    /** Loudness matching on or off (on initially); the gains ramp to their new values. */
    void setMatched (bool shouldMatch);

    /** Restart at 0 at the end instead of stopping (off initially). */
    void setLooping (bool shouldLoop);

    /** Starts playback when a pair is loaded and the device is prepared; from 0 when at the end. */
    void play();

    /** Stops playback at the current position. A single atomic store: never blocks. */
    void pause() noexcept;

    /** Moves the play position, in seconds of the unstretched recording, clamped to the timeline
        (a non-finite value counts as 0). */
    void seek (double seconds);

    /** Forgets everything: stops, drops the streams, the cached copies (their files are deleted as
        their last holder lets go), the files, the measurements; speed back to 1. */
    void clear();

    /** Device block size (at least 1) and rate; prepares the loaded streams, which fills the
        read-ahead buffers before returning. */
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;

    /** Releases the streams' buffers; the callback stays silent until prepareToPlay is called again. */
    void releaseResources() override;

    /** The audio callback: the mix of the two sides at the current position. Neither allocates nor
        waits for the disk; when read-ahead is behind, the rest of the block is silent and the position
        does not advance. */
    void getNextAudioBlock (juce::AudioSourceChannelInfo const& info) override;

    /** Lock-free: the transport is running. */
    bool isPlaying() const noexcept { return playing.load(); }

    /** Lock-free: play position in seconds of the unstretched recording. */
    double getPosition() const noexcept { return position.load(); }

    /** Lock-free: monitoring speed, 0.5 to 2. */
    double getSpeed() const noexcept { return speed.load(); }

    /** Lock-free: timeline length in seconds of the unstretched recording; 0 when nothing is loaded. */
    double getDuration() const noexcept { return atomicDuration.load(); }

    /** Lock-free: a processed side is loaded. */
    bool hasProcessedSide() const noexcept { return hasProcessed.load(); }

private:
    /** One cached speed variant. */
    struct Cached
    {
        juce::File file;                        /**< the unstretched source */
        double speed = 1.0;                     /**< its monitoring speed */
        std::shared_ptr<ComparisonAsset> asset; /**< owner of the stretched temporary file */
        Analysis analysis;                      /**< measurements of the stretched file */
    };

    /** The playback chain of one side: reader source -> [buffering source] -> resampler. */
    struct Side
    {
        std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
        std::unique_ptr<juce::BufferingAudioSource> buffering;
        std::unique_ptr<juce::ResamplingAudioSource> resampler;
        juce::AudioBuffer<float> scratch; /**< one block of this side's output, 2 x blockSize */
    };

    /** Reader sources opened for a new pair, not yet installed. */
    struct OpenedStreams
    {
        std::array<std::unique_ptr<juce::AudioFormatReaderSource>, 2> readerSources;
        double rate = 0.0;
        juce::int64 length = 0;
    };

    static constexpr int original = 0;
    static constexpr int processed = 1;

    OpenedStreams openStreams (juce::File const& a, juce::File const& b) const;
    void installStreams (OpenedStreams opened);
    void destroyStreams();
    void prepareStreams();
    void seekLocked (double seconds);
    void updateGains();
    void playLocked();
    bool streamLoaded() const noexcept { return sides[original].resampler != nullptr; }
    std::shared_ptr<ComparisonAsset> preparedFile (juce::File const& file, double variantSpeed,
                                                   std::atomic<bool>& cancel, ProgressCallback progress);
    /** The speed variants of both sides (none at speed 1; the processed one only when that file
        exists), the original's progress first, then the processed one's. */
    std::array<std::shared_ptr<ComparisonAsset>, 2>
    preparedVariants (juce::File const& originalSource, juce::File const& processedSource,
                      double variantSpeed, std::atomic<bool>& cancel, ProgressCallback const& progress);

    std::vector<Cached> cache; // oldest first, at most maxCached entries
    juce::File originalFile, processedFile;

    // Serialises load, setSpeed and prepareFile with one another; always taken before lock.
    std::mutex jobMutex;
    juce::CriticalSection lock;

    std::array<std::shared_ptr<ComparisonAsset>, 2> assets;
    bool const readAhead;
    juce::TimeSliceThread readAheadThread{ "VANTORELL comparison read-ahead" };
    std::array<Side, 2> sides;

    Analysis originalMeasurements, processedMeasurements;
    bool matched = true;
    bool processedSelected = false;
    bool looping = false;
    int blockSize = 512;
    double deviceRate = 0.0;
    double fileRate = 0.0;
    double duration = 0.0;
    double mix = 0.0;
    std::array<double, 2> targetGains{ 1.0, 1.0 };
    std::array<double, 2> currentGains{ 1.0, 1.0 };

    std::atomic<bool> playing{ false };
    std::atomic<bool> hasProcessed{ false };
    std::atomic<double> position{ 0.0 };
    std::atomic<double> speed{ 1.0 };
    std::atomic<double> atomicDuration{ 0.0 };
};

} // namespace vantorell
