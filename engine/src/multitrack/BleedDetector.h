#pragma once

#include "vantorell/Records.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <complex>
#include <vector>

namespace vantorell::detail
{

/** Tells, for every 100 ms window of a multi-track session, which tracks carry mostly another
    track's voice (bleed) rather than their own.

    A microphone hears the other speakers later than their own microphones do, as sound travels.
    Each window of a track (mono, decimated to 6 kHz by averaging 8 frames) is correlated with
    every other track over lags of up to 80 ms either way; the window is bleed of that other
    track when the normalised correlation reaches 0.5 at a lag where the other track leads, and is
    higher there than at any lag where it trails. When the best lag lies within one 6 kHz sample of
    zero the direction is unclear, and the window is bleed only when the other track is at least
    6 dB louder there. A track's own voice over another speaker's pickup correlates weakly (the
    pickup is a small share of its energy) and stays its own. Each window of a track is compared
    with the four loudest other tracks in it.

    The sample rate is 48000 Hz; the tracks are read onto the session timeline (offsets and drift
    applied) before they are given. Not thread-safe. */
class BleedDetector
{
public:
    /** Frames of one decision window: 100 ms at 48 kHz, the analysis window length. */
    static constexpr int windowFrames = (int) (analysisWindowSeconds * 48000.0 + 0.5);

    /** @param tracks  number of tracks passed to every push() call, at least 0 */
    explicit BleedDetector (int tracks);

    /** Adds the next numSamples frames of the session (blocks in time order, without gaps).
        @param references  one buffer per track in construction order, one or two channels,
                           at least numSamples frames each
        @throws Cancelled when cancel is raised (checked once per call) */
    void push (std::vector<juce::AudioBuffer<float>> const& references, int numSamples,
               std::atomic<bool>& cancel);

    /** Decides the windows still open (the session's end, heard as silence beyond it) and returns,
        per track, one flag per 100 ms session window from the session start: true where the
        track's window is another track's bleed. Call once, after the last push(). */
    std::vector<std::vector<bool>> finish();

private:
    void decideReadyWindows (bool atEnd);
    void decideWindow (long long window);
    /** The track's decimated samples [from, from + count), zeros outside what was pushed. */
    void copySamples (size_t track, long long from, int count, std::vector<float>& out) const;

    size_t count;
    juce::dsp::FFT transform;
    std::vector<std::vector<float>> history; // decimated samples from historyStart on, per track
    long long historyStart = 0;              // decimated index of history[t][0]
    std::vector<double> partialSum;          // sum of the frames of the incomplete decimation group
    int partialFrames = 0;                   // frames in that group, 0..7
    long long nextWindow = 0;                // first window not decided yet
    long long framesPushed = 0;
    std::vector<std::vector<bool>> bleed;

    // Working memory of one window.
    std::vector<std::vector<std::complex<float>>> ownSpectrum, contextSpectrum;
    std::vector<std::vector<double>> contextPrefix; // prefix energies of each track's context
    std::vector<double> ownEnergy;                  // energy of each track's window
    std::vector<std::complex<float>> fftIn, product, correlation;
    std::vector<float> samples;
    std::vector<size_t> order; // tracks by the window's energy, loudest first
};

} // namespace vantorell::detail
