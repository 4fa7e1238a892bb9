#pragma once

// What every encoded (lossy) delivery shares: the verified preview read through an optional
// true-peak limiter, and the search for the encoding that meets the ceiling closest to the
// preview's loudness. An encoder file supplies only its encoder and its decoder.

#include "vantorell/Catalog.h"
#include "vantorell/Delivery.h"
#include "vantorell/Records.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace vantorell::detail
{

/** Receives the preview's samples block by block: (samples, frames), at most blockFrames. */
using BlockSink = std::function<void (juce::AudioBuffer<float> const& block, int frames)>;

/** Reads the preview in and hands its blocks to sink in order: as they are, or with limitDb
    through a true-peak limiter under that ceiling (dBTP) with makeupDb gain into it, delay
    compensated (the same length and timing).
    @throws Cancelled, std::runtime_error "Preview read failed". */
void forEachPreviewBlock (juce::AudioFormatReader& in, std::optional<double> limitDb, double makeupDb,
                          std::atomic<bool>& cancel, ProgressCallback const& progress, BlockSink const& sink);

/** One lossy encoder over a verified preview. */
struct LossyEncoder
{
    /** The format as messages name it: "MP3", "AAC", "Opus". */
    juce::String name;
    /** Encodes the preview file into a new file at target (which exists, empty), through
        forEachPreviewBlock() with the given limiter ceiling and gain. */
    std::function<void (juce::File const& preview, juce::File const& target, std::optional<double> limitDb,
                        double makeupDb, std::atomic<bool>& cancel, ProgressCallback const& progress)>
        encode;
    /** Decodes an encoding as a player would and measures it; only places over ceilingDb need exact
        window peaks. */
    std::function<Analysis (juce::File const& encoded, double ceilingDb, std::atomic<bool>& cancel,
                            ProgressCallback const& decoding, ProgressCallback const& measuring)>
        decodeAndMeasure;
};

/** Encodes the verified preview of result with encoder next to destination, writes tags into each
    encoding before it is decoded and measured (so the verification covers the tagged file), and
    gives destination the encoding that meets ceilingDb closest to the preview's loudness.

    An encoding is kept when its decoded true peak is at most 0.01 dB over ceilingDb; otherwise
    the preview is encoded again through a true-peak limiter whose ceiling is lowered by what the
    decoded peak was over ceilingDb - 0.1 (at least 0.3 dB). An encoding under the ceiling whose
    loudness is off the preview's (the encoder's band limit, or a lower limiter ceiling) is
    followed by one with the difference given back as gain into the limiter (LoudnessTopUp), which
    holds the peaks where they meet the ceiling after encoding. Five encodings at most. With
    Replace::existing, an existing destination (checkReplaceable()) gives its name to the kept
    encoding.
    @param progress  may be empty; receives (fraction, "Encoding NAME" / "Checking encoded NAME" /
                     "Measuring encoded NAME" / "Saving verified NAME").
    @throws Cancelled, std::runtime_error "Invalid true-peak ceiling", "Choose a new NAME filename;
            existing files are never overwritten", "NAME could not meet the -1 dBTP ceiling" (with
            the ceiling asked for), "Cannot write the tags of FILE", the encoder's and decoder's
            messages and those of the pending output next to the destination. */
Analysis exportLossy (Result const& result, juce::File const& destination, Tags const& tags,
                      LossyEncoder const& encoder, std::atomic<bool>& cancel, ProgressCallback progress,
                      double ceilingDb, Replace replace = Replace::never);

/** Decodes file with the engine's reader and measures it block by block, as analyze() would with
    only places over ceilingDb given exact window peaks.
    @throws Cancelled, std::runtime_error "NAME verification failed" (NAME: name) or the reader's
            messages. */
Analysis decodeWithReaderAndMeasure (juce::File const& file, juce::String const& name, double ceilingDb,
                                     std::atomic<bool>& cancel, ProgressCallback const& decoding,
                                     ProgressCallback const& measuring);

/** The catalogue's bitrates of encoding as a refusal lists them: "128, 192, 256 or 320". */
std::string bitrateChoices (Encoding encoding);

} // namespace vantorell::detail
