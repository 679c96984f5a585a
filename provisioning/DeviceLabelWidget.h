#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;

namespace NS_DeviceLabelDialog {

// Edits a device label whose UTF-8 form must fit a fixed byte field: the text is kept
// shorter than `maximumBytes` bytes (no limit when 0 or less), so that the field always
// ends with a zero byte.
class DeviceLabelWidget : public QWidget {
    Q_OBJECT
public:
    DeviceLabelWidget(const QString& text, int maximumBytes, QWidget* parent = nullptr);
    ~DeviceLabelWidget() override;

    QString label() const;
    int maximumBytes() const { return maximumBytes_; }

    // With a limit: a field of maximumBytes() bytes, the UTF-8 text followed by zero
    // bytes, at the same address for the widget's life (refilled by each call). Without:
    // the UTF-8 text and one zero byte, valid until the next call. Owned by the widget.
    const unsigned char* labelBytes();

    // The text of a zero-terminated UTF-8 field (at most maxLength bytes are read when
    // maxLength >= 0).
    static QString labelStringFromUtf8(const unsigned char* bytes, int maxLength = -1);

signals:
    void completeChaged(bool complete);

public slots:
    void labelChanged(const QString& text);

private:
    int maximumBytes_;
    QLabel* labelLabel;
    QLineEdit* labelLineEdit;
    std::vector<unsigned char> bytes;
};

}  // namespace NS_DeviceLabelDialog
