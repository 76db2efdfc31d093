/*
 * Exercises the update check from parsing the service's reply up to the start of the downloaded
 * installer. The plain tests call the rule functions directly, while the two fixtures put real
 * files behind local test sites and let the client fetch them. For the whole flow a fixture makes
 * a signing CA, points the update host setting at its own https site, and swaps the dialogs for
 * callbacks that record what they were given. A test then writes installers and a reply under the
 * site's root, calls CheckForUpdate, and judges by the output, the recorded messages, the
 * last-check date and a file the started installer writes. The host setting, trust anchors and
 * dialog callbacks outlive a test, so teardown has to put them back.
 */
#include "integration/uWebUpdate.h"
#include "platform/win/WinTrust.h"

#include "foundation/uLocale.h"
#include "foundation/uSettings.h"
#include "foundation/uStreamSec2.h"
#include "integration/VqWebUpdate.h"
#include "integration/fUpdateAvailable.h"
#include "platform/win/WinRegistry.h"
#include "tests/foundation/HttpTestSupport.h"
#include "tests/integration/IconSiteSupport.h"
#include "ui/fProgressDlg.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace lm;
using namespace lm::test;

// An offer needs a yes or true, a version, and at least one source with a url that isn't empty;
// the refused rows each break one of these or aren't a JSON object. Repeated sources are dropped
// and the order is kept, so u1, u1, u2 becomes u1, u2.
TEST(WebUpdate, ReplyRules)
{
    const struct
    {
        const char* name;
        const char* reply;
        bool offered;
        QStringList sources;
    } cases[] = {
        {"yes with a repeated source",
         R"({"available":"yes","version":"4.6.3","sources":[{"url":"u1"},{"url":"u1"},{"url":"u2"}]})",
         true,
         {"u1", "u2"}},
        {"true",
         R"({"available":true,"version":"4.6.3","sources":[{"url":"u1"}],"relnotes":"n"})",
         true,
         {"u1"}},
        {"empty sources", R"({"available":true,"version":"4.6.3","sources":[]})", false, {}},
        {"available missing", R"({"version":"4.6.3","sources":[{"url":"u1"}]})", false, {}},
        {"available false", R"({"available":"no","version":"4.6.3","sources":[{"url":"u1"}]})", false, {}},
        {"version empty", R"({"available":true,"version":"","sources":[{"url":"u1"}]})", false, {}},
        {"every url empty", R"({"available":true,"version":"4.6.3","sources":[{"url":""},{}]})", false, {}},
        {"not json", "<html>502 Bad Gateway</html>", false, {}},
        {"an array", R"([{"available":true}])", false, {}},
    };
    for (const auto& c : cases) {
        const std::optional<TUpdateOffer> offer = ParseUpdateReply(c.reply);
        EXPECT_EQ(offer.has_value(), c.offered) << c.name;
        // A refused reply has no Sources to compare, so the empty lists in those rows are
        // placeholders.
        if (offer) {
            EXPECT_EQ(offer->Sources, c.sources) << c.name;
        }
    }
    // Row 1 is the one that carries relnotes. A row inserted above it would make this line read a
    // different reply.
    EXPECT_EQ(ParseUpdateReply(cases[1].reply)->ReleaseNotesUrl, "n");
}

// Forcing wins over the stored interval: {true, 2} gives 1 day, though 2 alone means 30. Values
// outside 0 to 2, here 7 and -1, fall back to 7 days.
TEST(WebUpdate, IntervalDays)
{
    const struct
    {
        bool forced;
        int interval;
        int days;
    } cases[] = {{true, 2, 1}, {false, 0, 1}, {false, 1, 7}, {false, 2, 30}, {false, 7, 7}, {false, -1, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(GetUpdateIntervalDays(c.forced, c.interval), c.days) << c.forced << " " << c.interval;
}

TEST(WebUpdate, CheckUrlNamesTheKernelReleaseLanguageBuildAndBeta)
{
    const QString url = BuildUpdateCheckURL(true);
    // The pattern is anchored at both ends, so an additional segment or a query string would fail
    // the match. The beta flag is the last segment, Y here.
    const QRegularExpression shape(
        QStringLiteral("^https://update\\.tervalon\\.com/check/1/\\d+\\.\\d+\\.\\d+/LMW4/[a-z]+/\\d+/Y$"));
    EXPECT_TRUE(shape.match(url).hasMatch()) << url.toStdString();
    // Without beta the last segment is empty and the URL ends in a slash. PutReply builds on this
    // when it stores the reply as index.html in that directory.
    EXPECT_TRUE(BuildUpdateCheckURL(false).endsWith(u'/'));
}

TEST(WebUpdate, RedirectTargets)
{
    EXPECT_EQ(UpdateRedirectTarget("https://h.example:8443/a/b?q", "/x"), "https://h.example/x");
    EXPECT_EQ(UpdateRedirectTarget("https://h.example/a", "https://o.example/y"), "https://o.example/y");
}

namespace {

// Serves a temporary directory over plain http. The directory is declared before the site because
// the site's initialiser reads its path, and it is therefore also destroyed after the site.
class Redirects : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        WriteBytes(m_dir.filePath("ok.txt"), "fine");
        // A site that didn't start has no port. A fatal failure in SetUp keeps the test body from
        // running, so no test goes on to query a dead address.
        ASSERT_GT(m_site.Port(), 0);
    }
    QString Url(const QString& path) const
    {
        // The path must begin with a slash, as it is joined straight to host and port. Passing
        // both values to one arg call keeps a percent sign in the path from being taken for a
        // placeholder.
        return QStringLiteral("http://%1%2").arg(m_site.Address(), path);
    }

    QTemporaryDir m_dir;
    TIconSite m_site{{"--root", m_dir.path()}};
};

} // namespace

TEST_F(Redirects, TenAreFollowedAndTheEleventhIsRefused)
{
    TVqHTTP http;
    // Nine steps down the chain and the last one to the file: ten redirects.
    QString url = Url("/redirect/9/ok.txt");
    ASSERT_TRUE(http.HTTPMethod("GET", url));
    EXPECT_EQ(http.ResultCode(), 200);
    EXPECT_EQ(http.Document(), "fine");
    // HTTPMethod takes the URL by reference and leaves in it the address where the chain ended.
    EXPECT_EQ(url, Url("/ok.txt"));

    // The URL has to be built anew, since the first call rewrote it. Ten steps down the chain plus
    // the one to the file make eleven redirects, one over the limit; the call then returns false
    // and the reason is in RedirectError.
    url = Url("/redirect/10/ok.txt");
    EXPECT_FALSE(http.HTTPMethod("GET", url));
    EXPECT_FALSE(http.RedirectError().isEmpty());
}

// A redirect that leads back to the same URL, or that names no target, isn't an error: the call
// succeeds and the 302 itself is the result. A client that followed /self would instead run into
// the redirect limit.
TEST_F(Redirects, TheSameUrlOrNoLocationEndsWithTheRedirectsOwnAnswer)
{
    TVqHTTP http;
    for (const char* path : {"/self", "/to"}) {
        QString url = Url(QString::fromLatin1(path));
        ASSERT_TRUE(http.HTTPMethod("GET", url)) << path;
        EXPECT_EQ(http.ResultCode(), 302) << path;
        EXPECT_EQ(http.StatusText(), "Found") << path;
    }
}

namespace {

// A code-signing CA and signers made with openssl, and the update site over https.
class UpdateFlow : public ::testing::Test
{
  protected:
    // The order matters: Issue needs the files MakeSigningCA writes, the sites need the server
    // certificate, and the registry value needs the port of a running site. TearDown also runs
    // when one of these assertions stops the setup halfway.
    void SetUp() override
    {
        ASSERT_TRUE(m_tls.IsValid());
        // The certificate names an IP address and no host name, so it fits just as long as the
        // site is reached as 127.0.0.1.
        ASSERT_TRUE(m_tls.MakeServerCertificate(QStringLiteral("update"), QStringLiteral("IP:127.0.0.1")));
        ASSERT_TRUE(SharedTLSContext().AddTrustedCertificates(m_tls.CertificatePem()));
        ASSERT_TRUE(MakeSigningCA());
        ASSERT_TRUE(Issue("maker", MakerSignerName()));
        // This signer is issued by the same CA as the maker. When its installer is refused, the
        // reason is therefore the signer's name and not the certificate chain.
        ASSERT_TRUE(Issue("other", QStringLiteral("Other Signer")));
        // These anchors are for installer signatures. The CA for the https connection is a
        // different one and was added to the shared TLS context above.
        SetTrustAnchorsPath(Path("ca.pem"));

        m_site = std::make_unique<TIconSite>(QStringList{
            "--root", Path("site"), "--cert", m_tls.CertPath("update"), "--key", m_tls.KeyPath("update")});
        // The http site serves the same root as the https one, so a file found on one is also on
        // the other and just the scheme differs.
        m_plain = std::make_unique<TIconSite>(QStringList{"--root", Path("site")});
        ASSERT_GT(m_site->Port(), 0);
        TRegistry registry(HKEY_CURRENT_USER);
        ASSERT_TRUE(registry.OpenKey(GetProductRegistryKey(), true));
        registry.WriteString(QString::fromLatin1(UpdateServiceHostSetting.ValueName), m_site->Address());
        // The cached settings are dropped so that the host just written to the registry is read.
        ClearSettingsCache();
        // 1.0 is a marker in the distant past: a larger value afterwards means that the check was
        // counted, an equal one that the date was left alone.
        WriteSettingDateTime(siWebUpdateLastCheck, 1.0);

        // The three callbacks stand in for the offer, error and information dialogs. The first
        // one's return value is the user's answer, which a test picks through m_answer.
        SetWebUpdateUi({[this](QWidget*, const QString& notes, const QString& version) {
                            m_offered = version;
                            m_notes = notes;
                            return m_answer;
                        },
                        [this](QWidget*, const QString& text) { m_errors.append(text); },
                        [this](QWidget*, const QString& text) { m_infos.append(text); }});
    }
    void TearDown() override
    {
        // The callbacks hold a pointer to this fixture, so they must be gone before it is
        // destroyed.
        SetWebUpdateUi({});
        SetTrustAnchorsPath({});
        TRegistry registry(HKEY_CURRENT_USER);
        if (registry.OpenKey(GetProductRegistryKey(), false))
            registry.DeleteValue(QString::fromLatin1(UpdateServiceHostSetting.ValueName));
        // Without this a later test could still read the address of this test's site from the
        // cache.
        ClearSettingsCache();
    }

    QString Path(const QString& name) const { return m_dir.filePath(name); }
    bool Ssl(const QStringList& args)
    {
        // Starts as false, so a run that never reports a result counts as failed.
        bool ok = false;
        RunOpenSsl(args, {}, &ok);
        return ok;
    }
    // Writes ext.cnf with one section for the CA and one for the signers, then makes the CA. Issue
    // reads the "code" section later, so the file is needed whichever of the two commands
    // succeeds.
    bool MakeSigningCA()
    {
        WriteBytes(Path("ext.cnf"),
                   "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                   "[code]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=codeSigning\n");
        // The first form takes the extensions from the "ca" section; if openssl refuses it, the
        // second gives them on the command line. Both write ca.key and ca.pem, so the rest of the
        // fixture needn't know which one ran.
        return Ssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", Path("ca.key"), "-out", Path("ca.pem"), "-days", "2", "-subj",
                    "/CN=Lockmere Test Signing CA", "-extensions", "ca", "-config", Path("ext.cnf")}) ||
               Ssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", Path("ca.key"), "-out", Path("ca.pem"), "-days", "2", "-subj",
                    "/CN=Lockmere Test Signing CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign"});
    }
    // Makes a key and a request, then has the CA sign it with the code-signing extensions, leaving
    // name.key and name.pem for PutInstaller. The common name goes into the subject unescaped, so
    // it must not contain a slash, which openssl reads as the start of another field.
    bool Issue(const QString& name, const QString& commonName)
    {
        return Ssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    Path(name + ".key"), "-out", Path(name + ".csr"), "-subj",
                    "/O=Tervalon/CN=" + commonName}) &&
               Ssl({"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path("ca.pem"), "-CAkey",
                    Path("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", Path("ext.cnf"),
                    "-extensions", "code", "-out", Path(name + ".pem")});
    }
    // The fake installer records its arguments; signed by `signer`, or unsigned when empty.
    QString PutInstaller(const QString& name, const QString& signer)
    {
        const QString file = Path("site/dl/" + name);
        // The record file is the evidence of a start: its existence shows that the script ran, and
        // its text shows the arguments.
        WriteBytes(file, "#!/bin/sh\necho \"$@\" > '" + Path("record.txt").toUtf8() + "'\n");
        if (!signer.isEmpty()) {
            // Writes a detached signature in DER form beside the installer, under the same name
            // plus .sig. The -binary option stops openssl from converting line ends, so the
            // signature covers the exact bytes that are served.
            EXPECT_TRUE(Ssl({"cms", "-sign", "-binary", "-md", "sha256", "-in", file, "-signer",
                             Path(signer + ".pem"), "-inkey", Path(signer + ".key"), "-outform", "DER",
                             "-out", file + ".sig"}));
        }
        return QStringLiteral("https://%1/dl/%2").arg(m_site->Address(), name);
    }
    void PutReply(const QByteArray& reply)
    {
        const QString url = BuildUpdateCheckURL(false);
        const QString path = url.mid(url.indexOf(u'/', 8));
        ASSERT_TRUE(WriteBytes(Path("site" + path + "index.html"), reply));
    }
    // Stores a reply that offers 4.6.3 with these sources in the given order, replacing an earlier
    // reply. The JSON is put together by hand, so a source must not contain quotes or backslashes.
    void Offer(const QStringList& sources)
    {
        QByteArray list;
        for (const QString& source : sources)
            list += (list.isEmpty() ? "" : ",") + QByteArray("{\"url\":\"") + source.toUtf8() + "\"}";
        PutReply(R"({"available":"yes","version":"4.6.3","relnotes":"https://notes.example/","sources":[)" +
                 list + "]}");
    }
    // The installer runs as a process of its own and may write after CheckForUpdate has returned,
    // hence the wait of up to five seconds. An empty result means that no record appeared;
    // trimming removes the newline echo adds.
    QByteArray Record()
    {
        (void)QTest::qWaitFor([this] { return QFile::exists(Path("record.txt")); }, 5000);
        QFile file(Path("record.txt"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }

    // Declared first so that the directory is deleted last, after the sites that serve from it are
    // gone.
    QTemporaryDir m_dir;
    TTestCA m_tls;
    std::unique_ptr<TIconSite> m_site;
    std::unique_ptr<TIconSite> m_plain;
    // 1 accepts the offer and 0 declines it.
    int m_answer = 1;
    // Stays empty as long as no offer was shown, which tests use to tell that the user wasn't
    // asked.
    QString m_offered;
    QString m_notes;
    QStringList m_errors;
    QStringList m_infos;
};

const QString kRefused = QStringLiteral("Error: this update won't go through the normal process.");

} // namespace

TEST_F(UpdateFlow, ASignedInstallerIsStartedWithItsArgument)
{
    Offer({PutInstaller("good", "maker")});
    TWebUpdateOutput output;
    int finished = 0;
    EXPECT_TRUE(CheckForUpdate(nullptr, false, output, true, [&] { ++finished; }));
    EXPECT_EQ(m_offered, "4.6.3");
    EXPECT_EQ(m_notes, "https://notes.example/");
    EXPECT_TRUE(output.InstallerStarted);
    EXPECT_TRUE(m_errors.isEmpty());
    // Checked right after the call returns: the callback must have run by then, and just once.
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(Record(), "/StartAgent=Y");
    EXPECT_GT(ReadSettingDateTime(siWebUpdateLastCheck, false), 1.0);
}

TEST_F(UpdateFlow, InstallersThatFailTheirChecksAreNeverStarted)
{
    // Signed first and changed afterwards, so the signature file is genuine but no longer matches
    // the installer.
    const QString altered = PutInstaller("altered", "maker");
    {
        // The inner scope closes the file, which writes the added byte out before the site serves
        // it.
        QFile file(Path("site/dl/altered"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("#");
    }
    const struct
    {
        const char* name;
        QString source;
    } cases[] = {
        {"a changed byte", altered},
        {"another signer", PutInstaller("other", "other")},
        {"no signature", PutInstaller("unsigned", {})},
        {"a redirect to http", QStringLiteral("https://%1/to?location=http://%2/dl/good")
                                   .arg(m_site->Address(), m_plain->Address())},
    };
    // The target of the http redirect has to exist with a valid signature. Otherwise that row
    // would be refused for a missing file and say nothing about the scheme.
    PutInstaller("good", "maker");
    for (const auto& c : cases) {
        m_errors.clear();
        Offer({c.source});
        TWebUpdateOutput output;
        // The return value says that an update was offered, not that it was installed;
        // InstallerStarted tells the latter.
        EXPECT_TRUE(CheckForUpdate(nullptr, false, output, true)) << c.name;
        EXPECT_FALSE(output.InstallerStarted) << c.name;
        EXPECT_EQ(m_errors, QStringList{kRefused}) << c.name;
        EXPECT_FALSE(QFile::exists(Path("record.txt"))) << c.name;
    }
}

TEST_F(UpdateFlow, AFailedSourceMovesOnToTheNext)
{
    // The first source has no file behind it. The offer must survive that and go on to the second,
    // in list order.
    Offer({QStringLiteral("https://%1/dl/missing").arg(m_site->Address()), PutInstaller("good", "maker")});
    TWebUpdateOutput output;
    EXPECT_TRUE(CheckForUpdate(nullptr, false, output, true));
    EXPECT_TRUE(output.InstallerStarted);
    EXPECT_EQ(Record(), "/StartAgent=Y");
}

// A reply without sources is a valid answer meaning no update: no error text, no dialog, and the
// date moves on so that the next check waits its interval.
TEST_F(UpdateFlow, NoOfferStillCountsAsACheckAndStartsNothing)
{
    PutReply(R"({"available":true,"version":"4.6.3","sources":[]})");
    TWebUpdateOutput output;
    EXPECT_FALSE(CheckForUpdate(nullptr, false, output, true));
    EXPECT_TRUE(output.ErrorText.isEmpty());
    EXPECT_TRUE(m_offered.isEmpty());
    EXPECT_GT(ReadSettingDateTime(siWebUpdateLastCheck, false), 1.0);
}

TEST_F(UpdateFlow, NoAndAFailedQueryStartNothing)
{
    Offer({PutInstaller("good", "maker")});
    m_answer = 0;
    TWebUpdateOutput output;
    // Declining still returns true, because an update was there to offer.
    EXPECT_TRUE(CheckForUpdate(nullptr, false, output, true));
    EXPECT_FALSE(output.InstallerStarted);
    EXPECT_FALSE(QFile::exists(Path("record.txt")));

    // Nothing answers at the check's path: an error, and no check counted.
    QDir(Path("site/check")).removeRecursively();
    // Puts the marker back, as the declined check above may have moved the date.
    WriteSettingDateTime(siWebUpdateLastCheck, 1.0);
    EXPECT_FALSE(CheckForUpdate(nullptr, false, output, true));
    EXPECT_FALSE(output.ErrorText.isEmpty());
    EXPECT_EQ(ReadSettingDateTime(siWebUpdateLastCheck, false), 1.0);
}

TEST_F(UpdateFlow, CancelDuringTheQueryStopsItAndLeavesTheLastCheckAlone)
{
    Offer({PutInstaller("good", "maker")});
    // Serves the same files with the same certificate, but answers after four seconds, which
    // leaves time to cancel while the query is running.
    TIconSite slow({"--root", Path("site"), "--cert", m_tls.CertPath("update"), "--key",
                    m_tls.KeyPath("update"), "--delay-ms", "4000"});
    ASSERT_GT(slow.Port(), 0);
    TRegistry registry(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(GetProductRegistryKey(), true));
    registry.WriteString(QString::fromLatin1(UpdateServiceHostSetting.ValueName), slow.Address());
    ClearSettingsCache();
    WriteSettingDateTime(siWebUpdateLastCheck, 1.0);

    // Scheduled before the call because CheckForUpdate doesn't return until it is done; the timer
    // fires while the call waits with its progress dialog open. If no dialog is found nothing is
    // clicked, and the checks below fail.
    QTimer::singleShot(500, [] {
        if (TFrmProgressDlg* dialog = FindProgressDlg())
            QTest::mouseClick(dialog->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    });
    QElapsedTimer clock;
    clock.start();
    TWebUpdateOutput output;
    EXPECT_FALSE(CheckForUpdate(nullptr, false, output, true));
    // Three seconds is less than the site's delay of four, so returning within it shows that the
    // query was abandoned and not just waited out.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(output.Cancelled);
    EXPECT_TRUE(output.ErrorText.isEmpty());
    EXPECT_TRUE(m_offered.isEmpty());
    EXPECT_EQ(ReadSettingDateTime(siWebUpdateLastCheck, false), 1.0);
}

TEST_F(UpdateFlow, RemindMeLaterMakesTheNextCheckDue)
{
    TFrmUpdateAvailable form(nullptr, QStringLiteral("https://notes.example/"), QStringLiteral("4.6.3"));
    EXPECT_TRUE(form.findChild<QLabel*>("lblVersion")->text().contains(u"4.6.3"));
    QTest::mouseClick(form.findChild<QPushButton*>("btnLater"), Qt::LeftButton);
    // Zero is earlier than the marker 1.0 from SetUp, so this shows that the button wrote the
    // date, and any interval counted from it has long passed.
    EXPECT_EQ(ReadSettingDateTime(siWebUpdateLastCheck, false), 0.0);
    EXPECT_EQ(form.ModalResult(), mrCancel);
}

TEST_F(UpdateFlow, MoreInfoShowsTheReleaseNotesInThePaneBelow)
{
    TFrmUpdateAvailable form(nullptr, QStringLiteral("https://notes.example/4.6.3"), QStringLiteral("4.6.3"));
    QStringList loaded;
    // Replaces the fetch with a fixed page and notes each URL, so the test needs no network and
    // can count the loads.
    form.LoadNotes = [&](const QString& url) {
        loaded << url;
        return TReleaseNotes{QStringLiteral("<h3>4.6.3</h3><p>Faster sync.</p>"), true, {}};
    };
    form.show();
    const int collapsed = form.height();
    EXPECT_FALSE(form.IsExpanded());
    EXPECT_FALSE(form.WB->isVisible());
    // Equal limits mean that the collapsed form can't be resized in height; expanding it lifts
    // that.
    EXPECT_EQ(form.minimumHeight(), form.maximumHeight());

    auto* more = form.findChild<QPushButton*>("btnMoreInfo");
    QTest::mouseClick(more, Qt::LeftButton);
    EXPECT_TRUE(form.IsExpanded());
    EXPECT_TRUE(form.WB->isVisible());
    EXPECT_GT(form.height(), collapsed + 100);
    EXPECT_LT(form.minimumHeight(), form.maximumHeight());
    EXPECT_EQ(loaded, QStringList{QStringLiteral("https://notes.example/4.6.3")});
    EXPECT_TRUE(form.WB->toPlainText().contains(u"Faster sync.")) << form.WB->toPlainText().toStdString();
    form.resize(form.width() + 50, form.height() + 60);
    // QRect's bottom() is the last row inside, hence the 1. The pane must keep a margin below
    // equal to its left one: at x 10 with bottom() 299, the form is 300 + 10 = 310 high.
    EXPECT_EQ(form.WB->geometry().bottom() + 1 + form.WB->x(), form.height());

    // Collapsed again, and open once more without a second load.
    QTest::mouseClick(more, Qt::LeftButton);
    EXPECT_FALSE(form.WB->isVisible());
    // The form returns to its first height even though it was resized by hand while open.
    EXPECT_EQ(form.height(), collapsed);
    QTest::mouseClick(more, Qt::LeftButton);
    EXPECT_EQ(loaded.size(), 1);
}

TEST_F(UpdateFlow, TheNotesComeOverHttpsAndShowNoScriptAndNoRemoteContent)
{
    // Listens but answers nothing. A connection waiting here would show that the view tried to
    // load remote content.
    QTcpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen(QHostAddress::LocalHost));
    const QByteArray remote = "http://127.0.0.1:" + QByteArray::number(elsewhere.serverPort());
    // The page refers to the listener in five ways: a linked stylesheet, a style block, an inline
    // style, an image and a frame. The link to notes.example uses another host, so it can stay
    // without upsetting the search for the listener's address.
    ASSERT_TRUE(WriteBytes(Path("site/notes/index.html"),
                           "<html><head><link rel=stylesheet href=\"" + remote +
                               "/a.css\">"
                               "<style>body { background: url(" +
                               remote +
                               "/b.png) }</style>"
                               "<script>document.write('from the script')</script></head>"
                               "<body onload=\"steal()\"><h3>Lockmere 4.6.3</h3>"
                               "<p style=\"background-image:url(" +
                               remote +
                               "/c.png)\">Faster sync.</p>"
                               "<img src=\"" +
                               remote + "/d.png\"><iframe src=\"" + remote +
                               "/e\"></iframe>"
                               "<a href=\"https://notes.example/more\">More</a></body></html>"));
    const TReleaseNotes notes = FetchReleaseNotes(m_site->Address().prepend("https://") + "/notes/");
    ASSERT_TRUE(notes.Error.isEmpty()) << notes.Error.toStdString();
    EXPECT_TRUE(notes.Html);
    TReleaseNotesView view(nullptr);
    view.resize(400, 300);
    view.show();
    view.ShowNotes(notes);
    // Runs the event loop for a moment, so that a load the view might start has time to reach the
    // listener before it is checked.
    QTest::qWait(300);
    const QString shown = view.toPlainText();
    EXPECT_TRUE(shown.contains(u"Lockmere 4.6.3")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"Faster sync."));
    EXPECT_FALSE(shown.contains(u"from the script"));
    EXPECT_FALSE(view.toHtml().contains(QString::fromLatin1(remote)));
    EXPECT_FALSE(elsewhere.hasPendingConnections());

    // Anything but https is not fetched at all.
    for (const QString& url : {QStringLiteral("http://") + m_plain->Address() + "/notes/",
                               QStringLiteral("file:///etc/passwd"), QString()}) {
        // The http site serves the very page that was just read over https, so its refusal comes
        // from the scheme and not from a missing file.
        const TReleaseNotes refused = FetchReleaseNotes(url);
        EXPECT_FALSE(refused.Error.isEmpty()) << url.toStdString();
        EXPECT_TRUE(refused.Text.isEmpty());
    }
}
