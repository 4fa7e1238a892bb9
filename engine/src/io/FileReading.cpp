#include "vantorell/FileReading.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorell
{

namespace
{
constexpr size_t readStep = 65536; // bytes added per read past the size the file had when opened

/** The kind of a file that is not a regular one, as a message names it. */
char const* kindOf (mode_t mode)
{
    if (S_ISDIR (mode))
        return "a folder";
    if (S_ISFIFO (mode))
        return "a FIFO";
    if (S_ISSOCK (mode))
        return "a socket";
    return "a device";
}

/** Closes a descriptor when it goes. */
struct Descriptor
{
    explicit Descriptor (int d)
        : fd (d)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    Descriptor (Descriptor const&) = delete;
    Descriptor& operator= (Descriptor const&) = delete;
    int fd;
};
} // namespace

juce::String byteLimitText (size_t limit)
{
    auto inUnits = [limit] (size_t unit, char const* name)
    {
        auto const whole = juce::String ((juce::int64) (limit / unit));
        return (limit % unit == 0 ? whole : juce::String ((double) limit / (double) unit, 1)) + name;
    };
    return limit >= 1000000 ? inUnits (1000000, " MB")
           : limit >= 1000  ? inUnits (1000, " kB")
                            : juce::String ((juce::int64) limit) + " bytes";
}

bool isRegularFile (juce::File const& file)
{
    struct stat s = {};
    return ::stat (file.getFullPathName().toRawUTF8(), &s) == 0 && S_ISREG (s.st_mode);
}

juce::MemoryBlock readRegularFile (juce::File const& file, size_t maxBytes, juce::String const& what)
{
    auto const path = file.getFullPathName();
    auto const name = file.getFileName().toStdString();
    auto cannotRead = [&] (int error)
    {
        return std::runtime_error ("Cannot read the " + what.toStdString() + " " + path.toStdString() + ": " +
                                   std::strerror (error));
    };
    auto tooLarge = [&]
    {
        return std::runtime_error (name + " is larger than " + byteLimitText (maxBytes).toStdString() +
                                   "; choose a smaller " + what.toStdString());
    };
    auto checkKindAndSize = [&] (struct stat const& s)
    {
        if (! S_ISREG (s.st_mode))
            throw std::runtime_error (name + " is " + kindOf (s.st_mode) + ", not a regular file");
        if ((unsigned long long) s.st_size > maxBytes)
            throw tooLarge();
    };

    // Refused by its kind before opening: opening some devices has effects of its own.
    struct stat before = {};
    if (::stat (path.toRawUTF8(), &before) != 0)
        throw cannotRead (errno);
    checkKindAndSize (before);

    // Without waiting, in case a FIFO took the name meanwhile; what was opened is checked again.
    Descriptor in (::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.fd < 0)
        throw cannotRead (errno);
    struct stat opened = {};
    if (::fstat (in.fd, &opened) != 0)
        throw cannotRead (errno);
    checkKindAndSize (opened);

    // One byte past the limit tells a file that grew too far from one that ends at it.
    size_t const capacity = maxBytes + 1;
    juce::MemoryBlock bytes (std::min (capacity, (size_t) opened.st_size + 1));
    size_t held = 0;
    for (;;)
    {
        if (held == bytes.getSize())
        {
            if (held == capacity)
                break;
            bytes.setSize (std::min (capacity, 2 * held + readStep));
        }
        auto const got = ::read (in.fd, static_cast<char*> (bytes.getData()) + held, bytes.getSize() - held);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw cannotRead (errno);
        if (got == 0)
            break;
        held += (size_t) got;
    }
    if (held > maxBytes)
        throw tooLarge();
    bytes.setSize (held);
    return bytes;
}

} // namespace vantorell
