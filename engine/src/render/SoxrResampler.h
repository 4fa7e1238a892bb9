#pragma once

#include <cstddef>
#include <utility>

struct soxr;

namespace vantorell::detail
{

/** Streaming sample-rate converter over libsoxr (32-bit float, planar channels, "high" quality,
    whose pass band reaches 91% of the lower Nyquist frequency). The output is time-aligned with
    the input: output frame 0 lies at input time 0, the filter's delay already removed. Not
    copyable; one converter serves one stream. */
class SoxrResampler
{
public:
    /** @param inputRate, outputRate  frames per second, both positive and finite
        @param channels               1 to 8
        @throws std::runtime_error "Cannot start the resampler: " + libsoxr's reason */
    SoxrResampler (double inputRate, double outputRate, int channels);
    ~SoxrResampler();
    SoxrResampler (SoxrResampler const&) = delete;
    SoxrResampler& operator= (SoxrResampler const&) = delete;

    /** Converts up to inputFrames frames (nullptr input: the end of the stream, the converter's
        remaining output is drained) into at most outputCapacity frames.
        @returns the frames of input consumed and of output written
        @throws std::runtime_error "Resampling failed: " + libsoxr's reason */
    std::pair<size_t, size_t> process (float const* const* input, size_t inputFrames, float* const* output,
                                       size_t outputCapacity);

    /** Forgets the stream so far: the next process() starts a new stream at input time 0. */
    void clear();

    /** The libsoxr version, e.g. "0.1.3". */
    static char const* version();

private:
    soxr* handle = nullptr;
};

} // namespace vantorell::detail
