// Folder enumeration: a pre-order walk that reaches every entry by descriptor from the root.

#include "sourcedirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

class DirectoryStream
{
public:
    explicit DirectoryStream(DIR *stream) : m_stream(stream) {}
    DirectoryStream(const DirectoryStream &) = delete;
    DirectoryStream &operator=(const DirectoryStream &) = delete;
    ~DirectoryStream()
    {
        if (m_stream)
            ::closedir(m_stream);
    }
    DIR *get() const { return m_stream; }

private:
    DIR *m_stream;
};

} // namespace

SourceListing SourceDirectory::entries()
{
    SourceListing listing;
    walk(fd, std::string(), 0, listing);
    verifyRoot();
    return listing;
}

void SourceDirectory::walk(int dirfd, const std::string &prefix, int depth,
                           SourceListing &listing)
{
    std::vector<SourceEntry> &list = listing.entries;
    size_t unreadable = 0;
    if (depth > maxDepth)
        throw SourceAccessError::tooLarge;

    // The stream gets its own descriptor so that `dirfd` stays with the caller.
    Fd own(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (own.get() < 0)
        throw SourceAccessError::unavailable;
    DirectoryStream stream(::fdopendir(own.get()));
    if (!stream.get())
        throw SourceAccessError::unavailable;
    own.release();

    for (;;) {
        errno = 0;
        const struct dirent *item = ::readdir(stream.get());
        if (!item) {
            if (errno != 0)
                throw SourceAccessError::unavailable;
            break;
        }
        const char *name = item->d_name;
        const size_t length = std::strlen(name);
        if (name[0] == '.')
            continue;

        struct statx status;
        if (!statusAt(dirfd, name, status))
            throw SourceAccessError::unavailable;
        if (!isDirectory(status) && !isRegularFile(status))
            continue;
        // Left-out entries count towards the limit too, so that no folder is walked for ever.
        if (list.size() + listing.unreadableTotal >= maxEntries)
            throw SourceAccessError::tooLarge;
        // A name the caller could not be given is counted, never listed or walked: one such
        // name must not cost the rest of the folder.
        if (!isValidUtf8(std::string_view(name, length))) {
            ++unreadable;
            ++listing.unreadableTotal;
            continue;
        }

        // Folders are opened to be walked. A regular file is not opened: nothing is read from
        // it here and its file system needs no asking (the birth time tells whether its
        // identity is volatile), and not opening it leaves no moment in which a device or FIFO
        // swapped in for it would be opened. Its identity is checked by name again below.
        Fd child;
        if (isDirectory(status))
            child = openChild(dirfd, name, status);

        SourceEntry entry;
        if (prefix.empty()) {
            entry.relative.assign(name, length);
        } else {
            entry.relative.reserve(prefix.size() + 1 + length);
            entry.relative.append(prefix).append(1, '/').append(name, length);
        }
        entry.identity = sourceIdentity(status);
        entry.folder = isDirectory(status);
        entry.fingerprint = fingerprint(entry.identity, status);
        entry.volatileIdentity = hasVolatileIdentity(status);
        list.push_back(std::move(entry));

        if (isDirectory(status)) {
            // Copied: the recursion may grow the list and move the element.
            const std::string relative = list.back().relative;
            walk(child.get(), relative, depth + 1, listing);
        }

        // The name must still lead to the object that was listed (and, for a folder, walked).
        struct statx again;
        if (!statusAt(dirfd, name, again) || !sameType(again, status) ||
            !sameIdentity(again, status))
            throw SourceAccessError::unavailable;
    }
    if (unreadable > 0)
        listing.unreadable.push_back({prefix, unreadable});
}
