#pragma once

#include "Records.h"
#include "TemporaryFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace vantorell
{

/** The processing engine. Holds no state: every call returns values and may run on any worker thread.
    Long calls poll the cancel flag before every block and throw std::runtime_error ("Cancelled"). */
class Engine
{
public:
    /** Measures one mono or stereo WAV or MP3 file in a single pass.

        Loudness (integrated, range, true and sample peak), 100 ms windows with level, peak and
        loudness values, and a waveform overview. With withContent, spectral features are extracted
        per window and the windows are classified and given default protection values.

        @param progress  may be empty; called after every block with (fraction read, "Analyzing").
        @throws std::runtime_error "Cancelled", the reader's messages, "Loudness meter allocation failed",
                "Audio decode failed at X.X s in NAME", "Input contains non-finite samples",
                "Loudness analysis failed".
    */
    Analysis analyze (juce::File const& file, std::atomic<bool>& cancel, ProgressCallback progress,
                      bool withContent) const;

    /** Fills gainDb of every window with the smoothed leveling curve (dB) towards the typical
        speech loudness, and re-applies the protection policy with the given settings. The
        analysis should come from analyze() with content when settings.speechAware is set. */
    static void makeEnvelope (Analysis& analysis, Settings const& settings);

    /** The whole single-file job: analyse, level, cut pauses, reach the target under the true-peak
        ceiling, verify and write the verified audio to output, which must not exist.

        @param progress  may be empty; receives the fraction of the whole job and a step text,
                         ending with (1.0, "Complete").
        The output's folder is checked before any work (checkOutputFolder()); the verified file
        takes the output name in one step (a hard link, or a copy next to it that is then
        renamed), so the name never shows a partial file. Once the name exists the job no longer
        reports "Cancelled".
        @throws std::runtime_error "Choose a new output filename; existing files are never overwritten",
                "Invalid loudness settings", the folder messages of checkOutputFolder(), "Cancelled",
                "True-peak verification failed; export was withheld", "WAV write failed: REASON", and
                the messages of the steps. */
    Result process (juce::File const& input, juce::File const& output, Settings const& settings,
                    std::atomic<bool>& cancel, ProgressCallback progress) const;

    /** process() into a new temporary "VANTORELL-master-preview-" file owned by the result's
        previewAsset, so that the file lives as long as the result or a copy of that pointer. */
    Result preview (juce::File const& input, Settings const& settings, std::atomic<bool>& cancel,
                    ProgressCallback progress) const;

    /** Copies the verified preview of result byte for byte to destination: into a new file next
        to it, which then takes the name without replacing anything. An existing file is never
        touched, and a failed or cancelled copy leaves no file behind.
        @param progress  may be empty; receives (fraction of bytes, "Saving verified preview").
        @throws std::runtime_error "Cancelled", "Create a verified preview and choose a new output filename",
                "Preview audio is unavailable", "Export failed or destination already exists; choose a new
                filename", the folder messages of checkOutputFolder(), "Preview read failed",
                "Incomplete preview read", "Export write failed: REASON", "Cannot save NAME: REASON". */
    static void exportPreview (Result const& result, juce::File const& destination, std::atomic<bool>& cancel,
                               ProgressCallback progress);

    /** Encodes the verified preview of result to a constant-bitrate MP3 at destination (created
        exclusively, never overwriting), decodes and measures it again, and returns the analysis of
        the decoded MP3 that was kept.
        @param kbps  128, 192, 256 or 320
        @throws std::runtime_error with the export's messages (see the implementation). */
    static Analysis exportMP3 (Result const& result, juce::File const& destination, int kbps,
                               std::atomic<bool>& cancel, ProgressCallback progress);
};

namespace detail
{

/** Opens a mono or stereo WAV or MP3 file for block-wise reading, after checking it: a regular
    file, a supported format, 1 or 2 channels, a sample rate from 8 to 384 kHz, 8-, 16-, 24- or
    32-bit integer or 32-bit float WAV samples, and a WAV data length that the file really holds.
    MP3 lengths are capped at the sample count their frames hold.
    @throws std::runtime_error "Cannot open input file" (missing or unreadable), "Select a
            non-empty mono or stereo WAV or MP3 file" (not audio, or empty), and messages that name
            the file: "NAME is a folder, not an audio file", "NAME is not a regular file", "NAME is
            truncated: the header promises X.X s, the file holds Y.Y s", "NAME has N channels; select
            a mono or stereo recording", "NAME has a sample rate of N Hz; sample rates from 8 to 384 kHz
            can be read", "NAME has N-bit samples; WAV files with 8, 16, 24 or 32 bits can be read",
            "NAME holds 64-bit floating-point samples; save it as 32-bit float or 24-bit WAV", "NAME
            uses a WAV encoding other than PCM or float (format N)". */
std::unique_ptr<juce::AudioFormatReader> reader (juce::File const& file);

/** Creates a WAV writer on file, replacing any content from the start. 32 bits are written as
    floating point, other depths as integer PCM.
    @throws std::runtime_error "Cannot create output file", "Cannot create WAV writer". */
std::unique_ptr<juce::AudioFormatWriter> writer (juce::File const& file, double sampleRate, int numChannels,
                                                 int bitsPerSample);

/** Decoded samples per channel held by the MPEG Layer III frames of file, or 0 when that cannot be
    told with certainty. Never throws. */
juce::int64 mp3FrameSamples (juce::File const& file);

/** Renders input to output (same rate, channels and length): optional leveling envelope and
    soft-knee compressor scaled by the windows' protection values, a static gain (dB), the
    look-ahead limiter under settings.truePeakCeiling, and TPDF dither for 16 and 24 bits
    (32 bits writes float without dither). The dither generator has a fixed seed, so equal
    inputs give byte-identical outputs. analysis is only read when useEnvelope is true.
    @param progress  may be empty; receives (fraction of frames, "Rendering").
    @throws std::runtime_error "Cancelled", "Audio decode failed", "WAV write failed" and the
            reader's and writer's messages. */
void render (juce::File const& input, juce::File const& output, Analysis const& analysis,
             Settings const& settings, double gainDb, bool useEnvelope, std::atomic<bool>& cancel,
             ProgressCallback progress, int bitDepth);

/** A progress callback for one step of a composite job: the step's fraction f is reported as
    offset + width * f, its text with prefix in front. Empty when progress is empty. */
ProgressCallback progressSlice (ProgressCallback const& progress, double offset, double width,
                                juce::String const& prefix = {});

/** Throws std::runtime_error("Cancelled") when the flag is raised. */
void throwIfCancelled (std::atomic<bool> const& cancel);

} // namespace detail
} // namespace vantorell
