// libFuzzer target for names and text given as bytes (command-line words, file names): any bytes
// become a juce::String that gives back exactly those bytes, and its Latin-1 reading is valid text.

#include "vantorell/FileNames.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (uint8_t const* data, size_t size)
{
    using namespace vantorell;
    // A command-line word ends at its first NUL.
    std::string const bytes (reinterpret_cast<char const*> (data),
                             strnlen (reinterpret_cast<char const*> (data), size));
    auto const text = textOfBytes (bytes);
    if (bytesOfText (text) != bytes)
        __builtin_trap();
    // Valid UTF-8 is kept as it is.
    if (! holdsInvalidBytes (text) && text.toStdString() != bytes)
        __builtin_trap();
    auto const readable = latin1Reading (text);
    if (holdsInvalidBytes (readable))
        __builtin_trap();
    // The name's extension and stem are found the same way whatever precedes them (a name of its
    // own: JUCE takes a leading dot as no extension).
    if (! text.containsChar ('/'))
    {
        juce::File const file ("/folder/x" + text + ".wav");
        if (! file.hasFileExtension ("wav") ||
            file.getFileNameWithoutExtension() + ".wav" != file.getFileName())
            __builtin_trap();
    }
    return 0;
}
