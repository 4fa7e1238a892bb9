#pragma once

#include "vantorell/Records.h"
#include "vantorell/TemporaryFiles.h"

#include <juce_core/juce_core.h>

namespace vantorell::detail
{

/** The system temporary folder ($TMPDIR, else /tmp). */
juce::File temporaryFolder();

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

/** True unless the process with that id is certainly gone (it may belong to another user). */
bool processIsRunning (int pid);

/** Adds folder to the front of recentOutputFoldersFile() once removeStaleFiles() has started the
    house-keeping of this process; does nothing before. Never throws. */
void rememberOutputFolder (juce::File const& folder) noexcept;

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
