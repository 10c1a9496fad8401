#pragma once

#include <QSqlDatabase>
#include <QString>

namespace zov {

// Where the menu database lives: an SQLite file (the embedded default) or a
// PostgreSQL server given as postgresql://user:password@host:port/name, or with
// several hosts (postgresql://user@h1:5432,h2:5432/name?target_session_attrs=read-write)
// for a failover that needs no address move.
struct DatabaseConfig
{
    enum class Kind { SQLite, PostgreSQL };
    Kind kind = Kind::SQLite;
    QString path; // SQLite file
    QString host;
    int port = 5432;
    QString name;
    QString user;
    QString password;
    QString options; // extra connect options (PostgreSQL)
    QString ports;   // with several hosts ("h1,h2" in host): their ports, "5432,5433"

    bool isSQLite() const { return kind == Kind::SQLite; }
    // The database as shown to people: the path, or the URL without its password.
    QString display() const;

    // Parses a --db value; throws zov::Error for an URL that does not parse.
    static DatabaseConfig parse(const QString &value);
    // Empty when `value` parses, else why not (the text parse() would throw).
    static QString problem(const QString &value);
};

enum class OpenMode {
    MustExist, // the SQLite file must already be there
    Create,    // the SQLite file is created when missing
};

// Opens a connection under `connectionName` with the settings every connection of
// the system uses: SQLite in WAL mode with synchronous FULL, foreign keys on and a
// busy timeout; PostgreSQL in UTF-8. Throws zov::Error with a clear text.
QSqlDatabase openDatabase(const DatabaseConfig &config, const QString &connectionName,
                          OpenMode mode = OpenMode::MustExist);

// Milliseconds an SQLite connection waits for another writer before giving up.
constexpr int kBusyTimeoutMs = 5000;
// Milliseconds PostgreSQL lets one statement run.
constexpr int kStatementTimeoutMs = 60000;

// Runs `sql` (no values bound) and throws zov::Error when it fails.
void execOrThrow(QSqlDatabase &db, const QString &sql);

} // namespace zov
