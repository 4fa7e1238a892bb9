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

/** Longest host name kept in an unfinished output's name, characters: enough to tell machines
    and containers apart, short enough to leave the output's own name room under NAME_MAX. */
constexpr int maxHostTagLength = 32;

/** name's first label (up to its first dot) with only ASCII letters, digits and '-' kept, at most
    maxHostTagLength characters. */
juce::String hostTag (juce::String const& name);

/** This machine's (or container's) host name as hostTag() gives it, or empty if it has none. */
juce::String hostTag();

/** The hidden name an unfinished output of destinationName takes in its folder:
    "." NAME ".VANTORELL-" PID "-" 32 hex digits "-" HOST ".part" (without "-" HOST when the host
    has no name). Cleaning removes only parts of this host whose process is gone; process ids of
    other machines or containers sharing the folder say nothing here. */
juce::String unfinishedOutputName (juce::String const& destinationName);

/** The process id a temporary file's name carries, or 0 when name does not carry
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
