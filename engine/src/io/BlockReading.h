#pragma once

#include "core/Cancellation.h"
#include "vantorell/Records.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

namespace vantorell::detail
{

/** Frames per block of every block-wise pass over audio: large enough to amortise the decoder's
    per-call cost, small enough that a block of two channels stays in the second-level cache. */
constexpr int blockFrames = 8192;

/** The message of a failed read at a frame position. */
using ReadFailure = std::function<std::string (juce::int64 position)>;

/** Reads every frame of in, in blocks of blockFrames, and calls fn (buffer, frames, position) with
    each block. Polls cancel before each block and reports (fraction, text) after it. The buffer
    has in's channel count.
    @throws Cancelled, std::runtime_error failure (position) when a read fails ("Audio decode
            failed" without one). */
template <typename Fn>
void forEachBlock (juce::AudioFormatReader& in, std::atomic<bool>& cancel, ProgressCallback const& progress,
                   juce::String const& text, Fn&& fn, ReadFailure const& failure = {})
{
    auto const total = in.lengthInSamples;
    juce::AudioBuffer<float> buffer ((int) in.numChannels, blockFrames);
    for (juce::int64 pos = 0; pos < total; pos += blockFrames)
    {
        throwIfCancelled (cancel);
        int const n = (int) std::min<juce::int64> (blockFrames, total - pos);
        if (! in.read (&buffer, 0, n, pos, true, true))
            throw std::runtime_error (failure ? failure (pos) : std::string ("Audio decode failed"));
        fn (static_cast<juce::AudioBuffer<float> const&> (buffer), n, pos);
        if (progress)
            progress ((double) (pos + n) / (double) total, text);
    }
}

/** forEachBlock() frame by frame: fn (left, right, frameIndex); right is 0 for mono. */
template <typename Fn>
void forEachFrame (juce::AudioFormatReader& in, std::atomic<bool>& cancel, ProgressCallback const& progress,
                   char const* text, Fn&& fn)
{
    forEachBlock (in, cancel, progress, text,
                  [&] (juce::AudioBuffer<float> const& buffer, int n, juce::int64 pos)
                  {
                      float const* l = buffer.getReadPointer (0);
                      float const* r = buffer.getReadPointer (buffer.getNumChannels() - 1);
                      bool const stereo = buffer.getNumChannels() > 1;
                      for (int i = 0; i < n; ++i)
                          fn (l[i], stereo ? r[i] : 0.0f, pos + i);
                  });
}

} // namespace vantorell::detail
