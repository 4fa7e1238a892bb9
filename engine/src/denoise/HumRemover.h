#pragma once

#include "denoise/HumDetector.h"
#include "denoise/NoiseReducer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace vantorell::detail
{

/** Removes the harmonics of a HumProfile with narrow notches whose frequencies follow the tracked
    fundamental, only the harmonics in the profile.

    Under a voice the notches' slivers add up (about an eighteenth of a voice's energy for eight
    harmonics), more than a moderate hum costs, so where the recording has pauses the notches work
    in them and step aside under voices and music, which mask the hum (the noise reducer lowers it
    there); they then run forwards only, so that what they ring of a coming word stays after its
    onset, under it. Where the recording has no pause at all (a hum as loud as the quieter
    syllables) they work everywhere, run forwards and then backwards over spans of a few seconds so
    that they turn no phase: the voice keeps its waveform.

    The output is delayed by latency() frames. Not thread-safe; one remover belongs to one stream
    of blocks. */
class HumRemover
{
public:
    /** @param profile        what to remove; without harmonics process() is a pure delay
        @param sampleRate     Hz, > 0
        @param channels       channels of every block passed to process(), 1 or 2
        @param passages       what each window of the recording holds: the notches take their full
                              depth in pauses (from a quarter second before each) and none
                              elsewhere; empty or without a pause: full depth everywhere
        @param windowSeconds  length of one passage window, s (> 0)
        @param inputDelay     frames by which the blocks passed to process() lag the recording (a
                              stage before this one delays them), >= 0 */
    HumRemover (HumProfile profile, double sampleRate, int channels, std::vector<Passage> passages = {},
                double windowSeconds = 0.1, int inputDelay = 0);

    /** True when the audio is changed. */
    bool active() const noexcept { return ! harmonics.empty(); }

    /** Frames between an input sample and its output in process(); 0 when not active(). */
    int latency() const noexcept;

    /** Filters the first n frames of every channel of block in place, delayed by latency() (the
        first latency() output frames are silence). Blocks must come in time order from the start
        of the recording without gaps. */
    void process (juce::AudioBuffer<float>& block, int n);

private:
    struct Notch
    {
        double b0 = 1.0, b1 = 0.0, a2 = 0.0; // b2 equals b0 and a1 equals b1 in a notch
    };

    void filter (double* x, int n, juce::int64 start, bool backwards, double* states) const;
    void coefficients (double seconds, std::vector<Notch>& into) const;
    void processSpan();
    float depthTarget (juce::int64 frame) const noexcept;

    HumProfile profile;
    double rate;
    int channels;
    std::vector<int> harmonics;
    int core = 0, margin = 0;                 // frames of a span kept, and settled on each side
    std::vector<std::vector<float>> held;     // per channel: margin + core + margin input frames
    std::vector<std::vector<float>> finished; // per channel: output waiting to be handed on
    int heldFrames = 0;                       // frames in held
    juce::int64 spanStart = 0;                // recording frame of held's first frame
    size_t finishedRead = 0;                  // frames of finished already handed on
    std::vector<Passage> passages;            // empty: full depth everywhere
    double windowSeconds;
    int inputDelay;
    float depth = 1.0f;                      // share of the notches' effect in use, 0..1
    std::vector<float> depths;               // the depth over one span's kept frames
    std::vector<std::vector<double>> states; // per channel: forward notches' memory (with pauses)
    mutable std::vector<double> work;
    mutable std::vector<std::vector<Notch>> tuned; // per retuning step: one notch per harmonic
};

} // namespace vantorell::detail
