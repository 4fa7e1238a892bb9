#include "core/Cancellation.h"
#include "deliver/Exports.h"
#include "io/AudioReader.h"
#include "io/BlockReading.h"
#include "io/PendingOutput.h"
#include "io/SoundFile.h"
#include "measure/Analyzer.h"
#include "tags/TagWriter.h"
#include "vantorell/Engine.h"

#include <sndfile.h>

#include <stdexcept>
#include <vector>

namespace vantorell::detail
{

namespace
{
// The verification's allowance over the ceiling the preview was verified against, dBTP: the
// same as the preview's own check, since the FLAC holds the same samples.
constexpr double peakAllowanceDb = 0.01;

/** Reports a phase's own fraction (0..1) inside [offset, offset + width] of the export, with a fixed text. */
ProgressCallback phase (ProgressCallback const& progress, double offset, double width, char const* text)
{
    if (! progress)
        return {};
    return [=] (double f, juce::String const&) { progress (offset + width * f, text); };
}

/** Calls fn (ints, frames, position) with each block of in as interleaved 32-bit integers (the
    file's samples in the high bits), polling cancel and reporting progress. */
template <typename Fn>
void forEachIntegerBlock (juce::AudioFormatReader& in, CancelFlag& cancel, ProgressCallback const& progress,
                          Fn&& fn)
{
    int const channels = (int) in.numChannels;
    std::vector<std::vector<int>> planes ((size_t) channels, std::vector<int> (blockFrames));
    std::vector<int*> pointers;
    for (auto& p : planes)
        pointers.push_back (p.data());
    std::vector<int> interleaved ((size_t) (blockFrames * channels));
    for (juce::int64 pos = 0; pos < in.lengthInSamples; pos += blockFrames)
    {
        throwIfCancelled (cancel);
        int const n = (int) std::min<juce::int64> (blockFrames, in.lengthInSamples - pos);
        if (! in.read (pointers.data(), channels, pos, n, false))
            throw std::runtime_error ("Preview read failed");
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                interleaved[(size_t) (i * channels + c)] = planes[(size_t) c][(size_t) i];
        fn (interleaved.data(), n, pos);
        if (progress)
            progress ((double) (pos + n) / (double) in.lengthInSamples, {});
    }
}

/** Writes the preview's integer samples to a FLAC at flac, unchanged. */
void encodePreview (juce::AudioFormatReader& preview, juce::File const& flac, CancelFlag& cancel,
                    ProgressCallback const& progress)
{
    int const subtype = preview.bitsPerSample == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
    auto out =
        SoundFile::create (flac, SF_FORMAT_FLAC | subtype, preview.sampleRate, (int) preview.numChannels);
    try
    {
        forEachIntegerBlock (preview, cancel, progress,
                             [&] (int const* frames, int n, juce::int64) { out->write (frames, n); });
        out->close();
    }
    catch (Cancelled const&)
    {
        throw;
    }
    catch (std::runtime_error const& e)
    {
        throw std::runtime_error (std::string ("FLAC write failed: ") + e.what());
    }
}

/** Decodes flac, compares every sample with the preview's and measures the decoded samples. */
Analysis decodeCompareAndMeasure (juce::File const& flac, juce::AudioFormatReader& preview, double ceilingDb,
                                  CancelFlag& cancel, ProgressCallback const& progress)
{
    std::string why;
    auto decoded = SoundFile::open (flac, why);
    if (decoded == nullptr)
        throw std::runtime_error ("FLAC verification failed: " + why);
    int const channels = (int) preview.numChannels;
    if (decoded->channels() != channels || decoded->sampleRate() != preview.sampleRate ||
        decoded->frames() != preview.lengthInSamples)
        throw std::runtime_error (
            "FLAC verification failed: its format or length differs from the preview's");

    // Only places over the ceiling need exact window peaks.
    Analyzer analyzer (preview.sampleRate, channels, preview.lengthInSamples, false,
                       TruePeakReading::checking, ceilingDb);
    std::vector<int> read ((size_t) (blockFrames * channels));
    juce::AudioBuffer<float> block (channels, blockFrames);
    constexpr float fromInteger = 1.0f / 2147483648.0f;
    forEachIntegerBlock (
        preview, cancel, progress,
        [&] (int const* expected, int n, juce::int64 pos)
        {
            if (decoded->read (read.data(), n) != n ||
                ! std::equal (expected, expected + (size_t) (n * channels), read.data()))
                throw std::runtime_error (
                    "FLAC verification failed: the decoded audio differs from the preview at " +
                    juce::String ((double) pos / preview.sampleRate, 1).toStdString() + " s");
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    block.setSample (c, i, (float) read[(size_t) (i * channels + c)] * fromInteger);
            analyzer.push (block, n);
        });
    return analyzer.finish (cancel);
}
} // namespace

Analysis exportFLAC (Result const& result, juce::File const& destination, CancelFlag& cancel,
                     ProgressCallback progress, Replace replace)
{
    return exportFLAC (result, destination, result.tags, cancel, std::move (progress), replace);
}

Analysis exportFLAC (Result const& result, juce::File const& destination, Tags const& tags,
                     CancelFlag& cancel, ProgressCallback progress, Replace replace)
{
    throwIfCancelled (cancel);
    auto const& source = result.previewFile;
    if (! source.existsAsFile() || source == destination ||
        (destination.exists() && replace == Replace::never))
        throw std::runtime_error ("Choose a new FLAC filename; existing files are never overwritten");
    if (replace == Replace::existing)
        checkReplaceable (destination, source);

    auto preview = reader (source);
    if (preview->usesFloatingPointData || (preview->bitsPerSample != 16 && preview->bitsPerSample != 24))
        throw std::runtime_error ("FLAC export needs a 16- or 24-bit preview");

    // Encoded next to the destination and given its name once verified: never copied.
    PendingOutput encoded (destination, replace);
    encodePreview (*preview, encoded.file(), cancel, phase (progress, 0.0, 0.6, "Encoding FLAC"));
    // Tagged before the check, so that what is verified is the file delivered.
    if (! tags.isEmpty())
        writeTags (encoded.file(), tags, result.processed.duration);
    auto measured = decodeCompareAndMeasure (encoded.file(), *preview, result.settings.truePeakCeiling,
                                             cancel, phase (progress, 0.6, 0.35, "Checking encoded FLAC"));
    if (measured.truePeakDb > result.settings.truePeakCeiling + peakAllowanceDb)
        throw std::runtime_error ("True-peak verification failed; export was withheld");

    throwIfCancelled (cancel);
    encoded.publish();
    if (progress)
        progress (1.0, "Saving verified FLAC");
    return measured;
}

} // namespace vantorell::detail
