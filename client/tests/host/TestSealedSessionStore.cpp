/*
 * Exercises SealedSessionStore against a real folder. init gives each test a fresh temporary
 * directory and a store whose environment sets only LOCALAPPDATA. Sealed values therefore land as
 * <key>.bin under KorvaneData/sessions there, with sealing.key one level up in KorvaneData.
 * errorOf and valueOf unpack the store's variant results, and an empty code means success. The
 * tests check exact round trips, absence of plaintext, the UTF-8 size limit, that unreadable or
 * altered files read as null and stay untouched, the order of key and folder checks, the folder
 * fallbacks, and failures when the folder cannot be written.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "host/SealedSessionStore.h"

namespace {

// Names missing from the map give an empty QString. folderFallbacks shows that the store treats an
// empty value as unset.
StorageFolder::Environment envWith(QHash<QByteArray, QString> vars)
{
    return [vars](const char* name) {
        return vars.value(QByteArray(name));
    };
}

// Overloaded for each Result type. Returns an empty string when the result holds a value instead
// of an ErrorCode.
QString errorOf(const SealedSessionStore::Result<std::monostate>& r)
{
    const auto* e = std::get_if<ErrorCode>(&r);
    return e ? e->code : QString();
}

QString errorOf(const SealedSessionStore::Result<std::optional<QString>>& r)
{
    const auto* e = std::get_if<ErrorCode>(&r);
    return e ? e->code : QString();
}

// std::get throws std::bad_variant_access if the result holds an error, so the tests call this
// only where success is expected.
std::optional<QString> valueOf(const SealedSessionStore::Result<std::optional<QString>>& r)
{
    return std::get<std::optional<QString>>(r);
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty file
// compare equal here.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSealedSessionStore : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that init can replace both the folder and the store before every test.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SealedSessionStore> m_store;

    QString sessions() const
    {
        return m_dir->filePath(QStringLiteral("KorvaneData/sessions"));
    }
    QString binFor(const QString& key) const
    {
        return QDir(sessions()).filePath(key + QStringLiteral(".bin"));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<SealedSessionStore>(StorageFolder(envWith({ { "LOCALAPPDATA", m_dir->path() } })));
    }

    void neverWrittenKeyReadsNullAndRemoves()
    {
        const auto read = m_store->read(QStringLiteral("sb-never"));
        QVERIFY(errorOf(read).isEmpty());
        QVERIFY(!valueOf(read).has_value());
        // Removing a key that was never written counts as success, not as an error.
        QVERIFY(errorOf(m_store->remove(QStringLiteral("sb-never"))).isEmpty());
        // A read creates nothing on disk.
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("KorvaneData"))));
    }

    void roundTripsTextExactly_data()
    {
        QTest::addColumn<QString>("value");
        // The rows cover an empty value, JSON, and non-ASCII text with a newline, a tab and a
        // trailing space, all of which must come back unchanged.
        QTest::newRow("empty") << QString();
        QTest::newRow("json") << QStringLiteral("{\"user\":{\"id\":\"3f1c\"}}");
        QTest::newRow("chinese and emoji") << QStringLiteral("实验室物品位置 🧪 冰箱Ⅱ\n\t末尾 ");
    }

    void roundTripsTextExactly()
    {
        QFETCH(QString, value);
        QVERIFY(errorOf(m_store->write(QStringLiteral("sb-round"), value)).isEmpty());
        const auto read = m_store->read(QStringLiteral("sb-round"));
        // value_or("<null>") makes a null read fail the comparison, even for the empty row.
        QCOMPARE(valueOf(read).value_or(QStringLiteral("<null>")), value);
    }

    // "sb-" is the shortest valid key, and its file name is simply the key plus ".bin".
    void prefixOnlyKeyNamesItsFile()
    {
        QVERIFY(errorOf(m_store->write(QStringLiteral("sb-"), QStringLiteral("v"))).isEmpty());
        QVERIFY(QFileInfo::exists(binFor(QStringLiteral("sb-"))));
        QCOMPARE(valueOf(m_store->read(QStringLiteral("sb-"))), std::optional<QString>(QStringLiteral("v")));
    }

    void sealedFileHoldsNoPlaintext()
    {
        const QString secret = QStringLiteral("refresh-token-abcdef123456-令牌");
        QVERIFY(errorOf(m_store->write(QStringLiteral("sb-secret"), secret)).isEmpty());
        const QByteArray onDisk = fileBytes(binFor(QStringLiteral("sb-secret")));
        QVERIFY(!onDisk.isEmpty());
        // Both the UTF-8 of the whole secret and an ASCII fragment of it are searched for, so
        // neither full nor partial plaintext may appear on disk.
        QVERIFY(!onDisk.contains(secret.toUtf8()));
        QVERIFY(!onDisk.contains("refresh-token"));
    }

    // A value of exactly MaxValueBytes is accepted and read back whole, while one byte more is
    // rejected.
    void sizeLimit()
    {
        const QString key = QStringLiteral("sb-big");
        const QString atLimit(SealedSessionStore::MaxValueBytes, u'x');
        QVERIFY(errorOf(m_store->write(key, atLimit)).isEmpty());
        QCOMPARE(valueOf(m_store->read(key)).value_or(QString()).size(), SealedSessionStore::MaxValueBytes);

        const QByteArray before = fileBytes(binFor(key));
        const QString overLimit(SealedSessionStore::MaxValueBytes + 1, u'y');
        QCOMPARE(errorOf(m_store->write(key, overLimit)), QStringLiteral("INVALID_SESSION_SIZE"));
        // A rejected write must leave the existing sealed file unchanged, byte for byte.
        QCOMPARE(fileBytes(binFor(key)), before);

        // The limit is in UTF-8 bytes: 349,526 three-byte characters are one byte too many.
        const QString wide((SealedSessionStore::MaxValueBytes / 3) + 1, QChar(0x6863));
        QCOMPARE(errorOf(m_store->write(key, wide)), QStringLiteral("INVALID_SESSION_SIZE"));
    }

    void unreadableFilesReadNullAndStay_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("arbitrary bytes") << QByteArray("not a sealed value at all, just some text of ours");
        QTest::newRow("empty file") << QByteArray();
        // The rows cover plain text, an empty file, and a file 8192 bytes over the value limit.
        QTest::newRow("too large") << QByteArray(SealedSessionStore::MaxValueBytes + 8192, 'z');
    }

    void unreadableFilesReadNullAndStay()
    {
        QFETCH(QByteArray, bytes);
        const QString key = QStringLiteral("sb-broken");
        // Writing a good value first creates the folder and the sealing key, so only the .bin
        // content is wrong when the read happens.
        QVERIFY(errorOf(m_store->write(key, QStringLiteral("good"))).isEmpty());
        {
            QFile f(binFor(key));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        const auto read = m_store->read(key);
        QVERIFY(errorOf(read).isEmpty());
        QVERIFY(!valueOf(read).has_value());
        // The read must neither delete nor rewrite the unreadable file.
        QCOMPARE(fileBytes(binFor(key)), bytes);
    }

    void flippedByteReadsNull()
    {
        const QString key = QStringLiteral("sb-flip");
        QVERIFY(errorOf(m_store->write(key, QStringLiteral("会话"))).isEmpty());
        QByteArray bytes = fileBytes(binFor(key));
        // Flips the lowest bit of the last byte. An altered file must read as null, not as an
        // error or a changed value.
        bytes[bytes.size() - 1] = static_cast<char>(bytes.at(bytes.size() - 1) ^ 0x01);
        QFile f(binFor(key));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        QVERIFY(!valueOf(m_store->read(key)).has_value());
        QVERIFY(QFileInfo::exists(binFor(key)));
    }

    void anotherUsersKeyCannotUnseal()
    {
        const QString key = QStringLiteral("sb-mine");
        QVERIFY(errorOf(m_store->write(key, QStringLiteral("private"))).isEmpty());

        // A second data folder has its own sealing key; copy the sealed file over to it.
        QTemporaryDir other;
        SealedSessionStore otherStore(StorageFolder(envWith({ { "LOCALAPPDATA", other.path() } })));
        // This write creates the second folder's own sealing key and its session file. That file
        // is then swapped for a copy sealed under the first key.
        QVERIFY(errorOf(otherStore.write(key, QStringLiteral("theirs"))).isEmpty());
        const QString otherBin = other.filePath(QStringLiteral("KorvaneData/sessions/sb-mine.bin"));
        QVERIFY(QFile::remove(otherBin));
        QVERIFY(QFile::copy(binFor(key), otherBin));
        QVERIFY(!valueOf(otherStore.read(key)).has_value());
    }

    void keyFileIsPrivate()
    {
        QVERIFY(errorOf(m_store->write(QStringLiteral("sb-k"), QStringLiteral("v"))).isEmpty());
        struct stat st
        {
        };
        const QByteArray keyFile = QFile::encodeName(m_dir->filePath(QStringLiteral("KorvaneData/sealing.key")));
        QCOMPARE(::stat(keyFile.constData(), &st), 0);
        // Only the permission bits are compared: the owner may read and write, and no one else has
        // any access.
        QCOMPARE(st.st_mode & 0777, 0600u);
    }

    void removeLeavesPendingFileAlone()
    {
        const QString key = QStringLiteral("sb-pend");
        QVERIFY(errorOf(m_store->write(key, QStringLiteral("v"))).isEmpty());
        // This file sits where a temporary file for the same key would, as if an earlier write had
        // been interrupted.
        QFile pending(QDir(sessions()).filePath(key + QStringLiteral(".pending")));
        QVERIFY(pending.open(QIODevice::WriteOnly));
        pending.write("leftover");
        pending.close();
        QVERIFY(errorOf(m_store->remove(key)).isEmpty());
        QVERIFY(!QFileInfo::exists(binFor(key)));
        // remove deletes only the .bin file and leaves the .pending file in place.
        QVERIFY(pending.exists());
        // The next write takes the leftover temporary file over.
        QVERIFY(errorOf(m_store->write(key, QStringLiteral("again"))).isEmpty());
        QCOMPARE(valueOf(m_store->read(key)), std::optional<QString>(QStringLiteral("again")));
    }

    void invalidKeyIsCheckedBeforeTheFolder()
    {
        // With no environment variables there is no folder at all. "sb.x" still reports
        // INVALID_STORAGE_KEY, which shows the key is checked before the folder is looked up.
        SealedSessionStore noFolder(StorageFolder(envWith({})));
        QCOMPARE(errorOf(noFolder.read(QStringLiteral("sb.x"))), QStringLiteral("INVALID_STORAGE_KEY"));
        QCOMPARE(errorOf(noFolder.read(QStringLiteral("sb-x"))), QStringLiteral("STORAGE_UNAVAILABLE"));
        QCOMPARE(errorOf(noFolder.write(QStringLiteral("sb-x"), QStringLiteral("v"))),
            QStringLiteral("STORAGE_UNAVAILABLE"));
        QCOMPARE(errorOf(noFolder.remove(QStringLiteral("sb-x"))), QStringLiteral("STORAGE_UNAVAILABLE"));
        QCOMPARE(errorOf(m_store->write(QStringLiteral("SB-x"), QStringLiteral("v"))),
            QStringLiteral("INVALID_STORAGE_KEY"));
        // A key holding a path such as "/../" is rejected before any file operation.
        QCOMPARE(errorOf(m_store->remove(QStringLiteral("sb-a/../b"))), QStringLiteral("INVALID_STORAGE_KEY"));
    }

    void folderFallbacks_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        // The rows give the lookup order: LOCALAPPDATA, then XDG_DATA_HOME, then HOME with
        // ".local/share" added. An empty value counts as unset, and with none set there is no
        // folder.
        QTest::newRow("LOCALAPPDATA first") << "/l"
                                            << "/x"
                                            << "/h"
                                            << "/l/KorvaneData/sessions";
        QTest::newRow("then XDG_DATA_HOME") << ""
                                            << "/x"
                                            << "/h"
                                            << "/x/KorvaneData/sessions";
        QTest::newRow("then HOME") << ""
                                   << ""
                                   << "/h"
                                   << "/h/.local/share/KorvaneData/sessions";
        QTest::newRow("none") << ""
                              << ""
                              << ""
                              << "";
    }

    void folderFallbacks()
    {
        QFETCH(QString, local);
        QFETCH(QString, xdg);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        const StorageFolder folder(envWith({ { "LOCALAPPDATA", local }, { "XDG_DATA_HOME", xdg }, { "HOME", home } }));
        QCOMPARE(folder.sessionsFolder().value_or(QString()), expected);
    }

    void unwritableFolderFailsAsWrite()
    {
        // Root ignores folder permissions, so the write below would succeed and the test would
        // prove nothing.
        if (::geteuid() == 0) {
            QSKIP("root ignores folder permissions");
        }
        QVERIFY(errorOf(m_store->write(QStringLiteral("sb-ro"), QStringLiteral("v"))).isEmpty());
        // Makes the sessions folder readable but not writable, so files in it can be neither
        // created nor deleted.
        QFile::setPermissions(sessions(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QCOMPARE(errorOf(m_store->write(QStringLiteral("sb-ro"), QStringLiteral("w"))),
            QStringLiteral("SESSION_WRITE_FAILED"));
        QCOMPARE(errorOf(m_store->remove(QStringLiteral("sb-ro"))), QStringLiteral("SESSION_REMOVE_FAILED"));
        QFile::setPermissions(sessions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Once permissions are restored the old value "v" still reads back, so the failed write
        // damaged nothing.
        QCOMPARE(valueOf(m_store->read(QStringLiteral("sb-ro"))), std::optional<QString>(QStringLiteral("v")));
    }

    void blockedFolderFailsAsWrite()
    {
        // A plain file where the folder should be: creating the folder fails for everyone.
        QFile blocker(m_dir->filePath(QStringLiteral("KorvaneData")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto result = m_store->write(QStringLiteral("sb-x"), QStringLiteral("v"));
        // Either code is accepted, because the failure can come from creating the data folder or
        // from creating the sealing key.
        QVERIFY(errorOf(result) == QStringLiteral("SESSION_WRITE_FAILED")
            || errorOf(result) == QStringLiteral("SESSION_PROTECTION_FAILED"));
    }
};

QTEST_GUILESS_MAIN(TestSealedSessionStore)
#include "TestSealedSessionStore.moc"
