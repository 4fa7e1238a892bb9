#pragma once

// A synthetic analysed podcast session for the main view, shared by the component tests and the
// snapshot tool: a private settings file with a theme, pause plans built from cut lists, and a
// 30-minute episode (no audio is rendered).

#include "MainView.h"
#include "ViewFixture.h"
#include "vantorell/Editing.h"

#include <cmath>
#include <vector>

namespace vantorell::ui
{

/** Writes a settings file the main view reads at construction: the given theme, and the preset
    helper not shown at start. Uses the same file options as the view. */
inline void writeViewSettings (juce::File const& f, int theme)
{
    juce::StringPairArray values;
    values.set ("theme", juce::String (theme));
    writeSettingsFile (f, values);
}

/** A plan for a recording of the given length with these cuts (in time order); the kept spans are
    laid end to end on the output timeline, as the engine lays them. */
inline EditPlan planWithCuts (double duration, std::vector<Cut> const& cuts)
{
    EditPlan plan;
    plan.sourceDuration = duration;
    plan.cuts = cuts;
    layOutSpans (plan);
    return plan;
}

/** Fills the view with a 30-minute analysed episode as a finished preview would leave it: a music
    intro and outro (protected), speech, a mixed passage, an effect, an uncertain moment and four
    long pauses, three of them shortened and one restored. */
inline void fillAnalysedEpisode (MainView& view,
                                 juce::String const& fileName = "Episode 42 - Harbour lights.wav")
{
    struct Part
    {
        double end;
        ContentType content;
        double confidence;
        bool isProtected;
    };
    static constexpr Part parts[] = {
        { 22.0, ContentType::Music, 0.92, true },       { 180.0, ContentType::Speech, 0.87, false },
        { 184.5, ContentType::Quiet, 0.8, false },      { 420.0, ContentType::Speech, 0.9, false },
        { 470.0, ContentType::Mixed, 0.55, false },     { 520.0, ContentType::Speech, 0.88, false },
        { 524.6, ContentType::Quiet, 0.8, false },      { 700.0, ContentType::Speech, 0.9, false },
        { 703.2, ContentType::Quiet, 0.8, false },      { 960.0, ContentType::Speech, 0.86, false },
        { 990.0, ContentType::Effects, 0.7, true },     { 1240.0, ContentType::Speech, 0.9, false },
        { 1244.0, ContentType::Quiet, 0.8, false },     { 1500.0, ContentType::Speech, 0.88, false },
        { 1503.0, ContentType::Uncertain, 0.4, false }, { 1760.0, ContentType::Speech, 0.9, false },
        { 1800.0, ContentType::Music, 0.9, true },
    };
    double const duration = 1800.0;

    Analysis original;
    original.duration = duration;
    original.sampleRate = 48000.0;
    original.channels = 2;
    original.integratedLufs = -21.4;
    original.loudnessRange = 9.8;
    original.truePeakDb = -2.7;
    original.samplePeakDb = -3.0;
    double start = 0.0;
    for (auto const& p : parts)
    {
        original.regions.push_back ({ start, p.end, p.content, p.confidence, p.isProtected });
        start = p.end;
    }

    // One overview value per 4096 samples, shaped like the content: syllables for speech, a steady
    // bed for music, near silence in pauses; the quieter second half gives the leveler work.
    auto amplitude = [&] (double t)
    {
        ContentType content = ContentType::Uncertain;
        for (auto const& r : original.regions)
            if (t >= r.start && t < r.end)
                content = r.content;
        double const wobble = 0.5 + 0.5 * std::sin (t * 7.3) * std::sin (t * 2.9 + 1.0);
        double const level = t > 900.0 ? 0.55 : 1.0;
        switch (content)
        {
            case ContentType::Speech:
                return level * (0.18 + 0.5 * wobble);
            case ContentType::Music:
                return 0.5 + 0.08 * std::sin (t * 1.7);
            case ContentType::Mixed:
                return level * (0.4 + 0.3 * wobble);
            case ContentType::Effects:
                return 0.3 + 0.6 * std::abs (std::sin (t * 0.4));
            case ContentType::Quiet:
                return 0.004;
            case ContentType::Uncertain:
                return 0.12 + 0.1 * wobble;
        }
        return 0.0;
    };
    double const block = 4096.0 / original.sampleRate;
    for (double t = 0.0; t < duration; t += block)
        original.overview.push_back ((float) amplitude (t));

    EditPlan plan = planWithCuts (duration, { { 180.3, 184.2, true },
                                              { 520.3, 524.3, true },
                                              { 700.3, 702.9, true },
                                              { 1240.3, 1243.7, false } });

    Analysis processed;
    processed.duration = plan.outputDuration;
    processed.sampleRate = 48000.0;
    processed.channels = 2;
    processed.integratedLufs = -16.0;
    processed.loudnessRange = 5.1;
    processed.truePeakDb = -1.3;
    processed.samplePeakDb = -1.6;
    for (double t = 0.0; t < processed.duration; t += block)
    {
        double const source = plan.toSource (t);
        double const a = amplitude (source);
        // Leveled: quiet speech brought up, everything a little louder, nothing past full scale.
        processed.overview.push_back ((float) std::min (0.98, a * (source > 900.0 ? 2.3 : 1.35)));
    }

    view.session.original = std::move (original);
    view.session.processed = std::move (processed);
    view.session.plan = std::move (plan);
    view.session.file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (fileName);
    view.session.hasAnalysis = true;
    view.session.previewReady = true;
    view.session.restoredPauses = { { 1240.3, 1243.7 } };
    view.shortenPausesToggle.setToggleState (true, juce::dontSendNotification);
    view.originalButton.setToggleState (false, juce::dontSendNotification);
    view.processedButton.setToggleState (true, juce::dontSendNotification);
}

} // namespace vantorell::ui
