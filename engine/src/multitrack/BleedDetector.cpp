/*
 * Decides for each 100 ms window whether a track mostly carries another track's sound. push()
 * mixes every track to mono, averages groups of 8 frames into a 6 kHz history and decides the
 * windows whose later context has arrived; finish() completes the last group and decides the rest.
 * decideWindow() correlates one track's window with the wider context of the loudest others by FFT
 * and judges by the lag of the best match. All histories share one start and length, so blocks
 * must arrive in order without gaps.
 */
#include "multitrack/BleedDetector.h"

#include "core/Cancellation.h"

#include <algorithm>
#include <cmath>

namespace vantorell::detail
{
namespace
{
constexpr int decimation = 8;                                          // 48 kHz to 6 kHz
constexpr int windowValues = BleedDetector::windowFrames / decimation; // 600
constexpr int maxLag = 480;                                            // 80 ms at 6 kHz
constexpr int contextValues = windowValues + 2 * maxLag;               // 1560
constexpr int fftOrder = 11;                                           // 2048 > 1560: no wrap-around
constexpr int fftSize = 1 << fftOrder;
constexpr double silentWindowEnergy = 1e-10 * windowValues; // under about -100 dBFS: nothing to decide
constexpr double minContextEnergy = 1e-12;                  // a span this quiet correlates with nothing
// A copy that explains at least a quarter of the window's energy: with the track's own voice on
// top, the correlation falls with the copy's share.
constexpr double bleedCorrelation = 0.5;
constexpr int unclearLag = 1;         // lags within this many 6 kHz samples of zero tell no direction
constexpr double unclearLouder = 4.0; // there the other track must carry 6 dB more energy
constexpr size_t maxCompared = 4;     // a window is compared with the loudest other tracks only
} // namespace

BleedDetector::BleedDetector (int tracks)
    : count ((size_t) std::max (tracks, 0))
    , transform (fftOrder)
    , history (count)
    , partialSum (count, 0.0)
    , bleed (count)
    , ownSpectrum (count, std::vector<std::complex<float>> ((size_t) fftSize))
    , contextSpectrum (count, std::vector<std::complex<float>> ((size_t) fftSize))
    , contextPrefix (count, std::vector<double> ((size_t) contextValues + 1))
    , ownEnergy (count)
    , fftIn ((size_t) fftSize)
    , product ((size_t) fftSize)
    , correlation ((size_t) fftSize)
    , samples ((size_t) contextValues)
    , order (count)
{
}

// Group sums and their frame count survive between calls, so a block need not be a multiple of 8
// frames: after 4801 frames, one frame waits for the next call.
void BleedDetector::push (std::vector<juce::AudioBuffer<float>> const& references, int numSamples,
                          CancelFlag& cancel)
{
    throwIfCancelled (cancel);
    if (references.size() != count)
    {
        jassertfalse; // one buffer per track, as at construction
        return;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        for (size_t t = 0; t < count; ++t)
        {
            auto const& b = references[t];
            int const channels = b.getNumChannels();
            double mono = 0.0;
            for (int c = 0; c < channels; ++c)
                mono += (double) b.getSample (c, i);
            // A track without channels adds silence instead of being skipped, since
            // decideReadyWindows() takes the length of the first history for all of them.
            partialSum[t] += channels > 0 ? mono / channels : 0.0;
        }
        if (++partialFrames == decimation)
        {
            for (size_t t = 0; t < count; ++t)
            {
                history[t].push_back ((float) (partialSum[t] / decimation));
                partialSum[t] = 0.0;
            }
            partialFrames = 0;
        }
    }
    framesPushed += numSamples;
    decideReadyWindows (false);
}

std::vector<std::vector<bool>> BleedDetector::finish()
{
    // The last group is divided by 8 even when it holds fewer frames, so the missing ones count as
    // silence.
    if (partialFrames > 0)
        for (size_t t = 0; t < count; ++t)
        {
            history[t].push_back ((float) (partialSum[t] / decimation));
            partialSum[t] = 0.0;
        }
    partialFrames = 0;
    decideReadyWindows (true);
    return bleed;
}

void BleedDetector::decideReadyWindows (bool atEnd)
{
    if (count == 0)
        return;
    long long const available = historyStart + (long long) history[0].size();
    long long const windows = (framesPushed + windowFrames - 1) / windowFrames;
    // Before the end a window waits for 480 values past its own last one: window 0 needs 1080
    // values, or 8640 frames. At the end copySamples() fills the rest with zeros.
    while (nextWindow < windows && (atEnd || (nextWindow + 1) * windowValues + maxLag <= available))
        decideWindow (nextWindow++);

    // Keep only what later windows' context still needs.
    long long const keepFrom = std::max (0LL, nextWindow * windowValues - maxLag);
    if (keepFrom > historyStart)
    {
        // After window 0 the next context starts at 600 - 480 = 120, so 120 values go. The limit
        // to the history's size matters when a very short session ends with fewer values than
        // that.
        auto const drop =
            (std::ptrdiff_t) std::min<long long> (keepFrom - historyStart, (long long) history[0].size());
        for (auto& h : history)
            h.erase (h.begin(), h.begin() + drop);
        historyStart += drop;
    }
}

void BleedDetector::copySamples (size_t track, long long from, int length, std::vector<float>& out) const
{
    auto const& h = history[track];
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
    {
        // Window 0 asks for context from -480 on; those values read as zero.
        long long const k = from + i - historyStart;
        out[(size_t) i] = k >= 0 && k < (long long) h.size() ? h[(size_t) k] : 0.0f;
        sum += (double) out[(size_t) i];
    }
    // Removing the mean keeps a constant offset from raising the correlation of unrelated tracks.
    auto const mean = (float) (sum / length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] -= mean;
}

void BleedDetector::decideWindow (long long window)
{
    long long const first = window * windowValues;
    for (size_t t = 0; t < count; ++t)
    {
        copySamples (t, first, windowValues, samples);
        double e = 0.0;
        for (size_t l = 0; l < (size_t) fftSize; ++l)
        {
            float const v = l < (size_t) windowValues ? samples[l] : 0.0f;
            e += (double) v * (double) v;
            fftIn[l] = { v, 0.0f };
        }
        ownEnergy[t] = e;
        transform.perform (fftIn.data(), ownSpectrum[t].data(), false);

        // The context reaches 480 values to either side, so its index 480 lines up with the
        // window's first value.
        copySamples (t, first - maxLag, contextValues, samples);
        auto& prefix = contextPrefix[t];
        prefix[0] = 0.0;
        for (size_t l = 0; l < (size_t) fftSize; ++l)
        {
            float const v = l < (size_t) contextValues ? samples[l] : 0.0f;
            if (l < (size_t) contextValues)
                prefix[l + 1] = prefix[l] + (double) v * (double) v;
            fftIn[l] = { v, 0.0f };
        }
        transform.perform (fftIn.data(), contextSpectrum[t].data(), false);
    }

    for (size_t t = 0; t < count; ++t)
        order[t] = t;
    std::sort (order.begin(), order.end(),
               [this] (size_t a, size_t b) { return ownEnergy[a] > ownEnergy[b]; });

    for (size_t j = 0; j < count; ++j)
    {
        bool isBleed = false;
        if (ownEnergy[j] >= silentWindowEnergy)
        {
            size_t compared = 0;
            for (size_t k : order)
            {
                if (k == j)
                    continue;
                // isBleed is tested first, so one match ends the search.
                if (isBleed || compared++ == maxCompared)
                    break;
                // c(m) = sum over n of own_j[n] * context_k[n + m]; lag m - maxLag, negative where k leads.
                for (size_t b = 0; b < (size_t) fftSize; ++b)
                    product[b] = std::conj (ownSpectrum[j][b]) * contextSpectrum[k][b];
                // The result is divided by plain energies below, which needs the inverse transform
                // to include the factor 1 / 2048.
                transform.perform (product.data(), correlation.data(), true);

                auto const& prefix = contextPrefix[k];
                double leads = 0.0, trails = 0.0, unclear = 0.0;
                for (int m = 0; m <= 2 * maxLag; ++m)
                {
                    // Energy of the other track in just the stretch this lag compares, so that r
                    // stays within about 0..1 whatever the levels.
                    double const ek = prefix[(size_t) (m + windowValues)] - prefix[(size_t) m];
                    if (ek < minContextEnergy)
                        continue;
                    double const r =
                        std::abs ((double) correlation[(size_t) m].real()) / std::sqrt (ownEnergy[j] * ek);
                    int const lag = m - maxLag;
                    double& best = lag < -unclearLag ? leads : lag > unclearLag ? trails : unclear;
                    best = std::max (best, r);
                }
                // Example: leads 0.6, trails 0.4 and unclear 0.55 mean bleed. With trails at 0.6
                // as well neither branch applies, and the next track is tried.
                if (leads >= bleedCorrelation && leads > trails && leads >= unclear)
                    isBleed = true;
                else if (unclear >= bleedCorrelation && unclear >= leads && unclear >= trails &&
                         ownEnergy[k] >= unclearLouder * ownEnergy[j])
                    isBleed = true;
            }
        }
        // Silent windows get a flag too, so the index in bleed[j] is the window number.
        bleed[j].push_back (isBleed);
    }
}

} // namespace vantorell::detail
