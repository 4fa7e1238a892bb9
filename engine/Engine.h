#pragma once

#include "Records.h"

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
};

namespace detail
{

/** Opens a mono or stereo WAV or MP3 file for block-wise reading. MP3 lengths are capped at the
    sample count their frames hold.
    @throws std::runtime_error "Cannot open input file",
            "Select a non-empty mono or stereo WAV or MP3 file". */
std::unique_ptr<juce::AudioFormatReader> reader (juce::File const& file);

/** Creates a WAV writer on file, replacing any content from the start. 32 bits are written as
    floating point, other depths as integer PCM.
    @throws std::runtime_error "Cannot create output file", "Cannot create WAV writer". */
std::unique_ptr<juce::AudioFormatWriter> writer (juce::File const& file, double sampleRate, int numChannels,
                                                 int bitsPerSample);

/** Decoded samples per channel held by the MPEG Layer III frames of file, or 0 when that cannot be
    told with certainty. Never throws. */
juce::int64 mp3FrameSamples (juce::File const& file);

/** A uniquely named temporary WAV path ("VANTORELL-" + 32 hex digits + ".wav" in the system
    temporary directory). Creates nothing; the destructor deletes the file if it exists. */
struct Scratch
{
    Scratch();
    ~Scratch();
    Scratch (Scratch const&) = delete;
    Scratch& operator= (Scratch const&) = delete;

    juce::File file; /**< the temporary path */
};

/** A new path in the system temporary directory: "VANTORELL-" + infix + 32 hex digits + ".wav". */
juce::File temporaryFile (juce::String const& infix);

/** Throws std::runtime_error("Cancelled") when the flag is raised. */
void throwIfCancelled (std::atomic<bool> const& cancel);

} // namespace detail
} // namespace vantorell
