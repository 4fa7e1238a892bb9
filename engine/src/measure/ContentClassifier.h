#pragma once

#include "vantorell/Engine.h"
#include "vantorell/Records.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace vantorell
{

/** Turns a stream of sample frames into one SpectralFeatures summary per analysis window.

    Frames of 2^round(log2(0.128 * sampleRate)) samples (clamped to 512..32768), Hann-windowed,
    advanced by a quarter frame. Allocates only in the constructor. Single-threaded.
*/
class SpectralExtractor
{
public:
    /** @param sampleRate  Hz, above 0. */
    explicit SpectralExtractor (double sampleRate);

    /** One sample frame: first and last channel (the same sample twice for mono). */
    void push (float first, float last) noexcept
    {
        ring[(size_t) writePos] = first;
        writePos = (writePos + 1) & (size - 1);
        ++samplesSinceFrame;
        filled = std::min (filled + 1, size);

        float const mid = (first + last) * 0.5f;
        float const side = (first - last) * 0.5f;
        sumMid += double (mid) * double (mid);
        sumSide += double (side) * double (side);

        if (samplesSinceFrame >= hop && filled == size)
        {
            samplesSinceFrame = 0;
            frame();
        }
    }

    /** Features of everything pushed since the previous call; starts a new window. */
    SpectralFeatures takeWindow() noexcept;

    /** Frame length in samples (the FFT size). */
    int frameSize() const noexcept { return size; }
    /** Frame advance in samples. */
    int hopSize() const noexcept { return hop; }

private:
    void frame() noexcept;

    double sampleRate;
    int order;
    int size;
    int hop;
    int writePos = 0;
    int samplesSinceFrame = 0;
    int filled = 0;
    int frames = 0;
    int firstBin = 1;
    int lastBin = 0;
    juce::dsp::FFT fft;
    std::vector<float> ring, work, window;
    std::vector<double> previous;
    bool hasPrevious = false;
    double sumSpeech = 0, sumLow = 0, sumHigh = 0, sumFlatness = 0, sumPeak = 0, sumFlux = 0;
    double sumMid = 0, sumSide = 0;
};

/** Estimates how likely a window holds speech. */
class SpeechActivityDetector
{
public:
    virtual ~SpeechActivityDetector() = default;

    /** @param levelDb        the window's RMS level, dB
        @param levelSpreadDb  standard deviation of the neighbouring windows' RMS levels, dB
        @returns speech likelihood 0..1 */
    virtual double probability (SpectralFeatures const& features, double levelDb,
                                double levelSpreadDb) const = 0;
};

/** Labels every window of an analysis with a content type and confidence. */
class ContentClassifier
{
public:
    virtual ~ContentClassifier() = default;

    /** Fills content, confidence and speechProbability of every window.
        @throws std::runtime_error "Cancelled". */
    virtual void classify (Analysis& analysis, std::atomic<bool>& cancel) const = 0;
};

/** Rule-based speech likelihood from the speech band share, spectral flux, level movement and flatness. */
class HeuristicSpeechActivity : public SpeechActivityDetector
{
public:
    double probability (SpectralFeatures const& features, double levelDb,
                        double levelSpreadDb) const override;
};

/** Raw per-window rules, a five-window vote and minimum run lengths; then sets speechSeconds and
    applies the protection policy with default settings. */
class HeuristicContentClassifier : public ContentClassifier
{
public:
    void classify (Analysis& analysis, std::atomic<bool>& cancel) const override;

private:
    HeuristicSpeechActivity speech;
};

/** Display text of a content type ("Speech", "Music", "Mixed", "Effects", "Quiet / ambience",
    "Uncertain"); values outside 0..4 give "Uncertain". */

namespace detail
{
/** Raw label and confidence of window index from its neighbourhood of up to eleven windows;
    writes the window's speechProbability. */
std::pair<ContentType, double> rawContent (std::vector<Window>& windows, int index,
                                           SpeechActivityDetector const& speech);

/** Confidence-weighted vote of the raw labels of windows index-2 .. index+2; equal totals go to
    the lower enumerator. Returns the winner and min(total / 3, the raw confidence at index). */
std::pair<ContentType, double> voteContent (std::vector<ContentType> const& labels,
                                            std::vector<double> const& confidences, int index);

/** Relabels Speech runs shorter than 2 windows and Music, Mixed or Uncertain runs shorter than 5 as
    Uncertain with confidence 0.25. */
void enforceMinimumRuns (std::vector<Window>& windows);
} // namespace detail

/** Envelope settings derived from naturalness (0..100, clamped): less strength and narrower limits,
    slower times and gentler compression as it rises. */
Settings naturalSettings (Settings const& settings);

} // namespace vantorell
