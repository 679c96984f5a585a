#include "provisioning/DeviceLabelWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

#include "device/ByteHelpers.h"

namespace NS_DeviceLabelDialog {

namespace {

// Drops whole characters from the end until the UTF-8 form is shorter than `limit`
// bytes. Done in one step, not one character per text change: a long paste would
// otherwise recurse once per surplus character.
QString cutToLimit(const QString& text, int limit)
{
    if (text.toUtf8().size() < limit)
        return text;
    // Every UTF-16 unit takes at least one byte, so no longer prefix can fit.
    QString cut = text.left(limit - 1);
    while (!cut.isEmpty() && cut.toUtf8().size() >= limit) {
        const bool pair =
            cut.size() >= 2 && cut.at(cut.size() - 1).isLowSurrogate() && cut.at(cut.size() - 2).isHighSurrogate();
        cut.chop(pair ? 2 : 1);
    }
    // A cut through a surrogate pair leaves half a character behind.
    if (!cut.isEmpty() && cut.at(cut.size() - 1).isHighSurrogate())
        cut.chop(1);
    return cut;
}

}  // namespace

DeviceLabelWidget::DeviceLabelWidget(const QString& text, int maximumBytes, QWidget* parent)
    : QWidget(parent), maximumBytes_(maximumBytes)
{
    labelLabel = new QLabel(tr("Label"), this);
    labelLabel->setObjectName(QStringLiteral("labelLabel"));
    labelLineEdit = new QLineEdit(text, this);
    labelLineEdit->setObjectName(QStringLiteral("labelLineEdit"));
    labelLabel->setBuddy(labelLineEdit);
    // Wide enough for a label made from the unique id.
    labelLineEdit->setMinimumWidth(labelLineEdit->fontMetrics().averageCharWidth() * 40);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(labelLabel);
    layout->addWidget(labelLineEdit);

    connect(labelLineEdit, &QLineEdit::textChanged, this, &DeviceLabelWidget::labelChanged);
    labelChanged(labelLineEdit->text());
}

DeviceLabelWidget::~DeviceLabelWidget() = default;

QString DeviceLabelWidget::label() const
{
    return labelLineEdit->text();
}

void DeviceLabelWidget::labelChanged(const QString& text)
{
    if (maximumBytes_ > 0) {
        const QString cut = cutToLimit(text, maximumBytes_);
        if (cut != text) {
            // setText comes back here with the shortened text, which reports completeness.
            labelLineEdit->setText(cut);
            return;
        }
    }
    emit completeChaged(!text.isEmpty());
}

const unsigned char* DeviceLabelWidget::labelBytes()
{
    if (maximumBytes_ > 0) {
        // Allocated once: a caller may keep the pointer while the widget lives.
        if (bytes.size() != size_t(maximumBytes_))
            bytes.assign(size_t(maximumBytes_), 0);
        // The edit keeps the text below the limit; a longer one would not fit the field.
        if (!labelBytesInUtf8(label(), bytes.data(), maximumBytes_))
            return nullptr;
    } else {
        const QByteArray utf8 = label().toUtf8();
        bytes.assign(size_t(utf8.size()) + 1, 0);
        std::copy(utf8.cbegin(), utf8.cend(), bytes.begin());
    }
    return bytes.data();
}

QString DeviceLabelWidget::labelStringFromUtf8(const unsigned char* bytes, int maxLength)
{
    return ::labelStringFromUtf8(bytes, maxLength);
}

}  // namespace NS_DeviceLabelDialog
