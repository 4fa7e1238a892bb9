#pragma once

#include "io/BlockReading.h"
#include "measure/LoudnessMeter.h"
#include "vantorell/Catalog.h"
#include "vantorell/Records.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vantorell::detail
{

/** The measuring instrument behind Engine::analyze, fed with blocks of samples in order.

    Blocks may have any length; they are split at the 100 ms window boundaries internally so that
    momentary and short-term loudness belong to each window's end. The loudness meter runs on the
    calling thread, the true-peak meter and (with content) the spectral extractor each on a thread
    of their own; the results are the same as one thread would compute. */
/** How an analysis reads the true peak. */
enum class TruePeakReading
{
    /** libebur128's meter, which shares nothing with the limiter: for checking rendered audio. */
    checking,
    /** The limiter's own interpolator, skipping stretches that cannot beat the peak found so far:
        several times cheaper on speech, for a source about to be processed. */
    source
};

class Analyzer
{
public:
    /** @param length             the total number of frames that will be pushed
        @param windowPeakFloorDb  each window's true peak is exact above this level, dBTP (below it,
                                  at most this level); the default finds every place over any
                                  ceiling the program offers, a higher one costs less */
    Analyzer (double sampleRate, int channels, juce::int64 length, bool withContent,
              TruePeakReading reading = TruePeakReading::checking, double windowPeakFloorDb = ceilingMinimum);
    ~Analyzer();
    Analyzer (Analyzer const&) = delete;
    Analyzer& operator= (Analyzer const&) = delete;

    /** Names the file the blocks come from, so that a refusal of its samples names it. */
    void nameSource (juce::String const& fileName);

    /** Measures frames [0, n) of block. @throws std::runtime_error "Input contains non-finite samples"
        (with a named source: "NAME holds non-finite samples (NaN or infinity) at X.X s; only finite
        sample values can be processed"), "Loudness analysis failed". */
    void push (juce::AudioBuffer<float> const& block, int n);

    /** Completes the analysis (and, with content, classifies it). Call once, after the last block.
        @throws Cancelled from the classification. */
    Analysis finish (std::atomic<bool>& cancel);

private:
    struct State;
    std::unique_ptr<State> state;
};

/** Engine::analyze with the true peak read as asked. */
Analysis analyzeFile (juce::File const& file, std::atomic<bool>& cancel, ProgressCallback const& progress,
                      bool withContent, TruePeakReading reading, double windowPeakFloorDb = ceilingMinimum);

/** Integrated loudness (and whole RMS) of blocks as they are written: the only measurement of the
    leveled audio that the next step reads. */
class IntegratedMeter
{
public:
    IntegratedMeter (int numChannels, double sampleRate)
        : channels (numChannels)
        , meter ((unsigned) numChannels, (unsigned long) sampleRate, EBUR128_MODE_I)
        , interleaved ((size_t) numChannels * blockFrames)
    {
    }

    void add (juce::AudioBuffer<float> const& buffer, int n)
    {
        for (int c = 0; c < channels; ++c)
        {
            float const* x = buffer.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                interleaved[(size_t) (i * channels + c)] = x[i];
                squares += (double) x[i] * x[i];
            }
        }
        samples += (double) n * channels;
        meter.add (interleaved.data(), (size_t) n);
    }

    double integrated() const { return meter.integrated(); }

    /** RMS of every sample added, all channels, dBFS (-100 for none or silence). */
    double rmsDb() const
    {
        double const power = samples > 0.0 ? squares / samples : 0.0;
        return power > 1e-20 ? 10.0 * std::log10 (power) : -100.0;
    }

private:
    int channels;
    detail::LoudnessMeter meter;
    std::vector<float> interleaved;
    double squares = 0.0, samples = 0.0;
};

/** Integrated loudness (LUFS, -100 when unmeasurable) of a whole file, read once with only that
    measurement: the value Engine::analyze gives, at a fraction of the cost. rmsDb, when given,
    receives the file's whole RMS (all channels, dBFS).
    @throws Cancelled, std::runtime_error "Audio decode failed" and the reader's messages. */
double integratedLoudness (juce::File const& file, std::atomic<bool>& cancel,
                           ProgressCallback const& progress, double* rmsDb = nullptr);

} // namespace vantorell::detail
