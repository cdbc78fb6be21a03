// Where the simulator keeps its CA: the key only we can read, in a folder
// only we can use, written without following links planted in its way.

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::SimulatorProcess;

namespace {

struct PathInfo {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    bool link = false;
    uid_t owner = 0;
    mode_t mode = 0; // permission bits only
};

// What stands at `path` itself (a link is not followed).
PathInfo lstatOf(const QString &path)
{
    struct stat st {};
    PathInfo info;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return info;
    info.exists = true;
    info.regular = S_ISREG(st.st_mode);
    info.directory = S_ISDIR(st.st_mode);
    info.link = S_ISLNK(st.st_mode);
    info.owner = st.st_uid;
    info.mode = st.st_mode & 07777;
    return info;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
}

bool startWithStateDir(const QString &stateDir, QString *error = nullptr)
{
    SimulatorProcess::Options options;
    options.items = 0;
    options.extraArguments = {QStringLiteral("--state-dir"), stateDir};
    SimulatorProcess sim(options);
    const bool ok = sim.start();
    if (error)
        *error = sim.errorString();
    return ok;
}

void expectPrivateStateDir(const QString &stateDir)
{
    const PathInfo dir = lstatOf(stateDir);
    EXPECT_TRUE(dir.directory);
    EXPECT_EQ(dir.owner, ::geteuid());
    EXPECT_EQ(dir.mode, 0700u) << std::oct << dir.mode;
    const PathInfo key = lstatOf(stateDir + QStringLiteral("/ca.key"));
    EXPECT_TRUE(key.regular) << "ca.key is a file of its own, not a link";
    EXPECT_EQ(key.mode, 0600u) << std::oct << key.mode;
    EXPECT_TRUE(lstatOf(stateDir + QStringLiteral("/ca.pem")).regular);
    EXPECT_TRUE(readAll(stateDir + QStringLiteral("/ca.key")).startsWith("-----BEGIN PRIVATE KEY-----"));
}

TEST(SimulatorCaFiles, StateFolderIsPrivateAndItsCaIsKeptForTheNextStart)
{
    QTemporaryDir tmp;
    const QString state = tmp.filePath(QStringLiteral("demo/sim"));
    ASSERT_TRUE(startWithStateDir(state));
    expectPrivateStateDir(state);
    const QByteArray ca = readAll(state + QStringLiteral("/ca.pem"));
    ASSERT_TRUE(ca.startsWith("-----BEGIN CERTIFICATE-----"));

    ASSERT_TRUE(startWithStateDir(state));
    EXPECT_EQ(readAll(state + QStringLiteral("/ca.pem")), ca) << "the same CA, so a browser that trusts it still does";
}

TEST(SimulatorCaFiles, KeyOthersCouldReadIsReplacedAndTheFolderClosed)
{
    QTemporaryDir tmp;
    const QString state = tmp.filePath(QStringLiteral("sim"));
    ASSERT_TRUE(startWithStateDir(state));
    const QByteArray oldCa = readAll(state + QStringLiteral("/ca.pem"));
    // As an older simulator left them: folder and key readable by everyone.
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(state + QStringLiteral("/ca.key")).constData(), 0644), 0);

    ASSERT_TRUE(startWithStateDir(state));
    expectPrivateStateDir(state);
    EXPECT_NE(readAll(state + QStringLiteral("/ca.pem")), oldCa) << "a key others could read is not used again";
}

TEST(SimulatorCaFiles, LinksPlantedAtTheKeysPathAreNotFollowed)
{
    QTemporaryDir tmp;
    const QString state = tmp.filePath(QStringLiteral("sim"));
    const QString victim = tmp.filePath(QStringLiteral("victim.txt"));
    ASSERT_TRUE(QDir().mkpath(state));
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0700), 0);
    writeText(victim, "untouched\n");
    const mode_t victimMode = lstatOf(victim).mode;
    // At the key's name and at the name a writer would most likely stage it under.
    for (const QString &name : {QStringLiteral("ca.key"), QStringLiteral("ca.key.tmp")})
        ASSERT_TRUE(QFile::link(victim, state + QLatin1Char('/') + name));

    QString error;
    ASSERT_TRUE(startWithStateDir(state, &error)) << error.toStdString();
    EXPECT_TRUE(readAll(victim) == "untouched\n") << "the link's target was written through";
    EXPECT_EQ(lstatOf(victim).mode, victimMode);
    expectPrivateStateDir(state);
}

TEST(SimulatorCaFiles, RefusesAStateFolderItCannotKeepPrivate)
{
    QTemporaryDir tmp;
    const QString elsewhere = tmp.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);

    const struct {
        const char *name;
        std::function<void(const QString &)> prepare;
        bool needsRoot;
    } cases[] = {
        {"link to a folder", [&](const QString &p) { ASSERT_TRUE(QFile::link(elsewhere, p)); }, false},
        {"a file", [](const QString &p) { writeText(p, "x"); }, false},
        {"a folder others may write to",
         [](const QString &p) {
             ASSERT_TRUE(QDir().mkpath(p));
             ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 01777), 0);
         },
         false},
        {"another user's folder",
         [](const QString &p) {
             ASSERT_TRUE(QDir().mkpath(p));
             ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0700), 0);
             ASSERT_EQ(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can hand a folder to another user
        const QString state = tmp.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        c.prepare(state);
        const PathInfo before = lstatOf(state);
        QString error;
        EXPECT_FALSE(startWithStateDir(state, &error));
        EXPECT_TRUE(error.contains(state)) << error.toStdString();
        const PathInfo after = lstatOf(state);
        EXPECT_EQ(after.mode, before.mode) << "left as it was";
        EXPECT_EQ(after.owner, before.owner);
    }
    EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << "nothing written through the link";
}

TEST(SimulatorCaFiles, DefaultCaFileLiesInAPrivateFolderThatGoesWithTheSimulator)
{
    QTemporaryDir tmp;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("BV_MARKETSIM"), {QStringLiteral("--items"), QStringLiteral("0"),
                                                         QStringLiteral("--exit-on-stdin-eof")});
    ASSERT_TRUE(process.waitForReadyRead(30000));
    const QString ready = QString::fromUtf8(process.readLine()).trimmed();
    const auto m = QRegularExpression(QStringLiteral("^READY tls=\\d+ plain=\\d+ update_key=.+ ca=(.+)$")).match(ready);
    ASSERT_TRUE(m.hasMatch()) << ready.toStdString();
    const QString caFile = m.captured(1);
    const QString folder = QFileInfo(caFile).absolutePath();

    EXPECT_EQ(QFileInfo(folder).dir().absolutePath(), QDir(tmp.path()).absolutePath()) << "under $TMPDIR";
    const PathInfo dir = lstatOf(folder);
    EXPECT_TRUE(dir.directory);
    EXPECT_EQ(dir.owner, ::geteuid());
    EXPECT_EQ(dir.mode, 0700u) << std::oct << dir.mode;
    EXPECT_TRUE(lstatOf(caFile).regular);
    EXPECT_TRUE(readAll(caFile).startsWith("-----BEGIN CERTIFICATE-----"));

    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(lstatOf(folder).exists) << "removed at exit";
}

} // namespace
