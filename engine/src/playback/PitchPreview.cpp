#include "vantorell/PitchPreview.h"

#include "core/Cancellation.h"
#include "io/AudioReader.h"
#include "io/AudioWriter.h"
#include "io/BlockReading.h"
#include "io/Scratch.h"
#include "playback/TimeStretcher.h"
#include "vantorell/Engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantorell
{

namespace
{
constexpr int sourceBlock = detail::blockFrames;
constexpr int outputBlock = 16384; // sourceBlock at the slowest speed, 0.5
constexpr char const* progressText = "Preparing pitch-preserved playback";
constexpr float stretchBlockSeconds =
    0.12f;                           // the stretcher's block: a few pitch periods of the lowest voices
constexpr float feedSeconds = 0.03f; // the most fed at once: keeps its output even between blocks

/** Clears block, then reads what the source holds of [position, position + count) into its start:
    past the end the block stays silent. */
void readBlock (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& block, juce::int64 position,
                int count)
{
    block.clear();
    auto const available =
        std::min<juce::int64> (std::max<juce::int64> (reader.lengthInSamples - position, 0), count);
    if (available > 0 && ! reader.read (&block, 0, (int) available, position, true, true))
        throw std::runtime_error ("Cannot read speed preview");
}

void writeBlock (juce::AudioFormatWriter& writer, juce::AudioBuffer<float> const& block, int start, int count)
{
    if (count > 0 && ! writer.writeFromAudioSampleBuffer (block, start, count))
        throw std::runtime_error ("Cannot write speed preview");
}
} // namespace

std::shared_ptr<ComparisonAsset> pitchPreview (juce::File const& source, double speed,
                                               CancelFlag& cancel, ProgressCallback progress)
{
    if (! (std::isfinite (speed) && speed >= 0.5 && speed <= 2.0))
        throw std::runtime_error ("Playback speed must be between 0.5 and 2");

    auto reader = detail::reader (source);
    auto const length = reader->lengthInSamples;
    auto const channels = (int) reader->numChannels;
    double const sampleRate = reader->sampleRate;
    juce::int64 const target = std::max<juce::int64> (1, std::llround ((double) length / speed));

    // Destroyed in reverse order on failure: the writer closes the file before it is deleted.
    detail::Scratch scratch;
    auto asset = std::make_shared<ComparisonAsset> (scratch.file);
    auto writer = detail::writer (asset->file, sampleRate, channels, 32);

    float const rate = (float) sampleRate;
    TimeStretcher stretcher (sampleRate);
    stretcher.configure (channels, (int) (rate * stretchBlockSeconds), (int) (rate * feedSeconds));
    int const inputLatency = stretcher.inputLatency();
    int const outputLatency = stretcher.outputLatency();
    juce::AudioBuffer<float> input (channels, std::max (inputLatency, sourceBlock));
    juce::AudioBuffer<float> output (channels, std::max (outputLatency, outputBlock));

    readBlock (*reader, input, 0, inputLatency);
    stretcher.seek (input.getArrayOfReadPointers(), inputLatency, speed);

    // The first outputLatency samples of the stream precede the stretched signal and are skipped.
    juce::int64 consumed = 0, produced = 0, written = 0;
    int skip = outputLatency;
    while (consumed < length)
    {
        detail::throwIfCancelled (cancel);
        int const n = (int) std::min<juce::int64> (length - consumed, sourceBlock);
        // seek() took the first inputLatency samples, so the input runs that far ahead of consumed.
        readBlock (*reader, input, consumed + inputLatency, n);
        consumed += n;
        int const m = (int) (std::llround ((double) consumed / speed) - produced);
        produced += m;
        stretcher.process (input.getArrayOfReadPointers(), n, output.getArrayOfWritePointers(), m);

        int const d = std::min (m, skip);
        int const c = (int) std::min<juce::int64> (target - written, m - d);
        writeBlock (*writer, output, d, c);
        if (progress)
            progress ((double) consumed / (double) length, progressText);
        skip -= d;
        written += c;
    }

    stretcher.flush (output.getArrayOfWritePointers(), outputLatency, speed);
    int const d = std::min (outputLatency, skip);
    int const c = (int) std::min<juce::int64> (target - written, outputLatency - d);
    writeBlock (*writer, output, d, c);
    if (written + c != target)
        throw std::runtime_error ("Speed preview duration mismatch");
    detail::throwIfCancelled (cancel);

    writer.reset();
    scratch.file = juce::File(); // the asset owns the file from here on
    reader.reset();
    return asset;
}

} // namespace vantorell
