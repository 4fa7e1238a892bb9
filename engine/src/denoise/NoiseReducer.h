#pragma once

#include "vantorell/Records.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace vantorell::detail
{

/** What a stretch of a recording holds, as far as noise reduction cares. */
enum class Passage : unsigned char
{
    Voice, /**< speech or anything not below */
    Pause, /**< noise only: the noise spectrum is learnt here */
    Music  /**< music or a bed: reduced at most by the lightest strength */
};

/** Short-time spectral noise reduction: a log-spectral amplitude estimator (Ephraim and Malah) with
    a decision-directed a priori SNR refined by a second step (Plapous, Marro and Scalart), over
    50 %-overlapping frames of about 43 ms, with one gain per bin shared by all channels so the
    stereo image stays.

    The noise spectrum starts from what learnPause() measured, is learnt again in every pause
    (Passage::Pause) as they come, and is held in between: a tracker that followed the minimum of
    the spectrum under speech took a voice's quieter bins for noise and thinned it. Until a pause
    comes (and without any), it follows the minimum of the smoothed spectrum (minimum statistics).
    Gains never fall below the strength's floor (-6, -12 or -18 dB), so room tone is lowered, never
    gated; the floor moves smoothly between passages.

    The output is delayed by latency() frames. Not thread-safe. */
class NoiseReducer
{
public:
    /** @param sampleRate     Hz, at least 8000
        @param channels       channels of every block passed to process(), 1 or 2
        @param strength       how far noise is lowered in pauses; Off makes process() a pure delay
        @param passages       what each window of the recording holds, in time order; frames past the
                              end count as Voice
        @param windowSeconds  length of one passage window, s (> 0)
        @param inputDelay     frames by which the blocks passed to process() lag the recording (a
                              stage before this one delays them), >= 0 */
    NoiseReducer (double sampleRate, int channels, NoiseReduction strength, std::vector<Passage> passages,
                  double windowSeconds, int inputDelay = 0);

    /** Adds n frames of a pause (one pointer per channel) to the starting noise spectrum. Call
        before the first process(). */
    void learnPause (float const* const* audio, int n);

    /** Frames between an input sample and its output. */
    int latency() const noexcept { return size; }

    /** Reduces noise in the first n frames of every channel of block, in place. Blocks must come
        in time order without gaps; the first latency() output frames are silence. */
    void process (juce::AudioBuffer<float>& block, int n);

    /** Transform length, frames, for a sample rate: about 21 ms. */
    static int frameSize (double sampleRate) noexcept;

private:
    void addPower (float const* const* audio);
    void processFrame();
    void estimateNoise (Passage passage);
    Passage passageAt (juce::int64 frame) const noexcept;

    int size, hop, bins, channels;
    double rate;
    NoiseReduction strength;
    std::vector<Passage> passages;
    double windowSeconds;
    int inputDelay;
    juce::dsp::FFT transform;

    std::vector<float> window;               // square root of a periodic Hann window
    std::vector<float> synthesis;            // the window with the transform's scale
    std::vector<std::vector<float>> input;   // per channel: the last `size` input frames
    std::vector<std::vector<float>> overlap; // per channel: overlap-add accumulator
    std::vector<std::vector<float>> ready;   // per channel: `hop` finished output frames
    std::vector<std::vector<float>> spectra; // per channel: 2 * size values for the transform
    std::vector<float const*> pointers = std::vector<float const*> ((size_t) channels);
    int filled = 0;           // input frames collected since the last frame
    juce::int64 framesIn = 0; // input frames so far

    std::vector<float> power, noise, previousClean, gain;
    double floorGain;
    bool noiseKnown = false, pauseSeen = false;
    std::vector<double> learnt;
    int learntFrames = 0;
    std::vector<float> smoothed, subSpanMinimum; // minimum statistics, without pauses
    std::vector<std::vector<float>> minima;      // one row per sub-span
    int subSpan = 0, framesInSubSpan = 0;
};

} // namespace vantorell::detail
