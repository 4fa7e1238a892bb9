#include "render/Render.h"
#include "core/BlockWorker.h"
#include "core/Measured.h"
#include "io/AudioReader.h"
#include "io/AudioWriter.h"
#include "io/BlockReading.h"
#include "level/NaturalSettings.h"

namespace vantorell::detail
{

namespace
{
// The loudness of a programme for which the compressor's threshold is stated (EBU R128's
// reference): the threshold moves with the recording's own loudness, so the same recording
// louder or quieter is compressed alike.
constexpr double compressorReferenceLufs = -23.0;
} // namespace

RenderStage::RenderStage (double sampleRate, int numChannels, Analysis const& analysis,
                          Settings const& settings, double gainDb, bool useEnvelope, int bits, bool limit)
    : channels (numChannels)
    , bitDepth (bits)
    , lsbScale (std::pow (2.0, bits - 1))
    , spacing (std::max<juce::int64> (1, (juce::int64) (analysisWindowSeconds * sampleRate)))
    , random ((juce::int64) 0x5641'4e54'4f52'454cLL) // fixed, so equal renders are bit-identical
{
    auto const s = naturalSettings (settings);
    if (useEnvelope && ! analysis.windows.empty())
    {
        windows = &analysis.windows;
        lastWindow = analysis.windows.size() - 1;
    }
    compress = useEnvelope && s.compress;
    threshold =
        s.compressThresholdDb +
        (measured (analysis.integratedLufs) ? analysis.integratedLufs - compressorReferenceLufs : 0.0);
    kneeStart = std::pow (10.0, (threshold - 3.0) / 20.0);
    slope = 1.0 - 1.0 / std::max (s.compressRatio, 1.0);
    attack = std::exp (-1.0 / (0.015 * sampleRate));
    releaseCoefficient = std::exp (-1.0 / (0.2 * sampleRate));
    smoothing = std::exp (-1.0 / (0.05 * sampleRate));
    staticGain = std::pow (10.0, gainDb / 20.0);
    if (limit)
    {
        peaks.emplace (sampleRate, settings.truePeakCeiling);
        limiter.emplace (sampleRate, settings.truePeakCeiling);
    }
}

void renderTapped (juce::File const& input, juce::File const& output, Analysis const& analysis,
                   Settings const& settings, double gainDb, bool useEnvelope, CancelFlag& cancel,
                   ProgressCallback const& progress, int bitDepth, BlockTap tap, bool limit)
{
    auto in = reader (input);
    int const channels = (int) in->numChannels;
    auto out = writer (output, in->sampleRate, channels, bitDepth);

    RenderStage stage (in->sampleRate, channels, analysis, settings, gainDb, useEnvelope, bitDepth, limit);
    BlockWriter sink (*out, channels, std::move (tap));
    auto emit = [&] (std::array<float, 2> const& frame) { sink.add (frame); };

    // Shaping (envelope, compressor, gain) runs here; limiting, dither and writing on the second
    // core. The two halves see the frames in the same order, so the output is what one thread
    // would write.
    BlockWorker limiting (2, detail::blockFrames,
                          [&] (BlockWorker::Block const& b)
                          {
                              auto const* l = b.samples.getReadPointer (0);
                              auto const* r = b.samples.getReadPointer (1);
                              for (int i = 0; i < b.frames; ++i)
                                  stage.limit ({ l[i], r[i] }, emit);
                          });
    FrameBlocks shaped (limiting, blockFrames);
    forEachFrame (*in, cancel, progress, "Rendering",
                  [&] (float l, float r, juce::int64 p) { shaped.add (stage.shape (l, r, p)); });
    shaped.flush();
    limiting.finish();
    limiting.rethrowFailure();
    stage.flush (emit);
    sink.flush();
}

void render (juce::File const& input, juce::File const& output, Analysis const& analysis,
             Settings const& settings, double gainDb, bool useEnvelope, CancelFlag& cancel,
             ProgressCallback progress, int bitDepth, bool limit)
{
    renderTapped (input, output, analysis, settings, gainDb, useEnvelope, cancel, progress, bitDepth, {},
                  limit);
}

} // namespace vantorell::detail
