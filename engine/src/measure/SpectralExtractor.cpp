#include "measure/SpectralExtractor.h"

#include <algorithm>
#include <cmath>

namespace vantorell
{

namespace
{
// Spectral frames
constexpr double frameSeconds = 0.05; // target frame length; the frame is the power of two nearest in log2
constexpr int minFrameOrder = 8;      // smallest frame order (256 samples)
constexpr int maxFrameOrder = 13;     // largest frame order (8192 samples)
constexpr int hopDivisor = 2;         // frames advance by half their length (about 25 ms)
constexpr double analysedBottomHz = 80.0;    // lowest bin frequency included in the analysed band
constexpr double analysedTopHz = 12000.0;    // highest bin frequency included in the analysed band
constexpr double analysedTopFraction = 0.49; // band top as a fraction of the sample rate, below Nyquist
constexpr double lowBandTopHz = 200.0;       // bins below this count towards the low-band share
constexpr double speechBandBottomHz = 100.0; // lower edge of the speech band share
constexpr double speechBandTopHz = 4000.0;   // upper edge of the speech band share
constexpr double highBandBottomHz = 5000.0;  // bins above this count towards the high-band share
constexpr std::size_t strongestBinCount = 8; // loudest bins summed for the peak concentration
constexpr double logEnergyFloor = 1e-20;     // keeps logarithms of (near) zero energy finite
constexpr double silentFrameEnergy = 1e-14;  // a frame with less band power (full-scale sine 0.25) is skipped
constexpr double sideRatioGuard = 1e-20;     // keeps the side share defined for digital silence
constexpr int melBandCount = 24;             // triangular mel bands under the cepstrum
constexpr double melBottomHz = 80.0;         // lowest mel band edge: below it hum and rumble live
constexpr double melTopHz = 7600.0;          // highest mel band edge: within a 16 kHz recording's band
constexpr double melEnergyFloor = 1e-10;     // -100 dB: keeps the log of an empty band finite
constexpr double pitchLowestHz = 60.0;       // lowest voice pitch the autocorrelation looks for
constexpr double pitchHighestHz = 400.0;     // highest voice pitch the autocorrelation looks for
constexpr double pitchBandBottomHz = 50.0;   // the autocorrelation ignores power below this (DC, hum)
constexpr double pitchBandTopHz = 4000.0;    // and above this, where voices carry little periodicity
constexpr double voicedHarmonicity = 0.45;   // harmonicity above which a frame counts as voiced
constexpr double envelopeSeconds = 1.0;      // span of frame levels the modulation is measured over
constexpr std::array<double, 3> modulationHz{ 3.0, 4.0, 5.0 }; // syllable-rate band of the envelope
constexpr double envelopeFloorDb = -120.0; // frame level of digital silence in the envelope

int frameOrder (double sampleRate)
{
    // std::round rounds halves away from zero, as the frame-size rule wants.
    auto const order = (int) std::round (std::log2 (sampleRate * frameSeconds));
    return juce::jlimit (minFrameOrder, maxFrameOrder, order);
}
} // namespace

SpectralExtractor::SpectralExtractor (double rate)
    : sampleRate (rate)
    , order (frameOrder (rate))
    , size (1 << order)
    , hop (size / hopDivisor)
    , fft (order + 1)
    , ring ((size_t) size, 0.0f)
    , work ((size_t) size * 4, 0.0f)
    , window ((size_t) size, 0.0f)
    , lagNorm ((size_t) size, 1.0f)
    , previous ((size_t) size + 1, 0.0)
    , power ((size_t) size + 1, 0.0)
    , melLog ((size_t) melBandCount, 0.0)
    , dct ((size_t) melBandCount * 12, 0.0)
{
    double windowSum = 0.0;
    for (int i = 0; i < size; ++i)
    {
        window[(size_t) i] =
            (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (size - 1)));
        windowSum += window[(size_t) i];
    }
    powerScale = 1.0 / (windowSum * windowSum);

    auto binHz = [this] (double k) { return sampleRate * k / (2.0 * size); };

    // The analysed band is contiguous in bins, so its ends are found once with the exact bin test.
    double const upper = std::min (analysedTopFraction * sampleRate, analysedTopHz);
    firstBin = size + 1;
    lastBin = 0;
    for (int k = 1; k <= size; ++k)
    {
        double const f = binHz (k);
        if (f >= analysedBottomHz && f <= upper)
        {
            firstBin = std::min (firstBin, k);
            lastBin = k;
        }
    }

    // Mel bands: triangles between equally spaced mel points; bands above Nyquist stay empty.
    auto toMel = [] (double hz) { return 2595.0 * std::log10 (1.0 + hz / 700.0); };
    auto fromMel = [] (double m) { return 700.0 * (std::pow (10.0, m / 2595.0) - 1.0); };
    double const melLow = toMel (melBottomHz), melHigh = toMel (melTopHz);
    for (int b = 0; b < melBandCount; ++b)
    {
        double const lo = fromMel (melLow + (melHigh - melLow) * b / (melBandCount + 1));
        double const mid = fromMel (melLow + (melHigh - melLow) * (b + 1) / (melBandCount + 1));
        double const hi = fromMel (melLow + (melHigh - melLow) * (b + 2) / (melBandCount + 1));
        MelBand band;
        band.firstBin = std::max (1, (int) std::ceil (lo * 2.0 * size / sampleRate));
        for (int k = band.firstBin; k <= size && binHz (k) < hi; ++k)
        {
            double const f = binHz (k);
            band.weights.push_back ((float) (f < mid ? (f - lo) / (mid - lo) : (hi - f) / (hi - mid)));
        }
        mel.push_back (std::move (band));
    }
    for (int c = 0; c < 12; ++c)
        for (int b = 0; b < melBandCount; ++b)
            dct[(size_t) (c * melBandCount + b)] =
                std::cos (juce::MathConstants<double>::pi * (c + 1) * (b + 0.5) / melBandCount);

    // Pitch lags, and the Hann window's own autocorrelation that scales each lag down.
    pitchBinTop = std::min (size, (int) std::floor (pitchBandTopHz * 2.0 * size / sampleRate));
    pitchBinBottom = std::max (1, (int) std::ceil (pitchBandBottomHz * 2.0 * size / sampleRate));
    shortestLag = std::max (1, (int) std::floor (sampleRate / pitchHighestHz));
    longestLag = std::min (size - 1, (int) std::ceil (sampleRate / pitchLowestHz));
    double zeroLag = 0.0;
    for (int i = 0; i < size; ++i)
        zeroLag += double (window[(size_t) i]) * window[(size_t) i];
    for (int lag = shortestLag; lag <= longestLag; ++lag)
    {
        double r = 0.0;
        for (int i = 0; i + lag < size; ++i)
            r += double (window[(size_t) i]) * window[(size_t) (i + lag)];
        lagNorm[(size_t) lag] = (float) (r / zeroLag);
    }

    // The frame-level envelope of the last second and its syllable-rate analysis.
    double const frameRate = sampleRate / hop;
    int const envelopeLength = std::max (4, (int) std::lround (envelopeSeconds * frameRate));
    envelope.assign ((size_t) envelopeLength, envelopeFloorDb);
    for (int i = 0; i < envelopeLength; ++i)
        envelopeWindow.push_back (
            0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (envelopeLength - 1)));
    for (double f : modulationHz)
        for (int i = 0; i < envelopeLength; ++i)
        {
            envelopeCos.push_back (std::cos (2.0 * juce::MathConstants<double>::pi * f * i / frameRate));
            envelopeSin.push_back (std::sin (2.0 * juce::MathConstants<double>::pi * f * i / frameRate));
        }
}

void SpectralExtractor::frame() noexcept
{
    std::fill (work.begin(), work.end(), 0.0f);
    for (int i = 0; i < size; ++i)
        work[(size_t) i] = ring[(size_t) ((writePos + i) & (size - 1))] * window[(size_t) i];

    fft.performFrequencyOnlyForwardTransform (work.data(), true);
    for (int k = 0; k <= size; ++k)
        power[(size_t) k] = double (work[(size_t) k]) * work[(size_t) k] * powerScale;

    double total = 0.0, logSum = 0.0, low = 0.0, speech = 0.0, high = 0.0, moment = 0.0;
    int count = 0;
    std::array<double, strongestBinCount> strongest{};
    size_t weakest = 0;

    for (int k = firstBin; k <= lastBin; ++k)
    {
        double const f = sampleRate * k / (2.0 * size);
        double const e = power[(size_t) k];
        total += e;
        moment += e * f;
        ++count;
        logSum += std::log (std::max (e, logEnergyFloor));
        if (f < lowBandTopHz)
            low += e;
        if (f >= speechBandBottomHz && f <= speechBandTopHz)
            speech += e;
        if (f > highBandBottomHz)
            high += e;

        if (e > strongest[weakest])
        {
            strongest[weakest] = e;
            weakest = (size_t) (std::min_element (strongest.begin(), strongest.end()) - strongest.begin());
        }
    }

    envelope[(size_t) envelopePos] =
        10.0 * std::log10 (std::max (total, std::pow (10.0, envelopeFloorDb / 10.0)));
    envelopePos = (envelopePos + 1) % (int) envelope.size();
    envelopeFilled = std::min (envelopeFilled + 1, (int) envelope.size());

    if (total < silentFrameEnergy || count == 0)
        return;

    double flux = 0.0;
    for (int k = firstBin; k <= lastBin; ++k)
    {
        double const p = power[(size_t) k] / total;
        flux += std::abs (p - previous[(size_t) k]);
        previous[(size_t) k] = p;
    }
    if (! hasPrevious)
    {
        flux = 0.0;
        hasPrevious = true;
    }

    double const flatness = juce::jlimit (0.0, 1.0, std::exp (logSum / count) / (total / count));
    double peakSum = 0.0;
    for (auto v : strongest)
        peakSum += v;

    // Mel cepstrum without c0, so that it describes the spectrum's shape and not its level.
    for (size_t b = 0; b < mel.size(); ++b)
    {
        double e = 0.0;
        auto const& band = mel[b];
        for (size_t j = 0; j < band.weights.size(); ++j)
            e += band.weights[j] * power[(size_t) band.firstBin + j];
        melLog[b] = std::log (e + melEnergyFloor);
    }
    for (size_t c = 0; c < sumCepstrum.size(); ++c)
    {
        double v = 0.0;
        for (int b = 0; b < melBandCount; ++b)
            v += dct[c * melBandCount + (size_t) b] * melLog[(size_t) b];
        sumCepstrum[c] += v;
    }

    // Autocorrelation of the 50..4000 Hz band from its power spectrum (an inverse transform).
    std::fill (work.begin(), work.end(), 0.0f);
    for (int k = pitchBinBottom; k <= pitchBinTop; ++k)
        work[(size_t) (2 * k)] = (float) power[(size_t) k];
    fft.performRealOnlyInverseTransform (work.data());
    double harmonicity = 0.0;
    if (work[0] > 0.0f)
        for (int lag = shortestLag; lag <= longestLag; ++lag)
            harmonicity =
                std::max (harmonicity, double (work[(size_t) lag]) / (work[0] * lagNorm[(size_t) lag]));
    harmonicity = juce::jlimit (0.0, 1.0, harmonicity);

    sumSpeech += speech / total;
    sumLow += low / total;
    sumHigh += high / total;
    sumFlatness += flatness;
    sumPeak += peakSum / total;
    sumFlux += flux;
    sumHarmonicity += harmonicity;
    sumCentroid += moment / total;
    voicedFrames += harmonicity > voicedHarmonicity ? 1 : 0;
    ++frames;
}

double SpectralExtractor::envelopeModulation() const noexcept
{
    if (envelopeFilled < (int) envelope.size())
        return 0.0;
    int const n = (int) envelope.size();
    double mean = 0.0;
    for (double v : envelope)
        mean += v;
    mean /= n;
    double energy = 0.0;
    std::array<double, modulationHz.size()> re{}, im{};
    for (int i = 0; i < n; ++i)
    {
        // Oldest first: the ring's write position holds the oldest level.
        double const x = (envelope[(size_t) ((envelopePos + i) % n)] - mean) * envelopeWindow[(size_t) i];
        energy += x * x;
        for (size_t f = 0; f < modulationHz.size(); ++f)
        {
            re[f] += x * envelopeCos[f * (size_t) n + (size_t) i];
            im[f] += x * envelopeSin[f * (size_t) n + (size_t) i];
        }
    }
    if (energy <= 0.0)
        return 0.0;
    double band = 0.0;
    for (size_t f = 0; f < modulationHz.size(); ++f)
        band += re[f] * re[f] + im[f] * im[f];
    return juce::jlimit (0.0, 1.0, band / (n * energy));
}

SpectralFeatures SpectralExtractor::takeWindow() noexcept
{
    SpectralFeatures out;
    if (frames > 0)
    {
        out.speechBandRatio = sumSpeech / frames;
        out.lowBandRatio = sumLow / frames;
        out.highBandRatio = sumHigh / frames;
        out.spectralFlatness = sumFlatness / frames;
        out.peakConcentration = sumPeak / frames;
        out.spectralFlux = sumFlux / frames;
        for (size_t c = 0; c < out.cepstrum.size(); ++c)
            out.cepstrum[c] = sumCepstrum[c] / frames;
        out.harmonicity = sumHarmonicity / frames;
        out.voicedFraction = (double) voicedFrames / frames;
        out.centroidHz = sumCentroid / frames;
        out.valid = true;
    }
    else
    {
        out.spectralFlatness = 0.0;
    }
    out.sideEnergyRatio = sumSide / (sumSide + sumMid + sideRatioGuard);
    out.modulation = envelopeModulation();

    sumSpeech = sumLow = sumHigh = sumFlatness = sumPeak = sumFlux = 0.0;
    sumHarmonicity = sumCentroid = 0.0;
    sumCepstrum.fill (0.0);
    voicedFrames = 0;
    sumMid = sumSide = 0.0;
    frames = 0;
    return out;
}

} // namespace vantorell
