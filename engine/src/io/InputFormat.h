#pragma once

#include <juce_core/juce_core.h>

namespace vantorell::detail
{

/** What the first bytes of a file say it holds, whatever its name. */
enum class InputFormat
{
    Wav,         /**< RIFF, RF64 or BW64 WAVE */
    Mp3,         /**< MPEG audio frames, possibly after an ID3v2 tag */
    Flac,        /**< native FLAC, possibly after an ID3v2 tag */
    OggXiph,     /**< Ogg holding Vorbis or Opus */
    OtherOgg,    /**< Ogg holding another codec (FLAC, Speex) */
    Mp4,         /**< an ISO base media file (M4A, MP4) */
    Adts,        /**< raw AAC in ADTS frames */
    Unsupported, /**< a recognised format this program does not read (see InputKind::name) */
    Unknown      /**< nothing recognised */
};

/** The format found in a file and, for an unsupported one, its usual name ("AIFF", "CAF"). */
struct InputKind
{
    InputFormat format = InputFormat::Unknown;
    juce::String name; /**< upper case; set for Unsupported only */
};

/** Looks at the start of in (read from position 0, at most a few kilobytes past an ID3v2 tag).
    Never throws; an unreadable stream is Unknown. */
InputKind detectInputFormat (juce::InputStream& in);

} // namespace vantorell::detail
