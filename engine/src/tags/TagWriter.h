#pragma once

#include "vantorell/Tags.h"

namespace vantorell::detail
{

/** Replaces the tags of a finished WAV, MP3, FLAC, M4A or Opus file (told by its content) with
    tags, which should be as cleanTags() leaves them: RIFF INFO, an ID3v2.4 chunk and the bext
    description (the comment) in WAV, ID3v2.4 in MP3, Vorbis comments and a picture in FLAC and
    Opus, MP4 atoms in M4A (without chapters). The audio is not
    touched; a WAV's data chunk is checked to be unchanged afterwards. An RF64 WAV (over 4 GB)
    is left untagged.
    @param durationSeconds  the audio's length, s: where the last chapter ends
    @throws std::runtime_error "Cannot write the tags of NAME" when the file is not one of these
            kinds or could not be written. */
void writeTags (juce::File const& file, Tags const& tags, double durationSeconds);

} // namespace vantorell::detail
