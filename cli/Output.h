#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// What the program prints. Errors are one line "quorlin: TEXT" on standard error; results
// go to standard output, as text or as JSON.
namespace output {

// The text with every character a terminal would act on or not show written out, so that
// data from a device or a file (labels, names, file names) cannot move the cursor, set
// the title, recolour or hide text: C0 controls, DEL and C1 controls as \xNN, other
// characters that do not print (format controls such as bidirectional overrides, line and
// paragraph separators, unassigned code points, lone surrogates) as \u{NNNN}. Every text
// line and error of the program goes through it; JSON output escapes on its own.
QString printable(const QString& text);

// Prints "quorlin: TEXT" on standard error; returns the exit status 1 for `return fail(..)`.
int fail(const QString& text);
// A usage error (exit status 2), with the hint to ask for --help.
int usage(const QString& text);

void line(const QString& text);
void json(const QJsonObject& record);
void json(const QJsonArray& list);

// A record as aligned "name: value" lines.
using Fields = QList<QPair<QString, QString>>;
void record(const Fields& fields);

// A progress line on standard error, only when it is a terminal; redrawn in place.
class Progress {
public:
    explicit Progress(const QString& name);
    ~Progress();
    void setTotal(qint64 bytes) { total = bytes; }
    void update(qint64 done);
    void finish();

private:
    QString name;
    qint64 total = 0;
    int lastPercent = -1;
    bool shown;
    bool drawn = false;
};

}  // namespace output
