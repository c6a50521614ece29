// Times whole runs of HolletExtract against the command-line tool that does the same work,
// alternating the two, and prints the ratio of their median times (ours / theirs).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs each command as a child process and compares the medians of wall and processor time. Each
// block in main pairs a helper command, whose JSON request is written to a file and fed in as
// stdin, with a rival command line. The comparison spawns the two in turn, gathers their times and
// prints both ratios. A failed run ends its own comparison and makes the exit status 1, while a
// missed target is only printed.
extern char **environ;

namespace {

const std::string fixtures = BENCH_FIXTURES;

struct Command
{
    Command(std::vector<std::string> arguments, std::string stdinFile = "/dev/null",
            std::vector<std::string> extraEnvironment = {})
        : arguments(std::move(arguments)),
          stdinFile(std::move(stdinFile)),
          extraEnvironment(std::move(extraEnvironment))
    {
    }

    // The first entry is the program, looked up in PATH when it has no slash; the list must not be
    // empty.
    std::vector<std::string> arguments;
    std::string stdinFile;
    std::vector<std::string> extraEnvironment; // NAME=value added to the inherited ones
};

struct Times
{
    // The negative defaults are the failure mark: a bare {} returned from a run carries them, and
    // no measured duration is below zero.
    double wall = -1; // seconds
    double cpu = -1;  // user + system seconds of the child
};

// One run; output goes to /dev/null. Negative times tell a failed run.
Times timeRun(const Command &command)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens take place in the child, so the benchmark's own stdout still shows the results.
    posix_spawn_file_actions_addopen(&actions, 0, command.stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The pointers borrow the command's strings, which must stay unchanged until the spawn
    // returns.
    std::vector<char *> argv;
    for (const std::string &argument : command.arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    // Added entries go before the inherited ones, so a lookup that stops at the first match finds
    // the added value when a name occurs twice.
    for (const std::string &entry : command.extraEnvironment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    for (char **entry = environ; *entry; ++entry)
        envp.push_back(*entry);
    envp.push_back(nullptr);
    // The clock starts after the argument lists are built, so wall time covers the spawn, the run
    // and the wait.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number directly; without a child there is nothing to wait for.
    if (spawned != 0)
        return {};
    int status = 0;
    rusage usage{};
    // wait4 reports this one child's usage, whereas RUSAGE_CHILDREN would add up all earlier runs.
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    // Death by a signal counts as a failure too, not just a nonzero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {std::chrono::duration<double>(end - start).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// Sorts its own copy. An even count gives the upper middle value: 200 runs pick index 100, 5 runs
// index 2. The list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Overwrites the named file in the fixtures folder and returns its path for use as stdin. Closing
// it flushes the request before a child reads it.
std::string requestFile(const std::string &name, const std::string &json)
{
    const std::string path = fixtures + "/" + name;
    FILE *file = std::fopen(path.c_str(), "wb");
    std::fwrite(json.data(), 1, json.size(), file);
    std::fclose(file);
    return path;
}

// Returns false when a run failed.
bool compare(const char *title, const Command &ours, const Command &theirs, int runs,
             double target)
{
    std::vector<double> ourWall, theirWall, ourCpu, theirCpu;
    for (int i = 0; i < runs; ++i) {
        // Alternating the order evens out what the previous run leaves in the caches.
        const bool oursFirst = i % 2 == 0;
        const Times first = timeRun(oursFirst ? ours : theirs);
        const Times second = timeRun(oursFirst ? theirs : ours);
        // Undoes the swap, so a is ours and b theirs whichever ran first.
        const Times &a = oursFirst ? first : second;
        const Times &b = oursFirst ? second : first;
        if (a.wall < 0 || b.wall < 0) {
            std::printf("%s: a run failed\n", title);
            return false;
        }
        ourWall.push_back(a.wall);
        theirWall.push_back(b.wall);
        ourCpu.push_back(a.cpu);
        theirCpu.push_back(b.cpu);
    }
    // Divides median by median, not run by run: 24 ms against 20 ms gives 1.20. The verdict uses
    // the unrounded ratio, so 1.004 prints as 1.00 yet misses a target of 1.0.
    const double wallRatio = median(ourWall) / median(theirWall);
    const double cpuRatio = median(ourCpu) / median(theirCpu);
    std::printf("%s (target <= %.1f), median of %d runs\n"
                "  wall: ours %9.2f ms  theirs %9.2f ms  ratio %.2f %s\n"
                "  cpu:  ours %9.2f ms  theirs %9.2f ms  ratio %.2f %s\n",
                title, target, runs, median(ourWall) * 1000, median(theirWall) * 1000, wallRatio,
                wallRatio <= target ? "ok" : "MISSED", median(ourCpu) * 1000,
                median(theirCpu) * 1000, cpuRatio, cpuRatio <= target ? "ok" : "MISSED");
    return true;
}

} // namespace

int main()
{
    bool ok = true;
    {
        Command ours{{EXTRACT_HELPER},
                     requestFile("info.json",
                                 R"({"operation":"info","path":")" + fixtures
                                         + R"(/pages300.pdf"})")};
        Command theirs{{"pdfinfo", fixtures + "/pages300.pdf"}};
        // The &= still calls the later comparisons after one has failed.
        ok &= compare("info, 300 pages (vs pdfinfo)", ours, theirs, 200, 1.0);
    }
    {
        Command ours{{EXTRACT_HELPER},
                     requestFile("text50.json",
                                 R"({"operation":"extract","path":")" + fixtures
                                         + R"(/text50.pdf"})")};
        Command theirs{{"pdftotext", "-enc", "UTF-8", fixtures + "/text50.pdf", "-"}};
        ok &= compare("extract, 50 text pages (vs pdftotext)", ours, theirs, 20, 1.5);
    }
    {
        // This value stands when the file is absent or empty.
        std::string dpi = "300";
        if (FILE *file = std::fopen((fixtures + "/scan-2400.dpi").c_str(), "r")) {
            char buffer[16] = {};
            if (std::fgets(buffer, sizeof buffer, file))
                dpi = buffer;
            std::fclose(file);
        }
        Command ours{{EXTRACT_HELPER},
                     requestFile("scan.json",
                                 R"({"operation":"extract","path":")" + fixtures
                                         + R"(/scan.pdf"})")};
        const std::vector<std::string> tesseract = {
                "tesseract", fixtures + "/scan-2400.ppm", "stdout", "-l",  "deu+eng",
                "--oem",     "1",                         "--psm",  "3",   "--dpi",
                dpi};
        // The helper recognizes on one thread; the command's default uses several.
        ok &= compare("OCR, one scanned page (vs tesseract, one thread)", ours,
                      Command{tesseract, "/dev/null", {"OMP_THREAD_LIMIT=1"}}, 5, 1.2);
        ok &= compare("OCR, one scanned page (vs tesseract, default threads)", ours,
                      Command{tesseract}, 5, 1.2);
    }
    return ok ? 0 : 1;
}
