/*
 * Turns the analysed windows of a recording into 26 model inputs per window and evaluates a small
 * neural network that gives one probability for speech and one for music. contentInputs() builds
 * the inputs from each window and its neighbours, and contentScores() standardises them and runs
 * them through two hidden layers. The weights come from the caller or from one process-wide atomic
 * pointer, which setActiveContentModel() swaps. The digest reads the same weight arrays byte by
 * byte, so that a set of weights can be checked before it is made active. contentModelView() runs
 * the whole chain on one analysis and returns the inputs beside their scores.
 */
#include "measure/ContentModel.h"
#include "vantorell/Engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace vantorell::detail
{

namespace
{
constexpr int localRadius = 2;            // windows on each side averaged into the spectral summary (+-0.2 s)
constexpr int contextRadius = 15;         // windows on each side of the movement statistics (+-1.5 s)
constexpr int modulationLead = 5;         // the envelope modulation looks back 1 s: read it 0.5 s later
constexpr double contextFloorDb = -70.0;  // quieter windows take no part in the spectral statistics
constexpr double levelFloorDb = -80.0;    // window levels are floored here before their spread is taken
constexpr double relativeFloorDb = -60.0; // lowest level relative to the loudest neighbour
constexpr double lowEnergyShare = 0.5;    // a window under this share of the mean energy is low-energy
constexpr std::uint64_t fnvOffset = 0xcbf29ce484222325ull; // FNV-1a 64-bit offset basis
constexpr std::uint64_t fnvPrime = 0x100000001b3ull;       // FNV-1a 64-bit prime

std::atomic<ContentModelWeights const*> active{ &contentModel };

// Gate shared by the ±0.2 s summary and the ±1.5 s spectral statistics. A window that fails it
// still counts in the level statistics, where its level is floored instead.
bool describes (Window const& w)
{
    return w.features.valid && w.rmsDb > contextFloorDb;
}

/** Mean and standard deviation of values. */
std::pair<double, double> meanAndSpread (double sum, double squares, int n)
{
    if (n == 0)
        return { 0.0, 0.0 };
    double const mean = sum / n;
    // Rounding can leave the variance of nearly equal values slightly below zero, and the square
    // root would then be NaN; the max prevents that. With values 1 and 3, sum is 4 and squares 10,
    // so the mean is 2 and the spread sqrt(5 - 4) = 1.
    return { mean, std::sqrt (std::max (0.0, squares / n - mean * mean)) };
}
} // namespace

// The position of a name is the index that contentInputs() writes, and the model's mean, scale and
// first-layer rows use the same index. Reordering either side alone would feed values to the wrong
// weights.
std::array<char const*, contentInputCount> const contentInputNames{
    "cepstrum1",      "cepstrum2",  "cepstrum3",         "cepstrum4",      "cepstrum5",
    "cepstrum6",      "cepstrum7",  "cepstrum8",         "cepstrum9",      "cepstrum10",
    "cepstrum11",     "cepstrum12", "harmonicity",       "voicedFraction", "flatness",
    "centroidKHz",    "flux",       "modulation",        "lowEnergyRatio", "levelSpreadDb",
    "cepstrumSpread", "voicedLong", "harmonicitySpread", "fluxLong",       "levelRelativeDb",
    "centroidSpread",
};

std::vector<ContentInputs> contentInputs (std::vector<Window> const& w)
{
    int const n = (int) w.size();
    std::vector<ContentInputs> out ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        auto& x = out[(size_t) i];
        x.fill (0.0f);

        // The spectral summary of the neighbourhood.
        int local = 0;
        // The range is cut at the ends of the recording: window 0 averages windows 0 to 2 only.
        for (int j = std::max (0, i - localRadius); j <= std::min (n - 1, i + localRadius); ++j)
        {
            auto const& o = w[(size_t) j];
            if (! describes (o))
                continue;
            ++local;
            for (size_t c = 0; c < 12; ++c)
                x[c] += (float) o.features.cepstrum[c];
            x[12] += (float) o.features.harmonicity;
            x[13] += (float) o.features.voicedFraction;
            x[14] += (float) o.features.spectralFlatness;
            x[15] += (float) (o.features.centroidHz / 1000.0);
            x[16] += (float) o.features.spectralFlux;
        }
        // With no describing window nearby the sums stay 0, which also avoids a division by zero.
        if (local > 0)
            for (size_t k = 0; k <= 16; ++k)
                x[k] /= (float) local;
        x[17] = (float) w[(size_t) std::min (n - 1, i + modulationLead)].features.modulation;

        // How the material moves over the wider context.
        int const lo = std::max (0, i - contextRadius), hi = std::min (n - 1, i + contextRadius);
        // The sums run over floored levels, so a silent window adds -80 dB rather than an extreme
        // value that would dominate the spread.
        double energy = 0.0, levelSum = 0.0, levelSquares = 0.0, loudest = levelFloorDb;
        for (int j = lo; j <= hi; ++j)
        {
            double const level = std::max (w[(size_t) j].rmsDb, levelFloorDb);
            energy += std::pow (10.0, level / 10.0);
            levelSum += level;
            levelSquares += level * level;
            loudest = std::max (loudest, level);
        }
        int const span = hi - lo + 1;
        double const meanEnergy = energy / span;
        int lowWindows = 0;
        // A second pass is needed because the mean energy is known only after the first. In a
        // recording of three windows at -20, -40 and -40 dB the energies are 0.01, 0.0001 and
        // 0.0001, their mean 0.0034 and the limit 0.0017, so two of three count as low.
        for (int j = lo; j <= hi; ++j)
            lowWindows += std::pow (10.0, std::max (w[(size_t) j].rmsDb, levelFloorDb) / 10.0) <
                                  lowEnergyShare * meanEnergy
                              ? 1
                              : 0;
        x[18] = (float) lowWindows / (float) span;
        x[19] = (float) meanAndSpread (levelSum, levelSquares, span).second;

        std::array<double, 12> cSum{}, cSquares{};
        double vSum = 0, hSum = 0, hSquares = 0, fSum = 0, kSum = 0, kSquares = 0;
        int described = 0;
        for (int j = lo; j <= hi; ++j)
        {
            auto const& o = w[(size_t) j];
            if (! describes (o))
                continue;
            ++described;
            for (size_t c = 0; c < 12; ++c)
            {
                cSum[c] += o.features.cepstrum[c];
                cSquares[c] += o.features.cepstrum[c] * o.features.cepstrum[c];
            }
            vSum += o.features.voicedFraction;
            hSum += o.features.harmonicity;
            hSquares += o.features.harmonicity * o.features.harmonicity;
            fSum += o.features.spectralFlux;
            double const k = o.features.centroidHz / 1000.0;
            kSum += k;
            kSquares += k * k;
        }
        double cepstralSpread = 0.0;
        for (size_t c = 0; c < 12; ++c)
            cepstralSpread += meanAndSpread (cSum[c], cSquares[c], described).second;
        x[20] = (float) (cepstralSpread / 12.0);
        x[21] = described > 0 ? (float) (vSum / described) : 0.0f;
        x[22] = (float) meanAndSpread (hSum, hSquares, described).second;
        x[23] = described > 0 ? (float) (fSum / described) : 0.0f;
        // Never above 0, since the window itself is among those searched for the loudest. A window
        // at -90 dB beside one at -15 dB gives -80 + 15 = -65, raised to -60.
        x[24] = (float) std::max (relativeFloorDb, std::max (w[(size_t) i].rmsDb, levelFloorDb) - loudest);
        x[25] = (float) meanAndSpread (kSum, kSquares, described).second;
    }
    return out;
}

ContentScores contentScores (ContentInputs const& inputs, ContentModelWeights const& m) noexcept
{
    std::array<float, contentMaxHidden1> h1{};
    std::array<float, contentMaxHidden2> h2{};
    int const n1 = std::min (m.hidden1, contentMaxHidden1), n2 = std::min (m.hidden2, contentMaxHidden2);

    for (int j = 0; j < n1; ++j)
        h1[(size_t) j] = m.bias1[j];
    for (int i = 0; i < contentInputCount; ++i)
    {
        float const v = (inputs[(size_t) i] - m.mean[i]) / m.scale[i];
        // The row stride is the model's own hidden1, not the clamped n1, so each row starts at the
        // right weight.
        for (int j = 0; j < n1; ++j)
            h1[(size_t) j] += v * m.weights1[i * m.hidden1 + j];
    }
    for (int j = 0; j < n2; ++j)
        h2[(size_t) j] = m.bias2[j];
    for (int i = 0; i < n1; ++i)
    {
        // ReLU is applied as a unit is read, so h1 and h2 hold the values before activation.
        float const v = std::max (h1[(size_t) i], 0.0f);
        for (int j = 0; j < n2; ++j)
            h2[(size_t) j] += v * m.weights2[i * m.hidden2 + j];
    }
    std::array<double, 2> out{ m.bias3[0], m.bias3[1] };
    for (int i = 0; i < n2; ++i)
    {
        float const v = std::max (h2[(size_t) i], 0.0f);
        out[0] += double (v) * m.weights3[i * 2];
        out[1] += double (v) * m.weights3[i * 2 + 1];
    }
    // Each output has its own logistic, so the two need not add up to 1: speech over music can
    // score high on both.
    return { 1.0 / (1.0 + std::exp (-out[0])), 1.0 / (1.0 + std::exp (-out[1])) };
}

ContentScores contentScores (ContentInputs const& inputs) noexcept
{
    return contentScores (inputs, activeContentModel());
}

ContentModelWeights const& activeContentModel() noexcept
{
    return *active.load();
}

void setActiveContentModel (ContentModelWeights const& weights) noexcept
{
    // Only the address is kept. Fill the weights completely before this call; contentScores()
    // loads the pointer anew for each window, so a switch during an analysis takes effect from the
    // next window.
    active.store (&weights);
}

std::uint64_t contentModelDigest (ContentModelWeights const& m) noexcept
{
    std::uint64_t h = fnvOffset;
    auto bytes = [&h] (std::uint32_t v)
    {
        for (int b = 0; b < 4; ++b)
        {
            // Shifting takes the lowest byte first on any host: 26 is hashed as 1a 00 00 00.
            h ^= (v >> (8 * b)) & 0xffu;
            h *= fnvPrime;
        }
    };
    auto floats = [&bytes] (float const* v, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            std::uint32_t u;
            // Copies the bit pattern, so even 0.0 and -0.0 give different digests.
            std::memcpy (&u, v + i, sizeof u);
            bytes (u);
        }
    };
    // The sizes go first and set how many floats are read from each array, so the arrays must
    // already hold that many.
    bytes ((std::uint32_t) m.inputs);
    bytes ((std::uint32_t) m.hidden1);
    bytes ((std::uint32_t) m.hidden2);
    floats (m.mean, m.inputs);
    floats (m.scale, m.inputs);
    floats (m.weights1, m.inputs * m.hidden1);
    floats (m.bias1, m.hidden1);
    floats (m.weights2, m.hidden1 * m.hidden2);
    floats (m.bias2, m.hidden2);
    floats (m.weights3, m.hidden2 * 2);
    floats (m.bias3, 2);
    return h;
}

} // namespace vantorell::detail

namespace vantorell
{
ContentModelView contentModelView (Analysis const& analysis)
{
    ContentModelView view;
    view.names.assign (detail::contentInputNames.begin(), detail::contentInputNames.end());
    // Entry i of inputs, speech and music belongs to window i. The scores are the raw ones, before
    // any smoothing, and an analysis without windows yields the names alone.
    for (auto const& x : detail::contentInputs (analysis.windows))
    {
        auto const scores = detail::contentScores (x);
        view.inputs.emplace_back (x.begin(), x.end());
        view.speech.push_back (scores.speech);
        view.music.push_back (scores.music);
    }
    return view;
}
} // namespace vantorell
