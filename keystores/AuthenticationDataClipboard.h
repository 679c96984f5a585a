#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace NS_AuthenticationDataStorageDialog {

// Puts login data on the system clipboard and takes it off again. A password is marked as
// a secret for clipboard managers, so that they keep no history of it. clear() empties the
// clipboard only while it still holds what copy() put there: whatever the user copied
// meanwhile stays. The clipboard is cleared also when the application quits.
class AuthenticationDataClipboard : public QObject {
    Q_OBJECT
public:
    explicit AuthenticationDataClipboard(QObject* parent = nullptr);
    ~AuthenticationDataClipboard() override;

    void copy(const QString& text, bool secret);

public slots:
    void clear();

private:
    static QByteArray digestOf(const QString& text);

    // Identifies the copied text without keeping it.
    QByteArray copiedDigest;
    bool holding = false;
};

} // namespace NS_AuthenticationDataStorageDialog
