// Decoding a snapshot of one workspace with 10,000 nodes: our strict decode (parse included)
// against QJsonDocument::fromJson alone on the same bytes, and the reply line read directly into
// records (SnapshotLine::read, what the application does). Prints the times and the ratios.
// Run: bench_snapshot_decode [nodes]   (10,000 by default)
//      bench_snapshot_decode --line FILE  (a core's "snapshot" reply line, as it wrote it)
//      bench_snapshot_decode --direct-only [nodes]  (the direct read alone, for its peak memory)

#include "core/snapshot.h"
#include "core/snapshotline.h"
#include "core/strictjson.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Not constant: main() sets it from the argument or from the file's own node count, and the size
// checks compare against it.
int nodeCount = 10000;
constexpr int rounds = 30;

// The core writes JSON with JSON.stringify: compact, keys in the order it builds them.
class Writer
{
public:
    QByteArray out;

    void text(const QString &s)
    {
        out += '"';
        for (const QChar c : s) {
            if (c == u'"' || c == u'\\') {
                out += '\\';
                out += char(c.unicode());
            } else if (c.unicode() < 0x20) {
                out += QByteArray("\\u00") +
                       QByteArray::number(c.unicode(), 16).rightJustified(2, '0');
            } else {
                out += QString(c).toUtf8();
            }
        }
        out += '"';
    }
    // Decides on the comma from the last byte written: none right after an opening brace, one
    // otherwise. A string value cannot mislead it, since it ends with its closing quote. Array
    // elements get no comma from here, so whoever writes an array adds them.
    void key(const char *k)
    {
        if (!out.endsWith('{'))
            out += ',';
        out += '"';
        out += k;
        out += "\":";
    }
    void field(const char *k, const QString &v) { key(k), text(v); }
    void field(const char *k, qint64 v) { key(k), out += QByteArray::number(v); }
    // 17 significant digits are enough for a double to read back unchanged, and short values stay
    // short: 412.5 is written as 412.5.
    void real(const char *k, double v) { key(k), out += QByteArray::number(v, 'g', 17); }
    void boolean(const char *k, bool v) { key(k), out += v ? "true" : "false"; }
    void list(const char *k, const QStringList &v)
    {
        key(k);
        out += '[';
        for (qsizetype i = 0; i < v.size(); ++i) {
            if (i)
                out += ',';
            text(v.at(i));
        }
        out += ']';
    }
};

// These ids do not come from the seeded generator, so they differ from run to run.
QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The accented and Japanese titles need several bytes per character and the quoted one needs
// escapes, so the decoders meet more than plain ASCII.
const QStringList words = {
    QStringLiteral("Research"),     QStringLiteral("Meeting notes"),
    QStringLiteral("Überblick"),    QStringLiteral("Roadmap"),
    QStringLiteral("Café design"),  QStringLiteral("Quarterly review"),
    QStringLiteral("Interview"),    QStringLiteral("Reading list"),
    QStringLiteral("Ideas"),        QStringLiteral("Project \"Atlas\""),
    QStringLiteral("日本語のメモ"), QStringLiteral("Budget 2025"),
};

// One workspace with nodeCount nodes: a few attached folders with sub-folders and source
// documents (some with notes pages), the rest authored pages nested a few levels deep.
QByteArray buildSnapshot()
{
    // The fixed seed repeats the kinds, tree shape and positions between runs. Adding or removing
    // a draw shifts the nodes after it.
    QRandomGenerator random(20240501);
    Writer w;
    // Reserves 8 MiB up front, so the buffer is not copied as it grows while the output fits.
    w.out.reserve(8 * 1024 * 1024);
    w.out += '{';
    w.field("version", QStringLiteral("0.9.3"));
    w.field("port", 48123);
    w.key("errors"), w.out += "[]";
    w.key("hollets"), w.out += "[{";
    w.field("id", uuid());
    w.field("name", QStringLiteral("Research notes"));
    w.field("path", QStringLiteral("/home/user/Documents/Research notes"));
    w.key("nodes"), w.out += '[';

    QStringList pages;       // candidate parents for pages
    QStringList attachments; // attachment roots
    QStringList folders;     // folders inside attachments, with their attachment
    // Runs parallel to folders: entry f is the attachment that holds folder f, so both must be
    // appended together.
    QStringList folderRoots;
    for (int i = 0; i < nodeCount; ++i) {
        if (i)
            w.out += ',';
        w.out += '{';
        const QString id = uuid();
        const QString title = words.at(random.bounded(words.size())) + u' ' + QString::number(i);
        // Below 6 is a folder, 6 to 29 a source, 30 and up a page: about 6, 24 and 70 percent. The
        // first eight nodes draw too but ignore the result.
        const int roll = random.bounded(100);
        QString kind;
        std::optional<QString> parent;
        QString attachment;
        // The attachments come first because the folder and source branches pick from that list at
        // once, and a draw from an empty list has no valid index.
        if (i < 8) {
            kind = QStringLiteral("attachment");
            attachments << id;
        } else if (roll < 6) {
            kind = QStringLiteral("folder");
            attachment = attachments.at(random.bounded(attachments.size()));
            parent = attachment;
            folders << id;
            folderRoots << attachment;
        } else if (roll < 30) {
            kind = QStringLiteral("source");
            // Once a folder exists, about half of the sources go into one; the others sit directly
            // under an attachment.
            if (!folders.isEmpty() && random.bounded(2)) {
                const int f = random.bounded(folders.size());
                parent = folders.at(f);
                // The attachment has to be the chosen folder's own, or the source's parent and
                // attachment_id would disagree.
                attachment = folderRoots.at(f);
            } else {
                attachment = attachments.at(random.bounded(attachments.size()));
                parent = attachment;
            }
        } else {
            kind = QStringLiteral("page");
            // About two in three pages go under an earlier page. The parent is picked before this
            // page joins the list, so no page can be its own parent and the tree has no cycles.
            if (!pages.isEmpty() && random.bounded(3))
                parent = pages.at(random.bounded(pages.size()));
            pages << id;
        }
        w.field("id", id);
        // A top-level node leaves the key out instead of writing null.
        if (parent)
            w.field("parent_id", *parent);
        w.field("title", kind == u"source" ? title + QStringLiteral(".pdf") : title);
        w.field("kind", kind);
        // One node in four gets a half, such as 412.5, so positions are not all whole numbers.
        w.real("position", random.bounded(1000) + (random.bounded(4) ? 0.0 : 0.5));
        w.field("revision", 1 + random.bounded(40));
        // Written as 0 or 1, not as a boolean. Deleted nodes stay in the array and count towards
        // nodeCount, so the size checks in main() expect the decoders to keep them.
        w.field("deleted", random.bounded(50) == 0 ? 1 : 0);
        const bool processing = kind == u"source" && random.bounded(20) == 0;
        w.field("status", processing ? QStringLiteral("processing") : QStringLiteral("ready"));
        w.field("error", QString());
        if (!attachment.isEmpty()) {
            w.field("attachment_id", attachment);
            w.field("relative_path",
                    QStringLiteral("Papers/2024/") + title + QStringLiteral(".pdf"));
        }
        if (kind == u"source") {
            // 16 hex digits, padded with zeros and repeated four times, make 64 characters.
            const QString revision = QString::fromLatin1(
                QByteArray::number(random.generate64(), 16).rightJustified(16, '0').repeated(4));
            // A source still processing has a source_revision but no extracted one; for the others
            // the two are equal.
            w.field("source_revision", revision);
            if (!processing)
                w.field("extracted_source_revision", revision);
        }
        // Drawn at random, not worked out from the parents chosen above.
        w.boolean("hasChildren", kind != u"source" && random.bounded(3) == 0);
        if (kind == u"attachment")
            w.field("source_sort", QStringLiteral("name_asc"));
        if (kind == u"page") {
            w.key("properties"), w.out += '{';
            w.field("title", title);
            if (random.bounded(3) == 0)
                w.field("description", QStringLiteral("Summary of what this page covers."));
            if (random.bounded(2))
                w.list("tags", {QStringLiteral("draft"), QStringLiteral("research")});
            if (random.bounded(5) == 0)
                w.list("aliases", {title.toLower()});
            w.out += '}';
        }
        w.out += '}';
    }
    w.out += ']';
    w.key("conflicts"), w.out += "[]";
    w.key("attachments"), w.out += '[';
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        w.out += i ? ",{" : "{";
        w.field("id", attachments.at(i));
        w.field("paused", 0);
        w.out += '}';
    }
    w.out += ']';
    w.field("pendingReviews", 3);
    w.field("commentGeneration", 17);
    w.out += "}]";
    w.key("grants"), w.out += "[{";
    w.field("id", QStringLiteral("grant-1"));
    w.field("name", QStringLiteral("My agent"));
    w.field("can_write", 1);
    w.field("original", 0);
    w.field("revoked", 0);
    w.key("scopes"), w.out += "[{";
    w.field("hollet_id", uuid());
    w.field("hollet_name", QStringLiteral("Research notes"));
    w.list("root_names", {});
    w.out += "}]";
    w.field("review_content", 1);
    w.field("review_sources", 1);
    w.out += "}]";
    w.out += '}';
    return w.out;
}

// Sorts its own copy, so the caller's list keeps the order of the rounds and direct.front() is
// still the first read. With 30 values it takes index 15, the upper of the middle two. The list
// must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool directOnly = argc > 1 && std::strcmp(argv[1], "--direct-only") == 0;
    if (directOnly) {
        // Drops the flag, so the code below finds the node count or --line at argv[1] either way.
        --argc;
        ++argv;
    }
    QByteArray bytes;
    QByteArray line;
    if (argc > 2 && std::strcmp(argv[1], "--line") == 0) {
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s could not be read\n", argv[2]);
            return 1;
        }
        line = file.readAll().trimmed();
        const std::optional<SnapshotLine::Reply> parts = SnapshotLine::reply(line);
        if (!parts) {
            std::fprintf(stderr, "%s holds no reply line\n", argv[2]);
            return 1;
        }
        // Only the result goes to the document's rounds, while the direct read gets the whole
        // reply line.
        bytes = parts->result.toByteArray();
        const QJsonArray hollets = QJsonDocument::fromJson(bytes)["hollets"].toArray();
        // The expected count comes from QJsonDocument, so the checks below hold the record
        // decoders to an independent reading. A file without workspaces gives 0 and then fails
        // them.
        nodeCount = hollets.isEmpty() ? 0 : int(hollets.first()["nodes"].toArray().size());
    } else {
        // Text that is not a number reads as 0 and is raised to 1.
        if (argc > 1)
            nodeCount = std::max(1, std::atoi(argv[1]));
        bytes = buildSnapshot();
        // Wraps the same bytes in a reply, so both ways decode the same snapshot.
        line = R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","result":)" + bytes + '}';
    }
    // A line the direct reader declines would make the rounds below time another path under its
    // name.
    if (!SnapshotLine::read(line).direct) {
        std::fprintf(stderr, "the generated reply line was not read directly\n");
        return 1;
    }

    // The bytes must be a valid snapshot of the expected size, or the figures mean nothing.
    if (directOnly) {
        // For a generated snapshot this path builds no JSON document, which would otherwise count
        // towards the peak memory.
        const Snapshot snapshot = SnapshotLine::read(line).snapshot;
        if (snapshot.hollets.size() != 1 || snapshot.hollets.first().nodes.size() != nodeCount) {
            std::fprintf(stderr, "the generated snapshot did not decode as expected\n");
            return 1;
        }
    } else {
    const Snapshot check = Snapshot::decode(QJsonDocument::fromJson(bytes).object());
    if (check.hollets.size() != 1 || check.hollets.first().nodes.size() != nodeCount) {
        std::fprintf(stderr, "the generated snapshot did not decode as expected\n");
        return 1;
    }
    }

    // The application's way: the reply line read straight into records, one pass.
    qsizetype sink = 0;
    // (First, before the document's rounds have fragmented the heap.)
    std::vector<double> direct;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        {
            // The block ends before the time is taken, so each round includes freeing the records.
            const Snapshot snapshot = SnapshotLine::read(line).snapshot;
            // Using the result keeps the work from being optimised away.
            sink += snapshot.hollets.first().nodes.size();
        }
        direct.push_back(timer.nsecsElapsed() / 1e6);
    }

    if (directOnly) {
        std::printf("snapshot: 1 workspace, %d nodes, %.2f MB of JSON, median of %d rounds\n",
                    nodeCount, line.size() / 1048576.0, rounds);
        std::printf("reply line read directly (SnapshotLine::read): %8.2f ms, the first %.2f ms\n",
                    median(direct), direct.front());
        return sink > 0 ? 0 : 1;
    }

    std::vector<double> parse, decode;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        {
            const QJsonDocument document = QJsonDocument::fromJson(bytes);
            sink += document.object().size();
        }
        parse.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        {
            // Parses again instead of reusing the document above, so this time holds a whole parse
            // and the ratio to the parse alone starts near 1.
            const QJsonDocument document = QJsonDocument::fromJson(bytes);
            const Snapshot snapshot = Snapshot::decode(document.object());
            sink += snapshot.hollets.first().nodes.size();
        }
        decode.push_back(timer.nsecsElapsed() / 1e6);
    }

    // Where our share goes: reading records out of already parsed values, and freeing them.
    std::vector<double> fromValues, freeing;
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        // Held by pointer so that decoding and freeing can be timed apart. The parsed root stays
        // alive across the rounds and is in neither time.
        auto *snapshot = new Snapshot(Snapshot::decode(root));
        fromValues.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        delete snapshot;
        freeing.push_back(timer.nsecsElapsed() / 1e6);
    }

    // The check every reply line read by a JSON document passes first (and a snapshot line the
    // direct reader leaves to the document): the cost it adds to the document's way.
    std::vector<double> checking;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        sink += StrictJson::wellFormed(line);
        checking.push_back(timer.nsecsElapsed() / 1e6);
    }

    const double p = median(parse);
    const double d = median(decode);
    std::printf("snapshot: 1 workspace, %d nodes, %.2f MB of JSON, median of %d rounds\n",
                nodeCount, bytes.size() / 1048576.0, rounds);
    std::printf("QJsonDocument::fromJson alone:      %8.2f ms\n", p);
    std::printf("fromJson + Snapshot::decode (ours): %8.2f ms\n", d);
    std::printf("  of which records from parsed values %6.2f ms, freeing them %.2f ms\n",
                median(fromValues), median(freeing));
    // With a parse of 20 ms and a decode of 30 ms this prints 1.50. The target is only printed;
    // missing it does not change the exit code.
    std::printf("ratio (ours / parse alone):         %8.2f  (target <= 2.00)\n", d / p);
    std::printf("strict check of the line first:     %8.2f ms, %.2f of fromJson alone\n",
                median(checking), median(checking) / p);
    // Here less is better: 0.25 means a quarter of the time of fromJson and Snapshot::decode
    // together.
    std::printf("reply line read directly (SnapshotLine::read): %8.2f ms, %.2f of the document's "
                "way\n",
                median(direct), median(direct) / d);
    // As at a start: the process's first read, into memory it has not used yet.
    std::printf("  the first of them:                           %8.2f ms\n", direct.front());
    return sink > 0 ? 0 : 1;
}
