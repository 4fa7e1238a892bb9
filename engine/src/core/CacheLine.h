#pragma once

#include <cstddef>

namespace vantorell::detail
{

/** Bytes of one cache line on the cores we run on (x86-64, and ARM's common cores). State written
    per frame by one thread is kept on lines of its own: two threads writing one line make each
    other's writes several times slower. */
constexpr std::size_t cacheLineBytes = 64;

} // namespace vantorell::detail
