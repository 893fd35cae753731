#pragma once

#include <QFile>
#include <QtGlobal>

class QMessageLogContext;
class QString;

// The log: "log.txt" in the working directory, appended across runs. Constructed before main,
// opened by main, closed when it is destroyed after main.
extern QFile logFile;

// Writes one message as one UTF-8 line "D: ", "W: ", "C: ", "F: " or "I: " followed by the text,
// and hands it to the system before returning (a killed process keeps its lines).
// Safe to call from any thread: one line is formatted and written under one process-wide lock.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
