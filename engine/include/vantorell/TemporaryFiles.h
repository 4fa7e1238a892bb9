#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vantorell
{

/** Deletes every temporary file and unfinished output this process still holds. For a front end
    that must stop at once (a second interrupt, a stuck system call): afterwards it should exit
    without running more engine code. Thread-safe; not async-signal-safe (call it from a thread,
    not from a signal handler). Never throws. */
void removeTemporaryFiles() noexcept;

/** Deletes the temporary files ("VANTORELL-...-PID-....wav") in the system temporary folder that
    belong to processes that no longer run, as left by a killed run.
    @returns how many were deleted. Never throws. */
int removeStaleTemporaryFiles() noexcept;

/** Deletes the unfinished outputs that runs which no longer exist left in folder: regular files
    named exactly ".NAME.VANTORELL-PID-<32 hex digits>.part" whose process PID is gone (a process
    of another user still counts as running). Other files are never touched.
    @returns the files deleted. Never throws. */
std::vector<juce::File> removeStaleOutputs (juce::File const& folder) noexcept;

/** The start-up housekeeping of a front end: deletes what killed runs left behind, the temporary
    files (see removeStaleTemporaryFiles()) and the unfinished outputs (see removeStaleOutputs())
    in the folders recent runs wrote to, and from then on remembers the folders this process
    writes outputs into (in recentOutputFoldersFile()) for the next start.
    @returns the files deleted. Never throws. */
std::vector<juce::File> removeStaleFiles() noexcept;

/** Where the folders of recent outputs are remembered, one absolute path a line, the latest first:
    $XDG_STATE_HOME/vantorell/output-folders (~/.local/state when unset or relative). */
juce::File recentOutputFoldersFile();

} // namespace vantorell
