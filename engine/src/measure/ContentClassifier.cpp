#include "measure/ContentClassifier.h"

#include "core/Cancellation.h"
#include "vantorell/Engine.h"

#include <cmath>
#include <tuple>

namespace vantorell
{

//==============================================================================
namespace
{
int frameOrder (double sampleRate)
{
    // std::round rounds halves away from zero, as the frame-size rule wants.
    auto const order = (int) std::round (std::log2 (sampleRate * 0.128));
    return juce::jlimit (9, 15, order);
}
} // namespace

SpectralExtractor::SpectralExtractor (double rate)
    : sampleRate (rate)
    , order (frameOrder (rate))
    , size (1 << order)
    , hop (size / 4)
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
    double const upper = std::min (0.49 * sampleRate, 12000.0);
    firstBin = size / 2 + 1;
    lastBin = 0;
    for (int k = 1; k <= size / 2; ++k)
    {
        double const f = sampleRate * k / size;
        if (f >= 80.0 && f <= upper)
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
    std::array<double, 8> strongest{};
    size_t weakest = 0;

    for (int k = firstBin; k <= lastBin; ++k)
    {
        double const f = sampleRate * k / size;
        double const mag = work[(size_t) k];
        double const e = mag * mag;
        total += e;
        ++count;
        logSum += std::log (std::max (e, 1e-20));
        if (f < 200.0)
            low += e;
        if (f >= 100.0 && f <= 4000.0)
            speech += e;
        if (f > 5000.0)
            high += e;

        if (e > strongest[weakest])
        {
            strongest[weakest] = e;
            weakest = (size_t) (std::min_element (strongest.begin(), strongest.end()) - strongest.begin());
        }
    }

    if (total < 1e-15 || count == 0)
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
    out.sideEnergyRatio = sumSide / (sumSide + sumMid + 1e-20);

    sumSpeech = sumLow = sumHigh = sumFlatness = sumPeak = sumFlux = 0.0;
    sumMid = sumSide = 0.0;
    frames = 0;
    return out;
}

//==============================================================================
double HeuristicSpeechActivity::probability (SpectralFeatures const& f, double levelDb,
                                             double levelSpreadDb) const
{
    if (levelDb < -55.0 || ! f.valid || f.highBandRatio > 0.7)
        return 0.0;

    double const s = juce::jlimit (0.0, 1.0, (f.speechBandRatio - 0.35) / 0.45);
    double const x = (f.spectralFlux - 0.015) / 0.2;
    double const flux = x < 0.0 ? 0.0 : std::min (x, 1.0) * 0.35;
    double const movement = juce::jlimit (0.0, 1.0, (levelSpreadDb - 0.6) * 0.25);

    double p = 0.4 * s + flux + 0.25 * movement;
    if (f.spectralFlatness > 0.65)
        p *= 0.4;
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
    return 10.0 * std::log10 (std::max (sum / (to - from + 1), 1e-20));
}

} // namespace

namespace detail
{
std::pair<ContentType, double> rawContent (std::vector<Window>& w, int i,
                                           SpeechActivityDetector const& speech)
{
    int const n = (int) w.size();
    int const lo = std::max (i - 5, 0);
    int const hi = std::min (n - 1, i + 5);

    SpectralFeatures avg;
    avg.spectralFlatness = 0.0;
    int valid = 0;
    double levelSum = 0.0, levelSquares = 0.0;
    for (int j = lo; j <= hi; ++j)
    {
        auto const& o = w[(size_t) j];
        if (! o.features.valid || o.rmsDb <= -60.0)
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

    if (win.rmsDb < -55.0)
    {
        int quiet = 0;
        for (int j = lo; j <= hi; ++j)
            quiet += w[(size_t) j].rmsDb < -55.0 ? 1 : 0;
        if (valid == 0 || quiet >= 7)
            return { ContentType::Quiet, 0.85 };
        return { ContentType::Uncertain, 0.25 };
    }
    if (valid == 0)
        return { ContentType::Uncertain, 0.25 };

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

    double const peakDb = win.peak > 1e-12f ? 20.0 * std::log10 ((double) win.peak) : -100.0;
    bool const tonal = avg.spectralFlux < 0.055 && avg.peakConcentration > 0.42;
    bool const wide = avg.sideEnergyRatio > 0.18 && avg.lowBandRatio > 0.08 && avg.highBandRatio > 0.02;
    double const recent = i == 0 ? win.rmsDb : energyMeanDb (w, std::max (i - 3, 0), i - 1);

    if (peakDb - win.rmsDb > 16.0 && win.rmsDb > recent + 8.0)
        return { ContentType::Effects, 0.65 };
    if (p < 0.65 && tonal)
        return { ContentType::Music, 0.7 };
    if (p > 0.62 && wide)
        return { ContentType::Mixed, 0.6 };
    if (p > 0.7 && avg.speechBandRatio > 0.55 && avg.highBandRatio < 0.4 && ! tonal)
        return { ContentType::Speech, std::min (p, 0.85) };
    if (p < 0.55 && wide)
        return { ContentType::Music, 0.6 };
    if (win.rmsDb < -35.0 && avg.spectralFlatness > 0.68)
        return { ContentType::Quiet, 0.6 };
    return { ContentType::Uncertain, 0.25 };
}

std::pair<ContentType, double> voteContent (std::vector<ContentType> const& labels,
                                            std::vector<double> const& confidences, int k)
{
    int const n = (int) labels.size();
    std::array<double, contentKinds> votes{};
    for (int l = std::max (k - 2, 0); l <= std::min (n - 1, k + 2); ++l)
        votes[(size_t) labels[(size_t) l]] += confidences[(size_t) l];

    // Strictly larger wins, so on equal totals the lower enumerator keeps the lead.
    size_t winner = 0;
    for (size_t c = 1; c < votes.size(); ++c)
        if (votes[c] > votes[winner])
            winner = c;
    return { (ContentType) winner, std::min (votes[winner] / 3.0, confidences[(size_t) k]) };
}
} // namespace detail

namespace
{
/** Shortest run a label keeps; Effects and Quiet runs stand at any length. */
int minimumRun (ContentType c)
{
    if (c == ContentType::Speech)
        return 2;
    if (c == ContentType::Music || c == ContentType::Mixed || c == ContentType::Uncertain)
        return 5;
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
                w[(size_t) j].confidence = 0.25;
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
    std::vector<double> rawConfidence ((size_t) n, 0.25);

    for (int i = 0; i < n; ++i)
    {
        if (i % 1000 == 0)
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
        if (win.rmsDb < -65.0 && rawLabel[(size_t) k] == ContentType::Quiet)
        {
            win.content = ContentType::Quiet;
            win.confidence = 0.9;
        }
    }

    detail::enforceMinimumRuns (w);

    int confidentSpeech = 0;
    for (auto const& win : w)
        if (win.content == ContentType::Speech && win.confidence >= 0.6)
            ++confidentSpeech;
    analysis.speechSeconds = 0.1 * confidentSpeech;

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
struct AllowanceTable
{
    double mixed;
    double uncertain;
};

AllowanceTable allowanceFor (int preservation)
{
    if (preservation == 0)
        return { 0.08, 0.03 };
    if (preservation == 1)
        return { 0.18, 0.08 };
    return { 0.30, 0.15 };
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
    if (c == ContentType::Speech && w.confidence >= 0.6)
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
            if (w.start < r.end && w.start + 0.1 > r.start)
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

        if (settings.speechAware && w.confidence < 0.5)
            w.allowance = std::min (w.allowance, 0.08);

        double const end = std::min (w.start + 0.1, analysis.duration);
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
        for (int j = std::max (i - 5, 0); j <= std::min (n - 1, i + 5); ++j)
            if (flagged (j))
                ramp = std::min (ramp, j == i - 1 ? 0.0 : std::abs (i - j) / 5.0);
        windows[(size_t) i].protectionRamp = ramp;
    }
}

Settings naturalSettings (Settings const& settings)
{
    double const x = juce::jlimit (0.0, 1.0, settings.naturalness / 100.0);
    Settings s = settings;
    s.strength = settings.strength * (1.0 - 0.5 * x);
    s.maxBoostDb = settings.maxBoostDb * (1.0 - 0.5 * x);
    s.maxCutDb = settings.maxCutDb * (1.0 - 0.4 * x);
    s.attackSeconds = settings.attackSeconds * (1.0 + 1.5 * x);
    s.releaseSeconds = settings.releaseSeconds * (1.0 + x);
    s.compressRatio = 1.0 + (settings.compressRatio - 1.0) * (1.0 - 0.7 * x);
    return s;
}

} // namespace vantorell
