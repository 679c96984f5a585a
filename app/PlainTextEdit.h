#pragma once

#include <QPlainTextEdit>

// A plain text editor that tells whether copying and pasting are possible right now, for
// tool bar actions that follow it.
class PlainTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PlainTextEdit(QWidget* parent = nullptr);

    bool isCopyAvailable() const { return copyAvailable; }
    // The editor can paste and the clipboard holds some text.
    bool isPasteAvailable() const;
    QSize sizeHint() const override;

signals:
    void pasteAvailable(bool b);

private slots:
    void onCopyAvailable(bool b);
    void onClipboardDataChanged();

private:
    bool copyAvailable = false;
};
