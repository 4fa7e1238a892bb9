#pragma once

namespace vantorell::detail
{

/** Whether a level read from an analysis was measured: the records give -100 (dB, LUFS) for audio
    without a measurable level, so anything at or under -99 stands for "nothing measured". */
constexpr bool measured (double levelDb) noexcept
{
    return levelDb > -99.0;
}

} // namespace vantorell::detail
