#pragma once

#include "denoise/HumDetector.h"
#include "denoise/NoiseReducer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace vantorell::detail
{

/** Removes the harmonics of a HumProfile with a cascade of narrow notches whose frequencies follow
    the tracked fundamental, applied in place block by block. Only the harmonics in the profile are
    touched: each notch is a few hertz wide, so a voice's own fundamental and harmonics lose no more
    than that sliver of the spectrum.

    Not thread-safe; one remover belongs to one stream of blocks. */
class HumRemover
{
public:
    /** @param profile        what to remove; without harmonics process() leaves the audio untouched
        @param sampleRate     Hz, > 0
        @param channels       channels of every block passed to process(), 1 or 2
        @param passages       what each window of the recording holds: the notches take their full
                              depth in pauses (from a quarter second before each) and step aside
                              under a voice or music, which masks the hum and whose harmonics the
                              notches would thin; empty: full depth everywhere
        @param windowSeconds  length of one passage window, s (> 0) */
    HumRemover (HumProfile profile, double sampleRate, int channels, std::vector<Passage> passages = {},
                double windowSeconds = 0.1);

    /** True when process() changes the audio. */
    bool active() const noexcept { return ! notches.empty(); }

    /** Clears the filters' memory and makes the next block start at frame (counted from the start
        of the recording, >= 0). */
    void startAt (juce::int64 frame) noexcept;

    /** Filters the first n frames of every channel of block in place. Blocks must come in time
        order from the start of the recording without gaps. */
    void process (juce::AudioBuffer<float>& block, int n) noexcept;

private:
    struct Notch
    {
        int harmonic = 1;
        double b0 = 1.0, b1 = 0.0, a1 = 0.0, a2 = 0.0; // b2 equals b0 in a notch
    };

    void tune (double seconds) noexcept;

    HumProfile profile;
    double rate;
    std::vector<Notch> notches;
    std::vector<std::vector<double>> state; // per channel: two values per notch stage
    juce::int64 position = 0;
    double tunedHz = 0.0;
    std::vector<Passage> passages;
    double windowSeconds;
    float depth = 1.0f;     // share of the notches' effect in use, 0..1
    std::vector<float> dry; // one retuning span of one channel before the notches
};

} // namespace vantorell::detail
