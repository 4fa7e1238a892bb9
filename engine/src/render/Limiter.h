#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vantorell::detail
{

/** Look-ahead peak limiter for stereo frames (mono uses the left slot and 0 on the right).

    Delays the signal by L = ceil(0.005 * sampleRate) frames and lowers the gain instantly when a
    peak within the look-ahead would pass the ceiling; the gain recovers towards 1 with a 100 ms
    time constant. Every output sample stays at or below the ceiling in absolute value. Costs O(1)
    per frame whatever L is; allocates only in the constructor.
*/
class Limiter
{
public:
    /** @param sampleRate       Hz, above 0
        @param truePeakCeiling  dBTP; the sample ceiling sits 0.3 dB below it */
    Limiter (double sampleRate, double truePeakCeiling)
        : lookahead ((int64_t) std::ceil (0.005 * sampleRate))
        , ring ((size_t) lookahead + 1)
        , queue ((size_t) lookahead + 2)
        , ceiling (std::pow (10.0, (truePeakCeiling - 0.3) / 20.0))
        , release (std::exp (-1.0 / (0.1 * sampleRate)))
    {
    }

    /** Feeds one frame. Once L frames are delayed, returns true and sets out to the frame pushed
        L calls earlier times the current gain; before that returns false and leaves out alone. */
    bool push (std::array<float, 2> in, std::array<float, 2>& out) noexcept
    {
        int64_t const n = count;
        double const peak = std::max (std::abs ((double) in[0]), std::abs ((double) in[1]));

        // Monotonic queue of (index, peak), decreasing in peak: the front is the running maximum.
        while (size > 0 && at (size - 1).peak <= peak)
            --size;
        at (size) = { n, peak };
        ++size;
        while (at (0).index < n - lookahead)
        {
            if (++head == queue.size())
                head = 0;
            --size;
        }
        double const held = at (0).peak;

        ring[writeSlot] = in;
        if (++writeSlot == ring.size())
            writeSlot = 0; // now the slot of frame n - L, the oldest one held

        double const needed = held > ceiling ? ceiling / held : 1.0;
        if (needed < gain)
            gain = needed;
        else
            gain = std::min (needed, release * gain + (1.0 - release));

        ++count;
        if (n - lookahead < 0)
            return false;
        auto const& delayed = ring[writeSlot];
        out = { (float) (delayed[0] * gain), (float) (delayed[1] * gain) };
        return true;
    }

    /** Look-ahead length L in frames. */
    int64_t latency() const noexcept { return lookahead; }

    /** The linear sample ceiling. */
    double sampleCeiling() const noexcept { return ceiling; }

private:
    struct Entry
    {
        int64_t index;
        double peak;
    };

    Entry& at (size_t i) noexcept
    {
        auto const j = head + i;
        return queue[j < queue.size() ? j : j - queue.size()];
    }

    int64_t lookahead;
    std::vector<std::array<float, 2>> ring;
    std::vector<Entry> queue; // circular; never holds more than L + 1 entries
    size_t head = 0;
    size_t writeSlot = 0;
    size_t size = 0;
    int64_t count = 0;
    double ceiling;
    double gain = 1.0;
    double release;
};

} // namespace vantorell::detail
