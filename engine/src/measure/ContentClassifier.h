#pragma once

#include "measure/ContentModel.h"
#include "vantorell/Engine.h"
#include "vantorell/Records.h"

#include <atomic>

namespace vantorell
{

/** Estimates how likely a window holds speech. */
class SpeechActivityDetector
{
public:
    virtual ~SpeechActivityDetector() = default;

    /** @param levelDb        the window's RMS level, dB
        @param levelSpreadDb  standard deviation of the neighbouring windows' RMS levels, dB
        @returns speech likelihood 0..1 */
    virtual double probability (SpectralFeatures const& features, double levelDb,
                                double levelSpreadDb) const = 0;
};

/** Labels every window of an analysis with a content type and confidence. */
class ContentClassifier
{
public:
    virtual ~ContentClassifier() = default;

    /** Fills content, confidence and speechProbability of every window.
        @throws std::runtime_error "Cancelled". */
    virtual void classify (Analysis& analysis, std::atomic<bool>& cancel) const = 0;
};

/** Speech likelihood of one window from the trained content model, with only what the window
    itself tells (its neighbours' movement is unknown except the level spread). */
class ModelSpeechActivity : public SpeechActivityDetector
{
public:
    double probability (SpectralFeatures const& features, double levelDb,
                        double levelSpreadDb) const override;
};

/** Two trained decisions per window (speech present, music present) from the content model,
    their probabilities averaged over +-0.5 s with hysteresis; the labels follow from them
    (Speech, Music, Mixed = both, Effects = loud and neither, Quiet), with pauses, phrase tails and
    onsets read from the levels and the noise floor, and then corrected from their surroundings
    (detail::regionRules). Then sets speechSeconds and applies the protection policy with default
    settings. */
class TrainedContentClassifier : public ContentClassifier
{
public:
    void classify (Analysis& analysis, std::atomic<bool>& cancel) const override;
};

} // namespace vantorell
