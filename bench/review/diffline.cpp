// Line comparison: DiffLine::lines against `diff --minimal` on the same two texts, each case's
// best of several runs and the ratio (ours / diff; diff's time includes starting the process and
// reading the files, ours starts from the texts in memory). Then the peak memory growth of each
// case, measured in a child process, and the time of the notice at 12,000 lines.

#include "review/diffline.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Both sides of a comparison get this many tries, and the notice at the end does too, so no figure
// gains from extra attempts.
constexpr int rounds = 5;

// Builds the prefix followed by 4 to 11 random words, since bounded(8) yields 0 to 7. The callers
// put a kind and a number in the prefix, so "old 5 ..." can never equal "new 5 ..." whatever words
// are drawn.
QString line(QRandomGenerator &random, const QString &prefix)
{
    static const QStringList words{"the",    "source",  "page",   "review", "agent", "draft",
                                   "folder", "quarter", "figure", "report", "plan",  "note"};
    QString out = prefix;
    const int count = 4 + int(random.bounded(8));
    for (int i = 0; i < count; ++i)
        out += QLatin1Char(' ') + words[random.bounded(words.size())];
    return out;
}

struct Case
{
    const char *name;
    QString before;
    QString after;
};

// All cases draw from one generator with a fixed seed, so every run of the benchmark compares the
// same texts. A draw added or removed here changes all the texts built after it.
QList<Case> cases()
{
    QRandomGenerator random(35);
    QList<Case> out;

    QStringList a;
    QStringList b;
    for (int i = 0; i < 6000; ++i)
        a.append(line(random, QStringLiteral("old %1").arg(i)));
    // 6,000 and 5,999 lines make 11,999, one below the 12,000 at which the notice appears.
    for (int i = 0; i < 5999; ++i)
        b.append(line(random, QStringLiteral("new %1").arg(i)));
    out.append({"6,000 against 5,999 lines, none in common", a.join('\n'), b.join('\n')});

    QStringList changed = a;
    for (int i = 0; i < 120; ++i) {
        // 120 draws out of 6,000 lines are 2 %. The same place can be drawn twice, so the number
        // of lines that differ may be slightly lower.
        const int at = int(random.bounded(changed.size()));
        changed[at] = line(random, QStringLiteral("changed %1").arg(i));
    }
    // One line fewer after, so that the pair stays under the notice's 12,000 lines.
    changed.removeAt(random.bounded(changed.size()));
    out.append({"6,000 lines, 2 % changed at random places", a.join('\n'), changed.join('\n')});

    QStringList x;
    QStringList y;
    // With only two distinct lines, each line equals about half of the other text, which leaves a
    // huge number of possible alignments.
    const QString two[] = {QStringLiteral("first of two lines"),
                           QStringLiteral("second of two lines")};
    for (int i = 0; i < 6000; ++i)
        x.append(two[random.bounded(2)]);
    for (int i = 0; i < 5999; ++i)
        y.append(two[random.bounded(2)]);
    out.append({"6,000 against 5,999 lines over two distinct lines", x.join('\n'), y.join('\n')});
    return out;
}

// Returns the fastest run in milliseconds. Other load on the machine can only lengthen a run, so
// the minimum is the steadiest figure; the start value is larger than any real time.
double best(const std::function<void()> &run)
{
    double fastest = 1e18;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e6);
    }
    return fastest;
}

// On Linux ru_maxrss is in KiB. It is a high-water mark that does not fall when memory is freed,
// so a second case in the same process could hide below the first one's peak.
long maxResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The growth of the peak resident size while one comparison runs, in a fresh child process.
double peakGrowthMiB(const Case &c)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    // The child inherits the texts through fork, so only the result has to travel back through the
    // pipe.
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const long before = maxResidentKiB();
        const QList<DiffLine> rows = DiffLine::lines(c.before, c.after);
        // The zero product leaves the growth unchanged but gives the compared rows a use.
        const long growth = maxResidentKiB() - before + 0 * rows.size();
        [[maybe_unused]] const auto written = write(pipeEnds[1], &growth, sizeof growth);
        // _exit skips the flushing of stdio, so table lines still buffered from the parent are not
        // printed a second time.
        _exit(0);
    }
    // With the parent's write end closed, the read below returns even if the child dies before
    // writing; growth then keeps its -1.
    close(pipeEnds[1]);
    long growth = -1;
    [[maybe_unused]] const auto read = ::read(pipeEnds[0], &growth, sizeof growth);
    close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
    return growth / 1024.0;
}

bool write(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString beforePath = dir.filePath(QStringLiteral("before.txt"));
    const QString afterPath = dir.filePath(QStringLiteral("after.txt"));

    std::printf("%-52s %10s %10s %7s %6s %12s\n", "case", "ours ms", "diff ms", "ratio", "rows",
                "peak +MiB");
    for (const Case &c : cases()) {
        if (!write(beforePath, c.before + '\n') || !write(afterPath, c.after + '\n')) {
            std::fprintf(stderr, "Could not write the benchmark's files.\n");
            return 1;
        }
        qsizetype rows = 0;
        const double ours = best([&] { rows = DiffLine::lines(c.before, c.after).size(); });
        // Creating the process, starting it and waiting for its end all fall within the timed run.
        // The output goes to the null device, so no time is spent passing it back here.
        const double theirs = best([&] {
            QProcess diff;
            diff.setStandardOutputFile(QProcess::nullDevice());
            diff.start(QStringLiteral("diff"),
                       {QStringLiteral("--minimal"), beforePath, afterPath});
            diff.waitForFinished(-1);
        });
        std::printf("%-52s %10.2f %10.2f %7.2f %6lld %12.2f\n", c.name, ours, theirs, ours / theirs,
                    static_cast<long long>(rows), peakGrowthMiB(c));
    }

    // Exactly 12,000 lines together, one more than the cases above, so this call gets the notice
    // instead of a comparison.
    QStringList half;
    for (int i = 0; i < 6000; ++i)
        half.append(QStringLiteral("line %1").arg(i));
    const QString text = half.join('\n');
    const double notice = best([&] { DiffLine::lines(text, text); });
    std::printf("6,000 + 6,000 lines (the notice row): %.3f ms\n", notice);
    return 0;
}
