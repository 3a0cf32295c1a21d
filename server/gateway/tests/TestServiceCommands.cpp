/*
 * Runs the korvane service binary as a child process against the data folder of the fixture
 * service that is already running. Each command-line command is checked by its exit code, by its
 * printed output and by rows counted over a superuser connection. runService feeds optional
 * standard input, waits for the child and returns the exit code and both output streams, while
 * count turns a one-value SQL result into a number. initTestCase must run first, because it loads
 * the fixture and takes the data folder that every other slot passes with --data. All slots act on
 * the same database, so later slots see rows left by earlier ones.
 */
#include "support/ServiceFixture.h"

#include <QProcess>

namespace {

// Result of one child run; exitCode stays -1 when the process did not end normally.
struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the binary with args, writes input to its standard input and then closes it, so a command
// that reads a password sees end of input instead of waiting. Waits up to 120000 ms (two minutes);
// past that the child is killed and reaped, and because a killed child does not exit normally the
// returned code is -1.
Outcome runService(const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    process.start(QStringLiteral(KORVANE_SERVICE_BINARY), args);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError()) };
}

} // namespace

class TestServiceCommands : public QObject
{
    Q_OBJECT

private:
    ServiceFixture m_service;
    QString m_data;

    // Parses the first value of the first row as a number, so "1200" gives 1200; std::stoll throws
    // if that value is not numeric.
    long long count(const std::string& sql) const
    {
        return std::stoll(m_service.sql(sql));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_service.load(), "the gateway_service fixture is not running");
        m_data = QString::fromStdString(m_service.state["data"].get<std::string>());
    }

    // A second server on the same data folder must fail before it prints ready. It asks for port
    // 0, so the refusal being checked is the folder message rather than a fixed port.
    void secondRunRefusesTheFolder()
    {
        const auto outcome = runService(
            { QStringLiteral("run"), QStringLiteral("--data"), m_data, QStringLiteral("--port"), QStringLiteral("0") });
        QVERIFY(outcome.exitCode != 0);
        QVERIFY(outcome.err.contains(QStringLiteral("another korvane-service is using")));
        QVERIFY(!outcome.out.contains(QStringLiteral("ready")));
        // The first one still serves.
        QVERIFY(m_service.signIn("member_a"));
    }

    // Running init on an existing folder must report zero new migrations and must leave the
    // profile count and the migration ledger count exactly as they were before.
    void initAgainKeepsDataAndAppliesNothingNew()
    {
        const long long profiles = count("select count(*) from public.profiles");
        const long long ledger = count("select count(*) from korvane_admin.schema_migrations");
        const auto outcome = runService({ QStringLiteral("init"), QStringLiteral("--data"), m_data });
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(outcome.out.contains(QStringLiteral("(0 new migrations)")));
        QCOMPARE(count("select count(*) from public.profiles"), profiles);
        QCOMPARE(count("select count(*) from korvane_admin.schema_migrations"), ledger);
    }

    void seedDemoOnlyOnce()
    {
        // Only the first seeding prints credentials; the second must report already seeded and add
        // no items.
        const auto first = runService({ QStringLiteral("seed-demo"), QStringLiteral("--data"), m_data });
        QCOMPARE(first.exitCode, 0);
        QVERIFY(first.out.contains(QStringLiteral("password")));
        const long long items = count("select count(*) from public.items");
        const auto second = runService({ QStringLiteral("seed-demo"), QStringLiteral("--data"), m_data });
        QCOMPARE(second.exitCode, 0);
        QVERIFY(second.out.contains(QStringLiteral("already seeded")));
        QCOMPARE(count("select count(*) from public.items"), items);

        // The printed administrator can sign in and sees the demo archive, every check state included.
        const QString out = first.out;
        // The marker is 29 characters long: "account " (8), the number (10), two spaces (2) and
        // "password " (9). The 12 characters after it are taken as the password.
        const auto at = out.indexOf(QStringLiteral("account 2025000001  password "));
        QVERIFY(at >= 0);
        const std::string password = out.mid(at + 29, 12).toStdString();
        auto res = m_service.post("/auth/v1/token?grant_type=password",
            nlohmann::json { { "email", "2025000001@" + m_service.domain }, { "password", password } }.dump());
        QCOMPARE(res->status, 200);
        const std::string token = jsonBody(res)["access_token"];
        auto states = jsonBody(m_service.get("/rest/v1/placements?select=location_state", token));
        std::set<std::string> seen;
        for (const auto& row : states) {
            seen.insert(row["location_state"].get<std::string>());
        }
        // The set must hold exactly these three location states, no more and no fewer.
        QCOMPARE(seen, (std::set<std::string> { "pending", "verified", "not_found" }));
        auto categories = jsonBody(m_service.get("/rest/v1/item_categories?select=scope_space_id", token));
        // At least one visible category must have no space scope, and at least one must have one.
        QVERIFY(std::any_of(categories.begin(), categories.end(), [](const auto& c) {
            return c["scope_space_id"].is_null();
        }));
        QVERIFY(std::any_of(categories.begin(), categories.end(), [](const auto& c) {
            return !c["scope_space_id"].is_null();
        }));
    }

    void generateFillsANewBuilding()
    {
        // Generates 1200 items over 150 locations with seed 3 into a new building, whose id is
        // read back from the output.
        const auto outcome = runService({ QStringLiteral("generate"),
            QStringLiteral("--data"),
            m_data,
            QStringLiteral("--items"),
            QStringLiteral("1200"),
            QStringLiteral("--locations"),
            QStringLiteral("150"),
            QStringLiteral("--seed"),
            QStringLiteral("3") });
        QCOMPARE(outcome.exitCode, 0);
        // Returns the rest of the first output line that starts with key and a space, so "building
        // abc" gives "abc". When no such line exists it returns an empty string, which makes the
        // counts below zero and the comparisons fail.
        const auto line = [&](const QString& key) {
            for (const QString& l : outcome.out.split(QLatin1Char('\n'))) {
                if (l.startsWith(key + QLatin1Char(' '))) {
                    return l.mid(key.size() + 1).toStdString();
                }
            }
            return std::string();
        };
        const std::string building = line(QStringLiteral("building"));
        QCOMPARE(count("select count(*) from public.items where building_id = '" + building + "'"), 1200LL);
        QCOMPARE(count("select count(*) from public.placements where building_id = '" + building + "'"), 1200LL);
        QCOMPARE(count("select count(*) from public.space_nodes where building_id = '" + building + "'"), 150LL);
        // Both tracking modes must occur among the generated items.
        QCOMPARE(count("select count(distinct tracking_mode) from public.items where building_id = '" + building + "'"),
            2LL);

        // An item count of 100001 must be refused with exit code 2.
        const auto refused = runService({ QStringLiteral("generate"),
            QStringLiteral("--data"),
            m_data,
            QStringLiteral("--items"),
            QStringLiteral("100001"),
            QStringLiteral("--locations"),
            QStringLiteral("1") });
        QCOMPARE(refused.exitCode, 2);
    }

    void createAccountChecksItsInput()
    {
        const QString building = QString::fromStdString(m_service.buildingA);
        struct Case
        {
            QString account;
            QString role;
            QByteArray password;
            int exitCode;
        };
        // Each case gives an account, a role, a password fed on standard input and an expected
        // exit code. The five-digit account and the owner role expect 2, while the short password
        // and account 1000000001 expect 1.
        for (const Case& c : { Case { QStringLiteral("12345"), QStringLiteral("member"), "long-enough-1\n", 2 },
                 Case { QStringLiteral("1000000009"), QStringLiteral("owner"), "long-enough-1\n", 2 },
                 Case { QStringLiteral("1000000009"), QStringLiteral("member"), "short\n", 1 },
                 Case { QStringLiteral("1000000001"), QStringLiteral("member"), "long-enough-1\n", 1 } }) {
            const auto outcome = runService({ QStringLiteral("create-account"),
                                                QStringLiteral("--data"),
                                                m_data,
                                                QStringLiteral("--account"),
                                                c.account,
                                                QStringLiteral("--name"),
                                                QStringLiteral("测试"),
                                                QStringLiteral("--building"),
                                                building,
                                                QStringLiteral("--role"),
                                                c.role },
                c.password);
            // The failure message carries the account and the child's standard error.
            QVERIFY2(outcome.exitCode == c.exitCode, qPrintable(c.account + QLatin1Char(' ') + outcome.err));
            // The password is never echoed back.
            QVERIFY(!outcome.err.contains(QString::fromUtf8(c.password.trimmed())));
        }
    }
};

QTEST_GUILESS_MAIN(TestServiceCommands)
#include "TestServiceCommands.moc"
