#include "measure/ContentClassifier.h"
#include "vantorell/Engine.h"

#include <cmath>

namespace vantorell
{

namespace
{
bool isSpeech (Window const& w)
{
    return w.content == ContentType::Speech && w.confidence >= 0.6;
}

/** Momentary loudness where it was measured, the RMS level otherwise. */
double levelOf (Window const& w)
{
    return w.momentaryLufs > -99.0 ? w.momentaryLufs : w.rmsDb;
}
} // namespace

void Engine::makeEnvelope (Analysis& analysis, Settings const& settings)
{
    auto const s = naturalSettings (settings);
    applyProtectionPolicy (analysis, s);

    auto& windows = analysis.windows;
    int const count = (int) windows.size();

    std::vector<double> levels;
    for (auto const& w : windows)
        if (w.rmsDb > -55.0 && w.rmsDb < -8.0 && (! s.speechAware || isSpeech (w)))
            levels.push_back (levelOf (w));

    if (levels.empty())
    {
        for (auto& w : windows)
            w.gainDb = 0.0;
        return;
    }

    auto const middle = levels.begin() + (std::ptrdiff_t) (levels.size() / 2);
    std::nth_element (levels.begin(), middle, levels.end());
    double const reference = *middle;

    // Energies of the window levels, computed once for every neighbourhood that uses them.
    std::vector<double> energy ((size_t) count);
    for (int j = 0; j < count; ++j)
        energy[(size_t) j] = std::pow (10.0, levelOf (windows[(size_t) j]) / 10.0);

    double state = 0.0;
    for (int i = 0; i < count; ++i)
    {
        auto& w = windows[(size_t) i];
        bool const ownSpeech = w.content == ContentType::Speech;

        double sum = 0.0;
        int contributing = 0;
        for (int j = std::max (0, i - 5); j <= std::min (count - 1, i + 5); ++j)
        {
            auto const& o = windows[(size_t) j];
            if (o.rmsDb > -55.0 && (! s.speechAware || ! ownSpeech || isSpeech (o)))
            {
                sum += energy[(size_t) j];
                ++contributing;
            }
        }
        double const local = contributing > 0 ? 10.0 * std::log10 (sum / contributing) : -100.0;

        double g =
            local <= -55.0 ? 0.0 : juce::jlimit (-s.maxCutDb, s.maxBoostDb, (reference - local) * s.strength);
        g *= w.allowance;
        bool const limitToSpeechRange = s.speechAware && ! ownSpeech;
        if (limitToSpeechRange)
            g = juce::jlimit (-1.5, 1.5, g);
        if (w.rmsDb < -55.0)
            g = std::min (g, 0.0); // near-silence is never boosted

        double const t = g < state ? s.attackSeconds : s.releaseSeconds;
        double const a = std::exp (-0.1 / std::max (t, 0.1));
        state = a * state + (1.0 - a) * g;

        double const stored = limitToSpeechRange ? juce::jlimit (-1.5, 1.5, state) : state;
        w.gainDb = stored * w.protectionRamp;
    }
}

} // namespace vantorell
