#pragma once

#include <juce_core/juce_core.h>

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

} // namespace vantorell
