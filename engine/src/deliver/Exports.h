#pragma once

// The encoders of the delivery: each takes a verified preview (Engine::preview) and writes it in
// one format next to the destination, tags it, checks what it wrote and only then gives it the
// destination's name. Engine::deliver chooses among them; tests reach them directly. Each takes a
// Replace: with Replace::existing an existing destination (checkReplaceable(): a regular file, not
// the preview) gives its name to the verified file in one step; with Replace::never it is refused.

#include "vantorell/Catalog.h"
#include "vantorell/Delivery.h"
#include "vantorell/Records.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace vantorell::detail
{

/** Copies the verified preview of result byte for byte to destination: into a new file next
    to it, which then takes the name without replacing anything. An existing file is never
    touched, and a failed or cancelled copy leaves no file behind.
    @param progress  may be empty; receives (fraction of bytes, "Saving verified preview").
    @throws Cancelled, std::runtime_error "Create a verified preview and choose a new output filename",
            "Preview audio is unavailable", "Export failed or destination already exists; choose a new
            filename", the folder messages of checkOutputFolder(), "Preview read failed",
            "Incomplete preview read", "Export write failed: REASON", "Cannot save NAME: REASON". */
void exportPreview (Result const& result, juce::File const& destination, std::atomic<bool>& cancel,
                    ProgressCallback progress, Replace replace = Replace::never);

/** exportPreview() with tags (as cleanTags() leaves them) written into the copy in place of
    result.tags, before the copy takes its name. Chapters are on the preview's timeline.
    @throws std::runtime_error as exportPreview(), and "Cannot write the tags of NAME". */
void exportPreview (Result const& result, juce::File const& destination, Tags const& tags,
                    std::atomic<bool>& cancel, ProgressCallback progress, Replace replace = Replace::never);

/** Encodes the verified preview of result to a constant-bitrate MP3 at destination (created
    exclusively, never overwriting; mono for a mono preview, joint stereo for stereo), decodes
    and measures it again, and returns the analysis of the decoded MP3 that was kept.
    @param kbps       one of the catalogue's MP3 bitrates
    @param ceilingDb  the true-peak ceiling the decoded MP3 must meet, dBTP (<= 0)
    @throws std::runtime_error with the export's messages (see the implementation). */
Analysis exportMP3 (Result const& result, juce::File const& destination, int kbps, std::atomic<bool>& cancel,
                    ProgressCallback progress, double ceilingDb = -1.0, Replace replace = Replace::never);

/** exportMP3() with tags (as cleanTags() leaves them) in place of result.tags. The ID3v2.4 tag
    is written before the encoding is decoded and measured, so the verification covers the
    tagged file. @throws std::runtime_error as exportMP3(), and "Cannot write the tags of NAME". */
Analysis exportMP3 (Result const& result, juce::File const& destination, int kbps, Tags const& tags,
                    std::atomic<bool>& cancel, ProgressCallback progress, double ceilingDb = -1.0,
                    Replace replace = Replace::never);

/** Encodes the verified preview of result losslessly to a FLAC at destination, at the
    preview's bit depth (16 or 24) with result.tags, next to it and given its name only once
    verified (never overwriting): the FLAC is decoded again, every sample compared with the
    preview's, and measured; its analysis is returned.
    @param progress  may be empty; receives (fraction, "Encoding FLAC" / "Checking encoded
                     FLAC" / "Saving verified FLAC").
    @throws Cancelled, std::runtime_error "Choose a new FLAC filename; existing files are never
            overwritten", "FLAC export needs a 16- or 24-bit preview", "Cannot create NAME:
            REASON", "FLAC write failed: REASON", "Preview read failed", "FLAC verification
            failed: REASON", "True-peak verification failed; export was withheld", and the
            messages of the pending output next to the destination. */
Analysis exportFLAC (Result const& result, juce::File const& destination, std::atomic<bool>& cancel,
                     ProgressCallback progress, Replace replace = Replace::never);

/** exportFLAC() with tags (as cleanTags() leaves them) in place of result.tags, written as a
    Vorbis comment and pictures before the encoding is decoded and checked, so the verification
    covers the tagged file. @throws std::runtime_error as exportFLAC(), and "Cannot write the
    tags of NAME". */
Analysis exportFLAC (Result const& result, juce::File const& destination, Tags const& tags,
                     std::atomic<bool>& cancel, ProgressCallback progress, Replace replace = Replace::never);

/** Encodes the verified preview of result as AAC in an M4A file (FFmpeg's own encoder) or as Opus
    in an Ogg file (libopus, from a 48 kHz preview) at kbps (one of the encoding's bitrates in the
    catalogue) at destination, with tags (MP4 atoms, or Vorbis comments and a picture), and
    verifies it as exportMP3() does: decoded by the engine's reader and measured, kept when its
    true peak meets ceilingDb (dBTP), retried through a limiter otherwise.
    @throws std::runtime_error "Choose AAC or Opus", "Choose 96, 128, 192 or 256 kbps" (the
            encoding's bitrates), "Cannot encode NAME: REASON", and the messages of exportLossy(). */
Analysis exportLibav (Result const& result, juce::File const& destination, Encoding encoding, int kbps,
                      Tags const& tags, std::atomic<bool>& cancel, ProgressCallback progress, double ceilingDb,
                      Replace replace = Replace::never);

/** The true-peak ceiling (dBTP) to render a preview at when it will be delivered as an MP3 at
    kbps under ceilingDb (dBTP): ceilingDb less what encoding at that rate usually adds to the
    peaks, so that the first encoding meets the ceiling and no loudness is given up to retries. */
double mp3PreviewCeiling (int kbps, double ceilingDb = -1.0) noexcept;

/** The same for AAC and Opus at kbps: what their encoders usually add to the peaks. */
double codecPreviewCeiling (Encoding encoding, int kbps, double ceilingDb) noexcept;

} // namespace vantorell::detail
