/*
 * Labels an analysis's windows by content and scores single windows for speech with the same
 * model. Classification scores the sounding windows, smooths those scores, finds presence, noise
 * floor, pauses and phrase tails, then labels the windows and lets the region rules edit the
 * labels. Each step reads results of earlier ones, so their order matters. Speech time and the
 * protection policy follow the last edit.
 */
#include "measure/ContentClassifier.h"
#include "measure/ContentDecisions.h"
#include "measure/ContentModel.h"

#include "core/Cancellation.h"
#include "vantorell/Engine.h"

#include <algorithm>
#include <optional>
#include <tuple>

namespace vantorell
{

namespace
{
constexpr double loudestRoomFloorDb =
    -45.0;                          // a louder floor is a bed or a master, not room tone: no floor rules
// ContentDecisions.cpp holds its own nearFloorDb for pauses and region rules; change both
// together, or the labels and those rules disagree about which windows lie at the floor.
constexpr double nearFloorDb = 6.0; // a window this close to the noise floor is room tone, hum or hiss
constexpr int cancelCheckInterval = 1000; // windows between cancellation checks
constexpr double windowSeconds = analysisWindowSeconds;
} // namespace

double ModelSpeechActivity::probability (SpectralFeatures const& f, double levelDb,
                                         double levelSpreadDb) const
{
    Window w;
    w.rmsDb = levelDb;
    w.features = f;
    if (! detail::sounding (w))
        return 0.0;
    auto x = detail::contentInputs ({ w }).front();
    // Index 19 must stay the level spread's place in the row that contentInputs builds.
    x[19] = (float) levelSpreadDb; // the one movement statistic the caller knows
    return detail::contentScores (x).speech;
}

void TrainedContentClassifier::classify (Analysis& analysis, CancelFlag& cancel) const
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
            if (detail::sounding (w[(size_t) i]))
                raw[(size_t) i] = detail::contentScores (inputs[(size_t) i]);
        }
    }
    auto const smoothed = detail::smoothScores (raw);
    auto const present = detail::presence (smoothed);
    double const measuredFloor = detail::noiseFloor (w);
    // A floor of -50 dB is kept; at -45 dB or above it is dropped, and pauses then rest on depth
    // under the loudest neighbour alone.
    auto const floorDb = measuredFloor < loudestRoomFloorDb ? std::optional (measuredFloor) : std::nullopt;
    auto const pause = detail::pauses (w, raw, floorDb);
    auto tail = detail::phraseTails (w, present, pause, smoothed, measuredFloor);
    {
        // A phrase's onset, where the smoothed decision lags, is its tail read backwards.
        auto const head = detail::phraseTails (w, present, pause, smoothed, measuredFloor, true);
        // Windows outside a tail hold -1, so the maximum keeps a tail found in either direction,
        // and the surer one where both overlap.
        for (int i = 0; i < n; ++i)
            tail[(size_t) i] = std::max (tail[(size_t) i], head[(size_t) i]);
    }

    for (int i = 0; i < n; ++i)
    {
        auto& win = w[(size_t) i];
        if (tail[(size_t) i] >= 0.0 && detail::sounding (win))
            std::tie (win.content, win.confidence) = std::pair{ ContentType::Speech, tail[(size_t) i] };
        else
            std::tie (win.content, win.confidence) = detail::label (
                win, raw[(size_t) i], smoothed[(size_t) i], present[(size_t) i].first,
                present[(size_t) i].second, pause[(size_t) i], floorDb && win.rmsDb < *floorDb + nearFloorDb);
        win.speechProbability = smoothed[(size_t) i].speech;
        win.musicProbability = smoothed[(size_t) i].music;
    }
    detail::regionRules (w, raw, smoothed, floorDb);
    // Counted after the region rules, which change both label and confidence; Mixed windows add
    // nothing.
    int speechWindows = 0;
    for (auto const& win : w)
        if (win.content == ContentType::Speech && win.confidence >= confidentSpeech)
            ++speechWindows;
    analysis.speechSeconds = windowSeconds * speechWindows;

    applyProtectionPolicy (analysis, Settings());
}

char const* contentName (ContentType type) noexcept
{
    // Indexed by ContentType's numeric value, so the order here must follow the enumerators.
    static constexpr char const* names[] = { "Speech", "Music", "Mixed", "Effects", "Quiet / ambience" };
    auto const index = (int) type;
    return index >= 0 && index <= 4 ? names[index] : "Uncertain";
}

} // namespace vantorell
