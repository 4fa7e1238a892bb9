#pragma once

#include <juce_core/juce_core.h>

namespace vantorell
{

/** Version numbers of the libraries this program is linked with, as the libraries report them
    (the bare number, without a name or build suffix). */
struct LibraryVersions
{
    juce::String juce;       /**< e.g. "7.0.5" */
    juce::String ebur128;    /**< e.g. "1.2.6" */
    juce::String rubberBand; /**< e.g. "3.1.2" */
    juce::String lame;       /**< e.g. "3.100" */
    juce::String fftw;       /**< e.g. "3.3.10" */
    juce::String soxr;       /**< e.g. "0.1.3" */
    juce::String taglib;     /**< e.g. "1.13.0" */

    juce::String sndfile; /**< libsndfile, e.g. "1.2.0" */
    juce::String ffmpeg;  /**< the FFmpeg release of libavformat/libavcodec, e.g. "5.1.9" */
};

/** Asks each linked library for its version. */
LibraryVersions linkedLibraryVersions();

} // namespace vantorell
