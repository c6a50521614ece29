// Times whole runs of HolletExtract against the command-line tool that does the same work,
// alternating the two, and prints the ratio of their median times (ours / theirs).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const std::string fixtures = BENCH_FIXTURES;

struct Command
{
    std::vector<std::string> arguments;
    std::string stdinFile = "/dev/null";
};

// One run; output goes to /dev/null. Returns the wall time in seconds, or -1 on failure.
double timeRun(const Command &command)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, command.stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &argument : command.arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
    std::vector<double> ourTimes, theirTimes;
    for (int i = 0; i < runs; ++i) {
        const double a = timeRun(ours);
        const double b = timeRun(theirs);
        if (a < 0 || b < 0) {
            std::printf("%-44s a run failed\n", title);
            return false;
        }
        ourTimes.push_back(a);
        theirTimes.push_back(b);
    }
    const double ourMedian = median(ourTimes), theirMedian = median(theirTimes);
    const double ratio = ourMedian / theirMedian;
    std::printf("%-44s ours %9.2f ms  theirs %9.2f ms  ratio %.2f (target <= %.1f) %s\n", title,
                ourMedian * 1000, theirMedian * 1000, ratio, target,
                ratio <= target ? "ok" : "MISSED");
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
        ok &= compare("info, 300 pages (vs pdfinfo)", ours, theirs, 200, 1.0);
    }
    return ok ? 0 : 1;
}
