// When the browser takes a certificate on the development simulator's word:
// only a live CA certificate read from a sane file, only while the
// redirection is really on, and only for the hosts the simulator stands in
// for, with a certificate that is valid today and names the host.
#include "session/SimulatorTrust.h"

#include "TlsTestCerts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Qt::StringLiterals;
using testsupport::CertificateSpec;
using testsupport::TestCertificate;
using testsupport::makeCertificate;

constexpr qint64 kDay = 24 * 3600;

const TestCertificate &simulatorCa()
{
    static const TestCertificate ca = makeCertificate({{}, true});
    return ca;
}

// ---------------------------------------------------------------- accepts

struct ChainCase {
    const char *name;
    std::function<TestCertificate()> ca; // what the trust is given as the CA
    std::function<TestCertificate(const TestCertificate &ca)> leaf;
    QString host;
    bool accepted;
};

void PrintTo(const ChainCase &c, std::ostream *os) { *os << c.name; }

TestCertificate leafFor(const QStringList &names, const TestCertificate &ca, qint64 from = -3600, qint64 to = 7 * kDay)
{
    return makeCertificate({names, false, from, to}, &ca);
}

class SimulatorTrustChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(SimulatorTrustChain, Decides)
{
    const ChainCase &c = GetParam();
    const TestCertificate ca = c.ca();
    ASSERT_FALSE(ca.isNull());
    const TestCertificate leaf = c.leaf(ca);
    ASSERT_FALSE(leaf.isNull());
    const SimulatorTrust trust(ca.pem);
    EXPECT_EQ(trust.accepts({leaf.der}, c.host), c.accepted);
}

const auto kSimulatorCa = [] { return simulatorCa(); };

INSTANTIATE_TEST_SUITE_P(Table, SimulatorTrustChain, ::testing::Values(
    ChainCase{"marketHost", kSimulatorCa, [](const TestCertificate &ca) { return leafFor({u"sell.taobao.com"_s}, ca); },
              u"sell.taobao.com"_s, true},
    ChainCase{"mallHost", kSimulatorCa, [](const TestCertificate &ca) { return leafFor({u"*.tmall.com"_s}, ca); },
              u"detail.tmall.com"_s, true},
    ChainCase{"makerHost", kSimulatorCa,
              [](const TestCertificate &ca) { return leafFor({u"www.brindlevoxtar.net"_s}, ca); },
              u"www.brindlevoxtar.net"_s, true},
    ChainCase{"hostOutsideTheSimulatedDomains", kSimulatorCa,
              [](const TestCertificate &ca) { return leafFor({u"www.example.org"_s}, ca); }, u"www.example.org"_s, false},
    ChainCase{"lookalikeHost", kSimulatorCa,
              [](const TestCertificate &ca) { return leafFor({u"taobao.com.example.org"_s}, ca); },
              u"taobao.com.example.org"_s, false},
    ChainCase{"hostNotInTheCertificate", kSimulatorCa,
              [](const TestCertificate &ca) { return leafFor({u"sell.taobao.com"_s}, ca); }, u"rate.taobao.com"_s, false},
    ChainCase{"expiredLeaf", kSimulatorCa,
              [](const TestCertificate &ca) { return leafFor({u"sell.taobao.com"_s}, ca, -30 * kDay, -kDay); },
              u"sell.taobao.com"_s, false},
    ChainCase{"leafNotYetValid", kSimulatorCa,
              [](const TestCertificate &ca) { return leafFor({u"sell.taobao.com"_s}, ca, kDay, 30 * kDay); },
              u"sell.taobao.com"_s, false},
    ChainCase{"leafOfAnotherCa", kSimulatorCa,
              [](const TestCertificate &) { return leafFor({u"sell.taobao.com"_s}, makeCertificate({{}, true})); },
              u"sell.taobao.com"_s, false},
    // A server certificate given as "the CA" vouches for nothing, itself
    // included.
    ChainCase{"caFileHoldsNoCa",
              [] { return makeCertificate({{u"sell.taobao.com"_s}, false}); },
              [](const TestCertificate &notCa) { return notCa; }, u"sell.taobao.com"_s, false},
    ChainCase{"expiredCa", [] { return makeCertificate({{}, true, -60 * kDay, -kDay}); },
              [](const TestCertificate &ca) { return leafFor({u"sell.taobao.com"_s}, ca); }, u"sell.taobao.com"_s, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- environment

// The CA file and the two settings of one case; `caPath` is made in dir.
struct EnvironmentCase {
    const char *name;
    const char *redirect; // nullptr: unset
    std::function<QString(const QTemporaryDir &dir)> caPath;
    bool active;
};

void PrintTo(const EnvironmentCase &c, std::ostream *os) { *os << c.name; }

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return f.fileName();
}

QString goodCaFile(const QTemporaryDir &dir) { return writeFile(dir, u"ca.pem"_s, simulatorCa().pem); }

class SimulatorTrustEnvironment : public ::testing::TestWithParam<EnvironmentCase> {
protected:
    void TearDown() override
    {
        qunsetenv("BRINDLEVOXTAR_SIMULATOR");
        qunsetenv("BRINDLEVOXTAR_SIMULATOR_CA");
    }
};

TEST_P(SimulatorTrustEnvironment, TrustsOnlyAParsedSettingAndASaneCaFile)
{
    const EnvironmentCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    if (c.redirect)
        qputenv("BRINDLEVOXTAR_SIMULATOR", c.redirect);
    else
        qunsetenv("BRINDLEVOXTAR_SIMULATOR");
    const QString ca = c.caPath(dir);
    qputenv("BRINDLEVOXTAR_SIMULATOR_CA", QFile::encodeName(ca));

    const SimulatorTrust trust = SimulatorTrust::fromEnvironment();
    EXPECT_EQ(trust.isActive(), c.active);
    const TestCertificate leaf = leafFor({u"sell.taobao.com"_s}, simulatorCa());
    EXPECT_EQ(trust.accepts({leaf.der}, u"sell.taobao.com"_s), c.active);
}

INSTANTIATE_TEST_SUITE_P(Table, SimulatorTrustEnvironment, ::testing::Values(
    EnvironmentCase{"redirected", "127.0.0.1:4443:4080", goodCaFile, true},
    EnvironmentCase{"notRedirected", nullptr, goodCaFile, false},
    EnvironmentCase{"emptyRedirection", "", goodCaFile, false},
    EnvironmentCase{"redirectionThatDoesNotParse", "on", goodCaFile, false},
    EnvironmentCase{"redirectionWithABadPort", "127.0.0.1:443x:80", goodCaFile, false},
    EnvironmentCase{"noCaFile", "127.0.0.1:4443:4080", [](const QTemporaryDir &) { return QString(); }, false},
    EnvironmentCase{"missingCaFile", "127.0.0.1:4443:4080",
                    [](const QTemporaryDir &dir) { return dir.filePath(u"none.pem"_s); }, false},
    EnvironmentCase{"caPathIsAFolder", "127.0.0.1:4443:4080",
                    [](const QTemporaryDir &dir) {
                        QDir(dir.path()).mkdir(u"ca.pem"_s);
                        return dir.filePath(u"ca.pem"_s);
                    },
                    false},
    // A CA with a mebibyte of comment after it: PEM readers skip the text,
    // but nothing that big is read at all.
    EnvironmentCase{"caFileTooLarge", "127.0.0.1:4443:4080",
                    [](const QTemporaryDir &dir) {
                        return writeFile(dir, u"ca.pem"_s, simulatorCa().pem + QByteArray(1024 * 1024, '#') + '\n');
                    },
                    false},
    EnvironmentCase{"caFileHoldsAServerCertificate", "127.0.0.1:4443:4080",
                    [](const QTemporaryDir &dir) {
                        return writeFile(dir, u"ca.pem"_s, leafFor({u"sell.taobao.com"_s}, simulatorCa()).pem);
                    },
                    false},
    EnvironmentCase{"caFileHoldsNoCertificate", "127.0.0.1:4443:4080",
                    [](const QTemporaryDir &dir) { return writeFile(dir, u"ca.pem"_s, "not a certificate\n"); },
                    false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SimulatorTrustEnvironmentFifo, IsNeitherReadNorWaitedFor)
{
    // Opening a pipe for reading waits for a writer. The writer here stands
    // by to feed it a good CA, so a reader that opens it is trusted (and
    // does not hang); one that looks first never opens it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray fifo = QFile::encodeName(dir.filePath(u"ca.pem"_s));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The reader may close the pipe between our open and write: the
        // write then fails with EPIPE instead of ending the test program.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        while (!done) {
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                const QByteArray pem = simulatorCa().pem;
                (void)!::write(fd, pem.constData(), size_t(pem.size()));
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    qputenv("BRINDLEVOXTAR_SIMULATOR", "127.0.0.1:4443:4080");
    qputenv("BRINDLEVOXTAR_SIMULATOR_CA", fifo);
    const bool active = SimulatorTrust::fromEnvironment().isActive();
    done = true;
    writer.join();
    qunsetenv("BRINDLEVOXTAR_SIMULATOR");
    qunsetenv("BRINDLEVOXTAR_SIMULATOR_CA");
    EXPECT_FALSE(active);
}

} // namespace
