#include "vantorell/FileNames.h"
#include "io/Scratch.h"

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vantorell
{

namespace
{
constexpr juce::juce_wchar firstEscape = 0xdc80; // the byte 0x80; 0xff is firstEscape + 0x7f

/** Length of the valid UTF-8 sequence at bytes[i], or 0 when it is not one (overlong forms,
    surrogates and code points past U+10FFFF are not valid). */
size_t validSequence (std::string const& bytes, size_t i, juce::juce_wchar& c)
{
    auto const b = [&] (size_t k) { return (unsigned char) bytes[k]; };
    unsigned char const lead = b (i);
    size_t const n = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xe  ? 3
                     : (lead >> 3) == 0x1e ? 4
                                           : 0;
    if (n == 0 || i + n > bytes.size())
        return 0;
    c = n == 1 ? lead : n == 2 ? (lead & 0x1f) : n == 3 ? (lead & 0x0f) : (lead & 0x07);
    for (size_t k = 1; k < n; ++k)
    {
        if ((b (i + k) & 0xc0) != 0x80)
            return 0;
        c = (c << 6) | (b (i + k) & 0x3f);
    }
    static constexpr juce::juce_wchar smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (c < smallest[n] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return 0;
    return n;
}

/** The links openableFile() made, deleted when the program ends (a killed run's go with the stale
    temporary files at the next start). */
class Links
{
public:
    ~Links()
    {
        for (auto const& [folder, link] : made)
        {
            ::unlink (link.c_str());
            ::rmdir (folder.c_str());
        }
    }

    void add (juce::File const& folder, juce::File const& link)
    {
        std::lock_guard<std::mutex> const hold (lock);
        made.emplace_back (folder.getFullPathName().toStdString(), link.getFullPathName().toStdString());
    }

private:
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> made;
};

Links& links()
{
    static Links l;
    return l;
}

bool isEscape (juce::juce_wchar c)
{
    return c >= firstEscape && c < firstEscape + 0x80;
}
} // namespace

juce::String textOfBytes (std::string const& bytes)
{
    std::vector<juce::juce_wchar> wide;
    wide.reserve (bytes.size() + 1);
    for (size_t i = 0; i < bytes.size();)
    {
        juce::juce_wchar c = 0;
        if (auto const n = validSequence (bytes, i, c))
        {
            wide.push_back (c);
            i += n;
        }
        else
            wide.push_back (firstEscape + ((unsigned char) bytes[i++] - 0x80));
    }
    wide.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (wide.data()));
}

std::string bytesOfText (juce::String const& text)
{
    std::string bytes;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto const c = p.getAndAdvance();
        if (isEscape (c))
            bytes += (char) (0x80 + (c - firstEscape));
        else
        {
            char utf8[8] = {};
            juce::CharPointer_UTF8 out (utf8);
            out.write (c);
            bytes.append (utf8, (size_t) (out.getAddress() - utf8));
        }
    }
    return bytes;
}

bool holdsInvalidBytes (juce::String const& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (isEscape (p.getAndAdvance()))
            return true;
    return false;
}

juce::String latin1Reading (juce::String const& text)
{
    juce::String out;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto const c = p.getAndAdvance();
        out << juce::String::charToString (isEscape (c) ? 0x80 + (c - firstEscape) : c);
    }
    return out;
}

std::string nativePath (juce::File const& file)
{
    return bytesOfText (file.getFullPathName());
}

juce::File openableFile (juce::File const& file)
{
    if (! holdsInvalidBytes (file.getFullPathName()))
        return file;
    struct stat s = {};
    if (::lstat (nativePath (file).c_str(), &s) != 0)
    {
        // A new name: its folder is reached through a link, its own bytes are given on delivery.
        auto const folder = file.getParentDirectory();
        return folder == file ? file : openableFile (folder).getChildFile (file.getFileName());
    }
    // A folder of its own for each link, so that two files of one name never meet.
    auto const folder = detail::temporaryFolder().getChildFile (
        "VANTORELL-names-" + juce::String (::getpid()) + "-" + juce::Uuid().toString() + ".links");
    auto const link = folder.getChildFile (file.getFileName());
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0)
        return file;
    links().add (folder, link);
    if (::symlink (nativePath (file).c_str(), link.getFullPathName().toRawUTF8()) != 0)
        return file;
    return link;
}

} // namespace vantorell
