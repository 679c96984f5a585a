#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QMimeData;

namespace NS_AuthenticationDataStorageDialog {

// Puts login data on the system clipboard and takes it off again. A password goes on as
// bytes, marked as a secret for clipboard managers so that they keep no history of it;
// those bytes are overwritten once the clipboard lets go of them. clear() empties the
// clipboard only while it still holds what was copied: whatever the user copied meanwhile
// stays. When another program (or another copy in this one) takes the clipboard, lost()
// says so. The clipboard is cleared also when the application quits.
//
// What stays out of reach: a program that reads the password from the clipboard has its
// own copy (the hint keeps well-behaved clipboard managers from storing it); on X11 the
// password passes through libxcb's output buffer, and a reader asking for the old STRING
// or TEXT forms makes Qt convert it to Latin-1 through a QString, two copies that Qt
// frees without overwriting; QMimeData::text() calls elsewhere in the program make their
// own QString as well.
class AuthenticationDataClipboard : public QObject {
    Q_OBJECT
public:
    explicit AuthenticationDataClipboard(QObject* parent = nullptr);
    ~AuthenticationDataClipboard() override;

    // A login or a website, as text.
    void copy(const QString& text);
    // A password: `length` bytes, one character each (Latin-1), as the device keeps them.
    void copySecret(const unsigned char* bytes, int length);
    // Whether the clipboard still holds the last value copied.
    bool holds() const;

signals:
    // The clipboard no longer holds the value copied: something else was put there.
    void lost();

public slots:
    void clear();

private:
    void place(QMimeData* data);
    void clipboardChanged();
    void wipeSecret();

    // Owned by the clipboard once placed; null again when the clipboard deletes it.
    QPointer<QMimeData> placed;
    // A value was placed and neither cleared nor lost since.
    bool holding = false;
    // The password's UTF-8 bytes, shared with the mime data and overwritten in place.
    QByteArray secret;
};

}  // namespace NS_AuthenticationDataStorageDialog
