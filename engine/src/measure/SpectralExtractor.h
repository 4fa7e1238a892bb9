#pragma once

#include "vantorell/Records.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace vantorell
{

/** Turns a stream of sample frames into one SpectralFeatures summary per analysis window.

    Frames of 2^round(log2(0.05 * sampleRate)) samples (clamped to 256..8192), Hann-windowed,
    zero-padded to twice their length (so the autocorrelation is linear, not circular) and
    advanced by half a frame (about 25 ms). Allocates only in the constructor. Single-threaded.
*/
class SpectralExtractor
{
public:
    /** @param sampleRate  Hz, above 0. */
    explicit SpectralExtractor (double sampleRate);

    /** One sample frame: first and last channel (the same sample twice for mono). */
    void push (float first, float last) noexcept
    {
        ring[(size_t) writePos] = (first + last) * 0.5f;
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

    /** Frame length in samples (half the FFT size). */
    int frameSize() const noexcept { return size; }
    /** Frame advance in samples. */
    int hopSize() const noexcept { return hop; }

private:
    void frame() noexcept;
    double envelopeModulation() const noexcept;

    struct MelBand
    {
        int firstBin = 0;
        std::vector<float> weights;
    };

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
    int pitchBinTop = 0;
    int pitchBinBottom = 1;
    double powerScale = 1.0;
    int shortestLag = 1;
    int longestLag = 1;
    juce::dsp::FFT fft;
    std::vector<float> ring, work, window, lagNorm;
    std::vector<double> previous, power;
    std::vector<MelBand> mel;
    std::vector<double> melLog;
    std::vector<double> dct;      // cepstrum x band cosine table
    std::vector<double> envelope; // frame levels of the last second, dB, a ring
    std::vector<double> envelopeWindow, envelopeCos, envelopeSin;
    int envelopePos = 0;
    int envelopeFilled = 0;
    bool hasPrevious = false;
    double sumSpeech = 0, sumLow = 0, sumHigh = 0, sumFlatness = 0, sumPeak = 0, sumFlux = 0;
    double sumHarmonicity = 0, sumCentroid = 0;
    int voicedFrames = 0;
    std::array<double, 12> sumCepstrum{};
    double sumMid = 0, sumSide = 0;
};

} // namespace vantorell
