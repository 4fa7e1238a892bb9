#pragma once

#include "denoise/HumDetector.h"
#include "denoise/NoiseReducer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <complex>
#include <vector>

namespace vantorell::detail
{

/** Removes the harmonics of a HumProfile by subtracting them: each harmonic is followed as a
    sinusoid whose amplitude and phase are fitted over about two seconds, and whose frequency is
    the profile's fundamental times the harmonic's number, corrected by the drift the harmonics
    show together (the phase each turns by in a tenth of a second, over two seconds, the clearer
    harmonics weighing more). The fit is a weighted least-squares one: each 5 ms step weighs by
    the inverse of its harmonic's band energy (a voice passing through the band counts for
    little), and where the recording has pauses, a step under a voice or music counts a hundredth
    of one in a pause, so the hum is measured where it stands alone and carried under the voices
    by its drift. What is taken from the recording is that sinusoid alone: a band about two thirds
    of a hertz wide around each harmonic, with no phase turned anywhere, so a voice keeps its
    waveform and its low band. Every harmonic from the fundamental to the profile's highest is
    fitted (one the detector missed under a voice included).

    The output is delayed by latency() frames. Not thread-safe; one remover belongs to one stream
    of blocks. */
class HumRemover
{
public:
    /** @param profile        what to remove; without harmonics process() changes nothing
        @param sampleRate     Hz, > 0
        @param channels       channels of every block passed to process(), 1 or 2; each channel has
                              its own amplitudes and phases, the drift is shared
        @param passages       what each window of the recording holds; empty or without a pause:
                              every step weighs alike
        @param windowSeconds  length of one passage window, s (> 0)
        @param startFrame     recording frame of the first frame passed to process(), >= 0 (a
                              remover may run over a stretch of the recording) */
    HumRemover (HumProfile profile, double sampleRate, int channels, std::vector<Passage> passages = {},
                double windowSeconds = 0.1, juce::int64 startFrame = 0);

    /** True when the audio is changed. */
    bool active() const noexcept { return ! harmonics.empty(); }

    /** Frames between an input sample and its output in process(); 0 when not active(). It is
        also how far the fit reaches back and ahead of a frame. */
    int latency() const noexcept { return active() ? delay : 0; }

    /** Removes the hum from the first n frames of every channel of block in place, delayed by
        latency() (the first latency() output frames are silence). Blocks must come in time order
        from the start of the recording without gaps. */
    void process (juce::AudioBuffer<float>& block, int n);

private:
    using Complex = std::complex<double>;

    void startStep();
    void finishStep();
    void synthesiseUpTo (double centreFrame);
    Complex& at (std::vector<Complex>& v, juce::int64 step, size_t c, size_t h) noexcept;
    double stepWeight (juce::int64 step) const noexcept;
    double fittedEnergy (size_t c, size_t h) const noexcept;
    double& weightAt (std::vector<double>& v, juce::int64 step, size_t c, size_t h) noexcept;

    HumProfile profile;
    double rate;
    int channels;
    std::vector<int> harmonics;
    std::vector<Passage> passages; // empty: every step weighs alike
    double windowSeconds;
    juce::int64 firstFrame;
    int step = 1;                              // frames per analysis step
    int reach = 0, lag = 0, span = 0, box = 0; // in steps: the tracker's band, its lag, the drift's
                                               // window and the fit's half-boxes
    int delay = 0;                             // frames
    size_t ringSteps = 0, ringFrames = 0;      // powers of two

    // Per step (ring of ringSteps), per channel and harmonic: the recording moved down by the
    // harmonic's nominal phase and summed over the step; the same over the tracker's band; the
    // same corrected by the drift; the first box's sum; the fitted amplitude.
    std::vector<Complex> sums, banded, corrected, boxed, amplitude;
    std::vector<double> weights, boxedWeights; // each step's weight in the fit, and the first box's sum
    std::vector<double> bandEnergy, smoothedEnergy, loudness; // the band's energy, smoothed once, twice
    // Per step and harmonic, over channels: the band's turn over one lag, weighted, and its weight.
    std::vector<Complex> turns;
    std::vector<double> energies;
    std::vector<double> fundamentalPhase, stepAdvance, drift; // per step: rad at the step's centre,
                                                              // rad to the next centre, rad of drift
    std::vector<Complex> bandSum, boxSum, fitSum;             // running sums, per channel and harmonic
    std::vector<double> boxWeightSum, fitWeightSum, loudSum, smoothSum;
    double leastEnergy = 0.0; // added to every band's energy before it weighs
    // A band weighs as if at least as loud as the hum last fitted in it (per channel and
    // harmonic), so that a voice cancelling the hum for a moment does not weigh the most.
    std::vector<Complex> fitted;
    double bandScale = 1.0;        // from a fitted amplitude's energy to its band's
    std::vector<Complex> turnSum;  // running sum per harmonic
    std::vector<double> energySum; // running sum per harmonic

    std::vector<std::vector<float>> recording; // per channel, ring of ringFrames input frames
    std::vector<std::vector<float>> humRing;   // per channel, the fitted hum at the same frames
    juce::int64 framesIn = 0, currentStep = 0, synthesised = 0;
    int inStep = 0;
    double phase = 0.0, omega = 0.0;  // the fundamental's nominal phase (rad) and its advance per frame
    std::vector<Complex> rotor, turn; // per harmonic: e^{-i k phase} and its advance per frame
};

} // namespace vantorell::detail
