#include "playback/PlaybackStretcher.h"

#include "playback/TimeStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantorell
{

PlaybackStretcher::PlaybackStretcher (double sampleRate, int channels)
    : numChannels (channels)
{
    if (! (std::isfinite (sampleRate) && std::lround (sampleRate) >= 1) || channels < 1)
        throw std::invalid_argument ("PlaybackStretcher needs a positive sample rate and channels");
    engine = makeRubberBand (sampleRate, channels, 1.0);
    // Declaring the largest feed lets the engine size its buffers now instead of on the audio thread.
    engine->setMaxProcessSize ((size_t) maxFeed);
    spare.assign ((size_t) channels, std::vector<float> ((size_t) maxFeed, 0.0f));
    for (auto& s : spare)
        sparePointers.push_back (s.data());
}

PlaybackStretcher::~PlaybackStretcher() = default;

void PlaybackStretcher::restart (double playbackRate) noexcept
{
    engine->reset();
    engine->setTimeRatio (1.0 / playbackRate);
    // Rubber Band's alignment recipe for real-time mode, taken after the ratio is set as it asks:
    // pad the input with its preferred start pad of silence, drop its start delay from the output.
    toDrop = (long long) engine->getStartDelay();
    for (auto& s : spare)
        std::fill (s.begin(), s.end(), 0.0f);
    for (auto pad = (int) engine->getPreferredStartPad(); pad > 0;)
    {
        int const n = std::min (pad, maxFeed);
        engine->process (sparePointers.data(), (size_t) n, false);
        pad -= n;
    }
}

int PlaybackStretcher::inputWanted() const noexcept
{
    // The engine answers 0 when it could run a step already but has not; more input makes it run.
    return std::clamp ((int) engine->getSamplesRequired(), minimumFeed, maxFeed);
}

void PlaybackStretcher::feed (float const* const* input, int frames) noexcept
{
    engine->process (input, (size_t) std::clamp (frames, 0, maxFeed), false);
}

void PlaybackStretcher::dropStartDelay() noexcept
{
    while (toDrop > 0)
    {
        int const ready = engine->available();
        if (ready <= 0)
            return;
        auto const n = (size_t) std::min<long long> ({ (long long) ready, toDrop, (long long) maxFeed });
        toDrop -= (long long) engine->retrieve (sparePointers.data(), n);
    }
}

int PlaybackStretcher::available() noexcept
{
    dropStartDelay();
    return toDrop > 0 ? 0 : std::max (engine->available(), 0);
}

void PlaybackStretcher::take (float* const* output, int frames) noexcept
{
    int const got = std::min (available(), frames);
    size_t done = 0;
    if (got > 0)
        done = engine->retrieve (output, (size_t) got);
    for (int c = 0; c < numChannels; ++c)
        std::fill (output[c] + done, output[c] + frames, 0.0f);
}

} // namespace vantorell
