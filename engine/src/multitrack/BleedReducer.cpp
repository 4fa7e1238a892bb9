/*
 * Lowers a track's gain while it seems to carry sound picked up from a louder track. process()
 * first computes block features and level histories of all references, then asks waveformMatch()
 * and envelopeMatch() how closely a louder track explains each one, turns the answers into a
 * target gain and lets applyGain() glide the target buffers towards it. The waveform test sees the
 * current block only; the envelope test compares levels over up to 512 chunks. Level histories and
 * gains carry over between calls, so blocks must come in time order, each no longer than maxBlock.
 */
#include "multitrack/BleedReducer.h"

#include "core/Cancellation.h"
#include "vantorell/Engine.h"

#include <algorithm>
#include <cmath>

namespace vantorell
{
namespace
{
constexpr double sampleRate = 48000.0;

// Waveform test: 48 kHz decimated to 6 kHz by averaging 8 frames.
constexpr int decimation = 8;
constexpr int decimatedLength = BleedReducer::maxBlock / decimation; // 1024
constexpr int fftOrder = 11;
constexpr int fftSize = 1 << fftOrder; // zero padding keeps the correlation free of wrap-around
constexpr int maxWaveformLag = 480;    // 80 ms at 6 kHz
// An energy ratio, about 4 dB: only a track this much stronger can count as the source.
constexpr double waveformLouder = 2.5;
constexpr double minOverlapShare = 0.45;
constexpr double silentBlockEnergy = 1e-10; // per decimated value
constexpr double minOverlapEnergy = 1e-9;
constexpr int maxCompared = 4;

// Envelope test.
constexpr int chunkFrames = 256;
// 2.73 s of chunks; below minHistory (1.37 s) envelopeMatch() reports no match.
constexpr size_t historyLength = 512;
constexpr size_t minHistory = 256;
constexpr int maxEnvelopeLag = 131; // 0.699 s of chunks
constexpr double envelopeLouder = 16.0;
constexpr double minEnvelopeEnergy = 1e-10;
// Variance over mean square: 0.04 asks for a standard deviation of at least a fifth of the RMS
// value.
constexpr double minVariationShare = 0.04;
constexpr double envelopeCorrelationStart = 0.88;
constexpr double envelopeCorrelationSpan = 0.1;
constexpr int confirmValues = 32;
constexpr int minConfirmPairs = 16;
// An energy ratio: the victim may reach 1.5 times the predicted level.
constexpr double maxVictimExcess = 2.25;
constexpr double minPredictedEnergy = 1e-12;

// Gains.
constexpr double waveformCorrelationStart = 0.85;
constexpr double waveformCorrelationSpan = 0.13;
constexpr double ownSignalCorrelation = 0.5;
constexpr double ownSignalEnergy = 1e-8; // per decimated value
constexpr double slowReleaseSeconds = 0.18;
constexpr double fastReleaseSeconds = 0.04;
constexpr double attackFactor = 0.9982653950580322; // exp (-1 / 576): 12 ms at 48 kHz
} // namespace

// The initialisers that read gainState.size() need gainState declared before their members, since
// C++ initialises members in declaration order.
BleedReducer::BleedReducer (int tracks, int strengthIn)
    : strength (juce::jlimit (0, 3, strengthIn))
    , transform (fftOrder)
    , gainState ((size_t) std::max (tracks, 0), 1.0)
    , envelopeHistory ((size_t) std::max (tracks, 0))
    , features ((size_t) std::max (tracks, 0))
    , envelopeEnergy (gainState.size())
    , envelopeOrder (gainState.size())
    , waveformOrder (gainState.size())
    , targetGain (gainState.size())
    , releaseTime (gainState.size())
    , fftInput ((size_t) fftSize)
    , crossSpectrum ((size_t) fftSize)
    , correlation ((size_t) fftSize)
    , gainRamp ((size_t) maxBlock)
{
    // A block adds at most 32 chunks before the oldest are dropped, so the history never reallocates.
    for (auto& h : envelopeHistory)
        h.reserve (historyLength + (size_t) (maxBlock / chunkFrames));
    for (auto& f : features)
    {
        f.decimated.resize ((size_t) decimatedLength);
        f.prefix.resize ((size_t) decimatedLength + 1);
        f.spectrum.resize ((size_t) fftSize);
    }
}

void BleedReducer::process (std::vector<juce::AudioBuffer<float>> const& references,
                            std::vector<juce::AudioBuffer<float>>& targets, int numSamples,
                            CancelFlag& cancel)
{
    if (strength == 0 || references.size() < 2)
        return;

    size_t const count = gainState.size();
    if (references.size() != count || targets.size() != count)
    {
        jassertfalse; // one reference and one target per track, as at construction
        return;
    }

    detail::throwIfCancelled (cancel);

    int n = juce::jlimit (0, maxBlock, numSamples);
    for (size_t t = 0; t < count; ++t)
        n = std::min ({ n, references[t].getNumSamples(), targets[t].getNumSamples() });
    jassert (n == numSamples);

    for (size_t t = 0; t < count; ++t)
    {
        // Done for every track before the first test, because each test reads the other tracks'
        // features and histories.
        computeFeatures (references[t], n, features[t]);
        appendEnvelope (references[t], n, envelopeHistory[t]);

        double h = 0.0;
        for (double value : envelopeHistory[t])
            h += value * value;
        envelopeEnergy[t] = h;
    }

    for (size_t t = 0; t < count; ++t)
        envelopeOrder[t] = waveformOrder[t] = (int) t;
    std::sort (envelopeOrder.begin(), envelopeOrder.end(),
               [this] (int a, int b) { return envelopeEnergy[(size_t) a] > envelopeEnergy[(size_t) b]; });
    std::sort (waveformOrder.begin(), waveformOrder.end(),
               [this] (int a, int b) { return features[(size_t) a].energy > features[(size_t) b].energy; });

    double const lowest = floorGain[(size_t) strength];

    for (size_t l = 0; l < count; ++l)
    {
        targetGain[l] = 1.0;
        releaseTime[l] = slowReleaseSeconds;

        double const energyPerValue = features[l].energy / decimatedLength;
        // A silent track keeps the target 1 and returns to it with the slow release.
        if (energyPerValue < silentBlockEnergy)
            continue;

        // Both tests may throw Cancelled. No target buffer or gain state has changed by then, but
        // the level histories already include this block.
        double const v = waveformMatch ((int) l, cancel);
        double const g = envelopeMatch ((int) l, cancel);

        if (g > 0.0)
            targetGain[l] = 1.0 - g * (1.0 - lowest);

        // Only a track above about -80 dBFS that matches nothing recovers fast. A v from 0.5 to
        // 0.85 adds no attenuation yet keeps the slow release, which smooths over short dips of
        // the correlation.
        if (v < ownSignalCorrelation && g == 0.0 && energyPerValue > ownSignalEnergy)
            releaseTime[l] = fastReleaseSeconds;

        if (v > waveformCorrelationStart)
        {
            double const w = std::min (1.0, (v - waveformCorrelationStart) / waveformCorrelationSpan);
            // The stronger attenuation of the two tests wins. With v = 0.915, w is 0.5, so a floor
            // of 0.2 would give a gain of 0.6.
            targetGain[l] = std::min (targetGain[l], 1.0 - w * (1.0 - lowest));
        }
    }

    for (size_t t = 0; t < count; ++t)
        applyGain (targets[t], n, (int) t);
}

void BleedReducer::computeFeatures (juce::AudioBuffer<float> const& reference, int numSamples, Features& f)
{
    int const channels = reference.getNumChannels();

    double sum = 0.0;
    for (int l = 0; l < decimatedLength; ++l)
    {
        int const first = l * decimation;
        // Groups past the end of a short block have no frames and become 0 without a read beyond
        // the buffer; a partly filled group is averaged over the frames it has.
        int const frames = juce::jlimit (0, decimation, numSamples - first);
        double value = 0.0;
        if (frames > 0 && channels > 0)
        {
            for (int c = 0; c < channels; ++c)
            {
                float const* x = reference.getReadPointer (c, first);
                for (int i = 0; i < frames; ++i)
                    value += (double) x[i];
            }
            value /= (double) (channels * frames);
        }
        f.decimated[(size_t) l] = (float) value;
        sum += (double) f.decimated[(size_t) l];
    }

    double const mean = sum / decimatedLength;
    f.prefix[0] = 0.0;
    for (size_t l = 0; l < (size_t) decimatedLength; ++l)
    {
        // The energies are summed from the same rounded values that enter the FFT, so that
        // correlation and energies describe one signal.
        f.decimated[l] = (float) ((double) f.decimated[l] - mean);
        double const d = (double) f.decimated[l];
        f.prefix[l + 1] = f.prefix[l] + d * d;
    }
    f.energy = f.prefix[(size_t) decimatedLength];

    for (size_t l = 0; l < (size_t) fftSize; ++l)
        fftInput[l] = { l < (size_t) decimatedLength ? f.decimated[l] : 0.0f, 0.0f };
    transform.perform (fftInput.data(), f.spectrum.data(), false);
}

// Adds one RMS level per 256 frames, taken over all channels together. A shorter last chunk gets a
// value too: 1000 frames give 4 values, the last from 232 frames.
void BleedReducer::appendEnvelope (juce::AudioBuffer<float> const& reference, int numSamples,
                                   std::vector<double>& history) const
{
    int const channels = reference.getNumChannels();
    for (int first = 0; first < numSamples; first += chunkFrames)
    {
        int const frames = std::min (chunkFrames, numSamples - first);
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            float const* x = reference.getReadPointer (c, first);
            for (int i = 0; i < frames; ++i)
                sum += (double) x[i] * (double) x[i];
        }
        // Every track gains equally many values per block, even one without channels, so equal
        // indices mean equal times in envelopeMatch().
        history.push_back (channels > 0 ? std::sqrt (sum / (double) (channels * frames)) : 0.0);
    }
    if (history.size() > historyLength)
        history.erase (history.begin(), history.begin() + (std::ptrdiff_t) (history.size() - historyLength));
}

double BleedReducer::waveformMatch (int victim, CancelFlag& cancel)
{
    auto const& fl = features[(size_t) victim];
    double v = 0.0;
    int compared = 0;

    for (int o : waveformOrder)
    {
        if (compared == maxCompared)
            break;
        auto const& fo = features[(size_t) o];
        if (o == victim || fo.energy < waveformLouder * fl.energy)
            continue;

        detail::throwIfCancelled (cancel);
        ++compared;

        // r(k) = sum over n of d_l[n] * d_o[n + k], at index k (k + 2048 for negative k).
        for (size_t b = 0; b < (size_t) fftSize; ++b)
            crossSpectrum[b] = std::conj (fl.spectrum[b]) * fo.spectrum[b];
        transform.perform (crossSpectrum.data(), correlation.data(), true);

        for (int k = -maxWaveformLag; k <= maxWaveformLag; ++k)
        {
            // Energies of just the overlapping parts. At k = 480 the victim's values 0..543 meet
            // the other's 480..1023; at k = -480 it is the reverse.
            double const el = fl.prefix[(size_t) std::min (decimatedLength - k, decimatedLength)] -
                              fl.prefix[(size_t) std::max (-k, 0)];
            double const eo = fo.prefix[(size_t) std::min (decimatedLength + k, decimatedLength)] -
                              fo.prefix[(size_t) std::max (k, 0)];
            // Both parts need 45% of their block's energy, so that a quiet edge cannot decide the
            // match, and the other track must be louder within this overlap too. The absolute
            // minimum keeps the division below away from zero.
            if (el < minOverlapShare * fl.energy || eo < minOverlapShare * fo.energy ||
                el < minOverlapEnergy || eo < waveformLouder * el)
                continue;

            double const r = (double) correlation[(size_t) (k >= 0 ? k : k + fftSize)].real();
            // The magnitude lets a copy with inverted polarity count; the limit catches rounding
            // that lifts a perfect match above 1.
            v = std::max (v, std::min (std::abs (r) / std::sqrt (el * eo), 1.0));
        }
    }
    return v;
}

// Returns a match strength, 0..1. For each much louder track it finds the lag at which the two
// level curves run most alike, scales that track to the victim and checks the prediction against
// the latest values.
double BleedReducer::envelopeMatch (int victim, CancelFlag& cancel) const
{
    auto const& x = envelopeHistory[(size_t) victim];
    if (x.size() < minHistory)
        return 0.0;

    int const n = (int) x.size();
    double const ownEnergy = envelopeEnergy[(size_t) victim];
    double g = 0.0;
    int taken = 0;

    for (int o : envelopeOrder)
    {
        if (taken == maxCompared)
            break;
        if (o == victim || envelopeEnergy[(size_t) o] < envelopeLouder * ownEnergy)
            continue;

        detail::throwIfCancelled (cancel);
        ++taken;

        auto const& y = envelopeHistory[(size_t) o];
        if (y.size() != x.size())
            continue;

        double bestCorrelation = 0.0, scale = 0.0;
        int bestLag = 0;
        for (int p = -maxEnvelopeLag; p <= maxEnvelopeLag; ++p)
        {
            // x[i] is paired with y[i + p], so a negative p means the other track came first. With
            // at least 256 values, 125 or more pairs remain at the largest lag.
            int const lo = std::max (-p, 0), hi = std::min (n - p, n);
            if (hi <= lo)
                continue;
            double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
            for (int i = lo; i < hi; ++i)
            {
                double const a = x[(size_t) i], b = y[(size_t) (i + p)];
                sx += a;
                sy += b;
                sxx += a * a;
                syy += b * b;
                sxy += a * b;
            }
            if (sxx < minEnvelopeEnergy || syy < envelopeLouder * sxx)
                continue;

            // A constant level correlates with anything; demand real variation on both sides.
            double const m = (double) (hi - lo);
            double const varX = sxx - sx * sx / m, varY = syy - sy * sy / m;
            if (varX < minVariationShare * sxx || varY < minVariationShare * syy)
                continue;

            double const corr = (sxy - sx * sy / m) / std::sqrt (varX * varY);
            // The search starts from 0, so levels that move in opposite directions do not count;
            // on a tie the lag found first stays.
            if (corr > bestCorrelation)
            {
                bestCorrelation = corr;
                bestLag = p;
                // Least-squares factor that predicts the victim's level from the other track's at
                // this lag.
                scale = sxy / syy;
            }
        }

        if (bestCorrelation < envelopeCorrelationStart)
            continue;

        // The match must also explain the victim's most recent level, so that the gain recovers
        // as soon as its own participant speaks over the bleed.
        double victimEnergy = 0.0, predictedEnergy = 0.0;
        int pairs = 0;
        for (int i = n - confirmValues; i < n; ++i)
        {
            int const j = i + bestLag;
            // Partners beyond the newest value do not exist yet. A bestLag of 16 leaves 16 of the
            // 32 pairs, just enough; 17 leaves 15, and this track adds nothing.
            if (i < 0 || j < 0 || j >= n)
                continue;
            double const predicted = scale * y[(size_t) j];
            victimEnergy += x[(size_t) i] * x[(size_t) i];
            predictedEnergy += predicted * predicted;
            ++pairs;
        }
        // Sound of the victim's own raises its energy above 2.25 times the prediction, which drops
        // the match. If it holds, a correlation of 0.93 gives a strength of 0.5.
        if (pairs >= minConfirmPairs && predictedEnergy >= minPredictedEnergy &&
            victimEnergy <= maxVictimExcess * predictedEnergy)
            g = std::max (
                g, std::min (1.0, (bestCorrelation - envelopeCorrelationStart) / envelopeCorrelationSpan));
    }
    return g;
}

// Moves the gain towards its target sample by sample, covering about 63% of the distance per time
// constant. The last value stays in gainState, so the next block continues without a step.
void BleedReducer::applyGain (juce::AudioBuffer<float>& target, int numSamples, int track)
{
    double const goal = targetGain[(size_t) track];
    double const release = std::exp (-1.0 / (releaseTime[(size_t) track] * sampleRate));
    double s = gainState[(size_t) track];
    for (int i = 0; i < numSamples; ++i)
    {
        // A falling gain uses the 12 ms attack, a rising one the release of 180 or 40 ms that
        // process() chose.
        s = goal + (s - goal) * (goal < s ? attackFactor : release);
        gainRamp[(size_t) i] = (float) s;
    }
    gainState[(size_t) track] = s;

    // One ramp for all channels keeps their balance. It holds maxBlock values, which is why
    // process() limits n.
    for (int c = 0; c < target.getNumChannels(); ++c)
        juce::FloatVectorOperations::multiply (target.getWritePointer (c), gainRamp.data(), numSamples);
}

} // namespace vantorell
