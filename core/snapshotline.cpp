#include "core/snapshotline.h"
#include "core/strictjson.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

namespace {

using namespace StrictJson;

// The elements of the array at p, counted by its brackets and quotes alone: an estimate for
// reserving, checked by nothing, as the reading after it checks every byte; far cheaper than
// skipping them strictly.
qsizetype roughElementCount(const char *p, const char *e)
{
    if (p >= e || *p != '[')
        return 0;
    const char *const start = p;
    int depth = 0;
    qsizetype commas = 0;
    bool any = false;
    for (; p < e; ++p) {
        switch (*p) {
        case '"':
            p = closingQuote(p + 1, e);
            if (!p)
                return 0;
            any = true;
            break;
        case '[':
        case '{':
            if (++depth > 1)
                any = true;
            break;
        case ']':
        case '}':
            if (--depth == 0) {
                // No node takes fewer bytes than its required members' names: bytes that are
                // not nodes reserve no more than that.
                return any ? std::min<qsizetype>(commas + 1, (p - start) / 64 + 1) : 0;
            }
            break;
        case ',':
            commas += depth == 1;
            break;
        case ' ':
        case '\n':
        case '\r':
        case '\t': break;
        default: any = true;
        }
    }
    return 0;
}

// The array at p, its elements found by their brackets and quotes alone: the place of each
// comma between two of them, and its closing bracket (none when the bytes end first). As
// roughElementCount, it checks nothing: each range it marks is then read strictly up to the very
// comma or bracket found here, so a wrong mark fails the reading.
const char *topLevelCommas(const char *p, const char *e, std::vector<const char *> &commas)
{
    if (p >= e || *p != '[')
        return nullptr;
    return closingBracket(p, e, &commas);
}

// Records whose few fields are not worth a reader of their own are read the old way from their
// own bytes; a failure there is left to the old way over the whole line, which names its place.
template <class T>
T decodedTheOldWay(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        unsure();
    try {
        return T::decode(document.object());
    } catch (const HolletError &) {
        unsure();
    }
}

class SnapshotReader
{
public:
    // Reads from begin the one value of a snapshot, which may be followed by more bytes.
    SnapshotReader(const char *begin, const char *end) : r(begin, end) {}

    // Where the reading stopped: after the snapshot's closing brace.
    const char *end() const { return r.p; }

    Snapshot snapshot()
    {
        QByteArray rest("{");
        QList<HolletInfo> hollets;
        bool seen = false;
        r.members([&](QByteArrayView key, const char *start) {
            if (key == "hollets") {
                if (seen)
                    unsure();
                seen = true;
                if (r.next() != '[')
                    unsure();
                r.elements([&] { hollets.append(hollet()); });
            } else {
                r.skip(1);
                rest.append(start, r.p - start).append(',');
            }
        });
        if (!seen)
            unsure();
        Snapshot out = decodedTheOldWay<Snapshot>(rest + "\"hollets\":[]}");
        out.hollets = std::move(hollets);
        return out;
    }

private:
    // Values skipped inside the snapshot are counted from its top, as Reader::skip counts them
    // over the whole reply: the same nesting is too deep either way.
    static constexpr int holletMemberDepth = 3; // snapshot → hollets → a workspace → its value
    static constexpr int nodeMemberDepth = 5;   // … → nodes → a node → its value
    static constexpr int propertyDepth = 6;     // … → properties → its value

    HolletInfo hollet()
    {
        if (r.next() != '{')
            unsure();
        QByteArray rest("{");
        QList<HolletNode> nodes;
        bool seen = false;
        r.members([&](QByteArrayView key, const char *start) {
            if (key == "nodes") {
                if (seen)
                    unsure();
                seen = true;
                if (r.next() != '[')
                    unsure();
                if (r.e - r.p >= rangesFromBytes && readNodesInRanges(nodes))
                    return;
                // Counted first, so that each node is read in its place in a list of the
                // exact size: growing the list would move every node several times.
                const qsizetype count = roughElementCount(r.p, r.e);
                nodes.reserve(count);
                fillsWholeSoon(nodes.constData(), nodes.capacity() * qsizetype(sizeof(HolletNode)));
                // Each node's id is kept once, for the nodes it is the parent of.
                m_texts.reserve(m_texts.size() + count);
                r.elements([&] { node(nodes.emplaceBack()); });
            } else {
                r.skip(holletMemberDepth);
                rest.append(start, r.p - start).append(',');
            }
        });
        if (!seen)
            unsure();
        HolletInfo out = decodedTheOldWay<HolletInfo>(rest + "\"nodes\":[]}");
        out.nodes = std::move(nodes);
        return out;
    }

    // A large list's nodes are read in ranges on several threads at once, each range strictly
    // from the first byte of its first node to the comma or bracket after its last; the list is
    // then the same, or the reading unsure, as when read in one pass. False (nothing read) for a
    // list too short to share out or whose elements the scan could not find.
    static constexpr qsizetype rangesFromBytes = 1024 * 1024;
    static constexpr qsizetype nodesPerRange = 4096;
    static constexpr int mostRanges = 6;
    bool readNodesInRanges(QList<HolletNode> &nodes)
    {
        std::vector<const char *> commas;
        const char *close = topLevelCommas(r.p, r.e, commas);
        const qsizetype count = qsizetype(commas.size()) + 1;
        const int ranges = int(std::min<qsizetype>(
            std::min(mostRanges, std::max(1, QThread::idealThreadCount())), count / nodesPerRange));
        if (!close || ranges < 2)
            return false;
        nodes.reserve(count);
        fillsWholeSoon(nodes.constData(), nodes.capacity() * qsizetype(sizeof(HolletNode)));
        nodes.resize(count);
        struct Shared
        {
            std::atomic<int> next{0};
            QMutex mutex;
            QWaitCondition done;
            int finished = 0;
            std::exception_ptr failure;
            bool unsure = false;
        };
        // Helpers that start after every range is taken only look at the counter: the state
        // outlives this call while one holds it.
        const auto shared = std::make_shared<Shared>();
        const char *const open = r.p;
        HolletNode *const out = nodes.data();
        const auto readRanges = [shared, open, close, out, count, ranges, &commas] {
            for (int at; (at = shared->next.fetch_add(1)) < ranges;) {
                const qsizetype first = count * at / ranges;
                const qsizetype last = count * (at + 1) / ranges;
                std::exception_ptr failure;
                bool unsureHere = false;
                try {
                    SnapshotReader reader(first == 0 ? open + 1 : commas[size_t(first - 1)] + 1,
                                          last == count ? close : commas[size_t(last - 1)]);
                    reader.nodeRange(out + first, last - first);
                } catch (const Unsure &) {
                    unsureHere = true;
                } catch (...) {
                    failure = std::current_exception();
                }
                const QMutexLocker lock(&shared->mutex);
                shared->unsure = shared->unsure || unsureHere;
                if (failure && !shared->failure)
                    shared->failure = failure;
                ++shared->finished;
                shared->done.wakeAll();
            }
        };
        for (int i = 1; i < ranges; ++i)
            QThreadPool::globalInstance()->start(readRanges);
        // This thread reads ranges too, so the reading never waits for a pool thread to come
        // free: it waits only for ranges a helper is reading.
        readRanges();
        {
            QMutexLocker lock(&shared->mutex);
            while (shared->finished < ranges)
                shared->done.wait(&shared->mutex);
        }
        if (shared->failure)
            std::rethrow_exception(shared->failure);
        if (shared->unsure)
            unsure();
        r.p = close;
        r.expect(']');
        return true;
    }

    // n nodes, separated by commas, filling the reader's bytes exactly.
    void nodeRange(HolletNode *out, qsizetype n)
    {
        m_texts.reserve(n);
        for (qsizetype i = 0; i < n; ++i) {
            if (i > 0)
                r.expect(',');
            node(out[i]);
        }
        r.space();
        if (r.p != r.e)
            unsure();
    }

    // Text that recurs across nodes (ids as parents, kinds, states, empty errors) is kept once
    // and shared.
    QString shared()
    {
        bool escaped = false;
        bool ascii = false;
        const char *before = r.p;
        const QByteArrayView raw = r.stringBytes(escaped, ascii);
        if (escaped) {
            r.p = before;
            return r.string();
        }
        auto found = m_texts.constFind(raw);
        if (found != m_texts.constEnd())
            return *found;
        QString text = ascii ? QString::fromLatin1(raw) : QString::fromUtf8(raw);
        m_texts.insert(raw, text);
        return text;
    }
    QString requiredText()
    {
        if (r.next() != '"')
            unsure();
        return r.string();
    }
    QString requiredShared()
    {
        if (r.next() != '"')
            unsure();
        return shared();
    }
    std::optional<QString> optionalText(bool share = false)
    {
        if (r.takeNull())
            return std::nullopt;
        if (r.next() != '"')
            unsure();
        return share ? shared() : r.string();
    }
    std::optional<QList<QString>> optionalTexts()
    {
        if (r.takeNull())
            return std::nullopt;
        if (r.next() != '[')
            unsure();
        QList<QString> out;
        r.elements([&] { out.append(requiredText()); });
        return out;
    }

    std::optional<DocumentProperties> properties()
    {
        if (r.takeNull())
            return std::nullopt;
        if (r.next() != '{')
            unsure();
        DocumentProperties out;
        unsigned seen = 0;
        r.members([&](QByteArrayView key, const char *) {
            int field = -1;
            if (key == "title")
                field = 0;
            else if (key == "description")
                field = 1;
            else if (key == "tags")
                field = 2;
            else if (key == "aliases")
                field = 3;
            if (field < 0) {
                r.skip(propertyDepth);
                return;
            }
            if (seen & (1u << field))
                unsure();
            seen |= 1u << field;
            switch (field) {
            case 0: out.title = optionalText(); break;
            case 1: out.description = optionalText(); break;
            case 2: out.tags = optionalTexts(); break;
            case 3: out.aliases = optionalTexts(); break;
            }
        });
        return out;
    }

    enum NodeField {
        Id,
        ParentId,
        Title,
        Kind,
        Position,
        Revision,
        Deleted,
        Status,
        Error,
        AttachmentId,
        RelativePath,
        SourceRevision,
        ExtractedSourceRevision,
        HasChildren,
        SourceId,
        NotesId,
        Properties,
        PropertiesError,
        SourceSort,
        NodeFields
    };
    static constexpr unsigned requiredNodeFields = 1u << Id | 1u << Title | 1u << Kind |
                                                   1u << Position | 1u << Revision |
                                                   1u << Deleted | 1u << Status | 1u << Error;

    static int nodeField(QByteArrayView key)
    {
        static const std::array<QByteArrayView, NodeFields> names{
            "id",
            "parent_id",
            "title",
            "kind",
            "position",
            "revision",
            "deleted",
            "status",
            "error",
            "attachment_id",
            "relative_path",
            "source_revision",
            "extracted_source_revision",
            "hasChildren",
            "source_id",
            "notes_id",
            "properties",
            "properties_error",
            "source_sort",
        };
        for (int i = 0; i < NodeFields; ++i) {
            if (names[i] == key)
                return i;
        }
        return -1;
    }

    void node(HolletNode &n)
    {
        if (r.next() != '{')
            unsure();
        unsigned seen = 0;
        r.members([&](QByteArrayView key, const char *) {
            const int field = nodeField(key);
            if (field < 0) {
                r.skip(nodeMemberDepth);
                return;
            }
            if (seen & (1u << field))
                unsure();
            seen |= 1u << field;
            switch (NodeField(field)) {
            case Id: n.id = requiredShared(); break;
            case ParentId: n.parent_id = optionalText(true); break;
            case Title: n.title = requiredText(); break;
            case Kind: n.kind = requiredShared(); break;
            case Position: n.position = r.real(); break;
            case Revision: n.revision = r.integer(); break;
            case Deleted: n.deleted = r.integer(); break;
            case Status: n.status = requiredShared(); break;
            case Error: n.error = requiredShared(); break;
            case AttachmentId: n.attachment_id = optionalText(true); break;
            case RelativePath: n.relative_path = optionalText(); break;
            case SourceRevision: n.source_revision = optionalText(); break;
            case ExtractedSourceRevision: n.extracted_source_revision = optionalText(); break;
            case HasChildren:
                if (r.takeNull()) {
                    n.hasChildren = std::nullopt;
                } else if (r.next() == 't') {
                    r.literal("true", 4);
                    n.hasChildren = true;
                } else if (r.next() == 'f') {
                    r.literal("false", 5);
                    n.hasChildren = false;
                } else {
                    unsure();
                }
                break;
            case SourceId: n.source_id = optionalText(true); break;
            case NotesId: n.notes_id = optionalText(true); break;
            case Properties: n.properties = properties(); break;
            case PropertiesError: n.properties_error = optionalText(); break;
            case SourceSort: n.source_sort = optionalText(true); break;
            case NodeFields: break;
            }
        });
        if ((seen & requiredNodeFields) != requiredNodeFields)
            unsure();
    }

    Reader r;
    QHash<QByteArrayView, QString> m_texts;
};

} // namespace

namespace SnapshotLine {

std::optional<Reply> reply(QByteArrayView line)
{
    try {
        Reply out;
        const std::optional<QByteArrayView> id = walkReply(line, [&out](Reader &r) {
            const char *start = r.p;
            r.skip(0);
            out.result = QByteArrayView(start, r.p - start);
        });
        if (!id)
            return std::nullopt;
        out.id = *id;
        return out;
    } catch (const Unsure &) {
        return std::nullopt;
    }
}

std::optional<QByteArrayView> idAtStart(QByteArrayView line)
{
    constexpr QByteArrayView before = R"({"id":")";
    if (!line.startsWith(before))
        return std::nullopt;
    const QByteArrayView rest = line.sliced(before.size());
    const qsizetype quote = rest.indexOf('"');
    if (quote < 0)
        return std::nullopt;
    const QByteArrayView id = rest.first(quote);
    for (const char c : id) {
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return std::nullopt;
    }
    return id;
}

std::optional<QByteArrayView> leadingId(QByteArrayView line)
{
    constexpr QByteArrayView after = R"(","result":)";
    const std::optional<QByteArrayView> id = idAtStart(line);
    if (!id || !line.endsWith('}') ||
        !line.sliced(id->data() + id->size() - line.data()).startsWith(after))
        return std::nullopt;
    return id;
}

QByteArray digest(QByteArrayView line)
{
    const std::optional<QByteArrayView> id = leadingId(line);
    return QCryptographicHash::hash(id ? line.sliced(id->data() + id->size() - line.data()) : line,
                                    QCryptographicHash::Sha256);
}

Read read(QByteArrayView line)
{
    // What reply() checks, with the result read as a snapshot in the same pass.
    try {
        std::optional<Snapshot> snapshot;
        const std::optional<QByteArrayView> id = walkReply(line, [&snapshot](Reader &r) {
            SnapshotReader reader(r.p, r.e);
            snapshot = reader.snapshot();
            r.p = reader.end();
        });
        if (id && snapshot)
            return Read{std::move(*snapshot), true};
    } catch (const Unsure &) {
    }
    // Only well-formed JSON is read the old way, which would read what the core never sends.
    if (!wellFormed(line))
        throw CoreFailure(CoreSentence::invalidResponse);
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
    if (!document.isObject())
        throw CoreFailure(CoreSentence::invalidResponse);
    return Read{Snapshot::decode(document.object().value(QLatin1String("result"))), false};
}

} // namespace SnapshotLine
