#include "denoise/HumRemover.h"

#include <algorithm>
#include <cmath>

namespace vantorell::detail
{
namespace
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
// The recording is moved down by each harmonic and summed over steps this long, s: short enough
// that the hum's phase turns little within one, long enough to keep the work per step small.
constexpr double stepSeconds = 0.005;
// The tracker sees each harmonic through a band this many seconds long on each side (a box of
// 0.2 s, about 5 Hz wide): wide enough to keep a harmonic whose fundamental is off by a tenth of
// a hertz, narrow enough that a voice's harmonics mostly pass it by.
constexpr double bandSeconds = 0.1;
// The drift is the phase a harmonic's band turns by in this long, s. At the 16th harmonic an
// error of 0.3 Hz in the fundamental still turns it by less than half a turn.
constexpr double lagSeconds = 0.1;
// ... measured over this long on each side, s: the mains drifts by hundredths of a hertz per
// second at most, so over a few seconds its frequency moves in a straight line.
constexpr double driftSeconds = 1.0;
// The fitted amplitude is the mean over two boxes of this length each (a triangle twice as long),
// s: about 0.7 Hz of the recording around each harmonic is taken with it.
constexpr double fitSeconds = 1.0;
// A harmonic weighs in the drift by its signal-to-noise ratio in the band (from how steadily its
// phase turns); the drift is shrunk towards none as if one more harmonic said so at this ratio.
constexpr double noDriftWeight = 1.0;
// ... and a ratio above this counts as this (a harmonic alone in its band).
constexpr double largestRatio = 1000.0;
// Weights stop growing where a band is this quiet, dBFS: digital silence is not a clearer hum, and
// the running sums of the weights keep within a double's precision.
constexpr double quietestHumDb = -100.0;
// Where the recording has pauses, a step under a voice or music weighs this much against one in
// a pause: the hum is fitted where it stands alone, and carried under the voices by its drift.
constexpr double voiceWeight = 0.01;
// Harmonics are only removed below this share of the sample rate.
constexpr double highestShareOfRate = 0.45;

size_t powerOfTwoAtLeast (size_t n)
{
    size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

double wrapped (double radians) noexcept
{
    return radians - twoPi * std::floor (radians / twoPi + 0.5);
}
} // namespace

HumRemover::HumRemover (HumProfile p, double sampleRate, int channelCount, std::vector<Passage> windows,
                        double windowLength, juce::int64 startFrame)
    : profile (std::move (p))
    , rate (sampleRate)
    , channels (std::max (channelCount, 0))
    , passages (std::move (windows))
    , windowSeconds (windowLength > 0.0 ? windowLength : 0.1)
    , firstFrame (startFrame)
{
    if (std::find (passages.begin(), passages.end(), Passage::Pause) == passages.end())
        passages.clear();
    if (profile.mainsHz <= 0.0 || rate <= 0.0 || channels == 0)
        return;
    // Every harmonic up to the highest found: one the detector missed under a voice is fitted all
    // the same, and where there is none the fit takes no more than its narrow band.
    int const highest = profile.harmonics.empty()
                            ? 0
                            : *std::max_element (profile.harmonics.begin(), profile.harmonics.end());
    for (int k = 1; k <= highest; ++k)
        if (k * (profile.mainsHz + 2.0) < highestShareOfRate * rate)
            harmonics.push_back (k);
    if (harmonics.empty())
        return;

    step = std::max (1, (int) std::lround (stepSeconds * rate));
    double const stepLength = (double) step / rate;
    reach = std::max (1, (int) std::lround (bandSeconds / stepLength));
    lag = 2 * std::max (1, (int) std::lround (lagSeconds / stepLength / 2.0));
    span = std::max (1, (int) std::lround (driftSeconds / stepLength));
    box = std::max (1, (int) std::lround (fitSeconds / stepLength / 2.0));
    int const behind = 3 * reach + lag / 2 + span + 2 * box; // steps from the newest sum to the newest fit
    delay = (behind + 2) * step;
    ringSteps = powerOfTwoAtLeast ((size_t) (4 * reach + lag + 2 * span + 4 * box + 16));
    ringFrames = powerOfTwoAtLeast ((size_t) (delay + 4 * step));

    size_t const perStep = ringSteps * (size_t) channels * harmonics.size();
    for (auto* v : { &sums, &banded, &corrected, &boxed, &amplitude })
        v->assign (perStep, Complex{});
    turns.assign (ringSteps * harmonics.size(), Complex{});
    energies.assign (ringSteps * harmonics.size(), 0.0);
    fundamentalPhase.assign (ringSteps, 0.0);
    stepAdvance.assign (ringSteps, 0.0);
    drift.assign (ringSteps, 0.0);
    for (auto* v : { &weights, &boxedWeights, &bandEnergy, &smoothedEnergy, &loudness })
        v->assign (perStep, 0.0);
    for (auto* v : { &bandSum, &boxSum, &fitSum })
        v->assign ((size_t) channels * harmonics.size(), Complex{});
    for (auto* v : { &boxWeightSum, &fitWeightSum, &loudSum, &smoothSum })
        v->assign ((size_t) channels * harmonics.size(), 0.0);
    double const quietest = std::pow (10.0, quietestHumDb / 20.0) * step * (2 * reach + 1);
    leastEnergy = quietest * quietest;
    bandScale = std::pow ((double) step * (2 * reach + 1), 2.0);
    fitted.assign ((size_t) channels * harmonics.size(), Complex{});
    turnSum.assign (harmonics.size(), Complex{});
    energySum.assign (harmonics.size(), 0.0);
    recording.assign ((size_t) channels, std::vector<float> (ringFrames, 0.0f));
    humRing.assign ((size_t) channels, std::vector<float> (ringFrames, 0.0f));
    rotor.assign (harmonics.size(), Complex (1.0, 0.0));
    turn.assign (harmonics.size(), Complex (1.0, 0.0));
    startStep();
}

HumRemover::Complex& HumRemover::at (std::vector<Complex>& v, juce::int64 s, size_t c, size_t h) noexcept
{
    auto const slot = (size_t) (s & (juce::int64) (ringSteps - 1));
    return v[(slot * (size_t) channels + c) * harmonics.size() + h];
}

double HumRemover::stepWeight (juce::int64 s) const noexcept
{
    if (passages.empty())
        return 1.0;
    double const seconds = ((double) s * step + 0.5 * (step - 1) + (double) firstFrame) / rate;
    auto const w = (juce::int64) std::floor (seconds / windowSeconds);
    bool const pause = w >= 0 && w < (juce::int64) passages.size() && passages[(size_t) w] == Passage::Pause;
    return pause ? 1.0 : voiceWeight;
}

double HumRemover::fittedEnergy (size_t c, size_t h) const noexcept
{
    return std::norm (fitted[c * harmonics.size() + h]) * bandScale;
}

double& HumRemover::weightAt (std::vector<double>& v, juce::int64 s, size_t c, size_t h) noexcept
{
    auto const slot = (size_t) (s & (juce::int64) (ringSteps - 1));
    return v[(slot * (size_t) channels + c) * harmonics.size() + h];
}

void HumRemover::startStep()
{
    auto const slot = [this] (juce::int64 s) { return (size_t) (s & (juce::int64) (ringSteps - 1)); };
    double const centre = (double) currentStep * step + 0.5 * (step - 1);
    double const previousOmega = omega;
    omega = twoPi * profile.fundamentalAt (std::max (0.0, (centre + (double) firstFrame) / rate)) / rate;
    phase = wrapped (phase);
    fundamentalPhase[slot (currentStep)] = phase + omega * 0.5 * (step - 1);
    if (currentStep == 0)
    {
        // Before the recording the hum is taken to run on at its first frequency.
        fundamentalPhase[slot (-1)] = fundamentalPhase[0] - omega * step;
        stepAdvance[slot (-1)] = omega * step;
    }
    else
        stepAdvance[slot (currentStep - 1)] = previousOmega * 0.5 * (step + 1) + omega * 0.5 * (step - 1);
    for (size_t h = 0; h < harmonics.size(); ++h)
    {
        double const k = harmonics[h];
        rotor[h] = std::polar (1.0, -k * phase);
        turn[h] = std::polar (1.0, -k * omega);
        for (size_t c = 0; c < (size_t) channels; ++c)
            at (sums, currentStep, c, h) = Complex{};
    }
}

void HumRemover::finishStep()
{
    size_t const count = harmonics.size();
    auto const slot = [this] (juce::int64 s) { return (size_t) (s & (juce::int64) (ringSteps - 1)); };
    juce::int64 const newest = currentStep;

    // Each harmonic over the tracker's band, centred reach steps back.
    juce::int64 const bandStep = newest - reach;
    for (size_t c = 0; c < (size_t) channels; ++c)
        for (size_t h = 0; h < count; ++h)
        {
            size_t const i = c * count + h;
            auto& sum = bandSum[i];
            sum += at (sums, newest, c, h) - at (sums, newest - 2 * reach - 1, c, h);
            at (banded, bandStep, c, h) = sum;
            // The band's energy, smoothed by two more boxes of the band's length: tones beside the
            // harmonic (a voice's, the next harmonic's) beat in it, and weights that followed the
            // beat would bring them in.
            double const energy = std::norm (sum);
            weightAt (bandEnergy, bandStep, c, h) = energy;
            loudSum[i] += energy - weightAt (bandEnergy, bandStep - 2 * reach - 1, c, h);
            double const once = loudSum[i] / (2 * reach + 1);
            weightAt (smoothedEnergy, bandStep - reach, c, h) = once;
            smoothSum[i] += once - weightAt (smoothedEnergy, bandStep - 3 * reach - 1, c, h);
            weightAt (loudness, bandStep - 2 * reach, c, h) = smoothSum[i] / (2 * reach + 1);
        }

    // How far each harmonic's band turns in one lag, summed over the drift's window.
    juce::int64 const turnStep = bandStep - 2 * reach - lag;
    for (size_t h = 0; h < count; ++h)
    {
        Complex t{};
        double instant = 0.0, e = 0.0, hum = 0.0;
        for (size_t c = 0; c < (size_t) channels; ++c)
        {
            Complex const early = at (banded, turnStep, c, h), late = at (banded, turnStep + lag, c, h);
            t += late * std::conj (early);
            instant += 0.5 * (std::norm (early) + std::norm (late));
            e += weightAt (loudness, turnStep + lag / 2, c, h);
            hum += fittedEnergy (c, h);
        }
        e = leastEnergy + std::max (e, hum);
        // Each lag's turn as a phasor of at most unit length, weighing by the inverse of the band's
        // smoothed energy: where a voice passes through the band, it counts for little.
        size_t const i = slot (turnStep) * count + h, old = slot (turnStep - 2 * span - 1) * count + h;
        double const w =
            turnStep < 0 ? 0.0 : std::min (stepWeight (turnStep), stepWeight (turnStep + lag)) / e;
        turns[i] = w * t / (leastEnergy + instant);
        energies[i] = w;
        turnSum[h] += turns[i] - turns[old];
        energySum[h] += energies[i] - energies[old];
    }

    // The fundamental's drift from the nominal track: a weighted least-squares fit of the turns
    // (harmonic k turns k times as far), the clearer harmonics weighing more.
    juce::int64 const driftStep = turnStep - span + lag / 2;
    double weighted = 0.0, total = noDriftWeight;
    for (size_t h = 0; h < count; ++h)
    {
        double const k = harmonics[h];
        double const coherence =
            energySum[h] > 0.0 ? std::min (1.0, std::abs (turnSum[h]) / energySum[h]) : 0.0;
        double const ratio = std::min (largestRatio, coherence / std::max (1e-9, 1.0 - coherence));
        weighted += ratio * k * std::arg (turnSum[h]);
        total += ratio * k * k;
    }
    drift[slot (driftStep)] = wrapped (drift[slot (driftStep - 1)] + weighted / total / lag);

    // The harmonics moved down by the drift as well, then fitted by two boxes in turn, each step
    // weighing by the inverse of its band's energy (a weighted least-squares fit that a passing
    // voice hardly moves).
    juce::int64 const boxStep = driftStep - box, fitStep = boxStep - box;
    for (size_t h = 0; h < count; ++h)
    {
        Complex const undrift = std::polar (1.0, -(double) harmonics[h] * drift[slot (driftStep)]);
        for (size_t c = 0; c < (size_t) channels; ++c)
        {
            size_t const i = c * count + h;
            double const loud =
                leastEnergy + std::max (weightAt (loudness, driftStep, c, h), fittedEnergy (c, h));
            double w = driftStep < 0 ? 0.0 : stepWeight (driftStep) / loud;
            auto& value = at (corrected, driftStep, c, h);
            value = w * at (sums, driftStep, c, h) * undrift;
            weightAt (weights, driftStep, c, h) = w;
            boxSum[i] += value - at (corrected, driftStep - 2 * box - 1, c, h);
            boxWeightSum[i] += w - weightAt (weights, driftStep - 2 * box - 1, c, h);
            at (boxed, boxStep, c, h) = boxSum[i];
            weightAt (boxedWeights, boxStep, c, h) = boxWeightSum[i];
            fitSum[i] += boxSum[i] - at (boxed, boxStep - 2 * box - 1, c, h);
            fitWeightSum[i] += boxWeightSum[i] - weightAt (boxedWeights, boxStep - 2 * box - 1, c, h);
            fitted[i] = fitWeightSum[i] > 0.0 ? fitSum[i] / (fitWeightSum[i] * (double) step) : Complex{};
            at (amplitude, fitStep, c, h) = fitted[i];
        }
    }
    synthesiseUpTo ((double) fitStep * step + 0.5 * (step - 1));
}

void HumRemover::synthesiseUpTo (double centreFrame)
{
    size_t const count = harmonics.size();
    auto const slot = [this] (juce::int64 s) { return (size_t) (s & (juce::int64) (ringSteps - 1)); };
    auto const end = (juce::int64) std::ceil (centreFrame);
    while (synthesised < end)
    {
        // Between the centres of step m and m + 1, amplitude and phase move in straight lines.
        auto const m = (juce::int64) std::floor (((double) synthesised - 0.5 * (step - 1)) / step);
        double const centre = (double) m * step + 0.5 * (step - 1);
        juce::int64 const until = std::min (end, (juce::int64) std::ceil (centre + step));
        int const n = (int) (until - synthesised);
        double const offset = (double) synthesised - centre;
        for (auto& ring : humRing)
            for (juce::int64 f = synthesised; f < until; ++f)
                ring[(size_t) (f & (juce::int64) (ringFrames - 1))] = 0.0f;
        for (size_t h = 0; h < count; ++h)
        {
            double const k = harmonics[h];
            double const start = k * (fundamentalPhase[slot (m)] + drift[slot (m)]);
            double const advance =
                k * (stepAdvance[slot (m)] + wrapped (drift[slot (m + 1)] - drift[slot (m)])) / step;
            Complex const rotate = std::polar (1.0, advance);
            for (size_t c = 0; c < (size_t) channels; ++c)
            {
                Complex const a0 = at (amplitude, m, c, h), a1 = at (amplitude, m + 1, c, h);
                Complex const slope = (a1 - a0) / (double) step;
                Complex a = a0 + slope * offset;
                Complex q = std::polar (1.0, start + advance * offset);
                auto& ring = humRing[c];
                for (int i = 0; i < n; ++i)
                {
                    auto const f = (size_t) ((synthesised + i) & (juce::int64) (ringFrames - 1));
                    ring[f] += (float) (2.0 * (a.real() * q.real() - a.imag() * q.imag()));
                    a += slope;
                    q *= rotate;
                }
            }
        }
        synthesised = until;
    }
}

void HumRemover::process (juce::AudioBuffer<float>& block, int n)
{
    if (! active())
        return;
    size_t const count = harmonics.size();
    int const present = std::min (block.getNumChannels(), channels);
    auto const mask = (juce::int64) (ringFrames - 1);
    Complex* current = &at (sums, currentStep, 0, 0); // this step's sums, channel by channel
    for (int i = 0; i < n; ++i)
    {
        auto const slot = (size_t) (framesIn & mask);
        for (int c = 0; c < channels; ++c)
        {
            float const x = block.getReadPointer (std::min (c, present - 1))[i];
            recording[(size_t) c][slot] = x;
            Complex* into = current + (size_t) c * count;
            for (size_t h = 0; h < count; ++h)
                into[h] += (double) x * rotor[h];
        }
        for (size_t h = 0; h < count; ++h)
            rotor[h] *= turn[h];
        phase += omega;
        ++framesIn;
        if (++inStep == step)
        {
            finishStep();
            ++currentStep;
            inStep = 0;
            startStep();
            current = &at (sums, currentStep, 0, 0);
        }
        juce::int64 const out = framesIn - 1 - delay;
        for (int c = 0; c < present; ++c)
        {
            float value = 0.0f;
            if (out >= 0)
            {
                auto const o = (size_t) (out & mask);
                value = recording[(size_t) c][o] - (out < synthesised ? humRing[(size_t) c][o] : 0.0f);
            }
            block.getWritePointer (c)[i] = value;
        }
    }
}

} // namespace vantorell::detail
