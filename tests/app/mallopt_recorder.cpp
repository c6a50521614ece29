// Preloaded into a program, notes each setting it makes of the C library's allocator before
// making it: one line "pid parameter value threads" in the file HOLLET_MALLOPT_LOG names, threads
// being how many the process ran at that moment.
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

int threads()
{
    int count = 0;
    if (DIR *tasks = ::opendir("/proc/self/task")) {
        while (const dirent *entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

} // namespace

extern "C" int mallopt(int parameter, int value)
{
    using Real = int (*)(int, int);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "mallopt"));
    if (const char *path = ::getenv("HOLLET_MALLOPT_LOG")) {
        if (FILE *log = ::fopen(path, "a")) {
            ::fprintf(log, "%d %d %d %d\n", int(::getpid()), parameter, value, threads());
            ::fclose(log);
        }
    }
    return real ? real(parameter, value) : 0;
}
