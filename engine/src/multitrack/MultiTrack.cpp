#include "vantorell/MultiTrack.h"
#include "core/Cancellation.h"
#include "io/AudioReader.h"
#include "multitrack/Alignment.h"
#include "vantorell/Engine.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <stdexcept>

namespace vantorell
{

namespace
{
constexpr int blockFrames = 8192;            // frames per read
constexpr juce::int64 overviewValues = 2048; // largest number of track overview values

constexpr double analysisRate = 2000.0;    // samples per second of an alignment window
constexpr double windowSeconds = 8.0;      // length of an alignment window
constexpr int windowSamples = 16000;       // windowSeconds * analysisRate
constexpr int fftOrder = 15;               // 32768 points: room for every lag without wrap-around
constexpr int maxLag = 4000;               // ±2 s at analysisRate
constexpr double energyFloor = 1e-8;       // least overlap energy of each window for a lag to count
constexpr int peakExclusion = 40;          // 20 ms around the best lag belong to its peak
constexpr double minimumPeak = 0.65;       // normalised correlation the best lag must reach
constexpr double minimumMargin = 0.08;     // lead of the best over the second-best peak
constexpr double minimumOverlap = 12.0;    // shared seconds needed before two tracks are compared
constexpr int windowsPerPair = 3;          // at the start, middle and end of the shared span
constexpr double agreementSeconds = 0.015; // largest distance of a reliable lag from the median
constexpr double offsetLimit = 3600.0;     // largest absolute offset after alignment, seconds

/** The new offset of candidate (seconds) from its shared audio with reference, or nothing when the
    two do not match reliably. The reference is placed at its possibly corrected offset, the
    candidate at its original one. */
std::optional<double> matchOffset (VoiceTrack const& reference, VoiceTrack const& candidate,
                                   std::atomic<bool>& cancel)
{
    double const start = std::max (std::max (reference.offset, 0.0), candidate.offset);
    double const end =
        std::min (candidate.offset + candidate.duration, reference.offset + reference.duration);
    double const shared = end - start;
    if (! (shared >= minimumOverlap)) // also refuses spans made of non-finite offsets
        return std::nullopt;

    std::vector<double> lags;
    for (int k = 0; k < windowsPerPair; ++k)
    {
        double const t = start + (shared - windowSeconds) * k * 0.5;
        auto const a = detail::alignmentWindow (reference, t, cancel);
        auto const b = detail::alignmentWindow (candidate, t, cancel);
        auto const match = detail::correlateWindows (a, b, cancel);
        if (match.confidence > 0.0)
            lags.push_back (match.lagSeconds);
    }
    if (lags.size() < 2)
        return std::nullopt;

    std::sort (lags.begin(), lags.end());
    double const median = lags[lags.size() / 2];
    // Lags lie on the 0.5 ms grid; the small tolerance keeps a distance of exactly 15 ms allowed
    // despite rounding in the subtraction.
    for (double const lag : lags)
        if (std::abs (lag - median) > agreementSeconds + 1e-9)
            return std::nullopt;

    double const offset = median + candidate.offset;
    if (std::abs (offset) > offsetLimit)
        return std::nullopt;
    return offset;
}
} // namespace

VoiceTrack inspectTrack (juce::File const& file, std::atomic<bool>& cancel, ProgressCallback progress)
{
    auto input = detail::reader (file);
    juce::int64 const length = input->lengthInSamples;
    juce::String const name = file.getFileName();

    VoiceTrack track;
    track.file = file;
    track.sampleRate = input->sampleRate;
    track.duration = (double) length / track.sampleRate;
    track.channels = (int) input->numChannels;

    juce::int64 const overviewBlock =
        std::max<juce::int64> (1, (length + overviewValues - 1) / overviewValues);
    track.overview.reserve ((size_t) ((length + overviewBlock - 1) / overviewBlock));

    juce::AudioBuffer<float> buffer (track.channels, blockFrames);
    float peak = 0.0f;
    juce::int64 counted = 0; // frames in the current overview block; carries across reads

    for (juce::int64 position = 0; position < length; position += blockFrames)
    {
        detail::throwIfCancelled (cancel);
        int const n = (int) std::min<juce::int64> (blockFrames, length - position);
        if (! input->read (&buffer, 0, n, position, true, true))
            throw std::runtime_error (("Cannot decode track: " + name).toStdString());

        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < track.channels; ++c)
            {
                float const value = std::abs (buffer.getSample (c, i));
                if (! std::isfinite (value))
                    throw std::runtime_error ("Track contains invalid samples");
                peak = std::max (peak, value);
            }
            if (++counted == overviewBlock)
            {
                track.overview.push_back (peak);
                peak = 0.0f;
                counted = 0;
            }
        }

        if (progress)
            progress ((double) (position + n) / (double) length, "Reading " + name);
    }
    if (counted > 0)
        track.overview.push_back (peak);

    input.reset();
    return track;
}

AlignmentResult alignTracks (std::vector<VoiceTrack> const& tracks, std::atomic<bool>& cancel,
                             ProgressCallback progress)
{
    if (tracks.size() < 2)
        throw std::runtime_error ("Add at least two tracks to align");

    AlignmentResult result;
    result.tracks = tracks;

    for (size_t b = 1; b < tracks.size(); ++b)
    {
        detail::throwIfCancelled (cancel);
        VoiceTrack const& candidate = tracks[b];
        if (candidate.muted)
            continue;

        for (size_t c = 0; c < b; ++c)
        {
            VoiceTrack const& reference = result.tracks[c];
            if (reference.muted)
                continue;
            if (auto const offset = matchOffset (reference, candidate, cancel))
            {
                result.tracks[b].offset = *offset;
                ++result.aligned;
                break;
            }
        }

        if (progress)
            progress ((double) b / (double) (tracks.size() - 1),
                      "Comparing shared audio for track alignment");
    }

    result.message = result.aligned > 0
                         ? juce::String (result.aligned) +
                               " track(s) aligned. Unmatched tracks kept their offsets. Update preview to "
                               "listen; Undo alignment restores previous timing."
                         : juce::String ("No reliable timing match found. Offsets unchanged. Check timing "
                                         "manually; see Help for echo troubleshooting.");
    return result;
}

namespace detail
{

std::vector<float> alignmentWindow (VoiceTrack const& track, double time, std::atomic<bool>& cancel)
{
    throwIfCancelled (cancel);
    auto input = reader (track.file);
    double const rate = input->sampleRate;
    int const channels = (int) input->numChannels;

    int const needed = (int) std::ceil (windowSeconds * rate) + 2;
    juce::AudioBuffer<float> buffer (channels, needed);
    buffer.clear();

    // File frames [first, first + needed) lie under the window; only their part inside the file is read.
    double const first = std::floor ((time - track.offset) * rate);
    double const from = std::max (first, 0.0);
    double const to = std::min (first + needed, (double) input->lengthInSamples);
    if (from < to &&
        ! input->read (&buffer, (int) (from - first), (int) (to - from), (juce::int64) from, true, true))
        throw std::runtime_error ("Cannot decode track for alignment");

    std::vector<float> window ((size_t) windowSamples);
    double sum = 0.0;
    for (int i = 0; i < windowSamples; ++i)
    {
        double const p = rate * i / analysisRate;
        int const j = (int) p;
        float const f = (float) (p - j);
        float value = 0.0f;
        for (int c = 0; c < channels; ++c)
            value += buffer.getSample (c, j) * (1.0f - f) + buffer.getSample (c, j + 1) * f;
        value /= (float) channels;
        window[(size_t) i] = value;
        sum += value;
    }

    auto const mean = (float) (sum / windowSamples);
    for (float& value : window)
        value -= mean;
    return window;
}

AlignmentMatch correlateWindows (std::vector<float> const& reference, std::vector<float> const& candidate,
                                 std::atomic<bool>& cancel)
{
    using Complex = std::complex<float>;
    juce::dsp::FFT fft (fftOrder);
    auto const size = (size_t) fft.getSize();

    std::vector<Complex> input (size);
    std::vector<Complex> spectrumA (size);
    std::vector<Complex> spectrumB (size);
    std::vector<double> energyA ((size_t) windowSamples + 1, 0.0);
    std::vector<double> energyB ((size_t) windowSamples + 1, 0.0);

    auto transform =
        [&] (std::vector<float> const& excerpt, std::vector<Complex>& spectrum, std::vector<double>& energy)
    {
        std::fill (input.begin(), input.end(), Complex());
        for (size_t n = 0; n < (size_t) windowSamples; ++n)
        {
            float const x = n < excerpt.size() ? excerpt[n] : 0.0f;
            input[n] = Complex (x, 0.0f);
            energy[n + 1] = energy[n] + (double) x * (double) x;
        }
        fft.perform (input.data(), spectrum.data(), false);
    };
    transform (reference, spectrumA, energyA);
    transform (candidate, spectrumB, energyB);

    for (size_t i = 0; i < size; ++i)
        spectrumB[i] = std::conj (spectrumA[i]) * spectrumB[i];
    fft.perform (spectrumB.data(), input.data(), true); // c(k) = sum over n of A[n] * B[n + k]

    std::vector<double> scores ((size_t) (2 * maxLag + 1), 0.0);
    int best = 0;
    double bestScore = 0.0;
    for (int k = -maxLag; k <= maxLag; ++k)
    {
        if (k % 256 == 0)
            throwIfCancelled (cancel);

        auto const aBegin = (size_t) std::max (0, -k),
                   aEnd = (size_t) std::min (windowSamples, windowSamples - k);
        auto const bBegin = (size_t) std::max (0, k),
                   bEnd = (size_t) std::min (windowSamples, windowSamples + k);
        double const ea = energyA[aEnd] - energyA[aBegin];
        double const eb = energyB[bEnd] - energyB[bBegin];
        double score = 0.0;
        if (ea >= energyFloor && eb >= energyFloor)
        {
            auto const index = (size_t) ((k + (int) size) % (int) size);
            score = std::abs ((double) input[index].real()) / std::sqrt (ea * eb);
        }
        scores[(size_t) (k + maxLag)] = score;
        if (score > bestScore)
        {
            bestScore = score;
            best = k;
        }
    }

    double secondScore = 0.0;
    for (int k = -maxLag; k <= maxLag; ++k)
        if (std::abs (k - best) > peakExclusion)
            secondScore = std::max (secondScore, scores[(size_t) (k + maxLag)]);

    AlignmentMatch match;
    match.lagSeconds = (double) -best / analysisRate;
    if (bestScore >= minimumPeak && bestScore - secondScore >= minimumMargin)
        match.confidence = bestScore;
    return match;
}

} // namespace detail
} // namespace vantorell
