#include "inboxworkspace.h"

#include "reviewrecords.h"
#include "text.h"

QString InboxWorkspace::decision(const ReviewItem &item)
{
    // Exact, case-sensitive values: "Agent" is not "agent".
    const QString kind = item.decision_kind.value_or(QString());
    if (kind == u"agent") {
        return item.state == u"rejected" ? QStringLiteral("Rejected by reviewing agent")
                                         : QStringLiteral("Accepted by reviewing agent");
    }
    if (kind == u"partial")
        return QStringLiteral("Partially accepted by you");
    if (kind == u"human")
        return QStringLiteral("Accepted by you");
    if (kind == u"owner")
        return QStringLiteral("Applied by you");
    if (kind == u"policy")
        return QStringLiteral("Applied under connection policy");
    return Text::capitalized(item.state);
}
