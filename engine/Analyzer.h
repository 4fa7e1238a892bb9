#pragma once

#include "Records.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vantorell::detail
{

/** The measuring instrument behind Engine::analyze, fed with blocks of samples in order.

    Blocks may have any length; they are split at the 100 ms window boundaries internally so that
    momentary and short-term loudness belong to each window's end. The loudness meter runs on the
    calling thread, the true-peak meter and (with content) the spectral extractor each on a thread
    of their own; the results are the same as one thread would compute. */
class Analyzer
{
public:
    /** @param length  the total number of frames that will be pushed */
    Analyzer (double sampleRate, int channels, juce::int64 length, bool withContent);
    ~Analyzer();
    Analyzer (Analyzer const&) = delete;
    Analyzer& operator= (Analyzer const&) = delete;

    /** Measures frames [0, n) of block. @throws std::runtime_error "Input contains non-finite samples",
        "Loudness analysis failed". */
    void push (juce::AudioBuffer<float> const& block, int n);

    /** Completes the analysis (and, with content, classifies it). Call once, after the last block.
        @throws std::runtime_error "Cancelled" from the classification. */
    Analysis finish (std::atomic<bool>& cancel);

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace vantorell::detail
