#pragma once

#include <cstdint>
#include <vector>

namespace vantorell::detail
{

/** Minimum of the values pushed over the last `span` indices, in constant time per push (a
    monotonic queue in a fixed ring). Indices must rise by one per push. Allocates only in the
    constructor. */
class SlidingMinimum
{
public:
    /** @param span  how many of the latest values the minimum covers, at least 1 */
    explicit SlidingMinimum (int64_t span)
        : length (span)
        , queue ((size_t) span + 2)
    {
    }

    /** Adds the value of index n and returns the minimum over indices n - span + 1 to n. */
    double push (int64_t n, double value) noexcept
    {
        while (size > 0 && at (size - 1).value >= value)
            --size;
        at (size) = { n, value };
        ++size;
        while (at (0).index <= n - length)
        {
            if (++head == queue.size())
                head = 0;
            --size;
        }
        return at (0).value;
    }

private:
    struct Entry
    {
        int64_t index;
        double value;
    };

    Entry& at (size_t i) noexcept
    {
        auto const j = head + i;
        return queue[j < queue.size() ? j : j - queue.size()];
    }

    int64_t length;
    std::vector<Entry> queue; // circular; never holds more than length + 1 entries
    size_t head = 0;
    size_t size = 0;
};

} // namespace vantorell::detail
