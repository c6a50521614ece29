// Shows a Markdown file in a 900 × 700 reader window, for looking at what the reader draws;
// "--end" after the file scrolls to its end.
#include "editor/markdownreader.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: reader_look FILE.md\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "The file could not be read.\n");
        return 1;
    }
    MarkdownReader reader;
    reader.setWindowTitle(QStringLiteral("Reader"));
    reader.resize(900, 700);
    reader.setText(QString::fromUtf8(file.readAll()));
    reader.show();
    if (argc > 2 && qstrcmp(argv[2], "--end") == 0)
        QTimer::singleShot(0, &reader, [&reader] {
            reader.verticalScrollBar()->setValue(reader.verticalScrollBar()->maximum());
        });
    return app.exec();
}
