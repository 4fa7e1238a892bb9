#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace vantorell::detail
{

/** A fourth-order Butterworth high-pass (24 dB per octave below the corner) that takes rumble and
    handling noise out of a voice, applied in place block by block.

    Not thread-safe; one filter belongs to one stream of blocks. */
class HighPass
{
public:
    /** @param sampleRate  Hz, > 0
        @param channels    channels of every block passed to process(), 1 or 2
        @param cornerHz    -3 dB corner, Hz; 0 (or anything not below half the sample rate) makes
                           process() leave the audio untouched */
    HighPass (double sampleRate, int channels, double cornerHz);

    /** True when process() changes the audio. */
    bool active() const noexcept { return enabled; }

    /** Filters the first n frames of every channel of block in place; state carries over. */
    void process (juce::AudioBuffer<float>& block, int n) noexcept;

private:
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    bool enabled = false;
    std::array<Section, 2> sections;
    std::vector<std::array<double, 4>> state; // per channel and section: two delay values
};

} // namespace vantorell::detail
