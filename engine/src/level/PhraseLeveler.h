#pragma once

#include "vantorell/Records.h"

#include <optional>
#include <vector>

namespace vantorell::detail
{

/** A stretch of speech leveled as one: analysis windows first..last (inclusive indices). */
struct Phrase
{
    int first = 0;
    int last = 0;
    double loudness = -100.0; /**< gated K-weighted loudness of its speech, LUFS */
    double gainDb = 0.0;      /**< leveling gain, dB */
};

/** The phrases of an analysis in time order, with their loudness. Speech is Speech or Mixed
    content (with speechAware) or activity within 30 dB of the recording's loud level (without);
    protected windows are never speech. Speech runs separated by at least 0.3 s of other windows, or
    by a protected window, are separate phrases; edge windows 20 dB or more under a phrase's
    loudness (RMS level) are left to the pause; phrases longer than 5 s are cut at their quietest
    window 3 to 5 s in. Loudness gates the momentary blocks inside the phrase (absolute -70 LUFS,
    relative -10 LU); phrases with nothing above the gates are left out. Windows whose middle lies
    in bleedRanges (seconds) carry another voice's pickup: they are never speech and end a phrase
    like protection. */
std::vector<Phrase> findPhrases (std::vector<Window> const& windows, bool speechAware,
                                 std::vector<TimeRange> const& bleedRanges = {});

/** Gated loudness (LUFS) of the phrases' speech in measured, an analysis of the same timeline
    (for example the leveled audio): the momentary blocks that lie inside the phrases, gated at
    -70 LUFS and 10 LU under their mean. -100 when nothing passes. */
double speechLoudness (std::vector<Window> const& measured, std::vector<Phrase> const& phrases);

/** Midpoint of the 10th and 90th percentiles of phrase loudness, weighted by phrase length
    (LUFS): the level between the voices that both are brought towards. phrases must not be empty. */
double centralLevel (std::vector<Phrase> const& phrases);

/** How far the phrase gains move the typical speech level: the length-weighted median of phrase
    loudness after the gains less the one before (dB), over the phrases that are mostly not over
    music (windows labelled Mixed, or with a music probability of 0.5 or more); over all phrases
    when those on their own last less than a fifth of all phrases. phrases must not be empty. */
double programmeGain (std::vector<Window> const& windows, std::vector<Phrase> const& phrases);

/** How far the peaks of phrases may pass the true-peak ceiling before the limiter, dB: the limiter
    then takes at most this plus its detection margin (0.3 dB), under the 6 dB from which limiting
    is heavy, with 1.7 dB left for the error of the expected loudness gain and for the peaks
    between the samples of material whose true peak is not measured exactly. */
inline constexpr double peakReachDb = 4.0;

/** The static gain (dB) that will bring the programme to the settings' target once the windows'
    gainDb are applied: the target less the gated loudness of the momentary blocks with their
    windows' gains (or, with an RMS target, less the whole-file RMS level with the gains). 0 when
    nothing is measured; within the loudness stage's range of -40..30 dB. */
double expectedLoudnessGain (Analysis const& analysis, Settings const& settings);

/** The highest peak of a window, dB: its true peak (dBTP) where measured exactly (from -6 dBTP),
    else its sample peak (dBFS); nothing for a window of digital silence. */
std::optional<double> windowPeakDb (Window const& w) noexcept;

/** Sets the gain of every phrase to wanted (same order and size as phrases), lowered where the
    phrase's highest peak at its windows' gains plus loudnessGain would pass ceiling (dBTP) by more
    than peakReachDb; a raised phrase is lowered at most to no gain, and a lowered one never further.
    Peaks are windowPeakDb()'s; a phrase of digital silence keeps wanted. Returns the largest change
    of a phrase gain (dB). */
double keepPeaksInReach (std::vector<Window> const& windows, std::vector<Phrase>& phrases,
                         std::vector<double> const& wanted, double loudnessGain, double ceiling);

} // namespace vantorell::detail
