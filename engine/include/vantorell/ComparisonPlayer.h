#pragma once

#include "vantorell/Records.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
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
    seconds of the unstretched recording. At a speed other than 1 both sides are time-stretched
    with preserved pitch while they play (Rubber Band in real-time mode, one stretcher per side, fed
    alike, so that the two stay sample-aligned); a new speed takes over within one device block
    through a 15 ms crossfade from the old one. Nothing is written to disk, and memory does not grow
    with the recording's length.

    Threads:
    - the audio device thread calls getNextAudioBlock, which neither allocates, locks nor waits;
      prepareToPlay and releaseResources come from the device while it is not calling back;
    - any one controlling thread at a time (the window's message thread, or its job thread) calls
      the other operations; they are serialised by a mutex that the audio thread never takes, and
      reach the audio thread through atomics. load builds the new streams off the audio thread and
      hands them over; the audio thread takes them at its next block;
    - isPlaying, getPosition, getSpeed, getDuration and hasProcessedSide are lock-free and may be
      polled from anywhere.
    With read-ahead, a thread named "VANTORELL comparison read-ahead" reads both files ahead of
    playback. */
class ComparisonPlayer : public juce::AudioSource
{
public:
    /** Creates an empty player. With readAhead, both sides are read through a ring buffer of
        131072 frames that a background thread keeps filled, so the audio callback never touches the
        disk; without it the files are read in the callback (for offline use and tests). */
    explicit ComparisonPlayer (bool readAhead);

    /** Stops, destroys the streams and stops the read-ahead thread (waiting up to 2 s). Call it
        while the device is not calling back (detach the player from the device first). */
    ~ComparisonPlayer() override;

    ComparisonPlayer (ComparisonPlayer const&) = delete;
    ComparisonPlayer& operator= (ComparisonPlayer const&) = delete;

    /** Loads a pair: original always, processed when it exists as a file (otherwise only the original
        is playable). Playback stops at position 0 with the original side heard, at the current
        speed; the stored measurements are reset, so call setMeasurements afterwards.
        @param cancel    may be null; when raised before the pair is handed over the call fails.
        @param progress  unused: opening a pair takes no noticeable time.
        @throws std::runtime_error "A/B requires identical sample rates and durations", "Cancelled",
                and the reader's messages. On failure nothing changes. */
    void load (juce::File const& original, juce::File const& processed, CancelFlag* cancel,
               ProgressCallback progress);

    /** Changes the monitoring speed, keeping the timeline position, the selected side, the
        measurements and the transport state. Returns at once; the audio thread crossfades to the
        new speed at its next block. Without a loaded original the speed is only stored.
        @param newSpeed  0.5 to 2; 1 plays the files themselves.
        @param cancel    may be null; when already raised, nothing changes and the call fails.
        @param progress  unused: nothing is prepared.
        @throws std::runtime_error "Playback speed must be between 0.5 and 2", "Cancelled". */
    void setSpeed (double newSpeed, CancelFlag* cancel, ProgressCallback progress);

    /** Nothing needs preparing for a speed: stretching happens while playing. Checks the speed only,
        so that callers learn of a bad one before they change it.
        @throws std::runtime_error "Playback speed must be between 0.5 and 2", "Cancelled" when cancel
                is raised. */
    void prepareFile (juce::File const& file, double variantSpeed, CancelFlag& cancel,
                      ProgressCallback progress);

    /** Takes integratedLufs and truePeakDb of the original and processed audio and sets the
        monitoring gains from them; the gains ramp while playing and jump while stopped. */
    void setMeasurements (Analysis const& original, Analysis const& processed);

    /** Chooses the side that is heard. The processed side can only be chosen when one is loaded.
        The change crossfades over 15 ms of playback. */
    void selectProcessed (bool processedHeard);

    /** Loudness matching on or off (on initially); the gains ramp to their new values. */
    void setMatched (bool shouldMatch);

    /** Restart at 0 at the end instead of stopping (off initially); at any speed the loop joins the
        end to the start without a gap. */
    void setLooping (bool shouldLoop);

    /** Starts playback when a pair is loaded and the device is prepared; from 0 when at the end. */
    void play();

    /** Stops playback at the current position. A single atomic store: never blocks. */
    void pause() noexcept;

    /** Moves the play position, in seconds of the unstretched recording, clamped to the timeline
        (a non-finite value counts as 0). */
    void seek (double seconds);

    /** Forgets everything: stops, drops the streams and the files, the measurements; speed back to 1. */
    void clear();

    /** Device block size (at least 1) and rate; prepares the loaded streams and, with read-ahead,
        waits up to half a second for the first frames to be read. */
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;

    /** The callback stays silent until prepareToPlay is called again. */
    void releaseResources() override;

    /** The audio callback: the mix of the two sides at the current position. Neither allocates, locks
        nor waits for the disk; when read-ahead is behind, the rest of the block is silent and the
        position does not advance. */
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
    struct Stream;

    std::unique_ptr<Stream> makeStream (juce::File const& a, juce::File const& b) const;
    void publish (std::unique_ptr<Stream> stream);
    void collectGarbage();
    void adoptPending() noexcept;
    void updateGains();
    void seekLocked (double seconds);
    bool loadedLocked() const;

    // Controlling threads only, under control.
    std::mutex control;
    std::vector<std::unique_ptr<Stream>> streams; // published, possibly in use; the newest last
    juce::File originalFile, processedFile;
    Analysis originalMeasurements, processedMeasurements;
    bool matched = true;
    double duration = 0.0;
    std::uint64_t nextSerial = 1;

    bool const readAhead;
    juce::TimeSliceThread readAheadThread{ "VANTORELL comparison read-ahead" };

    // Device settings: written by prepareToPlay / releaseResources (under control, while the
    // device is not calling back), read by the callback.
    int blockSize = 512;
    std::atomic<double> deviceRate{ 0.0 };

    // Handing streams to the audio thread: the controller stores the newest in pending; the audio
    // thread takes it and reports the serial of the stream it plays, so that older ones can go.
    std::atomic<Stream*> pending{ nullptr };
    std::atomic<std::uint64_t> adoptedSerial{ 0 };
    Stream* current = nullptr; // audio thread only (and prepareToPlay)

    // Controller to audio thread.
    std::atomic<bool> processedSelected{ false };
    std::atomic<bool> looping{ false };
    std::array<std::atomic<double>, 2> targetGains{ { 1.0, 1.0 } };
    std::atomic<std::uint32_t> gainJumps{ 0 };    // raised when the gains should jump to their targets
    std::atomic<std::uint32_t> seekRequests{ 0 }; // raised after seekTarget is stored
    std::atomic<double> seekTarget{ 0.0 };

    // Audio thread only.
    double mix = 0.0;
    std::array<double, 2> currentGains{ 1.0, 1.0 };
    std::uint32_t gainJumpsSeen = 0;

    std::atomic<bool> playing{ false };
    std::atomic<bool> hasProcessed{ false };
    std::atomic<double> position{ 0.0 };
    std::atomic<double> speed{ 1.0 };
    std::atomic<double> atomicDuration{ 0.0 };
};

} // namespace vantorell
