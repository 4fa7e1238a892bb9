/*
 * Wraps one libsoxr converter handle: the constructor creates it, process() streams planar float
 * frames through it, clear() resets it for a new stream and the destructor frees it. Errors
 * libsoxr reports while starting, converting or clearing become a std::runtime_error that carries
 * the library's own text.
 */
#include "render/SoxrResampler.h"

#include <soxr.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vantorell::detail
{

SoxrResampler::SoxrResampler (double inputRate, double outputRate, int channels)
{
    if (! (std::isfinite (inputRate) && inputRate > 0.0 && std::isfinite (outputRate) && outputRate > 0.0 &&
           channels >= 1 && channels <= 8))
        throw std::runtime_error ("Cannot start the resampler: invalid rates or channel count");
    // The _S formats mean split channels, one pointer per channel, which matches the pointer
    // arrays that process() hands over.
    soxr_io_spec_t const io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    soxr_quality_spec_t const quality = soxr_quality_spec (SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    handle = soxr_create (inputRate, outputRate, (unsigned) channels, &error, &io, &quality, nullptr);
    if (error != nullptr || handle == nullptr)
    {
        // A constructor that throws gets no destructor call, so a handle that came back together
        // with an error has to be freed here.
        soxr_delete (handle);
        throw std::runtime_error (std::string ("Cannot start the resampler: ") + (error ? error : "unknown"));
    }
}

SoxrResampler::~SoxrResampler()
{
    soxr_delete (handle);
}

std::pair<size_t, size_t> SoxrResampler::process (float const* const* input, size_t inputFrames,
                                                  float* const* output, size_t outputCapacity)
{
    size_t consumed = 0, written = 0;
    // A null input goes along with length 0, libsoxr's signal to drain, whatever inputFrames says.
    soxr_error_t const error = soxr_process (handle, input, input ? inputFrames : 0, &consumed,
                                             const_cast<float**> (output), outputCapacity, &written);
    if (error != nullptr)
        throw std::runtime_error (std::string ("Resampling failed: ") + error);
    return { consumed, written };
}

void SoxrResampler::clear()
{
    if (soxr_error_t const error = soxr_clear (handle))
        throw std::runtime_error (std::string ("Resampling failed: ") + error);
}

char const* SoxrResampler::version()
{
    char const* const text = soxr_version(); // "libsoxr-0.1.3"
    // Without a dash the whole text is returned.
    char const* const dash = std::strrchr (text, '-');
    return dash ? dash + 1 : text;
}

} // namespace vantorell::detail
