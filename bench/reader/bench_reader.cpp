// Times the reader on a generated 1 MB page in a 900 × 700 window, offscreen: from setText to
// the first painted frame with the scroll range set, median of 10 runs. Prints cmark-gfm's parse
// alone and, as the peer, QTextDocument::setMarkdown plus layout of the same page (median of 3).
// Then the same for 1 MB pages that nest as deep as they can (quotes, lists, emphasis, brackets),
// and half of each, to show that the time grows with the length, not faster ("--nested" runs only
// these).
#include "editor/markdownreader.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextDocument>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

QString generatePage(qsizetype bytes)
{
    QString page;
    qsizetype size = 0;
    for (int n = 0; size < bytes; ++n) {
        const QString i = QString::number(n);
        QString s;
        s += "## Section " + i + " — Überblick, 見出し " + i + "\n\n";
        s += "A paragraph with *emphasis*, **strong words**, a [link](https://example.org/" + i +
             "), inline `code()` and a [page](hollet://ws/p" + i +
             "). Naïve café text — “quoted” — 東京 and ελληνικά follow, so that lines "
             "wrap at the reader's width more than once.\n\n";
        s += "- first item\n  - nested item with ~~old~~ new text\n    - deeper still\n"
             "- [x] a finished task\n- [ ] an open task\n\n";
        s += "1. ordered\n2. list\n\n";
        s += "| Name | Value | Note | Status |\n|---|:-:|--:|---|\n";
        for (int r = 0; r < 5; ++r)
            s += "| row " + QString::number(r) + "<br>second line | " + QString::number(r * 7) +
                 " | ü | ok |\n";
        s += "\n```python\ndef f(x):\n    return x * " + i + "\n```\n\n";
        s += "> A quote with *emphasis* and more words to read.\n\n";
        page += s;
        size += s.toUtf8().size();
    }
    return page;
}

// About `bytes` of one nesting kind, as deep as that length allows.
QString nestedPage(const QString &kind, qsizetype bytes)
{
    if (kind == QLatin1String("quotes"))
        return QString(bytes - 5, QLatin1Char('>')) + QStringLiteral(" word");
    if (kind == QLatin1String("lists"))
        return QStringLiteral("- ").repeated(bytes / 2 - 2) + QStringLiteral("word");
    if (kind == QLatin1String("emphasis"))
        return QString(bytes / 2 - 2, QLatin1Char('*')) + QStringLiteral("word") +
               QString(bytes / 2 - 2, QLatin1Char('*'));
    if (kind == QLatin1String("links")) {
        const qsizetype n = bytes / 5;
        return QString(n, QLatin1Char('[')) + QStringLiteral("word") +
               QStringLiteral("](u)").repeated(n);
    }
    const qsizetype n = bytes / 6; // images
    return QStringLiteral("![").repeated(n) + QStringLiteral("word") +
           QStringLiteral("](u)").repeated(n);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double timeRuns(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(times);
}

class PaintWatch : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void parseAlone(const QByteArray &utf8)
{
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char *name : {"table", "strikethrough"})
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *document = cmark_parser_finish(parser);
    cmark_node_free(document);
    cmark_parser_free(parser);
}

// Deeply nested 1 MB pages, and half of each.
// One reader showing text: from setText to its first paint (and, with laidOut, until its scroll
// range is known), in ms.
double readerShowMs(const QString &text, bool laidOut)
{
    MarkdownReader reader;
    reader.resize(900, 700);
    reader.show();
    PaintWatch watch;
    reader.viewport()->installEventFilter(&watch);
    QApplication::processEvents();
    watch.painted = false;
    QElapsedTimer timer;
    timer.start();
    reader.setText(text);
    while (!watch.painted || (laidOut && reader.verticalScrollBar()->maximum() == 0))
        QApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
}

void nestedPages()
{
    std::printf("\nnested pages   cmark-gfm 1 MB   blocks 0.5 MB   blocks 1 MB   reader 1 MB "
                "(setText to painted)\n");
    for (const char *kind : {"quotes", "lists", "emphasis", "links", "images"}) {
        const QString half = nestedPage(QLatin1String(kind), 500'000);
        const QString whole = nestedPage(QLatin1String(kind), 1'000'000);
        const QByteArray utf8 = whole.toUtf8();
        const double parse = timeRuns(3, [&] { parseAlone(utf8); });
        const double halfTime = timeRuns(3, [&] { (void)HolletMarkdown::blocks(half); });
        const double wholeTime = timeRuns(3, [&] { (void)HolletMarkdown::blocks(whole); });
        std::vector<double> times;
        for (int r = 0; r < 3; ++r)
            times.push_back(readerShowMs(whole, false));
        std::printf("%-12s %11.1f ms %12.1f ms %10.1f ms %10.1f ms\n", kind, parse, halfTime,
                    wholeTime, median(times));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // "--nested": only the nested pages.
    if (argc > 1 && qstrcmp(argv[1], "--nested") == 0) {
        nestedPages();
        return 0;
    }
    const int runs = 10;
    const QString page = generatePage(1'000'000);
    const QByteArray utf8 = page.toUtf8();
    std::printf("page: %lld bytes, %lld blocks\n", qlonglong(utf8.size()),
                qlonglong(HolletMarkdown::blocks(page).size()));

    const double parse = timeRuns(runs, [&] { parseAlone(utf8); });
    const double blocks = timeRuns(runs, [&] { (void)HolletMarkdown::blocks(page); });

    std::vector<double> readerTimes;
    for (int r = 0; r < runs; ++r)
        readerTimes.push_back(readerShowMs(page, true));
    const double readerMedian = median(readerTimes);

    // The peer takes seconds per run: three runs give its median.
    const double peer = timeRuns(3, [&] {
        QTextDocument document;
        document.setMarkdown(page);
        document.setTextWidth(900);
        (void)document.documentLayout()->documentSize();
    });

    std::printf("cmark-gfm parse alone:            %8.1f ms\n", parse);
    std::printf("HolletMarkdown::blocks:           %8.1f ms\n", blocks);
    std::printf("reader, setText to painted frame: %8.1f ms (target < 150 ms)\n", readerMedian);
    std::printf("peer, setMarkdown + layout:       %8.1f ms\n", peer);
    std::printf("ratio peer / reader:              %8.2f\n", peer / readerMedian);

    nestedPages();
    return 0;
}
