#pragma once

#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace vantorell
{

/** The one place that chooses Rubber Band's options: the R3 engine in real-time mode restricted to
    its single short window, stereo channels processed together. The short window costs about a
    third of the multi-resolution standard one (an hour of 48 kHz stereo in about two minutes instead
    of about six), with steady tones at least as clean and events placed about as well at every
    speed from 0.5 to 2. The R2 engine is barely faster in real-time mode and warbles on steady tones
    there (its phase resets at detected transients), or misplaces clicks by 10 ms and more without
    them. Allocates; call it off the audio thread.
    @param sampleRate  Hz, rounded to whole Hz
    @param channels    1 or more
    @param timeRatio   output duration / input duration (1 / playback rate) */
std::unique_ptr<RubberBand::RubberBandStretcher> makeRubberBand (double sampleRate, int channels,
                                                                 double timeRatio);

/** Pitch-preserving time-stretcher for whole-file rendering, built on the Rubber Band R3 engine
    in real-time mode with its short analysis window, which renders an hour of 48 kHz stereo in
    about two minutes on one core. It owns the Rubber Band object and hides its start padding and
    start delay, so that callers see one simple, sample-exact stream contract:

    1. configure() once for a channel count, a block (analysis span) and an interval (feeding step);
    2. read inputLatency() and outputLatency();
    3. seek() with the first inputLatency() samples of the source at a playback rate;
    4. process() the source from sample inputLatency() on, block by block, asking each time for as
       many output samples as keep the total at round(consumed / playbackRate);
    5. flush() outputLatency() samples.

    Output sample k of the stream (counting the samples of every process() and flush() call since
    seek()) is sample k - outputLatency() of the stretched source, silence before that. Discarding
    the first outputLatency() output samples therefore gives a copy aligned with the source, whose
    length is whatever total the caller asks for. At playback rate 1 the copy lines up with the
    source to the sample; at other rates events land where the engine places them, within a few
    milliseconds of their scaled source time (most, up to about 9 ms early, at 0.5). Pitch and
    timbre are left unchanged.

    All sample counts are per channel (frames). Buffers are arrays of channel pointers. Not thread
    safe: one thread drives one instance. Movable, not copyable. */
class TimeStretcher
{
public:
    /** @param sampleRate  of the audio to be stretched, Hz (finite and positive)
        @throws std::invalid_argument for an unusable rate. */
    explicit TimeStretcher (double sampleRate);
    ~TimeStretcher();

    TimeStretcher (TimeStretcher&&) noexcept;
    TimeStretcher& operator= (TimeStretcher&&) noexcept;
    TimeStretcher (TimeStretcher const&) = delete;
    TimeStretcher& operator= (TimeStretcher const&) = delete;

    /** Creates the stretcher (replacing any earlier configuration).

        @param channels          1 or more
        @param blockSamples      longest analysis window the caller asks for, samples (at least
                                 intervalSamples). The engine always uses its short window, twice
                                 its preferred start pad: 2560 samples (53 ms) at 48 kHz, within the
                                 0.12 s block of whole-file rendering from 22.05 kHz up; at 8 kHz it
                                 is longer than that block (1088 samples), and is used all the same.
                                 The multi-resolution standard window (4096 samples at 48 kHz) is
                                 never chosen: it costs about three times as much
        @param intervalSamples   1 .. blockSamples: the engine is fed at most this many samples at a
                                 time, and both latencies keep at least this much (and at least 256
                                 samples) in reserve for the engine's uneven output
        @throws std::invalid_argument when an argument is out of range. */
    void configure (int channels, int blockSamples, int intervalSamples);

    /** Source samples that seek() expects; 0 before configure(). */
    int inputLatency() const noexcept { return inLatency; }

    /** Output samples by which the stretched signal is delayed in the output stream; 0 before
        configure(). */
    int outputLatency() const noexcept { return outLatency; }

    /** Starts a new stream: clears all state and primes the stretcher with the first samples of the
        source at the given playback rate (2 = twice as fast, half as long). The rate stays in force
        until the next seek(). The engine is built anew when the rate differs from the one it was
        built for, because it ends a stream cleanly only at that rate.

        @param input         channel pointers to inputSamples samples each (may be null when 0)
        @param inputSamples  normally inputLatency(); fewer shrink the reserve that keeps process()
                             from running short
        @param playbackRate  finite and positive
        @throws std::logic_error before configure(); std::invalid_argument for a bad rate or count. */
    void seek (float const* const* input, int inputSamples, double playbackRate);

    /** Consumes inputSamples samples (the source continuing where the previous call stopped) and
        writes exactly outputSamples samples of the stream. Asking for about inputSamples /
        playbackRate keeps the stream in step; should the engine ever have produced fewer samples
        than asked, the gap is silence and as many later samples are dropped, so that the timeline
        stays aligned.

        @throws std::logic_error without a seek() since configure() or flush();
                std::invalid_argument for negative counts. */
    void process (float const* const* input, int inputSamples, float* const* output, int outputSamples);

    /** Writes the last outputSamples samples of the stream (normally outputLatency()), treating the
        source as silent after the last sample given to process(). Ends the stream: the next
        process() needs a seek() first.

        @param playbackRate  the rate of the tail, normally the one given to seek(); finite, positive
        @throws std::logic_error without a seek(); std::invalid_argument for a bad rate or count. */
    void flush (float* const* output, int outputSamples, double playbackRate);

private:
    void setRate (double playbackRate);
    void feed (float const* const* input, int samples);
    void feedSilence (int samples);
    void collect();
    void emit (float* const* output, int samples);

    double sampleRate;
    std::unique_ptr<RubberBand::RubberBandStretcher> engine;
    double engineRatio = 1.0; // time ratio the engine was built with
    int numChannels = 0;
    int slice = 0; // largest number of samples handed to the engine at once
    int inLatency = 0;
    int outLatency = 0;
    bool primed = false;

    long long silenceToEmit = 0;   // stream samples still due before the stretched signal starts
    long long engineToDiscard = 0; // engine output still to drop: its start delay, plus any gap filled
    std::vector<std::vector<float>> queue; // engine output waiting to be emitted, per channel
    std::vector<std::vector<float>> zeros; // one slice of silence per channel
    std::vector<float const*> zeroPointers;
    std::vector<float const*> readPointers;
    std::vector<float*> writePointers;
};

} // namespace vantorell
