// Names and text given as bytes: kept byte for byte, with the extension logic of valid names.

#include "vantorell/FileNames.h"

#include <gtest/gtest.h>

using namespace vantorell;

TEST (FileNames, BytesComeBackExactlyAndValidTextIsKeptAsItIs)
{
    struct Row
    {
        std::string bytes;
        bool valid;
    };
    Row const rows[] = {
        { "plain.wav", true },
        { "caf\xc3\xa9.wav", true },           // UTF-8
        { "latin\xe9.wav", false },            // Latin-1: a lead byte before '.'
        { "\xc1\x81.wav", false },             // an overlong 'A'
        { "\xed\xa0\x80.wav", false },         // an encoded surrogate
        { "\xf4\x90\x80\x80.wav", false },     // past U+10FFFF
        { "\x80\xbf\xff\xfe", false },         // stray continuation and never-valid bytes
        { "\xe2\x82", false },                 // cut short at the end
        { "\xf0\x9f\x8e\x99 show.mp3", true }, // four bytes
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.bytes);
        auto const text = textOfBytes (row.bytes);
        EXPECT_EQ (bytesOfText (text), row.bytes);
        EXPECT_EQ (holdsInvalidBytes (text), ! row.valid);
        if (row.valid)
        {
            EXPECT_EQ (text.toStdString(), row.bytes);
        }
        EXPECT_FALSE (holdsInvalidBytes (latin1Reading (text)));
    }
    // The extension and the stem of a name that is not UTF-8 are where its bytes put them.
    juce::File const file ("/folder/" + textOfBytes ("latin\xe9.wav"));
    EXPECT_TRUE (file.hasFileExtension ("wav"));
    EXPECT_EQ (bytesOfText (file.getFileNameWithoutExtension()), "latin\xe9");
    EXPECT_EQ (latin1Reading (textOfBytes ("Caf\xe9")),
               juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));
}
