#pragma once

#include "vantorell/Records.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace vantorell::detail
{

/** Opens a mono or stereo WAV, MP3, FLAC, Ogg Vorbis, Opus or M4A/AAC file for block-wise
    reading, after checking it: a regular file, a supported format (told by its first bytes, by its
    name only when they are not recognised), 1 or 2 channels, a sample rate from 8 to 384 kHz, 8-,
    16-, 24- or 32-bit integer or 32-bit float WAV samples, and a WAV data length that the file
    really holds. MP3 lengths are capped at the sample count their frames hold. FLAC, Ogg Vorbis
    and Opus are decoded by libsndfile, M4A/AAC by ffmpeg's libraries.
    @throws std::runtime_error, every message naming the file: "Cannot open input file NAME: no
            such file" (or "permission denied", "it cannot be read"), "NAME is a folder, not an audio
            file", "NAME is not a regular file", and for a file with nothing to play "NAME is empty",
            "NAME is not an audio file this program reads", "NAME cannot be read as WAV", "NAME holds
            no MP3 audio that can be decoded", "NAME holds no audio", each followed by "; select a
            non-empty mono or stereo FORMATS file" (FORMATS: readableFormats); "NAME is truncated: the header promises X.X s, the
            file holds Y.Y s", "NAME has N channels; select a mono or stereo recording", "NAME has a
            sample rate of N Hz; sample rates from 8 to 384 kHz can be read", "NAME has N-bit
            samples; WAV files with 8, 16, 24 or 32 bits can be read", "NAME holds 64-bit
            floating-point samples; save it as 32-bit float or 24-bit WAV", "NAME uses a WAV
            encoding other than PCM or float (format N)", "NAME: FORMAT files are not supported; use
            FORMATS" (FORMAT in capitals: "AIFF"), "NAME cannot be read as KIND: REASON" (a FLAC,
            Ogg or M4A the libraries refuse). */
std::unique_ptr<juce::AudioFormatReader> reader (juce::File const& file);

} // namespace vantorell::detail
