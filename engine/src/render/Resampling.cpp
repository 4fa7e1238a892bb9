/*
 * Converts an audio file to another sample rate block by block and writes exactly the rounded
 * number of frames. Each block goes through the converter, whose output passes through one helper
 * that counts frames and stops at the wanted length. After the last block the converter is
 * drained, and silence fills whatever is still short.
 */
#include "render/Resampling.h"
#include "io/AudioReader.h"
#include "io/AudioWriter.h"
#include "io/BlockReading.h"
#include "render/SoxrResampler.h"

#include <cmath>

namespace vantorell::detail
{

void resampleFile (juce::File const& input, juce::File const& output, double outputRate,
                   CancelFlag& cancel, ProgressCallback const& progress)
{
    auto in = reader (input);
    int const channels = (int) in->numChannels;
    // Fixed from the input length before converting: 1000 frames from 44100 to 48000 Hz give 1088.
    auto const wanted =
        (juce::int64) std::llround ((double) in->lengthInSamples * outputRate / in->sampleRate);
    auto out = writer (output, outputRate, channels, 32);
    SoxrResampler converter (in->sampleRate, outputRate, channels);

    // A block of input becomes at most ratio x as many frames, plus what the filter held back.
    auto const capacity = (int) std::ceil (blockFrames * std::max (1.0, outputRate / in->sampleRate)) + 1024;
    juce::AudioBuffer<float> converted (channels, capacity);
    juce::int64 written = 0;
    // Drops frames beyond the wanted length, so a converter that yields a few too many cannot
    // lengthen the file.
    auto const keep = [&] (size_t frames)
    {
        auto const n = (int) std::min<juce::int64> ((juce::int64) frames, wanted - written);
        if (n <= 0)
            return;
        if (! out->writeFromAudioSampleBuffer (converted, 0, n))
            throw std::runtime_error ("WAV write failed: " + writeFailureReason (*out));
        written += n;
    };

    forEachBlock (*in, cancel, progress, "Resampling",
                  [&] (juce::AudioBuffer<float> const& block, int n, juce::int64)
                  {
                      size_t done = 0;
                      // One call may take only part of the block, so the rest is offered again
                      // from where it stopped.
                      while (done < (size_t) n)
                      {
                          // For mono both pointers name channel 0.
                          float const* from[2] = { block.getReadPointer (0) + done,
                                                   block.getReadPointer (channels - 1) + done };
                          auto const [used, made] =
                              converter.process (from, (size_t) n - done, converted.getArrayOfWritePointers(),
                                                 (size_t) capacity);
                          keep (made);
                          done += used;
                      }
                  });
    // The end of the stream: drain what the filter still holds.
    for (;;)
    {
        auto const made =
            converter.process (nullptr, 0, converted.getArrayOfWritePointers(), (size_t) capacity).second;
        if (made == 0)
            break;
        keep (made);
    }
    // Rounding of the converter's own length: pad the last frames with silence.
    converted.clear();
    // Goes in pieces of at most capacity, the most the buffer holds.
    while (written < wanted)
        keep ((size_t) std::min<juce::int64> (capacity, wanted - written));
    out.reset();
}

} // namespace vantorell::detail
