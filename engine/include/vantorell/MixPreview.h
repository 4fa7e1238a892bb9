#pragma once

#include "vantorell/Delivery.h"
#include "vantorell/MultiTrack.h"

namespace vantorell
{

/** The outcome of a multi-track preview: the verified mix and the unprocessed mix it is compared with. */
struct MixPreview
{
    Result result; /**< the final mix pass, with original, comparison and message for the session */
    std::shared_ptr<ComparisonAsset>
        originalMix; /**< all unmuted original tracks at their volume and offset */
};

/** Levels each unmuted voice on its own, reduces microphone bleed, mixes the voices on a 48 kHz
    stereo timeline with their volumes (dB), offsets (s) and drift (a drifting track is resampled
    with libsoxr so that it keeps time with the first), and runs the mix through the single-file
    pipeline with gain riding and compression off. "Invalid track volume or timing offset" also
    covers a drift beyond +-1000 ppm.
    @param progress  may be empty; receives fractions 0..1 with the phase texts.
    @param output    empty: the verified mix is a temporary file owned by the result's previewAsset;
                     else the mix is delivered there as Engine::process() delivers a WAV (rendered
                     beside it and linked into place, an existing file replaced only with
                     Replace::existing), and a cancel after that no longer stops the call.
    @throws std::runtime_error "Add between 1 and 32 voice tracks", "Invalid track volume or timing offset",
            "Unmute at least one track before preparing the mix",
            "All tracks end before the start of the mix; adjust timing offsets", "Cannot write temporary mix",
            "Cancelled", and the messages of the engine calls it makes. */
MixPreview previewTracks (std::vector<VoiceTrack> const& tracks, Settings const& settings,
                          CancelFlag& cancel, ProgressCallback progress, juce::File const& output = {},
                          Replace replace = Replace::never);

} // namespace vantorell
