// Files and raw SQLite connections for the store's tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>

#include <gtest/gtest.h>

namespace talvoro::store::testing {

inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A plain connection beside the store, as another program would hold one.
class RawConnection {
  public:
    explicit RawConnection(const QString& path)
        : name_(QStringLiteral("raw-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        open_ = db.open();
    }
    ~RawConnection() {
        {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    bool isOpen() const { return open_; }
    // Runs each statement; the first failure's text, "" when all ran.
    QString exec(const QStringList& statements) {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        for (const QString& sql : statements) {
            if (!q.exec(sql)) return sql + QStringLiteral(": ") + q.lastError().text();
            while (q.next()) {
            }
            q.finish();
        }
        return {};
    }

  private:
    QString name_;
    bool open_ = false;
};

} // namespace talvoro::store::testing
