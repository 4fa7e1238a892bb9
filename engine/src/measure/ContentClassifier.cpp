#include "measure/ContentClassifier.h"
#include "measure/ContentModel.h"

#include "core/Cancellation.h"
#include "vantorell/Engine.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

namespace vantorell
{

//==============================================================================
// Tuned numbers of the classifier, grouped by the stage that uses them.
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

// Decisions from the model's probabilities
constexpr double silentWindowDb = -80.0;     // windows quieter than this are Quiet without asking the model
constexpr int smoothingRadius = 5;           // windows on each side of the probability mean (+-0.5 s)
constexpr double presentOn = 0.55;           // smoothed probability at which speech or music starts
constexpr double presentOff = 0.4;           // smoothed probability under which it stops (hysteresis)
constexpr double underSpeechOn = 0.8;        // smoothed music probability at which music starts under speech
constexpr double underSpeechOff = 0.65;      // and under which it stops there
constexpr double quietWindowDb = -45.0;      // with neither present, a window under this level is Quiet
constexpr double uncertainFrom = 0.3;        // with neither present, a larger probability leaves it Uncertain
constexpr double uncertainConfidence = 0.25; // confidence of every Uncertain label
constexpr double pauseSpeechMax = 0.3;       // a window inside speech with less raw speech probability ...
constexpr double pauseDepthDb = 20.0;        // ... that lies this far under its loudest neighbour is a pause
constexpr int cancelCheckInterval = 1000;    // windows between cancellation checks
constexpr double confidentSpeechMin = 0.6; // Speech confidence that counts as speech time and full allowance
constexpr double windowSeconds = 0.1;      // length of one analysis window
constexpr int pauseContextRadius = 15;     // windows on each side searched for the loudest neighbour
constexpr int shortestPause = 4;           // fewer such windows in a row are a gap inside a phrase
constexpr double floorPercentile = 0.1;    // the noise floor is this quantile of the sounding windows' levels
constexpr double loudestRoomFloorDb =
    -45.0;                          // a louder floor is a bed or a master, not room tone: no floor rules
constexpr double nearFloorDb = 6.0; // a window this close to the noise floor is room tone, hum or hiss
constexpr double floorPauseDepthDb =
    10.0;                                // ... and a pause when it lies this far under its loudest neighbour
constexpr int tailWindows = 6;           // a phrase's decay may hold speech this many windows after it
constexpr double tailAboveFloorDb = 6.0; // while it stays this far over the noise floor
constexpr double tailRiseDb = 3.0;       // and does not rise by more than this from window to window
constexpr int bedContextWindows = 30;    // a voice's own pauses are sought this far before and after it (3 s)
constexpr double bedOverFloorDb = 12.0;  // a gap in a voice this far over the floor holds a bed, not the room
constexpr int musicBridgeWindows = 15; // Quiet or Uncertain stretches up to this long inside music are music
constexpr int musicBridgeAnchor = 10;  // when at least this much music lies on either side (1 s)
constexpr double voiceStepDb = 6.0; // a voice entering or leaving a bed raises or lowers the level this much
constexpr int voiceEntryWindows = 10; // over at most this many windows (1 s, the smoothing's lag and more)
constexpr int bedPeakWindows = 3;     // the bed's level is the loudest of this many windows beyond the voice
constexpr int onsetWindows = 4;       // a doubtful sound this short between a quiet and speech is the onset
constexpr int decayWindows = 1;       // a voice cut back keeps this many windows of decay
constexpr double decayStepDb = 3.0;   // music beside a voice this far over the bed is its decay
constexpr double sureSpeech = 0.8;    // raw speech probability of a window the model is sure of
constexpr int shortWordWindows = 3;   // so many sure windows in a row are a word
constexpr int steadyBedWindows = 10;  // a bed between phrases holds its level this long (1 s)
constexpr double steadyStepDb = 6.0;  // moving no more than this from window to window
constexpr double steadyMeanStepDb = 2.0; // and this on average, where syllables move it more
constexpr double bedUnderVoiceDb = 12.0; // and lies this far under the phrases on both sides
constexpr double bedDoubtShare = 0.25;   // and the model doubts a voice in this share of it at least

// Protection policy
struct AllowanceTable
{
    double mixed;
    double uncertain;
};
constexpr AllowanceTable lowPreservationAllowance{ 0.08, 0.03 };    // preservation 0: Mixed, Uncertain
constexpr AllowanceTable mediumPreservationAllowance{ 0.18, 0.08 }; // preservation 1: Mixed, Uncertain
constexpr AllowanceTable highPreservationAllowance{ 0.30, 0.15 };   // preservation 2: Mixed, Uncertain
constexpr double lowConfidence = 0.5;           // confidence below which the allowance is capped
constexpr double lowConfidenceAllowance = 0.08; // allowance cap of a low-confidence window
constexpr int rampRadius = 5;                   // windows on each side that shape the protection ramp
constexpr double rampWindows = 5.0;             // distance in windows at which the ramp reaches 1

// Naturalness
constexpr double naturalnessRange = 100.0;   // naturalness value that maps to the full effect
constexpr double strengthReduction = 0.5;    // share of the strength removed at full naturalness
constexpr double boostReduction = 0.5;       // share of the boost limit removed at full naturalness
constexpr double cutReduction = 0.4;         // share of the cut limit removed at full naturalness
constexpr double attackGrowth = 1.5;         // attack time added, as a share, at full naturalness
constexpr double compressionReduction = 0.7; // share of the ratio above 1:1 removed at full naturalness
} // namespace

//==============================================================================
namespace
{
/** Whether the model is asked about a window at all: not digitally silent, with a spectral frame. */
bool sounding (Window const& w) noexcept
{
    return w.rmsDb >= silentWindowDb && w.features.valid;
}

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

//==============================================================================
double ModelSpeechActivity::probability (SpectralFeatures const& f, double levelDb,
                                         double levelSpreadDb) const
{
    if (levelDb < silentWindowDb || ! f.valid)
        return 0.0;
    Window w;
    w.rmsDb = levelDb;
    w.features = f;
    auto x = detail::contentInputs ({ w }).front();
    x[19] = (float) levelSpreadDb; // the one movement statistic the caller knows
    return detail::contentScores (x).speech;
}

namespace detail
{
std::vector<ContentScores> smoothScores (std::vector<ContentScores> const& raw)
{
    int const n = (int) raw.size();
    std::vector<ContentScores> out ((size_t) n);
    ContentScores sum;
    int count = 0;
    // A running sum over the window i-radius .. i+radius.
    for (int j = 0; j < std::min (n, smoothingRadius); ++j, ++count)
    {
        sum.speech += raw[(size_t) j].speech;
        sum.music += raw[(size_t) j].music;
    }
    for (int i = 0; i < n; ++i)
    {
        int const enter = i + smoothingRadius, leave = i - smoothingRadius - 1;
        if (enter < n)
        {
            sum.speech += raw[(size_t) enter].speech;
            sum.music += raw[(size_t) enter].music;
            ++count;
        }
        if (leave >= 0)
        {
            sum.speech -= raw[(size_t) leave].speech;
            sum.music -= raw[(size_t) leave].music;
            --count;
        }
        out[(size_t) i] = { sum.speech / count, sum.music / count };
    }
    return out;
}

std::vector<std::pair<bool, bool>> presence (std::vector<ContentScores> const& smoothed)
{
    std::vector<std::pair<bool, bool>> out;
    out.reserve (smoothed.size());
    bool speech = false, music = false;
    for (auto const& s : smoothed)
    {
        speech = speech ? s.speech >= presentOff : s.speech >= presentOn;
        // Under a voice the model hears music in some clean voices too, so it must be surer.
        if (speech)
            music = music ? s.music >= underSpeechOff : s.music >= underSpeechOn;
        else
            music = music ? s.music >= presentOff : s.music >= presentOn;
        out.push_back ({ speech, music });
    }
    return out;
}

double noiseFloor (std::vector<Window> const& w)
{
    std::vector<double> levels;
    levels.reserve (w.size());
    for (auto const& x : w)
        if (sounding (x))
            levels.push_back (x.rmsDb);
    if (levels.empty())
        return silentWindowDb;
    auto const k = (size_t) (floorPercentile * (double) (levels.size() - 1));
    std::nth_element (levels.begin(), levels.begin() + (std::ptrdiff_t) k, levels.end());
    return levels[k];
}

std::vector<bool> pauses (std::vector<Window> const& w, std::vector<ContentScores> const& raw, double floorDb)
{
    int const n = (int) w.size();
    std::vector<bool> out ((size_t) n, false);
    for (int i = 0; i < n; ++i)
    {
        double loudest = -100.0;
        for (int j = std::max (0, i - pauseContextRadius); j <= std::min (n - 1, i + pauseContextRadius); ++j)
            loudest = std::max (loudest, w[(size_t) j].rmsDb);
        double const level = w[(size_t) i].rmsDb;
        // In a noisy recording the floor lies less than pauseDepthDb under the voice; a window at
        // the floor and well under its neighbours is a pause all the same.
        bool const deep = level < loudest - pauseDepthDb ||
                          (level < floorDb + nearFloorDb && level < loudest - floorPauseDepthDb);
        out[(size_t) i] = raw[(size_t) i].speech < pauseSpeechMax && deep;
    }
    // Gaps inside a phrase stay speech: only runs of shortestPause windows or more are pauses.
    for (int start = 0; start < n;)
    {
        int end = start;
        while (end < n && out[(size_t) end] == out[(size_t) start])
            ++end;
        if (out[(size_t) start] && end - start < shortestPause)
            std::fill (out.begin() + start, out.begin() + end, false);
        start = end;
    }
    return out;
}

std::vector<double> phraseTails (std::vector<Window> const& w,
                                 std::vector<std::pair<bool, bool>> const& present,
                                 std::vector<bool> const& inPause, std::vector<ContentScores> const& smoothed,
                                 double floorDb, bool backwards)
{
    std::vector<double> out (w.size(), -1.0);
    int since = tailWindows;
    double previous = 0.0, confidence = 0.0;
    for (size_t step = 0; step < w.size(); ++step)
    {
        size_t const i = backwards ? w.size() - 1 - step : step;
        double const level = w[i].rmsDb;
        if (present[i].first && ! present[i].second && ! inPause[i])
        {
            since = 0;
            previous = level;
            confidence = smoothed[i].speech;
        }
        else if (since < tailWindows && ! present[i].second && level >= floorDb + tailAboveFloorDb &&
                 level <= previous + tailRiseDb)
        {
            ++since;
            previous = level;
            out[i] = confidence;
        }
        else
        {
            since = tailWindows;
        }
    }
    return out;
}

std::pair<ContentType, double> label (Window const& w, ContentScores raw, ContentScores smoothed, bool speech,
                                      bool music, bool inPause, bool atFloor)
{
    if (! sounding (w))
        return { ContentType::Quiet, 1.0 };
    // Noise at the recording's floor (brown field noise, hum) can sound like a pad to the model.
    bool const pause = inPause && (! music || atFloor);
    if (speech && ! pause)
        return music ? std::pair{ ContentType::Mixed, std::min (smoothed.speech, smoothed.music) }
                     : std::pair{ ContentType::Speech, smoothed.speech };
    // Without a voice, music heard at the recording's floor is the floor's own hum or noise.
    if (music && ! pause && ! atFloor)
        return { ContentType::Music, smoothed.music };
    double const strongest = std::max (smoothed.speech, smoothed.music);
    if (w.rmsDb < quietWindowDb || pause || atFloor)
        // At the floor only the model's speech speaks against Quiet.
        return { ContentType::Quiet, 1.0 - (atFloor ? raw.speech : std::max (raw.speech, raw.music)) };
    if (strongest > uncertainFrom)
        return { ContentType::Uncertain, uncertainConfidence };
    return { ContentType::Effects, 1.0 - strongest };
}

} // namespace detail

namespace
{
/** The labels of one analysis while the region rules edit them, with the questions they ask. */
class RegionEditor
{
public:
    RegionEditor (std::vector<Window>& windows, std::vector<detail::ContentScores> const& rawScores,
                  std::vector<detail::ContentScores> const& smoothedScores, double floor)
        : w (windows)
        , raw (rawScores)
        , smoothed (smoothedScores)
        , floorDb (floor)
        , n ((int) windows.size())
    {
    }

    void onsets();
    void shortWords();
    void bedsBetweenPhrases();
    void voiceEdges();
    void voicesOverTheRoom();
    void breaksInsideMusic();
    void fades();

private:
    std::vector<Window>& w;
    std::vector<detail::ContentScores> const& raw;
    std::vector<detail::ContentScores> const& smoothed;
    double const floorDb;
    int const n;

    bool inside (int i) const noexcept { return i >= 0 && i < n; }
    bool is (int i, ContentType c) const noexcept { return w[(size_t) i].content == c; }
    bool voiced (int i) const noexcept { return is (i, ContentType::Speech) || is (i, ContentType::Mixed); }
    bool doubtful (int i) const noexcept
    {
        return is (i, ContentType::Effects) || is (i, ContentType::Uncertain);
    }
    double levelOf (int i) const noexcept { return w[(size_t) i].rmsDb; }
    /** Whether the recording falls to a room whose floor was measured (the caller passes -200 dB
        when it does not: a bed or a master as loud as the voice runs throughout). */
    bool roomHeard() const noexcept { return floorDb > silentWindowDb; }

    /** The first index at or after from (up to n) where inside(i) fails. */
    template <typename Inside>
    int runEnd (int from, Inside&& inside) const
    {
        while (from < n && inside (from))
            ++from;
        return from;
    }

    /** Labels windows [from, to) c, with the smoothed probabilities as confidence. */
    void relabel (int from, int to, ContentType c)
    {
        for (int i = from; i < to; ++i)
        {
            auto const& p = smoothed[(size_t) i];
            std::tie (w[(size_t) i].content, w[(size_t) i].confidence) =
                std::pair{ c, c == ContentType::Music   ? p.music
                              : c == ContentType::Mixed ? std::min (p.speech, p.music)
                                                        : p.speech };
        }
    }

    /** A Quiet window that sounds well over a known room floor: a fade, not the room. */
    bool fading (int i) const noexcept
    {
        return roomHeard() && is (i, ContentType::Quiet) && sounding (w[(size_t) i]) &&
               levelOf (i) >= floorDb + bedOverFloorDb;
    }

    /** Music at i, or a voice from i on (in the direction step) that is Mixed within a second:
        before that the decision of a voice over a bed lags. */
    bool carriesMusic (int i, int step) const noexcept
    {
        if (inside (i) && is (i, ContentType::Music))
            return true;
        for (int k = 0; k <= voiceEntryWindows && inside (i) && voiced (i); ++k, i += step)
            if (is (i, ContentType::Mixed))
                return true;
        return false;
    }

    /** The loudest voiced window in [from, to), or -1000 dB when there is none. */
    double loudestVoice (int from, int to) const noexcept
    {
        double loudest = -1000.0;
        for (int i = std::max (0, from); i < std::min (n, to); ++i)
            if (voiced (i))
                loudest = std::max (loudest, levelOf (i));
        return loudest;
    }

    /** The bed's level beyond window i in the direction step: the loudest of the next
        bedPeakWindows windows, all of which must pass isBed; none when fewer do. */
    template <typename IsBed>
    std::optional<double> bedBeyond (int i, int step, IsBed&& isBed) const
    {
        double bed = -1000.0;
        int beyond = 0;
        for (int j = i + step; inside (j) && beyond < bedPeakWindows && isBed (j); j += step, ++beyond)
            bed = std::max (bed, levelOf (j));
        return beyond == bedPeakWindows ? std::optional (bed) : std::nullopt;
    }

    void steadyRun (int a, int b);
    bool cutBack (int edge, int step);
    void settleEdge (int edge, int step);
    int floorAt (int from, int step) const;
};

// A phrase's first syllable, where the model has not yet heard enough to call it speech.
void RegionEditor::onsets()
{
    for (int start = 0; start < n;)
    {
        int const end = runEnd (start, [this] (int i) { return doubtful (i); });
        if (end > start && end - start <= onsetWindows && end < n && is (end, ContentType::Speech) &&
            (start == 0 || is (start - 1, ContentType::Quiet)))
            relabel (start, end, ContentType::Speech);
        start = std::max (end, start + 1);
    }
}

// A short word between silences: the mean over +-0.5 s dilutes it under the presence threshold
// although the model is sure of each of its windows.
void RegionEditor::shortWords()
{
    for (int start = 0; start < n;)
    {
        int const end =
            runEnd (start, [this] (int i) { return doubtful (i) && raw[(size_t) i].speech >= sureSpeech; });
        if (end - start >= shortWordWindows)
            relabel (start, end, ContentType::Speech);
        start = std::max (end, start + 1);
    }
}

// Between the phrases over a bed the model may still hear a voice (singing in the bed, or the
// smoothing's lag). Where the bed never stops (no room floor is heard), it shows as a level that
// holds steady, where syllables would move it, well under the voice on both sides. Where the
// recording falls to a room between phrases, such a stretch is as likely a quiet, even voice.
void RegionEditor::bedsBetweenPhrases()
{
    if (roomHeard())
        return;
    auto const music = [this] (int i) { return is (i, ContentType::Mixed) || is (i, ContentType::Music); };
    for (int start = 0; start < n;)
    {
        int const end = runEnd (start, music);
        for (int a = start; a < end;)
        {
            int b = a + 1;
            while (b < end && std::abs (levelOf (b) - levelOf (b - 1)) <= steadyStepDb)
                ++b;
            steadyRun (a, b);
            a = b;
        }
        start = std::max (end, start + 1);
    }
}

void RegionEditor::steadyRun (int a, int b)
{
    std::vector<double> levels;
    for (int i = a; i < b; ++i)
        levels.push_back (levelOf (i));
    auto const middle = levels.begin() + (std::ptrdiff_t) levels.size() / 2;
    std::nth_element (levels.begin(), middle, levels.end());
    double const bed = *middle;
    // A word's last or first syllable may join the run at either end; it stands over the bed.
    while (a < b && levelOf (a) >= bed + voiceStepDb)
        ++a;
    while (b > a && levelOf (b - 1) >= bed + voiceStepDb)
        --b;
    double moved = 0.0;
    int doubted = 0;
    for (int i = a; i < b; ++i)
    {
        moved += i > a ? std::abs (levelOf (i) - levelOf (i - 1)) : 0.0;
        doubted += raw[(size_t) i].speech < sureSpeech ? 1 : 0;
    }
    // A steady voice the model is sure of throughout is a voice, however quiet: a bed that sounds
    // like one (singing) still leaves the model in doubt here and there.
    bool const modelDoubts = doubted >= bedDoubtShare * (b - a);
    double const voice =
        std::min (loudestVoice (a - pauseContextRadius, a), loudestVoice (b, b + pauseContextRadius));
    if (b - a >= steadyBedWindows && moved <= steadyMeanStepDb * (b - a - 1) && modelDoubts &&
        bed <= voice - bedUnderVoiceDb)
        for (int i = a; i < b; ++i)
            if (is (i, ContentType::Mixed))
                relabel (i, i + 1, ContentType::Music);
}

// Over a bed the smoothed speech decision lags the voice's first and last words. The voice shows
// where the level stands well over the bed alone beyond it (its louder moments, so that a beat is
// not taken for the bed); music that sounds like a voice without such a step is singing or a
// lead instrument.
void RegionEditor::voiceEdges()
{
    for (int start = 0; start < n;)
    {
        int const end = runEnd (start, [this] (int i) { return voiced (i); });
        if (end > start)
        {
            settleEdge (start, -1);
            settleEdge (end - 1, 1);
        }
        // What the voice grew into is settled with it, not taken for a voice of its own.
        start = std::max (runEnd (end, [this] (int i) { return voiced (i); }), start + 1);
    }
}

void RegionEditor::settleEdge (int edge, int step)
{
    auto const anything = [] (int) { return true; };
    int reach = edge;
    for (int k = 1; k <= voiceEntryWindows; ++k)
    {
        int const i = edge + k * step;
        if (! inside (i) || ! is (i, ContentType::Music))
            break;
        auto const bed = bedBeyond (i, step, anything);
        bool over = bed.has_value();
        for (int j = edge + step; over && j != i + step; j += step)
            over = levelOf (j) >= *bed + voiceStepDb;
        if (over)
            reach = i;
    }
    if (reach == edge && cutBack (edge, step))
        return;
    // Next to the voice its decay (or first breath) stands over the bed by less than a step.
    int const next = reach + step;
    if (inside (next) && is (next, ContentType::Music))
        if (auto const bed = bedBeyond (next, step, anything); bed && levelOf (next) >= *bed + decayStepDb)
            reach = next;
    if (reach != edge)
        relabel (std::min (edge + step, reach), std::max (edge + step, reach) + 1, ContentType::Mixed);
}

// Returns whether the voice's label ran on past its last word into the bed and was cut back.
bool RegionEditor::cutBack (int edge, int step)
{
    // Only a voice over a bed (Mixed within a second of its edge) is cut back: beyond it lies the
    // bed, as music or a fade. Music that follows a voice alone may be louder than its last word,
    // and a window beyond that the model is sure of as speech is more of the voice.
    if (! carriesMusic (edge, -step))
        return false;
    auto const bed = bedBeyond (edge, step,
                                [this] (int j) {
                                    return (is (j, ContentType::Music) || fading (j)) &&
                                           raw[(size_t) j].speech < sureSpeech;
                                });
    for (int k = 0; bed && k < voiceEntryWindows; ++k)
    {
        int const i = edge - k * step;
        if (! inside (i) || ! voiced (i))
            return false;
        // The voice ends where the level last stood over the bed's own range (windows beyond the
        // bed may still be the voice's, its tail labelled Music, so no full step is asked) or at
        // the last window the model is sure of as speech (music before a voice may be louder).
        if (levelOf (i) >= *bed + decayStepDb || raw[(size_t) i].speech >= sureSpeech)
        {
            // The window after it holds the word's decay, still heard over the bed.
            if (k <= decayWindows)
                return false;
            int const from = i + (1 + decayWindows) * step;
            relabel (std::min (from, edge), std::max (from, edge) + 1, ContentType::Music);
            return true;
        }
    }
    return false;
}

// A bed plays on between the phrases. Where the pauses on both sides of a stretch of music under
// a voice fall to the room's floor, that music is the voice's own colour or the room.
void RegionEditor::voicesOverTheRoom()
{
    for (int start = 0; start < n;)
    {
        int const end = runEnd (start, [this] (int i) { return is (i, ContentType::Mixed); });
        // Between the phrases inside the stretch (a pause's length without speech) a bed stands
        // well over the floor.
        bool bedInside = false;
        for (int i = start, gap = 0; i < end && ! bedInside; ++i)
        {
            bool const bedLike =
                raw[(size_t) i].speech < pauseSpeechMax && levelOf (i) >= floorDb + bedOverFloorDb;
            gap = bedLike ? gap + 1 : 0;
            bedInside = gap >= shortestPause;
        }
        if (end > start && ! bedInside)
        {
            int const before = floorAt (start - 1, -1), after = floorAt (end, 1);
            if (std::max (before, after) == 1 && std::min (before, after) != 0)
                relabel (start, end, ContentType::Speech);
        }
        start = std::max (end, start + 1);
    }
}

// The nearest pause within reach on one side: -1 none, 0 it stays over the floor, 1 it reaches it.
int RegionEditor::floorAt (int from, int step) const
{
    int i = from;
    for (int seen = 0; inside (i) && voiced (i); i += step)
        if (++seen > bedContextWindows)
            return -1;
    if (! inside (i))
        return -1;
    for (; inside (i) && ! voiced (i); i += step)
        if (levelOf (i) < floorDb + nearFloorDb)
            return 1;
    return 0;
}

// Short quiet or doubtful stretches inside music (a rest, a change of instruments) belong to it.
void RegionEditor::breaksInsideMusic()
{
    auto const music = [this] (int i) { return is (i, ContentType::Music); };
    auto const doubt = [this] (int i)
    {
        return (is (i, ContentType::Quiet) && levelOf (i) >= floorDb + nearFloorDb &&
                sounding (w[(size_t) i])) ||
               is (i, ContentType::Uncertain);
    };
    for (int start = 0; start < n;)
    {
        int const musicEnd = runEnd (start, music);
        int const doubtEnd = runEnd (musicEnd, doubt);
        int const nextEnd = runEnd (doubtEnd, music);
        if (musicEnd - start >= musicBridgeAnchor && doubtEnd > musicEnd &&
            doubtEnd - musicEnd <= musicBridgeWindows && nextEnd - doubtEnd >= musicBridgeAnchor)
            relabel (musicEnd, doubtEnd, ContentType::Music);
        start = std::max (doubtEnd, start + 1);
    }
}

// A fade into or out of music, or of a bed under a voice, sounds well over the room where the
// model no longer hears the music; a pause's room tone does not.
void RegionEditor::fades()
{
    for (int start = 0; start < n;)
    {
        int const end = runEnd (start, [this] (int i) { return fading (i); });
        if (end > start && (carriesMusic (start - 1, -1) || carriesMusic (end, 1)))
            relabel (start, end, ContentType::Music);
        start = std::max (end, start + 1);
    }
}
} // namespace

namespace detail
{
void regionRules (std::vector<Window>& w, std::vector<ContentScores> const& raw,
                  std::vector<ContentScores> const& smoothed, double floorDb)
{
    RegionEditor labels (w, raw, smoothed, floorDb);
    labels.onsets();
    labels.shortWords();
    labels.bedsBetweenPhrases();
    labels.voiceEdges();
    labels.voicesOverTheRoom();
    labels.breaksInsideMusic();
    labels.fades();
}
} // namespace detail

void TrainedContentClassifier::classify (Analysis& analysis, std::atomic<bool>& cancel) const
{
    auto& w = analysis.windows;
    int const n = (int) w.size();

    detail::throwIfCancelled (cancel);
    std::vector<detail::ContentScores> raw ((size_t) n);
    {
        auto const inputs = detail::contentInputs (w);
        for (int i = 0; i < n; ++i)
        {
            if (i % cancelCheckInterval == 0)
                detail::throwIfCancelled (cancel);
            if (sounding (w[(size_t) i]))
                raw[(size_t) i] = detail::contentScores (inputs[(size_t) i]);
        }
    }
    auto const smoothed = detail::smoothScores (raw);
    auto const present = detail::presence (smoothed);
    double const measuredFloor = detail::noiseFloor (w);
    double const floorDb = measuredFloor < loudestRoomFloorDb ? measuredFloor : -200.0;
    auto const pause = detail::pauses (w, raw, floorDb);
    auto tail = detail::phraseTails (w, present, pause, smoothed, measuredFloor);
    {
        // A phrase's onset, where the smoothed decision lags, is its tail read backwards.
        auto const head = detail::phraseTails (w, present, pause, smoothed, measuredFloor, true);
        for (int i = 0; i < n; ++i)
            tail[(size_t) i] = std::max (tail[(size_t) i], head[(size_t) i]);
    }

    for (int i = 0; i < n; ++i)
    {
        auto& win = w[(size_t) i];
        if (tail[(size_t) i] >= 0.0 && sounding (win))
            std::tie (win.content, win.confidence) = std::pair{ ContentType::Speech, tail[(size_t) i] };
        else
            std::tie (win.content, win.confidence) = detail::label (
                win, raw[(size_t) i], smoothed[(size_t) i], present[(size_t) i].first,
                present[(size_t) i].second, pause[(size_t) i], win.rmsDb < floorDb + nearFloorDb);
        win.speechProbability = smoothed[(size_t) i].speech;
        win.musicProbability = smoothed[(size_t) i].music;
    }
    detail::regionRules (w, raw, smoothed, floorDb);
    int speechWindows = 0;
    for (auto const& win : w)
        if (win.content == ContentType::Speech && win.confidence >= confidentSpeechMin)
            ++speechWindows;
    analysis.speechSeconds = windowSeconds * speechWindows;

    applyProtectionPolicy (analysis, Settings());
}

char const* contentName (ContentType type) noexcept
{
    static constexpr char const* names[] = { "Speech", "Music", "Mixed", "Effects", "Quiet / ambience" };
    auto const index = (int) type;
    return index >= 0 && index <= 4 ? names[index] : "Uncertain";
}

//==============================================================================
namespace
{
AllowanceTable allowanceFor (int preservation)
{
    if (preservation == 0)
        return lowPreservationAllowance;
    if (preservation == 1)
        return mediumPreservationAllowance;
    return highPreservationAllowance;
}

/** Allowance from the content label when content-aware leveling applies. */
double contentAllowance (Window const& w, AllowanceTable table, bool protectMusic)
{
    auto const c = w.content;
    if (c == ContentType::Quiet)
        return 0.0;
    if (c == ContentType::Music || c == ContentType::Effects)
        return protectMusic ? 0.0 : table.uncertain;
    if (c == ContentType::Mixed)
        return table.mixed;
    if (c == ContentType::Speech && w.confidence >= confidentSpeechMin)
        return std::min (w.confidence, 1.0);
    return table.uncertain;
}
} // namespace

void applyProtectionPolicy (Analysis& analysis, Settings const& settings)
{
    auto& windows = analysis.windows;
    auto const table = allowanceFor (settings.preservation);
    bool const guardMusic = settings.speechAware && settings.protectMusic;
    analysis.regions.clear();

    for (auto& w : windows)
    {
        for (auto const& r : settings.speechRanges)
            if (w.start < r.end && w.start + windowSeconds > r.start)
            {
                w.content = ContentType::Speech;
                w.confidence = 1.0;
            }

        bool manual = false;
        for (auto const& r : settings.protectedRanges)
            if (w.start < r.end && w.start + windowSeconds > r.start)
                manual = true;

        if (manual)
        {
            w.isProtected = true;
            w.allowance = 0.0;
        }
        else if (guardMusic)
        {
            w.isProtected = w.content == ContentType::Music || w.content == ContentType::Effects;
            w.allowance = contentAllowance (w, table, true);
        }
        else
        {
            w.isProtected = false;
            w.allowance = settings.speechAware ? contentAllowance (w, table, false) : 1.0;
        }

        if (settings.speechAware && w.confidence < lowConfidence)
            w.allowance = std::min (w.allowance, lowConfidenceAllowance);

        double const end = std::min (w.start + windowSeconds, analysis.duration);
        auto& regions = analysis.regions;
        if (! regions.empty() && regions.back().content == w.content &&
            regions.back().isProtected == w.isProtected)
        {
            regions.back().end = end;
            regions.back().confidence = std::min (regions.back().confidence, w.confidence);
        }
        else
        {
            regions.push_back ({ w.start, end, w.content, w.confidence, w.isProtected });
        }
    }

    int const n = (int) windows.size();
    auto flagged = [&] (int j)
    {
        return windows[(size_t) j].isProtected ||
               (settings.speechAware && windows[(size_t) j].content == ContentType::Quiet);
    };

    for (int i = 0; i < n; ++i)
    {
        double ramp = 1.0;
        for (int j = std::max (i - rampRadius, 0); j <= std::min (n - 1, i + rampRadius); ++j)
            if (flagged (j))
                ramp = std::min (ramp, j == i - 1 ? 0.0 : std::abs (i - j) / rampWindows);
        windows[(size_t) i].protectionRamp = ramp;
    }
}

Settings naturalSettings (Settings const& settings)
{
    double const x = juce::jlimit (0.0, 1.0, settings.naturalness / naturalnessRange);
    Settings s = settings;
    s.strength = settings.strength * (1.0 - strengthReduction * x);
    s.maxBoostDb = settings.maxBoostDb * (1.0 - boostReduction * x);
    s.maxCutDb = settings.maxCutDb * (1.0 - cutReduction * x);
    s.attackSeconds = settings.attackSeconds * (1.0 + attackGrowth * x);
    s.releaseSeconds = settings.releaseSeconds * (1.0 + x);
    s.compressRatio = 1.0 + (settings.compressRatio - 1.0) * (1.0 - compressionReduction * x);
    return s;
}

} // namespace vantorell
