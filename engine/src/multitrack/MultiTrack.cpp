/*
 * Reads the properties of a voice track from its file and finds the timing of several tracks from
 * audio they share. For alignment, each unmuted track is compared with the unmuted ones before it
 * until one matches reliably, using level envelopes that are read once and kept. References come
 * from the result list, so a correction to an earlier track carries over to later ones and the
 * order of the tracks matters. The caller's list stays unchanged; a track without a match keeps
 * its timing.
 */
#include "vantorell/MultiTrack.h"
#include "core/Cancellation.h"
#include "io/AudioReader.h"
#include "multitrack/Alignment.h"
#include "vantorell/Engine.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace vantorell
{

namespace
{
constexpr int blockFrames = 8192;            // frames per read
constexpr juce::int64 overviewValues = 2048; // largest number of track overview values

constexpr double searchSeconds = 600.0;  // start offsets searched either side of the current ones
constexpr double offsetLimit = 3600.0;   // largest absolute offset after alignment, seconds
constexpr double driftLimitPpm = 1000.0; // largest absolute drift a track may carry

/** The new timing of candidate from its shared audio with reference, or nothing when the two do
    not match reliably. The reference is placed at its possibly corrected timing, the candidate at
    its original one. */
std::optional<std::pair<VoiceTrack, double>> matchTiming (VoiceTrack const& reference,
                                                          std::vector<float> const& referenceEnvelope,
                                                          VoiceTrack const& candidate,
                                                          std::vector<float> const& candidateEnvelope,
                                                          CancelFlag& cancel)
{
    // Reference file time t plays at session time offset + t / stretch.
    double const stretch = 1.0 + reference.driftPpm * 1e-6;
    // The distance is converted to seconds of the reference file, the unit of the search. Offsets
    // of 10 and 4 s without drift give 6, so lags from -594 to 606 s are searched.
    double const current = (candidate.offset - reference.offset) * stretch;
    // Offsets are not validated before this point, so a NaN or infinite one counts as no match
    // instead of forming a search range.
    if (! std::isfinite (current))
        return std::nullopt;
    auto const timing =
        detail::matchTracks (reference.file, referenceEnvelope, candidate.file, candidateEnvelope,
                             current - searchSeconds, current + searchSeconds, cancel);
    if (! timing.reliable)
        return std::nullopt;

    VoiceTrack moved = candidate;
    // Dividing by the stretch turns file seconds back into session seconds: a reference at 4 s and
    // a lag of 6.5 s without drift put the candidate at 10.5 s.
    moved.offset = reference.offset + timing.startLag / stretch;
    // Stretch factors multiply: a relative drift of 50 ppm on a reference at 100 ppm gives 1.00005
    // * 1.0001, or about 150.005 ppm.
    moved.driftPpm = ((1.0 + timing.drift) * stretch - 1.0) * 1e6;
    // The negated form also rejects NaN, for which both comparisons are false.
    if (! (std::abs (moved.offset) <= offsetLimit && std::abs (moved.driftPpm) <= driftLimitPpm))
        return std::nullopt;
    return std::make_pair (moved, timing.confidence);
}
} // namespace

VoiceTrack inspectTrack (juce::File const& file, CancelFlag& cancel, ProgressCallback progress)
{
    auto input = detail::reader (file);
    juce::int64 const length = input->lengthInSamples;
    juce::String const name = file.getFileName();

    VoiceTrack track;
    track.file = file;
    track.sampleRate = input->sampleRate;
    track.duration = (double) length / track.sampleRate;
    track.channels = (int) input->numChannels;

    // Rounding up keeps the overview within its limit: 5000 frames give blocks of 3 frames and
    // 1667 values. The minimum of 1 covers an empty file, which ends with no values.
    juce::int64 const overviewBlock =
        std::max<juce::int64> (1, (length + overviewValues - 1) / overviewValues);
    track.overview.reserve ((size_t) ((length + overviewBlock - 1) / overviewBlock));

    juce::AudioBuffer<float> buffer (track.channels, blockFrames);
    float peak = 0.0f;
    juce::int64 counted = 0; // frames in the current overview block; carries across reads

    for (juce::int64 position = 0; position < length; position += blockFrames)
    {
        detail::throwIfCancelled (cancel);
        int const n = (int) std::min<juce::int64> (blockFrames, length - position);
        if (! input->read (&buffer, 0, n, position, true, true))
            throw std::runtime_error (("Cannot decode track: " + name).toStdString());

        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < track.channels; ++c)
            {
                float const value = std::abs (buffer.getSample (c, i));
                // Checked before the maximum, because std::max (peak, value) returns peak when
                // value is NaN and would hide it.
                if (! std::isfinite (value))
                    throw std::runtime_error ((name + " holds non-finite samples (NaN or infinity) at " +
                                               juce::String ((double) (position + i) / track.sampleRate, 1) +
                                               " s; only finite sample values can be processed")
                                                  .toStdString());
                peak = std::max (peak, value);
            }
            if (++counted == overviewBlock)
            {
                track.overview.push_back (peak);
                peak = 0.0f;
                counted = 0;
            }
        }

        if (progress)
            progress ((double) (position + n) / (double) length, "Reading " + name);
    }
    // The last block may be incomplete: 5000 frames in blocks of 3 leave 2 frames, which still get
    // a value.
    if (counted > 0)
        track.overview.push_back (peak);

    input.reset();
    return track;
}

AlignmentResult alignTracks (std::vector<VoiceTrack> const& tracks, CancelFlag& cancel,
                             ProgressCallback progress)
{
    if (tracks.size() < 2)
        throw std::runtime_error ("Add at least two tracks to align");

    AlignmentResult result;
    result.tracks = tracks;
    result.confidence.assign (tracks.size(), 0.0);
    auto const firstUnmuted =
        std::find_if (tracks.begin(), tracks.end(), [] (auto const& t) { return ! t.muted; });
    // The first unmuted track has nothing before it to match, so it keeps its timing as the anchor
    // with full confidence. The others stay at 0 unless a match is found.
    if (firstUnmuted != tracks.end())
        result.confidence[(size_t) (firstUnmuted - tracks.begin())] = 1.0;

    // Envelopes are read when a track is first compared, so an unreadable muted track never fails.
    std::vector<std::optional<std::vector<float>>> envelopes (tracks.size());
    auto envelope = [&] (size_t i) -> std::vector<float> const&
    {
        // Two of these references are in use at once during a comparison. They stay valid because
        // envelopes has its full size from the start and never grows.
        if (! envelopes[i])
            envelopes[i] = detail::levelEnvelope (tracks[i].file, cancel);
        return *envelopes[i];
    };

    for (size_t b = 1; b < tracks.size(); ++b)
    {
        detail::throwIfCancelled (cancel);
        VoiceTrack const& candidate = tracks[b];
        if (candidate.muted)
            continue;

        for (size_t c = 0; c < b; ++c)
        {
            // An earlier track that found no match itself still serves as a reference, at its
            // unchanged timing.
            VoiceTrack const& reference = result.tracks[c];
            if (reference.muted)
                continue;
            auto const& referenceEnvelope = envelope (c);
            if (auto const match =
                    matchTiming (reference, referenceEnvelope, candidate, envelope (b), cancel))
            {
                result.tracks[b] = match->first;
                result.confidence[b] = match->second;
                ++result.aligned;
                break;
            }
        }

        if (progress)
            progress ((double) b / (double) (tracks.size() - 1),
                      "Comparing shared audio for track alignment");
    }

    result.message = result.aligned > 0
                         ? juce::String (result.aligned) +
                               " track(s) aligned. Unmatched tracks kept their offsets. Update preview to "
                               "listen; Undo alignment restores previous timing."
                         : juce::String ("No reliable timing match found. Offsets unchanged. Check timing "
                                         "manually; see Help for echo troubleshooting.");
    return result;
}

} // namespace vantorell
