#pragma once

#include "vantorell/Records.h"
#include "vantorell/TemporaryFiles.h"

#include <juce_core/juce_core.h>

namespace vantorell::detail
{

/** A new path in the system temporary directory: "VANTORELL-" + infix + process id + "-" + 32 hex
    digits + ".wav". Creates nothing, but registers the path so that removeTemporaryFiles() can
    delete it; releaseTemporary() gives it up. */
juce::File temporaryFile (juce::String const& infix);

/** Registers a path this process is about to create (see removeTemporaryFiles()). */
void holdTemporary (juce::File const& file);

/** Deletes file if it exists and forgets it. Never throws. */
void releaseTemporary (juce::File const& file) noexcept;

/** The process id a temporary or unfinished-output name carries, or 0 when name does not carry
    one in this program's pattern. */
int ownerOfTemporaryName (juce::String const& name);

/** This machine's name as unfinished outputs carry it (letters, digits and '-' of its host name),
    so that runs on other machines writing into a shared folder tell theirs apart. */
juce::String machineName();

/** True when a process with that id exists (it may belong to another user). */
bool processIsRunning (int pid);

/** A uniquely named temporary WAV path (see temporaryFile()), owned like every temporary file of
    the engine: by a ComparisonAsset, whose destructor deletes the file if it exists. */
struct Scratch : ComparisonAsset
{
    Scratch()
        : ComparisonAsset (temporaryFile ({}))
    {
    }
};

} // namespace vantorell::detail
