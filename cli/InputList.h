#pragma once

#include "Commands.h"

#include <vector>

namespace vantorell::cli
{

/** One input of a --from-list file. */
struct ListEntry
{
    juce::String input;                 /**< its path as written, relative to the working directory */
    std::optional<juce::String> output; /**< its output, when the line names one */
    TagOptions tags;                    /**< title, artist and album the line gives it */
    int line = 0;                       /**< where it stands in the list, from 1 */
};

/** The inputs of a list file: one path a line, or a JSON object a line with "input", an optional
    "output" and optional "tags" ({"title", "artist", "album"}); blank lines and lines starting
    with '#' are skipped. The file must be a regular file of at most 16 MB of UTF-8.
    @throws UsageError naming the file (and the line, for a line that cannot be read) */
std::vector<ListEntry> readInputList (juce::File const& file);

/** The part of a list one process takes with --shard K/N: the inputs whose index (from 0, in
    the list's order) leaves K when divided by N. */
struct Shard
{
    int index = 0; /**< K, from 0 to count - 1 */
    int count = 1; /**< N, at least 1 */

    /** True when this shard takes the input at position i. */
    bool takes (size_t i) const { return (int) (i % (size_t) count) == index; }
};

/** Reads "K/N" (whole numbers, 0 <= K < N). @throws UsageError */
Shard parseShard (juce::String const& text);

} // namespace vantorell::cli
