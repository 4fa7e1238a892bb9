#include "measure/ContentClassifier.h"

#include "core/Cancellation.h"
#include "vantorell/Engine.h"

#include <cmath>
#include <tuple>

namespace vantorell
{

//==============================================================================
// Tuned numbers of the classifier, grouped by the stage that uses them.
namespace
{
// Spectral frames
constexpr double frameSeconds =
    0.128;                        // target frame length; the FFT size is the power of two nearest in log2
constexpr int minFrameOrder = 9;  // smallest FFT order (512 samples)
constexpr int maxFrameOrder = 15; // largest FFT order (32768 samples)
constexpr int hopDivisor = 4;     // frames advance by a quarter of their length
constexpr double analysedBottomHz = 80.0;    // lowest bin frequency included in the analysed band
constexpr double analysedTopHz = 12000.0;    // highest bin frequency included in the analysed band
constexpr double analysedTopFraction = 0.49; // band top as a fraction of the sample rate, below Nyquist
constexpr double lowBandTopHz = 200.0;       // bins below this count towards the low-band share
constexpr double speechBandBottomHz = 100.0; // lower edge of the speech band share
constexpr double speechBandTopHz = 4000.0;   // upper edge of the speech band share
constexpr double highBandBottomHz = 5000.0;  // bins above this count towards the high-band share
constexpr std::size_t strongestBinCount = 8; // loudest bins summed for the peak concentration
constexpr double logEnergyFloor = 1e-20;     // keeps logarithms of (near) zero energy finite
constexpr double silentFrameEnergy = 1e-15;  // a frame with less total band energy is skipped
constexpr double sideRatioGuard = 1e-20;     // keeps the side share defined for digital silence

// Speech likelihood rule
constexpr double speechGateDb = -55.0;      // windows below this level get probability 0
constexpr double speechMaxHighShare = 0.7;  // high-band share above which probability is 0
constexpr double speechBandOffset = 0.35;   // speech band share where its score starts rising
constexpr double speechBandSpan = 0.45;     // speech band share range over which its score rises to 1
constexpr double speechBandWeight = 0.4;    // weight of the speech band score
constexpr double fluxOffset = 0.015;        // spectral flux where its score starts rising
constexpr double fluxSpan = 0.2;            // spectral flux range over which its score rises to 1
constexpr double fluxWeight = 0.35;         // weight of the flux score
constexpr double levelSpreadOffsetDb = 0.6; // level spread where the movement score starts rising
constexpr double levelSpreadScale = 0.25;   // movement score per dB of spread (full at 4.6 dB)
constexpr double movementWeight = 0.25;     // weight of the level movement score
constexpr double noiseFlatness = 0.65;      // spectral flatness above which the window sounds noise-like
constexpr double noisePenalty = 0.4;        // factor on the probability of a noise-like window

// Raw per-window labels
constexpr int neighbourRadius = 5;           // windows on each side averaged into the features
constexpr double featureFloorDb = -60.0;     // neighbours at or below this level are left out of the average
constexpr double quietWindowDb = -55.0;      // a window (or neighbour) below this level counts as quiet
constexpr int quietNeighboursNeeded = 7;     // quiet windows in the neighbourhood that make a Quiet label
constexpr double quietConfidence = 0.85;     // confidence of a Quiet label from a quiet neighbourhood
constexpr double uncertainConfidence = 0.25; // confidence of every Uncertain label
constexpr float peakFloor = 1e-12f;          // peaks at or below this are treated as silence
constexpr double silentPeakDb = -100.0;      // peak level used for a silent window
constexpr double tonalMaxFlux = 0.055;       // spectral flux below which the average may be tonal
constexpr double tonalMinPeakShare = 0.42;   // peak concentration above which the average may be tonal
constexpr double wideMinSideShare = 0.18;    // side energy share above which the average may be wide
constexpr double wideMinLowShare = 0.08;     // low-band share above which the average may be wide
constexpr double wideMinHighShare = 0.02;    // high-band share above which the average may be wide
constexpr int recentWindows = 3;             // preceding windows whose mean energy a transient must exceed
constexpr double transientCrestDb = 16.0;    // peak-to-RMS ratio, dB, above which a window may be a transient
constexpr double transientRiseDb = 8.0;      // rise over the recent level that makes it a transient
constexpr double effectsConfidence = 0.65;   // confidence of an Effects label
constexpr double tonalMusicMaxSpeech = 0.65; // speech probability below which tonal content is Music
constexpr double tonalMusicConfidence = 0.7; // confidence of Music from tonal content
constexpr double mixedMinSpeech = 0.62;      // speech probability above which wide content is Mixed
constexpr double mixedConfidence = 0.6;      // confidence of a Mixed label
constexpr double speechMinProbability = 0.7; // speech probability above which a window may be Speech
constexpr double speechMinBandShare = 0.55;  // speech band share a Speech window needs
constexpr double speechMaxHighBandShare = 0.4; // high-band share a Speech window must stay under
constexpr double speechMaxConfidence = 0.85;   // cap on a Speech label's confidence
constexpr double wideMusicMaxSpeech = 0.55;    // speech probability below which wide content is Music
constexpr double wideMusicConfidence = 0.6;    // confidence of Music from wide content
constexpr double ambienceMaxDb = -35.0;        // level below which flat content may be ambience
constexpr double ambienceMinFlatness = 0.68;   // spectral flatness above which quiet content is ambience
constexpr double ambienceConfidence = 0.6;     // confidence of Quiet from ambience

// Vote, run lengths and speech time
constexpr int voteRadius = 2;                 // windows on each side that take part in the vote
constexpr double voteNormaliser = 3.0;        // the winning vote total divided by this gives its confidence
constexpr int minimumSpeechRun = 2;           // shortest Speech run kept
constexpr int minimumOtherRun = 5;            // shortest Music, Mixed or Uncertain run kept
constexpr int cancelCheckInterval = 1000;     // windows between cancellation checks
constexpr double deepSilenceDb = -65.0;       // below this a raw Quiet label overrides the vote
constexpr double deepSilenceConfidence = 0.9; // confidence of Quiet in deep silence
constexpr double confidentSpeechMin = 0.6; // Speech confidence that counts as speech time and full allowance
constexpr double windowSeconds = 0.1;      // length of one analysis window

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
    , fft (order)
    , ring ((size_t) size, 0.0f)
    , work ((size_t) size * 2, 0.0f)
    , window ((size_t) size, 0.0f)
    , previous ((size_t) size / 2 + 1, 0.0)
{
    for (int i = 0; i < size; ++i)
        window[(size_t) i] =
            (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (size - 1)));

    // The analysed band is contiguous in bins, so its ends are found once with the exact bin test.
    double const upper = std::min (analysedTopFraction * sampleRate, analysedTopHz);
    firstBin = size / 2 + 1;
    lastBin = 0;
    for (int k = 1; k <= size / 2; ++k)
    {
        double const f = sampleRate * k / size;
        if (f >= analysedBottomHz && f <= upper)
        {
            firstBin = std::min (firstBin, k);
            lastBin = k;
        }
    }
}

void SpectralExtractor::frame() noexcept
{
    std::fill (work.begin(), work.end(), 0.0f);
    for (int i = 0; i < size; ++i)
        work[(size_t) i] = ring[(size_t) ((writePos + i) & (size - 1))] * window[(size_t) i];

    fft.performFrequencyOnlyForwardTransform (work.data(), true);

    double total = 0.0, logSum = 0.0, low = 0.0, speech = 0.0, high = 0.0;
    int count = 0;
    std::array<double, strongestBinCount> strongest{};
    size_t weakest = 0;

    for (int k = firstBin; k <= lastBin; ++k)
    {
        double const f = sampleRate * k / size;
        double const mag = work[(size_t) k];
        double const e = mag * mag;
        total += e;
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

    if (total < silentFrameEnergy || count == 0)
        return;

    double flux = 0.0;
    for (int k = firstBin; k <= lastBin; ++k)
    {
        double const mag = work[(size_t) k];
        double const p = mag * mag / total;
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

    sumSpeech += speech / total;
    sumLow += low / total;
    sumHigh += high / total;
    sumFlatness += flatness;
    sumPeak += peakSum / total;
    sumFlux += flux;
    ++frames;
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
        out.valid = true;
    }
    else
    {
        out.spectralFlatness = 0.0;
    }
    out.sideEnergyRatio = sumSide / (sumSide + sumMid + sideRatioGuard);

    sumSpeech = sumLow = sumHigh = sumFlatness = sumPeak = sumFlux = 0.0;
    sumMid = sumSide = 0.0;
    frames = 0;
    return out;
}

//==============================================================================
double HeuristicSpeechActivity::probability (SpectralFeatures const& f, double levelDb,
                                             double levelSpreadDb) const
{
    if (levelDb < speechGateDb || ! f.valid || f.highBandRatio > speechMaxHighShare)
        return 0.0;

    double const s = juce::jlimit (0.0, 1.0, (f.speechBandRatio - speechBandOffset) / speechBandSpan);
    double const x = (f.spectralFlux - fluxOffset) / fluxSpan;
    double const flux = x < 0.0 ? 0.0 : std::min (x, 1.0) * fluxWeight;
    double const movement = juce::jlimit (0.0, 1.0, (levelSpreadDb - levelSpreadOffsetDb) * levelSpreadScale);

    double p = speechBandWeight * s + flux + movementWeight * movement;
    if (f.spectralFlatness > noiseFlatness)
        p *= noisePenalty;
    return juce::jlimit (0.0, 1.0, p);
}

namespace
{
constexpr int contentKinds = 6;

double energyMeanDb (std::vector<Window> const& w, int from, int to)
{
    double sum = 0.0;
    for (int j = from; j <= to; ++j)
        sum += std::pow (10.0, w[(size_t) j].rmsDb / 10.0);
    return 10.0 * std::log10 (std::max (sum / (to - from + 1), logEnergyFloor));
}

} // namespace

namespace detail
{
std::pair<ContentType, double> rawContent (std::vector<Window>& w, int i,
                                           SpeechActivityDetector const& speech)
{
    int const n = (int) w.size();
    int const lo = std::max (i - neighbourRadius, 0);
    int const hi = std::min (n - 1, i + neighbourRadius);

    SpectralFeatures avg;
    avg.spectralFlatness = 0.0;
    int valid = 0;
    double levelSum = 0.0, levelSquares = 0.0;
    for (int j = lo; j <= hi; ++j)
    {
        auto const& o = w[(size_t) j];
        if (! o.features.valid || o.rmsDb <= featureFloorDb)
            continue;
        ++valid;
        avg.speechBandRatio += o.features.speechBandRatio;
        avg.lowBandRatio += o.features.lowBandRatio;
        avg.highBandRatio += o.features.highBandRatio;
        avg.spectralFlatness += o.features.spectralFlatness;
        avg.peakConcentration += o.features.peakConcentration;
        avg.spectralFlux += o.features.spectralFlux;
        avg.sideEnergyRatio += o.features.sideEnergyRatio;
        levelSum += o.rmsDb;
        levelSquares += o.rmsDb * o.rmsDb;
    }

    auto& win = w[(size_t) i];
    win.speechProbability = 0.0;

    if (win.rmsDb < quietWindowDb)
    {
        int quiet = 0;
        for (int j = lo; j <= hi; ++j)
            quiet += w[(size_t) j].rmsDb < quietWindowDb ? 1 : 0;
        if (valid == 0 || quiet >= quietNeighboursNeeded)
            return { ContentType::Quiet, quietConfidence };
        return { ContentType::Uncertain, uncertainConfidence };
    }
    if (valid == 0)
        return { ContentType::Uncertain, uncertainConfidence };

    double const scale = 1.0 / valid;
    avg.speechBandRatio *= scale;
    avg.lowBandRatio *= scale;
    avg.highBandRatio *= scale;
    avg.spectralFlatness *= scale;
    avg.peakConcentration *= scale;
    avg.spectralFlux *= scale;
    avg.sideEnergyRatio *= scale;
    avg.valid = true;
    double const mean = levelSum * scale;
    double const spread = std::sqrt (std::max (levelSquares * scale - mean * mean, 0.0));

    double const p = speech.probability (avg, win.rmsDb, spread);
    win.speechProbability = p;

    double const peakDb = win.peak > peakFloor ? 20.0 * std::log10 ((double) win.peak) : silentPeakDb;
    bool const tonal = avg.spectralFlux < tonalMaxFlux && avg.peakConcentration > tonalMinPeakShare;
    bool const wide = avg.sideEnergyRatio > wideMinSideShare && avg.lowBandRatio > wideMinLowShare &&
                      avg.highBandRatio > wideMinHighShare;
    double const recent = i == 0 ? win.rmsDb : energyMeanDb (w, std::max (i - recentWindows, 0), i - 1);

    if (peakDb - win.rmsDb > transientCrestDb && win.rmsDb > recent + transientRiseDb)
        return { ContentType::Effects, effectsConfidence };
    if (p < tonalMusicMaxSpeech && tonal)
        return { ContentType::Music, tonalMusicConfidence };
    if (p > mixedMinSpeech && wide)
        return { ContentType::Mixed, mixedConfidence };
    if (p > speechMinProbability && avg.speechBandRatio > speechMinBandShare &&
        avg.highBandRatio < speechMaxHighBandShare && ! tonal)
        return { ContentType::Speech, std::min (p, speechMaxConfidence) };
    if (p < wideMusicMaxSpeech && wide)
        return { ContentType::Music, wideMusicConfidence };
    if (win.rmsDb < ambienceMaxDb && avg.spectralFlatness > ambienceMinFlatness)
        return { ContentType::Quiet, ambienceConfidence };
    return { ContentType::Uncertain, uncertainConfidence };
}

std::pair<ContentType, double> voteContent (std::vector<ContentType> const& labels,
                                            std::vector<double> const& confidences, int k)
{
    int const n = (int) labels.size();
    std::array<double, contentKinds> votes{};
    for (int l = std::max (k - voteRadius, 0); l <= std::min (n - 1, k + voteRadius); ++l)
        votes[(size_t) labels[(size_t) l]] += confidences[(size_t) l];

    // Strictly larger wins, so on equal totals the lower enumerator keeps the lead.
    size_t winner = 0;
    for (size_t c = 1; c < votes.size(); ++c)
        if (votes[c] > votes[winner])
            winner = c;
    return { (ContentType) winner, std::min (votes[winner] / voteNormaliser, confidences[(size_t) k]) };
}
} // namespace detail

namespace
{
/** Shortest run a label keeps; Effects and Quiet runs stand at any length. */
int minimumRun (ContentType c)
{
    if (c == ContentType::Speech)
        return minimumSpeechRun;
    if (c == ContentType::Music || c == ContentType::Mixed || c == ContentType::Uncertain)
        return minimumOtherRun;
    return 0;
}
} // namespace

namespace detail
{
void enforceMinimumRuns (std::vector<Window>& w)
{
    int const n = (int) w.size();
    for (int start = 0; start < n;)
    {
        auto const c = w[(size_t) start].content;
        int end = start + 1;
        while (end < n && w[(size_t) end].content == c)
            ++end;
        if (end - start < minimumRun (c))
            for (int j = start; j < end; ++j)
            {
                w[(size_t) j].content = ContentType::Uncertain;
                w[(size_t) j].confidence = uncertainConfidence;
            }
        start = end;
    }
}
} // namespace detail

void HeuristicContentClassifier::classify (Analysis& analysis, std::atomic<bool>& cancel) const
{
    auto& w = analysis.windows;
    int const n = (int) w.size();

    std::vector<ContentType> rawLabel ((size_t) n, ContentType::Uncertain);
    std::vector<double> rawConfidence ((size_t) n, uncertainConfidence);

    for (int i = 0; i < n; ++i)
    {
        if (i % cancelCheckInterval == 0)
            detail::throwIfCancelled (cancel);
        auto const [label, confidence] = detail::rawContent (w, i, speech);
        rawLabel[(size_t) i] = label;
        rawConfidence[(size_t) i] = confidence;
    }

    for (int k = 0; k < n; ++k)
    {
        auto& win = w[(size_t) k];
        std::tie (win.content, win.confidence) = detail::voteContent (rawLabel, rawConfidence, k);

        // A transient is never voted away, and deep silence stays quiet whatever surrounds it.
        if (rawLabel[(size_t) k] == ContentType::Effects)
        {
            win.content = ContentType::Effects;
            win.confidence = rawConfidence[(size_t) k];
        }
        if (win.rmsDb < deepSilenceDb && rawLabel[(size_t) k] == ContentType::Quiet)
        {
            win.content = ContentType::Quiet;
            win.confidence = deepSilenceConfidence;
        }
    }

    detail::enforceMinimumRuns (w);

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
