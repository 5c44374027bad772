#pragma once

#include "production/ProductionStore.h"
#include "support/PgTestServer.h"

#include <QSqlDatabase>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kq::test {

enum class Backend
{
    Sqlite,
    Postgres,
};

/// A test run on an empty store of each kind: a SQLite file of its own, or a database of its own
/// on the program's PostgreSQL test server (skipped when PostgreSQL is not installed).
class StoreTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// Opens the test's store; a failure fails the test.
    std::unique_ptr<ProductionStore> openStore();
    /// A connection of its own to the test's database, to look behind the store's back.
    QSqlDatabase raw();
    /// Runs statements on raw(); a failure fails the test.
    void execRaw(const QStringList& statements);

    QString m_uri;
    QTemporaryDir m_dir;
    QString m_rawName;
    PgTestServer* m_pgServer = nullptr; ///< the PostgreSQL case's server, which drops its database at the end
    QString m_pgDatabase;
};

std::string backendName(const ::testing::TestParamInfo<Backend>& info);

} // namespace kq::test
