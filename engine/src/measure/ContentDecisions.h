#pragma once

#include "measure/ContentModel.h"
#include "vantorell/Records.h"

#include <optional>
#include <utility>
#include <vector>

namespace vantorell::detail
{

/** Whether the model is asked about a window at all: not digitally silent, with a spectral frame. */
bool sounding (Window const& w) noexcept;

/** Mean of the probabilities over the windows i-5 .. i+5 that exist. */
std::vector<ContentScores> smoothScores (std::vector<ContentScores> const& raw);

/** Speech and music present per window: each starts when its smoothed probability reaches 0.55
    and stops when it falls under 0.4; while speech is present, music needs 0.8 to start and
    stops under 0.65. */
std::vector<std::pair<bool, bool>> presence (std::vector<ContentScores> const& smoothed);

/** The recording's noise floor, dB: the 10th percentile of the levels of the windows at or above
    -80 dB that have a spectral frame; -80 when there are none. */
double noiseFloor (std::vector<Window> const& windows);

/** Pauses: runs of at least 4 windows that the model does not hear as speech (raw probability
    under 0.3) and that lie 20 dB or more under the loudest window within +-1.5 s, or within 6 dB
    of the noise floor (floorDb, dB; nothing when it is unknown) and 10 dB or more under that
    loudest window. */
std::vector<bool> pauses (std::vector<Window> const& windows, std::vector<ContentScores> const& raw,
                          std::optional<double> floorDb = std::nullopt);

/** The decay of a phrase: up to 6 windows after a window with speech present (no music, no
    pause) whose level stays 6 dB or more over the noise floor (floorDb, dB) and rises by no more
    than 3 dB from window to window, without music. With backwards, the windows are read from the
    last to the first: the onset of a phrase, which the classifier looks for that way.
    @returns per window (in the windows' order either way) the confidence of the speech it
             continues, or -1 outside a tail. */
std::vector<double> phraseTails (std::vector<Window> const& windows,
                                 std::vector<std::pair<bool, bool>> const& present,
                                 std::vector<bool> const& inPause, std::vector<ContentScores> const& smoothed,
                                 double floorDb, bool backwards = false);

/** Content and confidence of one window from its raw and smoothed probabilities, the presence
    decisions, whether it lies in a pause and whether it lies within 6 dB of the noise floor.
    Silent windows (under -80 dB or without a spectral frame) are Quiet; a pause without music, or
    a pause at the noise floor, is Quiet even inside speech; with neither present, windows under
    -45 dB are Quiet, the others Uncertain or (when both smoothed probabilities stay under 0.3)
    Effects. */
std::pair<ContentType, double> label (Window const& window, ContentScores raw, ContentScores smoothed,
                                      bool speech, bool music, bool inPause, bool atFloor = false);

/** Labels that follow from a window's surroundings, applied after label(), in this order:
    - up to 4 Effects or Uncertain windows between a Quiet window (or the start) and a Speech
      window are the phrase's onset: Speech;
    - 3 or more Effects or Uncertain windows in a row that the model is sure of as speech (raw
      probability 0.8 or more) are a short word the smoothing diluted: Speech;
    - when the noise floor is unknown (the recording never falls to a room), inside a stretch of
      Mixed and Music, a run of at least 10 windows whose level moves by no more than 6 dB from
      window to window and 2 dB on average (a word's syllable standing 6 dB over the run's median
      at either end is left out), whose median lies 12 dB or more under the loudest voiced window
      within 1.5 s on each side, and where the model's raw speech probability stays under 0.8 in
      a quarter of the windows or more, is the bed between phrases: its Mixed windows become Music;
    - up to 10 Music windows next to a run of Speech and Mixed become Mixed where each of them
      lies 6 dB or more over the loudest of the 3 windows beyond them (the bed alone), and one more
      where it lies 3 dB over (the voice's decay or first breath); where there is no such window
      and the voice is Mixed within 1 s of its edge, voiced windows at the run's end that follow
      both its last window 3 dB or more over the bed beyond (3 windows of Music or a fade that
      the model is not sure of as speech, raw probability under 0.8) and its last window the
      model is sure of as speech become Music, when they are more than one and at most 1 s, all
      but the first (the decay);
    - a stretch of Mixed windows becomes Speech when the nearest pauses (windows neither Speech
      nor Mixed) before and after it, as far as they lie within 3 s, fall within 6 dB of the noise
      floor, and no 4 of its own windows in a row that the model does not hear as speech (raw
      probability under 0.3) lie 12 dB or more over that floor: a bed would be heard between the
      phrases (at least one such pause must be found);
    - up to 15 Uncertain windows, or Quiet ones 6 dB or more over the noise floor (floorDb, dB)
      that are not silent, between two stretches of at least 10 Music windows become Music;
    - Quiet windows 12 dB or more over a known noise floor (a fade) next to Music, or next to a
      voice that is Mixed within 1 s, become Music.
    Without floorDb the floor is unknown (a bed or a master as loud as the voice): no window is near
    it, every window stands over it, and fades are not sought. Confidences follow the
    smoothed probabilities. */
void regionRules (std::vector<Window>& windows, std::vector<ContentScores> const& raw,
                  std::vector<ContentScores> const& smoothed, std::optional<double> floorDb = std::nullopt);

} // namespace vantorell::detail
