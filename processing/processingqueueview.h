#pragma once

#include "processing/processingrecords.h"

#include <QCoro/QCoroTask>
#include <QString>

class CoreClient;

// The one fetch of the processing queue and the order every queue view shows it in.
namespace ProcessingQueueView {

// Asks the core for the queue of a workspace under a status filter ("unfinished", "all" or a
// state) and sorts its rows stably by recentFirst. Catches nothing: a failure of the request or of
// its decoding reaches the caller unchanged.
QCoro::Task<ProcessingList> list(CoreClient *core, QString hollet, QString status);

// Whether row a goes before row b: the most recently changed first (timestamps compared as
// text), then titles in the file manager's order, then ids ascending.
bool recentFirst(const ProcessingRow &a, const ProcessingRow &b);

// Plain text order: the canonical (NFC) forms compared code point by code point, a text before
// its own extensions. Negative, zero or positive.
int plainOrder(const QString &a, const QString &b);

} // namespace ProcessingQueueView
