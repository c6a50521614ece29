// Times whole processes, as a caller runs them: HolletSources "enumerate" of a 10,000-entry tree
// against find printing the same facts, one "enumerate" of an empty folder against /bin/true,
// "digest" of a 1 GiB file against sha256sum and "read" of a 50 MB file against cat. Each figure
// is the median of several runs with a warm page cache; the ratios are printed at the end.

#include "sourcedirectory.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Outcome
{
    double seconds = 0; // wall time of the whole process, as its caller waits for it
    double cpu = 0;     // user and system time of the process
    size_t bytes = 0;
    int status = -1;
};

// Prints the text for errno, so it belongs directly after the failing call, before anything else
// can change errno.
[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "bench_sources: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// Starts the program with `input` on standard input, reads its output to the end, waits.
Outcome runProcess(const std::vector<std::string> &args, const std::string &input)
{
    // Close-on-exec covers all four pipe ends; the dup2 actions give the child plain copies as its
    // standard input and output. Without the flag the child would also hold the write end of its
    // own input and never see it end.
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        die("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The pointers lead into the strings of args, which outlive the spawn. The list has to end
    // with a null pointer.
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    // Allocated once and before the clock starts, so setting up this 1 MiB buffer is not part of
    // any measured time.
    static std::vector<char> buffer(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    // posix_spawn does not search PATH, so the first argument has to be the path of the program.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        die("posix_spawn");
    ::close(in[0]);
    ::close(out[1]);
    // The whole input is written before any output is read, so it has to stay short enough for the
    // pipe. Closing the write end afterwards gives the child its end of input.
    if (!input.empty() && ::write(in[1], input.data(), input.size()) != ssize_t(input.size()))
        die("write");
    ::close(in[1]);
    Outcome outcome;
    // A read of 0 bytes means that no write end of the output pipe is open any more. That is why
    // the parent's own copy is closed before this loop.
    for (;;) {
        const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
        if (n < 0)
            die("read");
        if (n == 0)
            break;
        outcome.bytes += size_t(n);
    }
    int status = 0;
    struct rusage usage;
    ::wait4(pid, &status, 0, &usage);
    // wait4 reports the usage of this one child, not a running total over all children. For
    // example, 1 s and 250,000 µs of user time plus 500,000 µs of system time give 1.75.
    outcome.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec / 1e6;
    // Taken after wait4, so the time includes the exit of the process and not just the end of its
    // output.
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(out[0]);
    posix_spawn_file_actions_destroy(&actions);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Sorts its own copy by wall time and takes the middle run, index 15 of 31. An odd number of runs
// gives a true middle, and the list must not be empty.
Outcome medianOf(std::vector<Outcome> outcomes)
{
    std::sort(outcomes.begin(), outcomes.end(),
              [](const Outcome &a, const Outcome &b) { return a.seconds < b.seconds; });
    Outcome middle = outcomes[outcomes.size() / 2];
    // CPU time gets a median of its own, because the run with the middle wall time need not have
    // the middle CPU time.
    std::vector<double> cpu;
    for (const Outcome &outcome : outcomes)
        cpu.push_back(outcome.cpu);
    std::sort(cpu.begin(), cpu.end());
    middle.cpu = cpu[cpu.size() / 2];
    for (const Outcome &outcome : outcomes)
        middle.status = std::max(middle.status, outcome.status);
    return middle;
}

struct Pair
{
    Outcome ours;
    Outcome peer;
};

// Runs ours and the peer alternately, so that both meet the same load on a shared machine, and
// takes the median of each.
Pair compare(const std::vector<std::string> &ours, const std::string &input,
             const std::vector<std::string> &peer, int runs)
{
    // The results of these two runs are dropped; they bring programs and files into the page cache
    // before the timed runs.
    runProcess(ours, input); // warm-up
    runProcess(peer, "");
    std::vector<Outcome> a;
    std::vector<Outcome> b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(runProcess(ours, input));
        b.push_back(runProcess(peer, ""));
    }
    return {medianOf(a), medianOf(b)};
}

// Reads the status at the moment of the call, so the path must already exist and have its final
// content.
std::string identityOf(const std::string &path)
{
    struct statx status;
    if (!statusAt(AT_FDCWD, path.c_str(), status))
        die(path.c_str());
    return sourceIdentity(status);
}

// Builds the JSON request that the helper reads from standard input. Nothing is escaped, so paths
// and names must not contain quotes or backslashes. Without a relative path, as for "enumerate",
// the request names only the root and its identity.
std::string request(const std::string &operation, const std::string &root,
                    const std::string &relative = {})
{
    std::string text = "{\"operation\":\"" + operation + "\",\"root\":\"" + root +
                       "\",\"rootIdentity\":\"" + identityOf(root) + "\"";
    if (!relative.empty())
        text += ",\"relative\":\"" + relative + "\",\"identity\":\"" +
                identityOf(root + "/" + relative) + "\"";
    return text + "}";
}

void writeRandomFile(const std::string &path, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        die("open");
    // The fixed seed gives the same bytes on every run of the benchmark.
    std::mt19937_64 random(42);
    std::vector<uint64_t> block(1 << 17);
    for (size_t done = 0; done < size;) {
        for (uint64_t &word : block)
            word = random();
        // A block is 131,072 words of 8 bytes, or 1 MiB. For 50,000,000 bytes the loop writes 47
        // full blocks and a last chunk of 716,928 bytes.
        const size_t chunk = std::min(size - done, block.size() * sizeof(uint64_t));
        if (::write(fd, block.data(), chunk) != ssize_t(chunk))
            die("write");
        done += chunk;
    }
    ::close(fd);
}

// Times are converted from seconds to milliseconds. A ratio below 1 means that ours was faster
// than the peer.
void report(const char *name, const Outcome &ours, const Outcome &peer, const char *peerName)
{
    std::printf("%-32s %8.2f ms  %-10s %8.2f ms  ratio %.2f   (CPU time ratio %.2f)%s\n", name,
                ours.seconds * 1e3, peerName, peer.seconds * 1e3, ours.seconds / peer.seconds,
                ours.cpu / peer.cpu,
                ours.status == 0 && peer.status == 0 ? "" : "   (a run failed!)");
}

} // namespace

// Arguments pick the comparisons to run (enumerate, startup, digest, read); none runs them all.
int main(int argc, char **argv)
{
    std::vector<std::string> picked(argv + 1, argv + argc);
    auto wanted = [&](const char *name) {
        return picked.empty() || std::find(picked.begin(), picked.end(), name) != picked.end();
    };
    const std::string helper = HOLLET_HELPER;
    // mkdtemp replaces the X characters inside this string, so it cannot be const, and the paths
    // below may be derived from it only after the call.
    std::string base = (std::filesystem::temp_directory_path() / "hollet-bench-XXXXXX").string();
    if (!::mkdtemp(base.data()))
        die("mkdtemp");

    // 100 folders with 99 files each make 100 + 9,900 = 10,000 entries below the root.
    const std::string tree = base + "/tree";
    ::mkdir(tree.c_str(), 0755);
    for (int folder = 0; folder < 100; ++folder) {
        const std::string path = tree + "/folder" + std::to_string(folder);
        ::mkdir(path.c_str(), 0755);
        for (int file = 0; file < 99; ++file) {
            const int fd = ::open((path + "/note" + std::to_string(file) + ".md").c_str(),
                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "# Note\n", 7) != 7)
                die("fixture");
            ::close(fd);
        }
    }
    const std::string empty = base + "/empty";
    ::mkdir(empty.c_str(), 0755);
    const std::string files = base + "/files";
    ::mkdir(files.c_str(), 0755);

    std::printf("\n");
    if (wanted("enumerate")) {
        const Pair pair = compare({helper}, request("enumerate", tree),
                                  {"/usr/bin/find", tree, "-printf", "%i %s %T@ %C@\n"}, 31);
        report("enumerate 10,000 entries", pair.ours, pair.peer, "find");
    }
    if (wanted("startup")) {
        // Such a process lives only very briefly, so single times scatter widely; 301 runs steady
        // the median.
        const Pair pair = compare({helper}, request("enumerate", empty), {"/bin/true"}, 301);
        report("one enumerate run, empty folder", pair.ours, pair.peer, "/bin/true");
        // The fixed cost of a run is a difference, not a ratio: 3.0 ms against 1.2 ms would print
        // 1.80 ms.
        std::printf("%-32s %8.2f ms\n", "  overhead of one run",
                    (pair.ours.seconds - pair.peer.seconds) * 1e3);
    }
    if (wanted("digest")) {
        // The file has to be written before the request is built, because the request carries the
        // file's identity. It is created only when this comparison is picked.
        writeRandomFile(files + "/gib.bin", size_t(1) << 30);
        const Pair pair = compare({helper}, request("digest", files, "gib.bin"),
                                  {"/usr/bin/sha256sum", files + "/gib.bin"}, 5);
        report("digest 1 GiB", pair.ours, pair.peer, "sha256sum");
    }
    if (wanted("read")) {
        writeRandomFile(files + "/fifty.bin", 50000000);
        const Pair pair = compare({helper}, request("read", files, "fifty.bin"),
                                  {"/bin/cat", files + "/fifty.bin"}, 11);
        report("read 50 MB", pair.ours, pair.peer, "cat");
    }
    // The targets are printed for the reader to compare with the figures; the exit status does not
    // depend on them.
    std::printf("\ntargets: enumerate within 2x find; one run's overhead under 2 ms; "
                "digest ratio at most 1.0; read ratio at most 1.5\n");

    std::filesystem::remove_all(base);
    return 0;
}
