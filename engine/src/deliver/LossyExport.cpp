#include "deliver/LossyExport.h"
#include "core/Cancellation.h"
#include "io/AudioReader.h"
#include "io/BlockReading.h"
#include "io/PendingOutput.h"
#include "measure/Analyzer.h"
#include "render/Limiter.h"
#include "render/LoudnessTopUp.h"
#include "tags/TagWriter.h"
#include "vantorell/Engine.h"

#include <array>
#include <cmath>
#include <vector>

namespace vantorell::detail
{

namespace
{
constexpr int maxEncodings = 5;
// An encoding is kept up to this far over the ceiling (the verification's tolerance), dB.
constexpr double acceptedOverDb = 0.01;
// A retry aims this far under the ceiling, dB.
constexpr double retryUnderDb = 0.1;
// An encoder's peaks wander by about 0.1 dB between encodings of nearly the same audio: a retry
// that lowers the peaks by less can come back higher than the encoding before it.
constexpr double smallestRetryStepDb = 0.3;
// An encoding that comes this much closer (LU) to the preview's loudness than the kept one, or
// less, shows the limiter held the gain back (material at its ceiling throughout): no more are made.
constexpr double gainedLu = 0.05;

/** Reports a phase's own fraction (0..1) inside [offset, offset + width] of the export, with a fixed text. */
ProgressCallback phase (ProgressCallback const& progress, double offset, double width,
                        juce::String const& text)
{
    if (! progress)
        return {};
    return [=] (double f, juce::String const&) { progress (offset + width * f, text); };
}
} // namespace

void forEachPreviewBlock (juce::AudioFormatReader& in, std::optional<double> limitDb, double makeupDb,
                          CancelFlag& cancel, ProgressCallback const& progress, BlockSink const& sink)
{
    int const channels = (int) in.numChannels;
    auto const makeup = (float) juce::Decibels::decibelsToGain (makeupDb);
    std::optional<Limiter> limiter;
    if (limitDb)
        limiter.emplace (in.sampleRate, *limitDb + Limiter::detectionMarginDb);
    juce::AudioBuffer<float> limited (channels, blockFrames);
    int ready = 0; // limited frames waiting in limited
    auto const limit = [&] (std::array<float, 2> frame)
    {
        std::array<float, 2> outFrame{};
        if (! limiter->push (frame, outFrame))
            return;
        for (int c = 0; c < channels; ++c)
            limited.setSample (c, ready, outFrame[(size_t) c]);
        if (++ready == blockFrames)
        {
            sink (limited, ready);
            ready = 0;
        }
    };

    forEachBlock (
        in, cancel, progress, {},
        [&] (juce::AudioBuffer<float> const& block, int n, juce::int64)
        {
            if (! limiter)
            {
                sink (block, n);
                return;
            }
            auto const* l = block.getReadPointer (0);
            auto const* r = block.getReadPointer (channels - 1);
            for (int i = 0; i < n; ++i)
                limit ({ makeup * l[i], channels > 1 ? makeup * r[i] : 0.0f });
        },
        [] (juce::int64) { return std::string ("Preview read failed"); });
    if (limiter)
    {
        for (juce::int64 i = 0; i < limiter->latency(); ++i)
            limit ({ 0.0f, 0.0f });
        if (ready > 0)
            sink (limited, ready);
    }
}

std::string bitrateChoices (Encoding encoding)
{
    std::vector<int> offered;
    for (auto const& entry : bitrates)
        if (entry.encoding == encoding)
            offered.push_back (entry.kbps);
    std::string text;
    for (size_t i = 0; i < offered.size(); ++i)
        text += (i == 0 ? "" : i + 1 == offered.size() ? " or " : ", ") + std::to_string (offered[i]);
    return text;
}

Analysis decodeWithReaderAndMeasure (juce::File const& file, juce::String const& name, double ceilingDb,
                                     CancelFlag& cancel, ProgressCallback const& decoding,
                                     ProgressCallback const& measuring)
{
    auto in = reader (file);
    if (in->lengthInSamples <= 0)
        throw std::runtime_error ((name + " verification failed").toStdString());
    Analyzer analyzer (in->sampleRate, (int) in->numChannels, in->lengthInSamples, false,
                       TruePeakReading::checking, ceilingDb);
    forEachBlock (
        *in, cancel, decoding, {},
        [&] (juce::AudioBuffer<float> const& block, int n, juce::int64) { analyzer.push (block, n); },
        [&] (juce::int64) { return (name + " verification read failed").toStdString(); });
    auto analysis = analyzer.finish (cancel);
    if (measuring)
        measuring (1.0, {});
    return analysis;
}

Analysis exportLossy (Result const& result, juce::File const& destination, Tags const& tags,
                      LossyEncoder const& encoder, CancelFlag& cancel, ProgressCallback progress,
                      double ceilingDb, Replace replace)
{
    throwIfCancelled (cancel);
    if (! (std::isfinite (ceilingDb) && ceilingDb <= 0.0))
        throw std::runtime_error ("Invalid true-peak ceiling");
    auto const& name = encoder.name;
    auto const& preview = result.previewFile;
    if (! preview.existsAsFile() || preview == destination ||
        (destination.exists() && replace == Replace::never))
        throw std::runtime_error (
            ("Choose a new " + name + " filename; existing files are never overwritten").toStdString());
    if (replace == Replace::existing)
        checkReplaceable (destination, preview);

    // Encoded next to the destination and given its name once verified: never copied. Two
    // places, so that an encoding that meets the ceiling is kept while another tries to do better.
    std::array<std::optional<PendingOutput>, 2> places;
    std::optional<size_t> kept;
    Analysis keptMeasured;
    std::optional<double> limitDb;
    double makeupDb = 0.0;
    std::optional<LoudnessTopUp> makeup; // aimed at the preview's loudness once under the ceiling
    // The preview's loudness and true peak, measured again only when the result has none.
    struct Levels
    {
        double integratedLufs, truePeakDb;
    };
    std::optional<Levels> previewLevels;
    auto const reference = [&]() -> Levels const&
    {
        auto const of = [] (Analysis const& a) { return Levels{ a.integratedLufs, a.truePeakDb }; };
        if (! previewLevels)
            previewLevels = result.processed.duration > 0.0
                                ? of (result.processed)
                                : of (Engine().analyze (preview, cancel, {}, false));
        return *previewLevels;
    };
    auto const publishKept = [&]
    {
        throwIfCancelled (cancel);
        places[*kept]->publish();
        if (progress)
            progress (1.0, "Saving verified " + name);
        return keptMeasured;
    };
    for (int attempt = 0;; ++attempt)
    {
        size_t const place = kept == size_t (0) ? 1 : 0;
        places[place].reset();
        places[place].emplace (destination, replace);
        auto const& encoded = *places[place];
        encoder.encode (preview, encoded.file(), limitDb, makeupDb, cancel,
                        phase (progress, 0.0, 0.7, "Encoding " + name));
        // Tagged before the check, so that what is verified is the file delivered.
        if (! tags.isEmpty())
            writeTags (encoded.file(), tags, result.processed.duration);
        auto measured = encoder.decodeAndMeasure (encoded.file(), ceilingDb, cancel,
                                                  phase (progress, 0.7, 0.15, "Checking encoded " + name),
                                                  phase (progress, 0.85, 0.1, "Measuring encoded " + name));
        bool const last = attempt == maxEncodings - 1;

        if (measured.truePeakDb <= ceilingDb + acceptedOverDb)
        {
            // The encoder takes loudness with what it leaves out (the top of the band, the edge of
            // a low rate), and a lower ceiling takes it from the loudest moments: keep the encoding
            // closest to the preview's loudness, and while encodings remain, give back what this
            // one lost as gain into the limiter (the policy the master's render follows).
            double const previewLufs = reference().integratedLufs;
            bool const gained =
                ! kept || (previewLufs > keptMeasured.integratedLufs
                               ? measured.integratedLufs > keptMeasured.integratedLufs + gainedLu
                               : measured.integratedLufs < keptMeasured.integratedLufs - gainedLu);
            if (! kept || std::abs (measured.integratedLufs - previewLufs) <
                              std::abs (keptMeasured.integratedLufs - previewLufs))
            {
                kept = place;
                keptMeasured = measured;
            }
            if (! makeup)
                makeup.emplace (previewLufs);
            if (last || ! gained ||
                std::abs (previewLufs - keptMeasured.integratedLufs) <= LoudnessTopUp::onTargetLu ||
                ! makeup->next (measured.integratedLufs))
                return publishKept();
            // Gain given back raises the peaks as much: a limiter holds them where they meet the
            // ceiling after encoding (the first time from this encoding's distance to it).
            if (! limitDb)
                limitDb = reference().truePeakDb + (ceilingDb - retryUnderDb) - measured.truePeakDb;
            makeupDb = makeup->added();
            continue;
        }
        if (last)
        {
            if (kept)
                return publishKept();
            // "-1", "-3.5": whole decibels without a decimal.
            auto const level = ceilingDb == std::round (ceilingDb)
                                   ? juce::String (juce::roundToInt (ceilingDb))
                                   : juce::String (ceilingDb, 1);
            throw std::runtime_error (
                (name + " could not meet the " + level + " dBTP ceiling").toStdString());
        }

        // The encoder raised the peaks by what it took from the top of the band: hold the
        // preview's peaks lower by as much, so that only its loudest moments lose level.
        if (! limitDb)
            limitDb = reference().truePeakDb;
        *limitDb -= std::max (smallestRetryStepDb, measured.truePeakDb - (ceilingDb - retryUnderDb));
    }
}

} // namespace vantorell::detail
