#pragma once

// The fixed vocabulary of document processing: the processor ids the application sends, with the
// names and descriptions people read, and the queue states with their labels. The ids are wire
// values and stay as the core knows them; the names say what runs on this computer.

#include <QString>
#include <QStringList>

// "apple-basic" → "Local Text", "apple-documents" → "Local Document Layout", "agent" → "Agent",
// the empty text → "—"; any other id unchanged.
QString processorName(const QString &processor);
// The queue state's label; states outside the table are capitalized word by word.
QString processingState(const QString &state);

namespace ProcessingCatalogue {

// The processor ids in catalogue order: the order of the help and of every picker.
QStringList processors();
// A processor's description; the empty text for an id outside the catalogue.
QString description(const QString &processor);
// The closing line of the processors' help.
QString helpCaption();
// The eight queue states in the order of the status filter.
QStringList states();
// Whether a job in this state can still be cancelled ("pending", "running").
bool cancellable(const QString &state);

} // namespace ProcessingCatalogue
