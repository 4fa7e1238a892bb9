#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <complex>
#include <vector>

namespace vantorell
{

/** Lowers the gain of voice tracks whose microphones mostly carry a quieter, delayed copy of a
    louder track ("bleed"), block by block inside the multi-track mixing loop.

    Bleed is detected on the unprocessed recordings (references) and the resulting gains are
    applied to the leveled voices (targets). Two detectors run side by side: a waveform
    correlation within the current block for copies delayed by up to 80 ms, and a correlation of
    256-frame level envelopes over the last 2.7 s for copies delayed by up to 0.7 s. A detected
    track is pulled towards the floor of the strength with a 12 ms attack; it recovers with a
    40 ms time constant while it carries signal of its own, otherwise with 180 ms.

    The sample rate is 48000 Hz. All memory is allocated in the constructor; process() does not
    allocate. Not thread-safe: one reducer belongs to one mixing loop on one thread.
*/
class BleedReducer
{
public:
    /** @param tracks    number of voice tracks passed to every process() call, at least 0
        @param strength  0 "Off", 1 "Gentle" (-6 dB floor), 2 "Balanced" (-12 dB),
                         3 "Strong" (-18 dB); clamped to 0..3 */
    BleedReducer (int tracks, int strength);

    /** Reduces bleed in one block of the session.

        Blocks must come in time order without gaps; gains and envelopes carry over between calls.
        Nothing happens (no gain, no state change) when the strength is 0 or fewer than two
        references are given.

        @param references  one buffer per track, in construction order: the unprocessed recordings,
                           only read
        @param targets     one buffer per track, in the same order: the leveled voices; the first
                           numSamples frames of every channel are multiplied by the track's
                           smoothed gain and the buffer is marked as not clear
        @param numSamples  valid frames at the start of every buffer, 0..8192
        @param cancel      checked at the start and before each comparison of two tracks
        @throws Cancelled when the cancel flag is raised */
    void process (std::vector<juce::AudioBuffer<float>> const& references,
                  std::vector<juce::AudioBuffer<float>>& targets, int numSamples, std::atomic<bool>& cancel);

    /** The gain last applied to a track (linear, 1.0 before the first block). */
    double gain (int track) const { return gainState.at ((size_t) track); }

    /** RMS levels (linear) of the track's recent 256-frame reference chunks, oldest first, at most
        512 values. */
    std::vector<double> const& envelope (int track) const { return envelopeHistory.at ((size_t) track); }

    /** Largest block length process() accepts, in frames. */
    static constexpr int maxBlock = 8192;

    /** Linear floor gain of each strength: 1 (0 dB), 0.501187 (-6), 0.251189 (-12), 0.125893 (-18). */
    static constexpr std::array<double, 4> floorGain{ 1.0, 0.501187, 0.251189, 0.125893 };

private:
    /** Per-track block features, recomputed for every block. */
    struct Features
    {
        std::vector<float> decimated;              // 1024 mean-free decimated values
        std::vector<double> prefix;                // 1025 prefix energies, prefix[0] = 0
        std::vector<std::complex<float>> spectrum; // 2048 bins
        double energy = 0.0;                       // prefix[1024]
    };

    void computeFeatures (juce::AudioBuffer<float> const& reference, int numSamples, Features& f);
    void appendEnvelope (juce::AudioBuffer<float> const& reference, int numSamples,
                         std::vector<double>& history) const;
    double waveformMatch (int victim, std::atomic<bool>& cancel);
    double envelopeMatch (int victim, std::atomic<bool>& cancel) const;
    void applyGain (juce::AudioBuffer<float>& target, int numSamples, int track);

    int strength;
    juce::dsp::FFT transform;
    std::vector<double> gainState;
    std::vector<std::vector<double>> envelopeHistory;

    // Working memory, sized once.
    std::vector<Features> features;
    std::vector<double> envelopeEnergy;
    std::vector<int> envelopeOrder, waveformOrder;
    std::vector<double> targetGain, releaseTime; // per block: G and the release time constant (s)
    std::vector<std::complex<float>> fftInput, crossSpectrum, correlation;
    std::vector<float> gainRamp;
};

} // namespace vantorell
