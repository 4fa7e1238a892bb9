#pragma once

#include "vantorell/Records.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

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

/** Short-time spectral noise reduction: a decision-directed log-spectral amplitude estimator
    (Ephraim and Malah) over 50 %-overlapping frames of about 21 ms, with one gain per bin shared
    by all channels so the stereo image stays.

    The noise spectrum starts from what learnPause() measured, follows the pauses (Passage::Pause)
    as they come, and in between follows the minimum of the smoothed spectrum (minimum statistics,
    calibrated against the pauses), so a noise that changes during speech is followed too. Gains
    never fall below the strength's floor (-6, -12 or -18 dB), so room tone is lowered, never
    gated; they are smoothed across neighbouring bins, and the floor moves smoothly between
    passages.

    The output is delayed by latency() frames. Not thread-safe. */
class NoiseReducer
{
public:
    /** @param sampleRate     Hz, at least 8000
        @param channels       channels of every block passed to process(), 1 or 2
        @param strength       how far noise is lowered in pauses; Off makes process() a pure delay
        @param passages       what each window of the recording holds, in time order; frames past the
                              end count as Voice
        @param windowSeconds  length of one passage window, s (> 0) */
    NoiseReducer (double sampleRate, int channels, NoiseReduction strength, std::vector<Passage> passages,
                  double windowSeconds);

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
    void processFrame();
    void estimateNoise (Passage passage);
    Passage passageAt (juce::int64 frame) const noexcept;

    int size, hop, bins, channels;
    double rate;
    NoiseReduction strength;
    std::vector<Passage> passages;
    double windowSeconds;
    juce::dsp::FFT transform;
    float inverseScale = 1.0f;

    std::vector<float> window;               // square root of a periodic Hann window
    std::vector<std::vector<float>> input;   // per channel: the last `size` input frames
    std::vector<std::vector<float>> overlap; // per channel: overlap-add accumulator
    std::vector<std::vector<float>> ready;   // per channel: `hop` finished output frames
    std::vector<std::vector<float>> spectra; // per channel: 2 * size values for the transform
    int filled = 0;                          // input frames collected since the last frame
    juce::int64 framesIn = 0;                // input frames so far
    juce::int64 framesProcessed = 0;         // transform frames so far

    std::vector<float> power, smoothed, noise, minimum, windowMinimum, previousClean, gain, smoothedGain;
    std::vector<std::vector<float>> minimumHistory; // minimum statistics: one row per sub-window
    int historyIndex = 0, subWindowFrames = 0, framesInSubWindow = 0;
    double minimumBias;
    double floorGain, floorTarget;
    bool noiseKnown = false;
    std::vector<double> learnt;
    int learntFrames = 0;
};

} // namespace vantorell::detail
