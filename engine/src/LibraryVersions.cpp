#include "vantorell/LibraryVersions.h"

#include <ebur128.h>
#include <fftw3.h>
#include <lame/lame.h>
#include <rubberband/RubberBandStretcher.h>
#include <sndfile.h>
#include <soxr.h>
#include <taglib/taglib.h>

extern "C"
{
#include <libavutil/avutil.h>
}

namespace vantorell
{

namespace
{
// The first run of digits and dots: "fftw-3.3.10-sse2-avx" gives "3.3.10", "JUCE v7.0.5" gives
// "7.0.5".
juce::String versionNumberIn (juce::String const& text)
{
    auto const start = text.indexOfAnyOf ("0123456789");
    if (start < 0)
        return text.trim();
    return text.substring (start).initialSectionContainingOnly ("0123456789.");
}
} // namespace

LibraryVersions linkedLibraryVersions()
{
    LibraryVersions v;
    v.juce = versionNumberIn (juce::SystemStats::getJUCEVersion());

    int major = 0, minor = 0, patch = 0;
    ebur128_get_version (&major, &minor, &patch);
    v.ebur128 = juce::String (major) + "." + juce::String (minor) + "." + juce::String (patch);

    // Rubber Band reports no version at run time; its header states the one it was built from.
    v.rubberBand = RUBBERBAND_VERSION;
    v.lame = versionNumberIn (get_lame_version());
    v.fftw = versionNumberIn (fftwf_version);
    v.soxr = versionNumberIn (soxr_version());
    // TagLib 1.13 reports no version at run time; its header states the one it was built from.
    v.taglib = juce::String (TAGLIB_MAJOR_VERSION) + "." + juce::String (TAGLIB_MINOR_VERSION) + "." +
               juce::String (TAGLIB_PATCH_VERSION);
    v.sndfile = versionNumberIn (sf_version_string());
    v.ffmpeg = versionNumberIn (av_version_info());
    return v;
}

} // namespace vantorell
