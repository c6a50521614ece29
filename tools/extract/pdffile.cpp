#include "pdffile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

poppler::document *openPdf(const std::string &path)
{
    // A path with a NUL byte would silently name a shorter one.
    if (path.find('\0') != std::string::npos)
        return nullptr;
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    poppler::document *document = nullptr;
    // poppler reopens the very file checked here through the descriptor's own name, so a file
    // swapped in after the check is not the one read.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        document = poppler::document::load_from_file("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    return document;
}
